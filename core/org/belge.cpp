#include "core/org/belge.hpp"

#include <optional>
#include <vector>

#include <sodium.h>

#include "core/stores/cihaz_anahtari.hpp"
#include "core/base/dil.hpp"
#include "proto/labels.hpp"
#include "proto/text.hpp"

namespace kurum {

namespace {

std::optional<std::vector<std::uint8_t>> hex_coz(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

char ascii_kucuk(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Fingerprint texts are upper-case hex by convention but a lower-case form
// names the same key; nothing beyond ASCII letters is folded.
bool ayni_parmak_izi(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_kucuk(a[i]) != ascii_kucuk(b[i])) return false;
    }
    return true;
}

}  // namespace

core::Result<proto::BelgeGovdesi> belge_dogrula(const DestekAnahtar& anahtar, const proto::ErisimBelgesi& belge,
                                                std::string_view kendi_kimlik, std::string_view izleyici_parmak_izi,
                                                std::uint64_t simdi) {
    const auto pubkey = hex_coz(anahtar.pubkey);
    if (!pubkey || pubkey->size() != crypto_sign_PUBLICKEYBYTES) return core::fail("sunucu belge anahtarı bozuk");
    if (belge.imza.empty()) return core::fail("belge imzasız");

    // The signed message is the label followed by the body, so a signature
    // made for another purpose with the same key never passes as a certificate.
    std::vector<std::uint8_t> mesaj(proto::labels::kErisimBelgesi.begin(), proto::labels::kErisimBelgesi.end());
    mesaj.insert(mesaj.end(), belge.govde.begin(), belge.govde.end());
    if (belge.imza.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(belge.imza.data(), mesaj.data(), mesaj.size(), pubkey->data()) != 0) {
        return core::fail("belge imzası doğrulanamadı");
    }

    auto govde = belge.govde_coz();
    if (!govde) return core::fail(core::Error("belge çözülemedi").caused_by(govde.error()));
    if (govde->surum != 1) {
        return core::fail("belge biçimi desteklenmiyor (sürüm " + std::to_string(govde->surum) + ")");
    }
    if (govde->bitis <= simdi) return core::fail("belgenin süresi dolmuş");
    // Clocks of server and host drift; a minute of early start is tolerated.
    if (govde->baslangic > simdi && govde->baslangic - simdi > 60) return core::fail("belge ileri tarihli");
    if (!govde->hedef.empty() && proto::normalize_id(govde->hedef) != proto::normalize_id(kendi_kimlik)) {
        return core::fail("belge başka bir cihaz için verilmiş");
    }
    if (govde->parmak_izi.empty() || !ayni_parmak_izi(govde->parmak_izi, izleyici_parmak_izi)) {
        return core::fail("belge başka bir cihaza bağlı");
    }
    if (govde->rol == proto::Rol::Kullanici) return core::fail("bu rol destek erişimi alamaz");
    for (const auto& seri : anahtar.iptal) {
        if (seri == govde->seri) return core::fail("belge geri alınmış");
    }
    return std::move(*govde);
}

std::string_view rol_metni(proto::Rol rol) {
    switch (rol) {
        case proto::Rol::Yonetici: return "Yönetici";
        case proto::Rol::Destek: return "Destek personeli";
        case proto::Rol::Kullanici: return "Kullanıcı";
    }
    return "Kullanıcı";
}

std::string destek_aciklamasi(const proto::BelgeGovdesi& govde) {
    return dil::bicimle(dil::t("Kurum desteği: {} ({})"), {govde.ad, rol_metni(govde.rol)});
}

asio::awaitable<core::Result<proto::ErisimBelgesi>> erisim_belgesi_iste(config::Config ayarlar,
                                                                       std::string jeton, std::string_view hedef,
                                                                       Sureler sureler) {
    proto::ClientMsg iste{
        proto::ClientMsg::BelgeIste{std::move(jeton), proto::normalize_id(hedef), cihazlar::kendi_parmak_izi()}};
    auto yanit = co_await istek(ayarlar, std::move(iste), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    auto* b = std::get_if<proto::ServerMsg::BelgeSonucu>(&yanit->v);
    if (!b) co_return core::fail(beklenmeyen_yanit());
    if (b->belge) co_return std::move(*b->belge);
    co_return core::fail(dil::t_tel(b->mesaj), "kurum.reddedildi");
}

}  // namespace kurum
