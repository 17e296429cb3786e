#include "core/base/boyut.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/base/dil.hpp"

namespace core {

std::string boyut_yazisi(std::uint64_t bayt) {
    if (bayt < 1024) return std::to_string(bayt) + " " + std::string(dil::t("B"));
    const std::string_view birimler[] = {dil::t("KB"), dil::t("MB"), dil::t("GB"), dil::t("TB")};
    double deger = double(bayt) / 1024.0;
    std::size_t birim = 0;
    char sayi[48];
    // The unit is chosen by the figure as it is shown: 1023.96 KB would read
    // "1024.0 KB", which is "1.0 MB".
    for (;;) {
        std::snprintf(sayi, sizeof sayi, "%.1f", deger);
        if (std::strtod(sayi, nullptr) < 1024.0 || birim + 1 >= std::size(birimler)) break;
        deger /= 1024.0;
        ++birim;
    }
    return std::string(sayi) + " " + std::string(birimler[birim]);
}

}  // namespace core
