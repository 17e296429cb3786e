// Texts that come back from the native shim.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

namespace mac {

// An error buffer filled by the shim: the bytes up to the first NUL (all of
// them without one), as lossy UTF-8.
std::string hata_metni(std::span<const char> buffer);

}  // namespace mac
}  // namespace platform
