// Between the host's event channel and the main window: brings the window
// forward for an approval request, keeps the overlay's transfer list and
// sound flags, asks the window to repaint and forwards every event as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/sync.hpp"
#include "core/host/events.hpp"

namespace main_ui {

using Clock = std::chrono::steady_clock;

struct OverlayTransfer {
    std::string name;
    std::string current;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool outgoing = false;
    Clock::time_point last_report;
};

// Transfers the overlay tracks at once, and the characters kept of a name.
inline constexpr std::size_t kMaxOverlayTransfers = 64;
inline constexpr std::size_t kOverlayNameChars = 120;

// What the overlay window shows: transfers by key and the two sound flags.
struct OverlayState {
    std::map<std::uint64_t, OverlayTransfer> transfers;
    bool ses = false;
    bool mikrofon = false;
};

struct HostEventTaskOptions {
    // The overlay launcher's update; `force` when the child must redraw.
    std::function<void(const OverlayState&, bool force)> overlay;
    std::function<void()> show_app;  // brings the application forward
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::chrono::milliseconds tick = std::chrono::seconds(1);
};

// Ends when the host's channel ends or the window's receiver is gone.
asio::awaitable<void> host_event_task(core::Receiver<host::HostEvent> events, core::Sender<host::HostEvent> window,
                                      HostEventTaskOptions options);

}  // namespace main_ui
