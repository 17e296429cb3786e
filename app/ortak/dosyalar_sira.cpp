/*
 * Decides which of two file entries goes first. once_gelir_kucuk holds the comparison itself;
 * once_gelir lower-cases both names beforehand, but only when the name decides, and uzak_siralama
 * feeds it remote entries. kucuk_harf tries a plain ASCII path, then ICU on UTF-8 directly, then a
 * slower route through UTF-16.
 */
#include "app/ortak/dosyalar_sira.hpp"

#include "proto/wire.hpp"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace dosyalar {

std::string kucuk_harf(std::string_view ad) {
    // ASCII alone: the same mapping, without ICU.
    if (std::all_of(ad.begin(), ad.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string s(ad);
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }
    // Straight from UTF-8 to UTF-8 with the root locale's full mapping.
    UErrorCode e = U_ZERO_ERROR;
    // One case map per thread, opened on first use and closed when the thread ends. If opening
    // fails the pointer is null and the UTF-16 route below is taken.
    thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> harita(ucasemap_open("", 0, &e), ucasemap_close);
    if (harita && ad.size() < std::size_t(INT32_MAX / 4) && proto::valid_utf8(ad)) {
        // Lower-casing can lengthen a text, hence the spare bytes.
        std::string out(ad.size() + 16, '\0');
        e = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(harita.get(), out.data(), int32_t(out.size()), ad.data(), int32_t(ad.size()), &e);
        // On overflow ICU returns the length needed, so the second call fits. The error code is
        // reset because ICU functions do nothing when handed a failure.
        if (e == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n), '\0');
            e = U_ZERO_ERROR;
            n = ucasemap_utf8ToLower(harita.get(), out.data(), n, ad.data(), int32_t(ad.size()), &e);
        }
        if (U_SUCCESS(e)) {
            out.resize(std::size_t(n));
            return out;
        }
    }
    // Invalid UTF-8 reads as U+FFFD, as the browser shows it.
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
            // Descending swaps the operands instead of negating: equal sizes must compare false
            // both ways, as a sort requires.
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
    // These strings must outlive the call below, whose keys only view them.
    const std::string x = kucuk_harf(a.ad), y = kucuk_harf(b.ad);
    return once_gelir_kucuk(ayar, {x, a.boyut, a.zaman, a.klasor}, {y, b.boyut, b.zaman, b.klasor});
}

bool uzak_siralama(const SiraAyari& ayar, const proto::RemoteEntry& a, const proto::RemoteEntry& b) {
    return once_gelir(ayar, {a.name, a.size, a.modified, a.is_dir}, {b.name, b.size, b.modified, b.is_dir});
}

}  // namespace dosyalar
