/*
 * Runs a thread that turns a stream of window sizes into display mode changes and undoes them at
 * the end. spawn_resize_thread makes the channel, keeps its sender beside the thread and moves the
 * receiver into resize_thread, which changes modes only through ResizeEnv. before_fit holds the
 * display as it stood before the first change; while it is set a restore is owed, and each way out
 * of the loop reaches the final check that pays it.
 */
#include "core/host/resize_thread.hpp"

#include "core/base/log.hpp"

namespace host {

ResizeEnv native_resize_env() {
    ResizeEnv env;
    env.set_display_size = [](const platform::Display& d, std::uint32_t w, std::uint32_t h,
                              const platform::Display& bound) { return platform::mac::set_display_size(d, w, h, bound); };
    env.restore = [] { platform::mac::restore_display_sizes(); };
    return env;
}

void resize_thread(std::shared_ptr<SharedDisplay> target, core::Receiver<WindowSize> sizes,
                   core::Sender<proto::HostMsg> outgoing, ResizeEnv env, std::stop_token stop) {
    std::optional<platform::Display> before_fit;
    bool reported = false;
    bool open = true;
    while (open) {
        auto first = sizes.recv_timeout(std::chrono::hours(24 * 365), stop);
        if (first.status == core::RecvStatus::Closed) break;
        if (first.status != core::RecvStatus::Value) continue;
        WindowSize pending = *first.value;
        // A dragged window edge sends a burst; only where it settles counts.
        for (;;) {
            auto more = sizes.recv_timeout(env.debounce, stop);
            if (more.status == core::RecvStatus::Value) {
                pending = *more.value;
                continue;
            }
            // When the senders go mid-burst the last size is still fitted, unless a stop was
            // requested; the outer loop then ends and the restore follows.
            if (more.status == core::RecvStatus::Closed) open = false;
            break;
        }
        // Told to stop: nothing new is fitted, the modes only go back.
        if (stop.stop_requested()) break;

        if (pending.first == 0 || pending.second == 0) {
            if (before_fit) {
                env.restore();
                before_fit.reset();
            }
            continue;
        }

        const platform::Display display = target->get();
        platform::Display bound;
        bool first_change;
        // A later fit on the same display keeps the first bound, since target may by now report
        // the fitted mode. With 2560x1440 fitted to 1280x720, a new window of 1920x1080 is still
        // passed with 2560x1440 as bound.
        if (before_fit && before_fit->id == display.id) {
            bound = *before_fit;
            first_change = false;
        } else {
            // Restoring is process-wide: put the other display back first.
            if (before_fit) {
                env.restore();
                before_fit.reset();
            }
            bound = display;
            first_change = true;
        }

        auto result = env.set_display_size(display, pending.first, pending.second, bound);
        if (!result) {
            const std::string text = result.error().to_string();
            core::log::get("host")->warn("çözünürlük değiştirilemedi: {}", text);
            // The log gets each failure, the viewer just the first one in the thread's life.
            if (!reported) {
                outgoing.send(proto::HostMsg{proto::HostMsg::Info{"Uzak çözünürlük değiştirilemedi: " + text}});
                reported = true;
            }
        } else if (*result && first_change) {
            // Set on a first change only, so later fits can't overwrite it; an empty optional
            // leaves it unset and no restore is owed.
            before_fit = bound;
        }
    }
    if (before_fit) env.restore();
}

core::Result<ResizeThread> spawn_resize_thread(std::shared_ptr<SharedDisplay> target,
                                               core::Sender<proto::HostMsg> outgoing, ResizeEnv env) {
    auto [tx, rx] = core::channel<WindowSize>();
    auto thread = core::Thread::start("zeltrix-resize", [target = std::move(target), rx = std::move(rx),
                                                         outgoing = std::move(outgoing),
                                                         env = std::move(env)](std::stop_token stop) mutable {
        resize_thread(std::move(target), std::move(rx), std::move(outgoing), std::move(env), std::move(stop));
    });
    if (!thread) return core::fail("çözünürlük iş parçacığı");
    return ResizeThread{std::move(tx), std::move(*thread)};
}

}  // namespace host
