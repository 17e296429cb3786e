#include "core/base/time.hpp"

#include <sodium.h>

namespace core {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    if (since.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::uint64_t random_u64() {
    // randombytes_buf needs no sodium_init: it reads the system's source.
    std::uint64_t v = 0;
    randombytes_buf(&v, sizeof v);
    return v;
}

}  // namespace core
