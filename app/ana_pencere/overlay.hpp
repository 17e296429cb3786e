// The main window's side of the overlay child: the record the host-event
// task keeps, the update that starts the child, feeds it one status line per
// change and closes it when there is nothing left to show, and the release
// that kills a child still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/ortak/child_process.hpp"
#include "app/ortak/overlay_feed.hpp"
#include "core/main_ui/host_event_task.hpp"

namespace overlay {

using Clock = std::chrono::steady_clock;

// The running executable, or none when /proc cannot tell.
std::optional<std::string> running_executable();

// Owned by the host-event task alone; never shared between threads.
struct OverlayChild {
    std::map<std::uint64_t, main_ui::OverlayTransfer> transfers;
    bool ses = false;
    bool mikrofon = false;
    std::optional<Clock::time_point> last_line;  // last line written or attempted
    std::optional<main_::ChildProcess> child;

    // What is started with "--dosya-uyari", and the monotonic clock.
    std::function<std::optional<std::string>()> executable = running_executable;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // How long one line may wait for room in the pipe before the child
    // counts as gone.
    std::chrono::milliseconds write_limit{1000};

    OverlayChild() = default;
    OverlayChild(const OverlayChild&) = delete;
    OverlayChild& operator=(const OverlayChild&) = delete;
    // Closes the child's input and kills it unless collected; not waited for.
    ~OverlayChild();
};

inline constexpr std::chrono::milliseconds kThrottle{120};

// The line the record stands for: the first kShownItems transfers in key
// order as one-line names, the count of the others, both flags.
Durum status_of(const OverlayChild& o);

// Closes the child when nothing is left to show; otherwise, unless throttled
// (an unforced update within 120 ms of the last line, or a clock reading
// before it), starts the child when none runs and writes the whole status.
// A failed start logs a warning and leaves no child; a failed write drops
// the child. Nothing reaches the caller.
void spawn_overlay_process(OverlayChild& o, bool force);

}  // namespace overlay
