// Bounded waits for tests: a condition looked at until it holds or a limit
// passes, a condition that must keep holding through a window, a value that
// must stop changing, and whether a thread sits blocked in the kernel. Every
// caller states what it waited for in its failure text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// How often a condition without a notice of its own is looked at again.
inline constexpr std::chrono::milliseconds kPollEvery{5};

namespace detail {
inline void pause_between_looks() {
    // The poll interval of the bounded waits below, and only that.
    std::this_thread::sleep_for(kPollEvery);
}
}  // namespace detail

// Looks at `cond` until it holds or `limit` passes; true once it held.
template <class F>
bool eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        detail::pause_between_looks();
    }
}

// For "nothing happens" checks: true when `cond` held at every look through
// the whole window, false as soon as it does not.
template <class F>
bool holds_for(F&& cond, std::chrono::milliseconds window) {
    const auto end = std::chrono::steady_clock::now() + window;
    for (;;) {
        if (!cond()) return false;
        if (std::chrono::steady_clock::now() >= end) return cond();
        detail::pause_between_looks();
    }
}

// Looks at `value` until it stayed the same for `quiet`; false when it still
// changed at `limit`.
template <class F>
bool settles(F&& value, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    auto seen = value();
    auto since = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now - since >= quiet) return true;
        if (now >= end) return false;
        detail::pause_between_looks();
        auto v = value();
        if (!(v == seen)) {
            seen = std::move(v);
            since = Clock::now();
        }
    }
}

// True while thread `tid` of this process is asleep in the kernel: blocked
// in a wait (a full channel, an empty one, a lock), not running.
inline bool blocked(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The state follows the name, which ends at the last ')'.
    const auto end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size()) return false;
    const char state = stat[end + 2];
    return state == 'S' || state == 'D';
}

}  // namespace testsupport
