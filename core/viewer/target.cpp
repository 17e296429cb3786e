// The connection target, the frame slot, the status reporter and the call
// that starts a session.
#include <algorithm>
#include <utility>

#include "core/stores/config_util.hpp"
#include "core/viewer/session.hpp"
#include "proto/text.hpp"

namespace viewer {

Target Target::parse(std::string_view text) {
    const bool id_shaped =
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '-'; });
    std::string digits = proto::normalize_id(text);
    if (id_shaped && digits.size() == 9) return Target{Id{std::move(digits)}};
    return Target{Addr{std::string(core::trim(text))}};
}

std::string Target::label() const {
    if (const auto* id = std::get_if<Id>(&v)) return proto::format_id(id->digits);
    return std::get<Addr>(v).address;
}

const std::string& Target::text() const {
    if (const auto* id = std::get_if<Id>(&v)) return id->digits;
    return std::get<Addr>(v).address;
}

void FrameSlot::publish(Picture& picture) {
    {
        std::lock_guard lock(mu);
        if (!frame) {
            frame.emplace(std::move(picture));
            picture = Picture{};
        } else {
            std::swap(*frame, picture);
        }
        // Raised under the lock: a window that sees the new value and then
        // locks is sure to find this picture or a newer one.
        seq.fetch_add(1, std::memory_order_release);
    }
}

std::optional<FrameSlot::Picture> FrameSlot::copy() {
    std::lock_guard lock(mu);
    return frame;
}

bool FrameSlot::copy_into(Picture& out) {
    std::lock_guard lock(mu);
    if (!frame) return false;
    out.rgba.assign(frame->rgba.begin(), frame->rgba.end());
    out.width = frame->width;
    out.height = frame->height;
    out.host_seq = frame->host_seq;
    return true;
}

rendezvous::StatusCallback status_callback(core::Sender<ViewerEvent> events, Repaint repaint) {
    return [events = std::move(events), repaint = std::move(repaint)](const std::string& text) {
        events.send(ViewerEvent{ViewerEvent::Status{text}});
        if (repaint) repaint();
    };
}

Session connect(core::Runtime& runtime, config::Config config, Target target, ConnectOptions options,
                Repaint repaint, Timing timing) {
    core::init_crypto();
    auto [cmd_tx, cmd_rx] = core::channel<ViewerCmd>();
    auto [ev_tx, ev_rx] = core::channel<ViewerEvent>();
    auto slot = std::make_shared<FrameSlot>();
    (void)runtime;  // built by the caller; the session's group spawns on it
    Session session{ViewerHandle(std::move(cmd_tx)), slot, std::move(ev_rx), {}};
    session.task.spawn(run_with_retry(std::move(target), std::move(config), std::move(options), std::move(cmd_rx),
                                      std::move(ev_tx), std::move(slot), std::move(repaint), std::move(timing)));
    return session;
}

}  // namespace viewer
