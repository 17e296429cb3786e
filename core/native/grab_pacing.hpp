// When the screen capture grabs: at once when the picture changed and the
// last grab is at least one frame interval old, else exactly when it will be.
// Nothing ticks, so a still screen is never grabbed, and however often the
// screen changes, grabs stay one interval apart. Times are microseconds of one
// monotonic clock read by the caller, so the rule runs the same under a
// recorded clock.
#pragma once

#include <cstdint>
#include <limits>

namespace qrz {

class GrabPacing {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    explicit GrabPacing(std::uint64_t interval_us) : interval_(interval_us) {}
    // Rounded up, so that no second ever holds more than `fps` grabs.
    static GrabPacing for_fps(int fps) {
        const std::uint64_t f = fps < 1 ? 1 : std::uint64_t(fps);
        return GrabPacing((1000000 + f - 1) / f);
    }
    std::uint64_t interval_us() const { return interval_; }

    // The picture changed (or the drawn cursor moved): a grab is wanted.
    void changed() { wanted_ = true; }
    // The wanted grab is dropped without a grab (it is made later some other way).
    void set_aside() { wanted_ = false; }
    bool wanted() const { return wanted_; }
    // Whether the wanted grab is to be made at `now`.
    bool due(std::uint64_t now) const { return wanted_ && now >= next_; }
    // A grab began at `now`, whatever asked for it: the next one is at least
    // one interval later.
    void grabbed(std::uint64_t now) {
        wanted_ = false;
        next_ = now + interval_;
    }
    // When the worker must be awake for the wanted grab; kNever without one.
    std::uint64_t wake_at() const { return wanted_ ? next_ : kNever; }

private:
    std::uint64_t interval_;
    std::uint64_t next_ = 0;
    bool wanted_ = false;
};

}  // namespace qrz
