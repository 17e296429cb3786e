// The two texts of a one-line transfer display: the file's name as title and
// the direction (with the transfer's name when the title is another) below.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace main_ui {

// One file transfer as its last progress event left it: the transfer's
// name, the file being copied now (empty for a single file), its id, bytes
// done of the total, its direction and when the event came.
struct TransferProgress {
    std::string name;
    std::string current;
    std::uint64_t id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool outgoing = false;
    std::chrono::steady_clock::time_point updated;
};

// Title: what follows the last "/" of `current`, or of `name` when `current`
// is empty. Subtitle: the direction text, then " · " and `name` unless the
// title is `name` byte for byte.
std::pair<std::string, std::string> transfer_line(bool outgoing, std::string_view name, std::string_view current);

// A transfer's name or current path as one line (core::one_line) for
// transfer_line: what follows the last "/" and what comes before it are each
// cut to `max_chars` on their own, so a long path keeps its file's name whole.
std::string bounded_transfer_text(std::string_view text, std::size_t max_chars);

}  // namespace main_ui
