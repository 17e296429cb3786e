/*
 * Collects frame timings in one mutex-guarded map that record fills and take empties. The flag is
 * read from the environment once, and both record overloads return before taking the lock when it
 * is off.
 */
#include "core/base/stages.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace core::stages {

namespace {

struct Store {
    std::mutex mu;
    std::map<std::uint64_t, Times> frames;
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

bool enabled() {
    static const bool on = std::getenv("ZELTRIX_STAGES") != nullptr;
    return on;
}

std::uint64_t now_us() {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

Times& on_this_thread() {
    thread_local Times t{};
    return t;
}

void record(std::uint64_t seq, const Times& t) {
    if (!enabled()) return;
    Store& s = store();
    std::lock_guard lock(s.mu);
    // A new frame number starts as all zeros, so its stages may be recorded in any order.
    Times& into = s.frames[seq];
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] != 0) into[i] = t[i];
}

void record(std::uint64_t seq, Mark m, std::uint64_t at_us) {
    if (!enabled()) return;
    Store& s = store();
    std::lock_guard lock(s.mu);
    s.frames[seq][m] = at_us;
}

std::map<std::uint64_t, Times> take() {
    Store& s = store();
    std::lock_guard lock(s.mu);
    // Marks recorded after the swap start a fresh record, even for a frame already taken.
    return std::exchange(s.frames, {});
}

}  // namespace core::stages
