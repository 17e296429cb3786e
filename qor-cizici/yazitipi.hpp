// The symbol font: a system font with arrows, shapes and technical symbols,
// added as the last fallback of every font family.
#pragma once

#include <array>
#include <string_view>

#include "qor-cizici/arayuz.hpp"

namespace qor_cizici::yazitipi {

inline constexpr std::string_view kSimgeAdi = "qor-simge";

// Tried in this order; the first whole file that can be read is used.
inline constexpr std::array<std::string_view, 4> kAdaylar = {
    "/System/Library/Fonts/Apple Symbols.ttf",
    "C:\\Windows\\Fonts\\seguisym.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};

// Adds the first readable candidate as "qor-simge" and appends it to every
// family that lacks it; changes nothing when the font is already there or no
// candidate can be read.
void simge_yazitiplerini_ekle(FontDefinitions& tanimlar);

// The same with another candidate list (tests).
void simge_yazitiplerini_ekle(FontDefinitions& tanimlar, const std::vector<std::string>& adaylar);

}  // namespace qor_cizici::yazitipi
