// Clipboard synchronisation: one thread per session end owns the local
// clipboard, reports local copies of text and file lists, writes what the
// peer sent, and never reports its own writes back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/sync.hpp"
#include "core/base/thread.hpp"

namespace clipboard {

inline constexpr std::size_t kEnUzunMetin = 8388608;  // 8 MiB

// A local change, sent to the session.
struct ClipEvent {
    struct Text {
        std::string text;  // UTF-8, 1 to 8 MiB bytes
    };
    struct Files {
        std::vector<std::filesystem::path> paths;  // never empty
    };
    std::variant<Text, Files> v;
};

// A request from the handle to the thread.
struct ClipCommand {
    struct SetText {
        std::string text;
    };
    struct SetFiles {
        std::vector<std::filesystem::path> paths;
    };
    std::variant<SetText, SetFiles> v;
};

namespace detail {
struct Uyandirici;
}

// The handle of the clipboard thread "zeltrix-clipboard". Dropping it ends
// the thread and joins it: the thread's waits are a poll that the handle
// wakes and clipboard reads of at most a few seconds.
class ClipboardSync {
public:
    // Starts the thread, which reports on `events`. A thread that cannot be
    // made is fatal.
    static ClipboardSync start(core::Sender<ClipEvent> events);

    ClipboardSync(ClipboardSync&&) noexcept = default;
    ClipboardSync& operator=(ClipboardSync&& o) noexcept;
    ClipboardSync(const ClipboardSync&) = delete;
    ClipboardSync& operator=(const ClipboardSync&) = delete;
    ~ClipboardSync();

    // Queue a write; never waits. Dropped when the thread has ended.
    void set_text(std::string text) const;
    void set_files(std::vector<std::filesystem::path> paths) const;

private:
    ClipboardSync(core::Sender<ClipCommand> commands, std::shared_ptr<detail::Uyandirici> wake, core::Thread thread);
    void end();

    core::Sender<ClipCommand> commands_;
    std::shared_ptr<detail::Uyandirici> wake_;
    core::Thread thread_;
};

// Each path's canonical absolute form (symbolic links resolved) as a file
// URL; paths that do not exist, cannot be resolved, hold a NUL byte or are not
// valid UTF-8 are skipped.
std::vector<std::string> file_urls(const std::vector<std::filesystem::path>& paths);

// The local files of a text/uri-list: "file://" lines only (empty host or
// "localhost"), percent-decoded; blank and "#" lines skipped.
std::vector<std::filesystem::path> uri_list_paths(std::string_view list);

}  // namespace clipboard
