// The process clock: whole microseconds on the monotonic clock (which stops
// while the machine sleeps) since one process-wide origin, fixed at the first
// read. It stamps captured frames and the viewer's pings.
#pragma once

#include <cstdint>

namespace platform {

std::uint64_t process_clock_us();

}  // namespace platform
