// The update check: the "surum" thread asks the brand's update address for
// the current version every six hours or on request, publishes what it found
// for the window, and starts the download-and-install job when a newer
// version is known and no job is busy.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"
#include "core/base/sync.hpp"
#include "core/base/thread.hpp"

namespace update {

// The program's own version, which every check compares with.
inline constexpr std::string_view kVersion = "0.3.1";

// What the checks found, shared by the thread and the window. The lock is
// never held together with the update state's.
struct CheckStatus {
    std::mutex mu;
    std::optional<std::string> newer_version;  // as the server sent it
    std::optional<std::string> error;          // of the last failed check
    std::uint64_t checks = 0;
};

// One request for an immediate check.
struct CheckRequest {};

// The version document: one object with exactly one text "surum".
struct Feed {
    std::string surum;
};
// "surum" must be a version number: an optional "v", one to four groups of
// digits joined by dots, an optional "-" or "+" tag of letters, digits and
// dots, at most 32 characters in all; anything else fails the check.
inline constexpr std::size_t kVersionChars = 32;
bool version_text(std::string_view text);
core::Result<Feed> parse_feed(std::string_view body);

// One to three numbers: white space trimmed, leading lower-case "v"s
// dropped, split at ".", "-" and "+", the first three pieces read as
// decimal numbers (anything else reading as 0).
std::vector<std::uint64_t> parse_version(std::string_view text);
// Whether `offered` is newer than `own`, both read with parse_version and
// padded to three numbers.
bool is_newer(std::string_view offered, std::string_view own = kVersion);

struct CheckOptions {
    std::chrono::milliseconds timeout{15000};
    std::chrono::milliseconds period{std::chrono::hours(6)};
    // Starts the job for a newer version; the default runs
    // download_and_install on a thread the loop owns.
    std::function<void(const std::string& version, const std::string& update_url)> start_job;
};

// The body of the "surum" thread; returns once every sender of `requests`
// is gone or `stop` is requested. A job it started is joined before it
// returns.
void check_loop(std::string update_url, core::Receiver<CheckRequest> requests, std::shared_ptr<CheckStatus> status,
                CheckOptions options = {}, std::stop_token stop = {});

// Whether the update address turns the check on: "https://" exactly, at
// least eight bytes.
bool checks_enabled(std::string_view update_url);

// The "surum" thread with its request channel's receiving end, or none
// (the receiver dropped) when the address does not turn checks on.
std::optional<core::Thread> start_check_thread(std::string update_url, core::Receiver<CheckRequest> requests,
                                               std::shared_ptr<CheckStatus> status, CheckOptions options = {});

}  // namespace update
