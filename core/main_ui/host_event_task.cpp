#include "core/main_ui/host_event_task.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/text.hpp"
#include "core/main_ui/repaint.hpp"
#include "core/main_ui/transfer_line.hpp"

namespace main_ui {

namespace {

struct Audio {
    bool system = false;
    bool mic = false;
};

class Task {
public:
    explicit Task(HostEventTaskOptions o) : o_(std::move(o)) {}

    void tick() {
        const auto now = o_.now();
        bool removed = false;
        for (auto it = state_.transfers.begin(); it != state_.transfers.end();) {
            // Whole seconds since the last report; a report from the future stays.
            const auto age = now - it->second.last_report;
            if (age >= std::chrono::seconds(10)) {
                it = state_.transfers.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        if (removed) update(true);
    }

    void event(const host::HostEvent& e) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, host::HostEvent::ApprovalRequest>) {
                    if (o_.show_app) o_.show_app();
                } else if constexpr (std::is_same_v<T, host::HostEvent::SessionEnded>) {
                    audio_.erase(v.id);
                    recompute_audio();
                } else if constexpr (std::is_same_v<T, host::HostEvent::Audio>) {
                    audio_[v.id] = Audio{v.system, v.mic};
                    recompute_audio();
                } else if constexpr (std::is_same_v<T, host::HostEvent::FileProgress>) {
                    if (v.done >= v.total && v.current.empty()) {
                        state_.transfers.erase(v.id);
                    } else {
                        // The ids are the viewer's: beyond the cap a new one
                        // waits until a tracked transfer ends.
                        auto it = state_.transfers.find(v.id);
                        if (it == state_.transfers.end() && state_.transfers.size() >= kMaxOverlayTransfers) return;
                        OverlayTransfer t{bounded_transfer_text(v.name, kOverlayNameChars),
                                          bounded_transfer_text(v.current, kOverlayNameChars), v.done, v.total, v.outgoing,
                                          o_.now()};
                        if (it == state_.transfers.end())
                            state_.transfers.emplace(v.id, std::move(t));
                        else
                            it->second = std::move(t);
                    }
                    update(false);
                }
            },
            e.v);
    }

private:
    void recompute_audio() {
        bool ses = false, mic = false;
        for (const auto& [id, a] : audio_) ses |= a.system, mic |= a.mic;
        if (ses == state_.ses && mic == state_.mikrofon) return;
        state_.ses = ses;
        state_.mikrofon = mic;
        update(true);
    }

    void update(bool force) {
        if (o_.overlay) o_.overlay(state_, force);
    }

    HostEventTaskOptions o_;
    OverlayState state_;
    std::map<std::uint64_t, Audio> audio_;
};

}  // namespace

asio::awaitable<void> host_event_task(core::Receiver<host::HostEvent> events, core::Sender<host::HostEvent> window,
                                      HostEventTaskOptions options) {
    using namespace asio::experimental::awaitable_operators;
    const auto period = options.tick;
    Task task(std::move(options));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next_tick = Clock::now();  // the first tick is due at once
    for (;;) {
        timer.expires_at(next_tick);
        auto r = co_await (events.recv() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (r.index() == 1) {
            // Late ticks come in a burst rather than being skipped.
            next_tick += period;
            task.tick();
            continue;
        }
        auto& ev = std::get<0>(r);
        if (!ev) co_return;  // the host side is gone
        task.event(*ev);
        repaint_callback();
        if (!window.send(std::move(*ev))) co_return;
    }
}

}  // namespace main_ui
