#include "qor-cizici/yazitipi.hpp"

#include <fstream>
#include <iterator>

namespace qor_cizici::yazitipi {

void simge_yazitiplerini_ekle(FontDefinitions& tanimlar) {
    simge_yazitiplerini_ekle(tanimlar, std::vector<std::string>(kAdaylar.begin(), kAdaylar.end()));
}

void simge_yazitiplerini_ekle(FontDefinitions& tanimlar, const std::vector<std::string>& adaylar) {
    const std::string ad(kSimgeAdi);
    if (tanimlar.font_data.count(ad)) return;
    for (const auto& yol : adaylar) {
        std::ifstream in(yol, std::ios::binary);
        if (!in) continue;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                                 std::istreambuf_iterator<char>());
        if (in.bad()) continue;
        tanimlar.font_data[ad] = FontData{std::move(bytes), 0, FontTweak{}};
        for (auto& [aile, adlar] : tanimlar.families)
            if (std::find(adlar.begin(), adlar.end(), ad) == adlar.end()) adlar.push_back(ad);
        return;
    }
}

}  // namespace qor_cizici::yazitipi
