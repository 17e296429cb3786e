#include "app/dosyalar_sira.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dosyalar {

std::string kucuk_harf(std::string_view ad) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(ad.data(), int32_t(ad.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool once_gelir(const SiraAyari& ayar, const SiraAnahtari& a, const SiraAnahtari& b) {
    if (a.klasor != b.klasor) return a.klasor;
    bool once = false;
    switch (ayar.sutun) {
        case 1:
            once = ayar.azalan ? b.boyut < a.boyut : a.boyut < b.boyut;
            break;
        case 2:
            once = ayar.azalan ? b.zaman < a.zaman : a.zaman < b.zaman;
            break;
        default: {
            // std::string compares bytes as unsigned characters.
            const std::string x = kucuk_harf(a.ad), y = kucuk_harf(b.ad);
            once = ayar.azalan ? y < x : x < y;
        }
    }
    return once;
}

bool uzak_siralama(const SiraAyari& ayar, const proto::RemoteEntry& a, const proto::RemoteEntry& b) {
    return once_gelir(ayar, {a.name, a.size, a.modified, a.is_dir}, {b.name, b.size, b.modified, b.is_dir});
}

}  // namespace dosyalar
