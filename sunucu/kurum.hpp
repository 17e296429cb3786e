// The stand-in server's organisation: its users (with password digests only),
// the sign-in methods it offers, tokens, browser sign-ins waiting for
// approval, support certificates signed with its support key, the team book,
// the presence answer, and the faults tests ask it to play per request kind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "core/base/error.hpp"
#include "core/base/sync.hpp"
#include "proto/server.hpp"
#include "sunucu/istek_gunlugu.hpp"

namespace sunucu {

struct KurumKullanicisi {
    std::string kullanici;
    std::string ad;
    std::string rol = "kullanici";  // "yonetici", "destek" or "kullanici"
    std::vector<std::string> ekipler;
    std::string parola_ozeti;  // crypto_pwhash_str output; empty: no password sign-in
};

// The organisation file: one JSON object, every key optional.
//   {"yontemler": ["parola", "tarayici"], "jeton_omru": 28800, "belge_omru": 900,
//    "kullanicilar": [{"kullanici", "ad", "rol", "ekipler", "parola_ozeti"}]}
struct KurumAyarlari {
    std::vector<std::string> yontemler{"parola"};
    std::uint64_t jeton_omru = 8 * 3600;  // seconds
    std::uint64_t belge_omru = 15 * 60;   // seconds
    std::vector<KurumKullanicisi> kullanicilar;
};
core::Result<KurumAyarlari> kurum_ayarlari_oku(const std::filesystem::path& dosya);

// The crypto_pwhash_str digest of a password, at the interactive limits.
core::Result<std::string> parola_ozeti(std::string_view parola);

// The texts clients see in refusals.
inline constexpr std::string_view kGirisHatali = "kullanıcı adı ya da parola hatalı";
inline constexpr std::string_view kOturumGecersiz = "oturum geçersiz ya da süresi dolmuş";
inline constexpr std::string_view kRolYetmez = "bu rol destek belgesi alamaz";
inline constexpr std::string_view kYontemKapali = "bu giriş yöntemi kapalı";
inline constexpr std::string_view kGirisBilinmiyor = "bilinmeyen giriş";

// What a request kind is made to do instead of its ordinary reply.
struct Ariza {
    enum class Tur {
        Sessiz,        // no reply at all
        UzunlukBekle,  // the 4-byte length of a body, then nothing
        Buyuk,         // a length over 64 MiB, then nothing
        Yanlis,        // a well-formed reply of a variant nobody expects
        Ertele,        // the ordinary reply, once a "birak" command came
        Red,           // a refusal carrying the given text
        GirisSonucu,   // a GirisSonucu with ok set and the given text
    };
    Tur tur;
    std::string metin;
};

class Kurum {
public:
    using Imzalayici = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

    Kurum(KurumAyarlari ayarlar, Imzalayici imzala, IstekGunlugu& gunluk);

    static bool kurum_iletisi(const proto::ClientMsg& m);

    // The ordinary reply to an organisation message (may take the time of a
    // password check: call it off the network threads). `cevrimici` tells
    // whether a device ID is registered now; `anahtar_red` is the server key
    // refusal for messages that carry a key.
    proto::ServerMsg yanitla(const proto::ClientMsg& m, std::uint64_t link,
                             const std::function<bool(const std::string&)>& cevrimici,
                             const std::function<std::optional<std::string>(const std::optional<std::string>&)>&
                                 anahtar_red);

    // The request log line of an organisation message: harmless fields only.
    void kaydet(const proto::ClientMsg& m, std::uint64_t link);

    // The fault set for this message's kind, if any.
    std::optional<Ariza> ariza(const proto::ClientMsg& m) const;
    // A refusal or sign-in result carrying the fault's text, in the variant
    // this message kind is answered with.
    static proto::ServerMsg ariza_yaniti(const proto::ClientMsg& m, const Ariza& a);

    // One control line: "onayla <kod> <kullanici>", "hata <İleti> <tür> [metin]",
    // "hata <İleti> yok", "birak". Answers "tamam" or "hata: ...".
    std::string komut(std::string_view satir);

    // Notified by "birak": held requests go on.
    core::Event& birakildi() { return birakildi_; }

private:
    struct Jeton {
        std::string kullanici;
        std::uint64_t bitis;
    };
    struct Bekleyen {
        std::string kod;
        std::optional<std::string> onaylayan;
        std::uint64_t bitis;
    };

    const KurumKullanicisi* kullanici_bul(std::string_view ad) const;
    proto::ServerMsg::GirisSonucu oturum_ac(const KurumKullanicisi& k);
    proto::ServerMsg giris(const proto::ClientMsg::KurumGiris& g,
                           const std::function<std::optional<std::string>(const std::optional<std::string>&)>& red);
    proto::ServerMsg sorgu(const proto::ClientMsg::GirisSorgu& s);
    proto::ServerMsg belge(const proto::ClientMsg::BelgeIste& b, std::uint64_t link);
    proto::ServerMsg defter(const proto::ClientMsg::DefterGonder& d);
    std::optional<std::string> jeton_sahibi(std::string_view jeton) const;
    std::vector<proto::GirisYontemi> yontemler() const;
    proto::ServerMsg::GirisSonucu red(std::string mesaj) const;

    KurumAyarlari ayarlar_;
    Imzalayici imzala_;
    IstekGunlugu& gunluk_;
    core::Event birakildi_;

    mutable std::mutex mu_;
    std::map<std::string, Jeton, std::less<>> jetonlar_;      // token → holder
    std::map<std::string, Bekleyen, std::less<>> bekleyenler_;  // poll handle → browser sign-in
    std::map<std::size_t, Ariza> arizalar_;                     // ClientMsg index → fault
    // The organisation's team book: its version grows with every change.
    std::uint64_t defter_surum_ = 0;
    std::vector<proto::DefterKaydi> defter_;
};

}  // namespace sunucu
