// The preferred language, from the locale variables.
#include "core/native/qrz.h"

#include <cstring>
#include <string>

#include "core/base/locale.hpp"

extern "C" void qrz_system_language(char* buf, int32_t len) noexcept {
    if (buf == nullptr || len <= 0) return;
    const std::string tag = core::system_language();
    // The cut leaves one byte for the NUL: with len 6 a 7-byte tag keeps 5 bytes, and len 1 yields
    // an empty string.
    std::size_t n = tag.size() < static_cast<std::size_t>(len) - 1 ? tag.size()
                                                                    : static_cast<std::size_t>(len) - 1;
    if (n > 0) std::memcpy(buf, tag.data(), n);
    buf[n] = '\0';
}
