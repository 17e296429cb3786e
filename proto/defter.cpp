#include "proto/defter.hpp"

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

}  // namespace proto
