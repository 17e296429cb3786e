// What every codec fuzz target checks of a value that decoded: it encodes,
// the encoding decodes again, and both the value and its bytes come back
// unchanged. Any difference aborts, which libFuzzer reports as a crash.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/wire.hpp"

namespace fuzz {

template <class T>
void check_round_trip(const T& value) {
    const auto bytes = proto::encode(value);
    auto back = proto::decode<T>(bytes);
    if (!back) std::abort();
    if (proto::encode(*back) != bytes) std::abort();
    // A value holding a NaN float is not equal to itself; its bytes were compared above.
    if (value == value && !(*back == value)) std::abort();
}

template <class T>
void decode_and_check(std::span<const std::uint8_t> body) {
    auto value = proto::decode<T>(body);
    if (value) check_round_trip(*value);
}

}  // namespace fuzz
