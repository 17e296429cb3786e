#include "proto/defter.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "proto/json.hpp"
#include "proto/text.hpp"

namespace proto {

std::string DefterKaydi::arama_metni() const {
    std::string s = kucuk_harf(ad + ' ' + hedef + ' ' + not_ + ' ' + grup);
    for (const auto& etiket : etiketler) {
        s += ' ';
        s += kucuk_harf(etiket);
    }
    return s;
}

core::Result<void> read_json(const json::Value& v, DefterKaydi& out) {
    json::Fields f(v, {.array_form = true});
    f.req("anahtar", out.anahtar)
        .req("ad", out.ad)
        .req("hedef", out.hedef)
        .req("not", out.not_)
        .req("etiketler", out.etiketler)
        .req("grup", out.grup)
        .req("ekip", out.ekip)
        .req("guncellendi", out.guncellendi)
        .req("yazan", out.yazan);
    return f.finish();
}

void to_json(nlohmann::ordered_json& j, const DefterKaydi& k) {
    j = nlohmann::ordered_json::object();
    j["anahtar"] = k.anahtar;
    j["ad"] = k.ad;
    j["hedef"] = k.hedef;
    j["not"] = k.not_;
    j["etiketler"] = k.etiketler;
    j["grup"] = k.grup;
    j["ekip"] = k.ekip;
    j["guncellendi"] = k.guncellendi;
    j["yazan"] = k.yazan;
}

DefterBirlesimi defter_birlestir(const std::vector<DefterKaydi>& kayitlar,
                                 const std::vector<DefterKaydi>& bekleyen,
                                 const std::vector<std::string>& silinen) {
    DefterBirlesimi out;
    out.kayitlar = kayitlar;
    auto& list = out.kayitlar;
    const auto first_with = [&list](const std::string& anahtar) {
        return std::find_if(list.begin(), list.end(),
                            [&](const DefterKaydi& k) { return k.anahtar == anahtar; });
    };

    for (const auto& b : bekleyen) {
        auto it = first_with(b.anahtar);
        if (it == list.end()) {
            list.push_back(b);
        } else {
            *it = b;
        }
    }

    for (const auto& anahtar : silinen) {
        const bool pending = std::any_of(bekleyen.begin(), bekleyen.end(),
                                         [&](const DefterKaydi& b) { return b.anahtar == anahtar; });
        if (pending) continue;
        if (auto it = first_with(anahtar); it != list.end()) list.erase(it);
    }

    // Lower-case each key once; std::string compares as unsigned bytes, which
    // is the UTF-8 code point order the windows expect.
    std::vector<std::pair<std::pair<std::string, std::string>, DefterKaydi*>> keyed;
    keyed.reserve(list.size());
    for (auto& k : list) keyed.push_back({{kucuk_harf(k.grup), kucuk_harf(k.ad)}, &k});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DefterKaydi> sorted;
    sorted.reserve(list.size());
    for (auto& [key, k] : keyed) sorted.push_back(std::move(*k));
    list = std::move(sorted);
    return out;
}

}  // namespace proto
