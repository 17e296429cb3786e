// Logging: one process-wide destination, one named logger per module, and a
// filter of per-target levels in front of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/base/own_files.hpp"
#include "core/base_error/error.hpp"

namespace core::log {

// The filter variable, read by every program of the system.
inline constexpr const char* kFilterVariable = "ZELTRIX_LOG";

// Targets of the libraries whose info records are noise for an operator: the
// QUIC implementation's own messages, the GUI toolkit, its native window layer
// and its OpenGL painter, and the H.264 codec (its settings at every start).
inline constexpr std::string_view kQuicTarget = "ngtcp2";
inline constexpr std::string_view kCodecTarget = "openh264";
inline constexpr std::string_view kGuiTarget = "imgui";
inline constexpr std::string_view kGuiNativeTarget = "sdl";
inline constexpr std::string_view kGuiGlTarget = "opengl";

// The log file of a configuration folder and the size above which a process
// that opens it empties it first.
inline constexpr std::string_view kFileName = "zeltrix.log";
inline constexpr std::uintmax_t kFileLimit = 2'097'152;

// One directive: a level for every target (empty `target`) or for one target
// and the targets below it ("net" covers "net" and "net::quic").
struct Directive {
    std::string target;
    spdlog::level::level_enum level = spdlog::level::info;
    bool operator==(const Directive&) const = default;
};
using Filter = std::vector<Directive>;

// "level" and "target=level" directives joined by ","; levels are trace,
// debug, info, warn, error and off in any case. Nothing when any directive is
// invalid or there is none.
std::optional<Filter> parse_filter(std::string_view text);

// Info for everything, warn for the library targets above.
Filter default_filter();

// The filter the variable gives when it is set, valid UTF-8 and parses as a
// whole; the default filter otherwise, without a word.
Filter filter_from_environment();

// The level a record of `target` needs to pass: the longest matching target
// directive, else the last bare level, else info.
spdlog::level::level_enum level_for(const Filter& filter, std::string_view target);

// The line layout of every destination: UTC time with microseconds and "Z",
// the level right-aligned in five characters, the target, ": ", the message.
// A colour sink colours the level; the others ignore the marks.
std::unique_ptr<spdlog::formatter> make_formatter();

// Opens a log file for appending, or empties it first when it holds more than
// kFileLimit bytes; created 0600, and an older wider one narrowed to 0600. A
// link (or anything but the user's own plain file) at the path is replaced by
// a new file, never written through (`replaced` tells). The descriptor is
// close-on-exec; the caller owns it.
core::Result<core::OwnFile> open_log_file(const std::filesystem::path& path);

// The warning a program logs once its destination is installed when
// open_log_file replaced a link.
void warn_replaced_log(const std::filesystem::path& path);

// Where the lines of this process go.
struct Destination {
    // Set when the file is used; standard output otherwise.
    std::optional<std::filesystem::path> file;
};

// The application's destination: "zeltrix.log" in `folder` (created with its
// parents, 0777 before the umask), or standard output when there is no
// folder or it or the file cannot be used; colour there unless NO_COLOR is
// set and not empty. Installs `filter`, and forwards the plain interface
// (spdlog's default logger) into the same destination.
Destination install(const std::optional<std::filesystem::path>& folder, const Filter& filter);

// Installs the standard-error sink with the environment's filter; for the
// helper programs and servers that keep no log file. Safe to call more than once.
void setup();

// Whether a program installed its destination (install, setup or
// install_sink) in this process.
bool installed();

// Makes `sink` the process's destination under `filter`. The sink formats its
// lines itself; the plain interface is forwarded to it as with install.
void install_sink(spdlog::sink_ptr sink, const Filter& filter);

// The logger of one module ("proto", "net", "host", ...), created on first use;
// it writes to whatever destination is installed, now or later.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace core::log
