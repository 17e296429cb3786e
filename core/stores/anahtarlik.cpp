/*
 * Stores, reads and deletes one password per target through the qrz_keychain calls. All three
 * functions build the account name with hesap, so what yaz stores is what oku and sil look up.
 * Those calls take zero-terminated strings, so names with an embedded zero are turned away first.
 * Writing reports its failures as errors, while reading gives just a value or none and deleting
 * reports nothing.
 */
#include "core/stores/anahtarlik.hpp"

#include <cstring>

#include <sodium.h>

#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/native/qrz.h"

namespace anahtarlik {

namespace {

std::string hesap(std::string_view hedef) { return "zeltrix:" + config::norm_target(hedef); }

// Copies of the password are wiped when they go.
struct Silinen {
    std::string s;
    ~Silinen() { sodium_memzero(s.data(), s.size()); }
};

}  // namespace

core::Result<void> yaz(std::string_view hedef, std::string_view parola) {
    std::string_view kirpik = core::trim(parola);
    if (kirpik.empty()) {
        sil(hedef);
        return {};
    }
    std::string ad = hesap(hedef);
    // c_str() would end at the zero: a target "ab\0cd" could land on the item of "ab".
    if (auto at = ad.find('\0'); at != std::string::npos)
        return core::fail(dil::bicimle("anahtar zinciri hesabında sıfır baytı var (konum {})", {std::to_string(at)}));
    if (auto at = kirpik.find('\0'); at != std::string_view::npos)
        return core::fail(dil::bicimle("parolada sıfır baytı var (konum {})", {std::to_string(at)}));
    // Counts bytes, not characters: 300 letters "ş" take 600 bytes in UTF-8 and are refused.
    if (kirpik.size() > kEnUzunParola)
        return core::fail(dil::bicimle(dil::t("parola çok uzun (en fazla {} bayt)"), {std::to_string(kEnUzunParola)}));

    Silinen gizli{std::string(kirpik)};
    int32_t durum = qrz_keychain_set(ad.c_str(), gizli.s.c_str());
    if (durum != 0)
        return core::fail(dil::bicimle("anahtar zincirine yazılamadı (OSStatus {})", {std::to_string(durum)}));
    return {};
}

std::optional<std::string> oku(std::string_view hedef) {
    std::string ad = hesap(hedef);
    if (ad.find('\0') != std::string::npos) return std::nullopt;
    char buf[512] = {};
    int32_t durum = qrz_keychain_get(ad.c_str(), buf, sizeof buf);
    std::optional<std::string> sonuc;
    if (durum == 0) {
        std::string metin = core::utf8_lossy(std::string_view(buf, strnlen(buf, sizeof buf)));
        if (!metin.empty()) sonuc = std::move(metin);
    }
    sodium_memzero(buf, sizeof buf);
    return sonuc;
}

void sil(std::string_view hedef) {
    std::string ad = hesap(hedef);
    if (ad.find('\0') != std::string::npos) return;
    (void)qrz_keychain_delete(ad.c_str());
}

}  // namespace anahtarlik
