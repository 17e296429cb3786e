// The brand folder's files, built into the program.
#pragma once

#include <cstdint>
#include <span>

namespace brand::files {

std::span<const std::uint8_t> brand_json();
std::span<const std::uint8_t> logo_png();
std::span<const std::uint8_t> icon_png();

}  // namespace brand::files
