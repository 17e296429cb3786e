// Wall-clock seconds and random identifiers, shared by every layer.
#pragma once

#include <chrono>
#include <cstdint>

namespace core {

// Whole seconds since the Unix epoch; 0 before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
std::uint64_t unix_now();

// 64 bits from the system's secure random source.
std::uint64_t random_u64();

}  // namespace core
