// Kept apart from destek.cpp, whose Xlib macros the shell's headers cannot
// stand.
#include <cstdlib>
#include <string>
#include <vector>

#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/tests/destek.hpp"

namespace shell_test {

// Encodes a picture as PNG once and writes the same bytes under the name ad into up to two
// folders: the one passed in and the one named by ZELTRIX_GORUNTU_KLASORU. With neither given it
// returns before encoding.
void png_sakla(const Resim& r, const std::string& ad, const std::filesystem::path& klasor) {
    std::vector<std::filesystem::path> yerler;
    if (!klasor.empty()) yerler.push_back(klasor / ad);
    if (const char* d = std::getenv("ZELTRIX_GORUNTU_KLASORU")) yerler.push_back(std::filesystem::path(d) / ad);
    if (yerler.empty()) return;
    const auto png = qor_cizici::gelistirici::png_kodla(
        qor_cizici::ColorImage{std::uint32_t(r.w), std::uint32_t(r.h), r.rgba});
    for (const auto& y : yerler) yaz(y, std::string(png.begin(), png.end()));
}

}  // namespace shell_test
