/*
 * Gives a session's displays numbers that stay put while the screen list changes, and tells the
 * viewer when it does. update matches each display against seen_, which keeps the displays
 * numbered so far even after they vanish, and sends a repeated acceptance only if the result
 * differs from current_. mu_ guards the list once the object is built, and callers get copies.
 */
#include "core/host/session_displays.hpp"

#include <algorithm>

#include "core/host/capture_thread.hpp"
#include "core/host/internal.hpp"

namespace host {

namespace {

bool same_entry(const platform::Display& a, const platform::Display& b) {
    return a.id == b.id && a.index == b.index && a.name == b.name && a.primary == b.primary && !display_changed(a, b);
}

// The number `d` was given before: the same id, or the same position where
// one of the two has no id, as the capture finds its display again.
std::optional<std::uint32_t> known_number(const platform::Display& d, const std::vector<platform::Display>& seen) {
    for (const auto& s : seen)
        if (refind_display(s, {d})) return s.index;
    return std::nullopt;
}

proto::DisplayInfo info(const platform::Display& d) {
    return proto::DisplayInfo{d.index, d.name, d.pixel_width, d.pixel_height, d.primary};
}

}  // namespace

SessionDisplays::SessionDisplays(std::vector<platform::Display> first, core::Sender<proto::HostMsg> outgoing,
                                 proto::HostMsg::Accepted accepted)
    : current_(std::move(first)), outgoing_(std::move(outgoing)), accepted_(std::move(accepted)) {
    seen_ = current_;
    // New numbers start above the first list's: indexes 1 and 2 make next_ at least 3.
    for (const auto& d : current_) next_ = std::max(next_, d.index + 1);
    // A repeated acceptance confirms nothing: the handshake's tag went once.
    accepted_.confirm.reset();
    accepted_.displays.clear();
}

std::vector<platform::Display> SessionDisplays::update(const std::vector<platform::Display>& now) {
    std::lock_guard lock(mu_);
    // An empty list counts as no news: the last one stands and the viewer isn't told.
    if (now.empty()) return current_;
    std::vector<platform::Display> numbered;
    numbered.reserve(now.size());
    for (const auto& d : now) {
        platform::Display out = d;
        if (auto known = known_number(d, seen_)) {
            out.index = *known;
        } else {
            // Numbers aren't reused. After 1 and 2, a new display gets 3 even if 2 is gone, and 2
            // gets its old number when it is matched again.
            out.index = next_++;
            seen_.push_back(out);
        }
        out.name = platform::mac::display_label(out.index, out.pixel_width, out.pixel_height, out.primary);
        // The newest position and size, for a later match without an id.
        for (auto& s : seen_)
            if (s.index == out.index) s = out;
        numbered.push_back(std::move(out));
    }
    const bool changed = !std::equal(numbered.begin(), numbered.end(), current_.begin(), current_.end(), same_entry);
    if (!changed) return current_;
    current_ = numbered;
    proto::HostMsg::Accepted msg = accepted_;
    for (const auto& d : current_) msg.displays.push_back(info(d));
    log()->info("ekran listesi değişti; izleyiciye bildiriliyor n={}", current_.size());
    // Sent under the lock, so messages leave in the order the lists were stored.
    outgoing_.send(proto::HostMsg{std::move(msg)});
    return current_;
}

std::vector<platform::Display> SessionDisplays::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

std::optional<platform::Display> display_to_start(const std::vector<platform::Display>& list, std::uint32_t number) {
    if (list.empty()) return std::nullopt;
    for (const auto& d : list)
        if (d.index == number) return d;
    // A number no longer listed falls back to the first display instead of failing.
    return list.front();
}

}  // namespace host
