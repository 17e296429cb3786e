/*
 * Applies one session's input commands on a dedicated thread, one at a time in channel order.
 * spawn_input_thread gives the caller the sending end and moves the receiving end into the thread,
 * where input_thread passes viewer events to a sink. Sink and raw key call both come from
 * InputEnv, so tests can replace them.
 */
#include "core/host/input_thread.hpp"

#include <chrono>
#include <type_traits>

#include "core/platform/services.hpp"

namespace host {

InputEnv native_input_env() {
    InputEnv env;
    env.make_sink = [] { return std::make_unique<platform::mac::MacInput>(); };
    std::shared_ptr<platform::mac::InputPoster> poster = platform::mac::native_poster();
    env.key = [poster](int vk, bool pressed, std::uint64_t flags) { poster->key(vk, pressed, flags); };
    return env;
}

void input_thread(std::shared_ptr<SharedDisplay> target, core::Receiver<InputCmd> commands,
                  core::Sender<proto::HostMsg> outgoing, InputEnv env, std::stop_token stop) {
    (void)outgoing;  // held for the thread's life; nothing is said on it
    auto sink = env.make_sink();
    for (;;) {
        auto next = commands.recv_timeout(std::chrono::hours(24 * 365), stop);
        if (next.status == core::RecvStatus::Closed) break;
        if (next.status != core::RecvStatus::Value) continue;
        // Read anew for each command, so a changed target applies from the next event on.
        const platform::Display display = target->get();
        std::visit(
            [&](const auto& cmd) {
                using T = std::decay_t<decltype(cmd)>;
                if constexpr (std::is_same_v<T, proto::InputEvent>) {
                    sink->handle(display, cmd);
                } else if constexpr (std::is_same_v<T, InputCmd::Action>) {
                    if (cmd.action == static_cast<std::uint8_t>(proto::SpecialAction::ForceQuit)) {
                        // This pair goes past the sink, so the key-up is sent right here and not
                        // left to release_all.
                        env.key(kSecureAttentionKey, true, kSecureAttentionFlags);
                        env.key(kSecureAttentionKey, false, kSecureAttentionFlags);
                    }
                } else {
                    // Takes every remaining alternative of the variant; a new command type lands
                    // here unless it gets its own branch.
                    sink->release_all();
                }
            },
            next.value->v);
    }
    sink->release_all();
}

core::Result<InputThread> spawn_input_thread(std::shared_ptr<SharedDisplay> target,
                                             core::Sender<proto::HostMsg> outgoing, InputEnv env) {
    auto [tx, rx] = core::channel<InputCmd>();
    auto thread = core::Thread::start("zeltrix-input", [target = std::move(target), rx = std::move(rx),
                                                        outgoing = std::move(outgoing),
                                                        env = std::move(env)](std::stop_token stop) mutable {
        input_thread(std::move(target), std::move(rx), std::move(outgoing), std::move(env), std::move(stop));
    });
    if (!thread) return core::fail("giriş iş parçacığı");
    // Members are destroyed in reverse order: the thread is joined while this sender still exists,
    // so the stop request, not a closed channel, has to end the loop.
    return InputThread{std::move(tx), std::move(*thread)};
}

}  // namespace host
