// The translation tables built into the program: core/base/dil/<code>.json, turned
// into byte arrays by embed.cmake at build time.
#pragma once

#include <span>
#include <string_view>

namespace dil::detail {

struct GomuluTablo {
    std::string_view kod;    // two-letter language code (the file name)
    std::string_view metin;  // the JSON text, byte for byte
};

std::span<const GomuluTablo> gomulu_tablolar();

}  // namespace dil::detail
