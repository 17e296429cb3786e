/*
 * Turns clock_gettime readings into microseconds counted from the first call's own reading.
 */
#include "core/platform/clock.hpp"

#include <time.h>

namespace platform {

namespace {
std::uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}
}  // namespace

std::uint64_t process_clock_us() {
    // Read before now, so the first call returns about 0.
    static const std::uint64_t origin = monotonic_us();
    const std::uint64_t now = monotonic_us();
    return now >= origin ? now - origin : 0;
}

}  // namespace platform
