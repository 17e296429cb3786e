// When the screen capture grabs: at once when the picture changed and one
// frame interval has passed since the last grab was due, else exactly when it
// will have.
// Nothing ticks, so a still screen is never grabbed, and however often the
// screen changes, grabs are due one interval apart. Times are microseconds of
// one monotonic clock read by the caller, so the rule runs the same under a
// recorded clock.
//
// The interval runs from the moment a grab was due, not from the moment the
// worker got to it: a worker that wakes late once (the machine was busy)
// would otherwise push every later grab back by as much, and a screen that
// changes at about the frame rate would keep that delay for good. A late
// grab still keeps half an interval before the next one, so a long stall is
// not followed by a burst, and no second ever holds more than `fps` grabs
// begun: the grab after a late one may come a little less than an interval
// after it, so the one a second after the late one waits as long (only that
// one in each second: the grabs after it are due as before).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace qrz {

class GrabPacing {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    // The interval is a second divided by `fps` (1 to 1000), rounded up, so
    // that grabs due one interval apart never make more than `fps` in a second.
    static GrabPacing for_fps(int fps) { return GrabPacing(std::size_t(std::clamp(fps, 1, 1000))); }
    std::uint64_t interval_us() const { return interval_; }

    // The picture changed (or the drawn cursor moved), seen at `now`: a grab
    // is wanted.
    void changed(std::uint64_t now) {
        if (!wanted_) seen_ = now;
        wanted_ = true;
    }
    // The wanted grab is dropped without a grab (it is made later some other way).
    void set_aside() { wanted_ = false; }
    bool wanted() const { return wanted_; }
    // Whether the wanted grab is to be made at `now`.
    bool due(std::uint64_t now) const { return wanted_ && now >= next_; }
    // A grab began at `now`, whatever asked for it. One that a change asked
    // for was due when the change was seen or the interval ended, whichever
    // came later; any other is due when it begins. The next grab is due one
    // interval after this one was, and comes at least half an interval after
    // it began.
    void grabbed(std::uint64_t now) {
        const std::uint64_t was_due = wanted_ ? std::min(now, std::max(seen_, on_time_)) : now;
        wanted_ = false;
        on_time_ = was_due + interval_;
        next_ = std::max(on_time_, now + interval_ / 2);
        // `begun_` holds the last `fps` starts, oldest at `oldest_`.
        if (begun_.size() < fps_) {
            begun_.push_back(now);
        } else {
            begun_[oldest_] = now;
            oldest_ = (oldest_ + 1) % fps_;
        }
        if (begun_.size() == fps_) next_ = std::max(next_, begun_[oldest_] + kSecond);
    }
    // When the worker must be awake for the wanted grab; kNever without one.
    std::uint64_t wake_at() const { return wanted_ ? next_ : kNever; }

private:
    static constexpr std::uint64_t kSecond = 1000000;

    explicit GrabPacing(std::size_t fps) : fps_(fps), interval_((kSecond + fps - 1) / fps) { begun_.reserve(fps); }

    std::size_t fps_;
    std::uint64_t interval_;
    std::vector<std::uint64_t> begun_;
    std::size_t oldest_ = 0;
    std::uint64_t on_time_ = 0;  // when the next grab is due by the interval alone
    std::uint64_t next_ = 0;     // when it may begin
    std::uint64_t seen_ = 0;  // when the wanted grab's first change was seen
    bool wanted_ = false;
};

}  // namespace qrz
