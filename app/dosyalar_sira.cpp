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

bool once_gelir_kucuk(const SiraAyari& ayar, const SiraAnahtari& a, const SiraAnahtari& b) {
    if (a.klasor != b.klasor) return a.klasor;
    switch (ayar.sutun) {
        case 1:
            return ayar.azalan ? b.boyut < a.boyut : a.boyut < b.boyut;
        case 2:
            return ayar.azalan ? b.zaman < a.zaman : a.zaman < b.zaman;
        default:
            // string_view compares bytes as unsigned characters.
            return ayar.azalan ? b.ad < a.ad : a.ad < b.ad;
    }
}

bool once_gelir(const SiraAyari& ayar, const SiraAnahtari& a, const SiraAnahtari& b) {
    if (ayar.sutun == 1 || ayar.sutun == 2 || a.klasor != b.klasor) return once_gelir_kucuk(ayar, a, b);
    const std::string x = kucuk_harf(a.ad), y = kucuk_harf(b.ad);
    return once_gelir_kucuk(ayar, {x, a.boyut, a.zaman, a.klasor}, {y, b.boyut, b.zaman, b.klasor});
}

bool uzak_siralama(const SiraAyari& ayar, const proto::RemoteEntry& a, const proto::RemoteEntry& b) {
    return once_gelir(ayar, {a.name, a.size, a.modified, a.is_dir}, {b.name, b.size, b.modified, b.is_dir});
}

}  // namespace dosyalar
