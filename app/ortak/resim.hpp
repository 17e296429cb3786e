// Pictures from bytes: PNG (libpng), JPEG (libjpeg), WebP (libwebp) and
// TIFF (libtiff, read from memory), told apart by their content. The size the
// header claims is checked before anything is decoded, so a small file
// cannot make the program allocate gigapixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "app/ortak/brand.hpp"
#include "core/base_error/error.hpp"

namespace resim {

inline constexpr std::uint64_t kMaxPixels = 16'777'216;
inline constexpr std::uint32_t kMaxSide = 16'384;

enum class Bicim : std::uint8_t { Png, Jpeg, Webp, Tiff };

// The format the first bytes name, or none for anything else.
std::optional<Bicim> bicim(std::span<const std::uint8_t> bytes);

// Width and height from the header alone.
core::Result<std::pair<std::uint32_t, std::uint32_t>> boyut(std::span<const std::uint8_t> bytes);

// The picture as straight-alpha RGBA8; fails for another format, a header
// over the limits above, or undecodable bytes.
core::Result<brand::Picture> coz(std::span<const std::uint8_t> bytes);

}  // namespace resim
