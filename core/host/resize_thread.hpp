// The session's resize thread "zeltrix-resize": fits the shown display's
// mode to the viewer's window and puts the modes back when that is undone or
// the session ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/base_error/error.hpp"
#include "core/base/thread.hpp"
#include "core/host/stream.hpp"
#include "core/platform/display.hpp"
#include "core/base/sync.hpp"
#include "proto/session.hpp"

namespace host {

using WindowSize = std::pair<std::uint32_t, std::uint32_t>;

// How modes are changed and put back, and how long a burst of window sizes
// is let settle; the native shim and 250 ms unless a test fakes the display.
struct ResizeEnv {
    std::function<core::Result<std::optional<WindowSize>>(const platform::Display& display, std::uint32_t width,
                                                          std::uint32_t height, const platform::Display& bound)>
        set_display_size;
    std::function<void()> restore;
    std::chrono::milliseconds debounce{250};
};
ResizeEnv native_resize_env();

// The thread's body: runs until every sender is gone or a stop is requested,
// then restores.
void resize_thread(std::shared_ptr<SharedDisplay> target, core::Receiver<WindowSize> sizes,
                   core::Sender<proto::HostMsg> outgoing, ResizeEnv env, std::stop_token stop = {});

// The running thread and its channel's sender. A size with a zero side undoes
// the fitting; dropping this stops the thread, which restores the modes on
// its way out, and joins it.
struct ResizeThread {
    core::Sender<WindowSize> sizes;
    core::Thread thread;
};

// Starts the thread.
core::Result<ResizeThread> spawn_resize_thread(std::shared_ptr<SharedDisplay> target,
                                               core::Sender<proto::HostMsg> outgoing,
                                               ResizeEnv env = native_resize_env());

}  // namespace host
