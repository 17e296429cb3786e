#include "core/base/boyut.hpp"

#include <cstdio>
#include <iterator>
#include <string_view>

#include "core/base/dil.hpp"

namespace core {

std::string boyut_yazisi(std::uint64_t bayt) {
    if (bayt < 1024) return std::to_string(bayt) + " " + std::string(dil::t("B"));
    const std::string_view birimler[] = {dil::t("KB"), dil::t("MB"), dil::t("GB"), dil::t("TB")};
    double deger = double(bayt) / 1024.0;
    std::size_t birim = 0;
    while (deger >= 1024.0 && birim + 1 < std::size(birimler)) {
        deger /= 1024.0;
        ++birim;
    }
    char sayi[48];
    std::snprintf(sayi, sizeof sayi, "%.1f", deger);
    return std::string(sayi) + " " + std::string(birimler[birim]);
}

}  // namespace core
