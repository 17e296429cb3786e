// Small helpers shared by the shim's sources (no X here).
#pragma once

#include <cstdint>
#include <string_view>

namespace qrz {

// Writes text into a caller's buffer: NUL-terminated, at most cap - 1 bytes,
// possibly cutting a multi-byte character. Nothing with a null buffer or cap < 1.
void write_out(char* buf, int cap, std::string_view text);

// Monotonic microseconds (the clock stops while the machine sleeps).
std::uint64_t monotonic_us();

// Names the calling thread; Linux keeps 15 bytes, so longer names are cut.
void name_thread(std::string_view name);

}  // namespace qrz

namespace qrz {

// Runs the lock command (input's lock shortcut has no X equivalent); true
// when it succeeded.
bool lock_session();

}  // namespace qrz
