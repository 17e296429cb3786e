#include "core/org/belge.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/base/dil.hpp"
#include "proto/labels.hpp"
#include "proto/wire.hpp"

namespace {

using proto::BelgeGovdesi;
using proto::ErisimBelgesi;
using proto::Rol;

constexpr std::uint64_t kSimdi = 1'800'000'000;
constexpr const char* kHost = "123456789";
constexpr const char* kIzleyici = "ABCD-EF01-2345-6789";

struct Anahtar {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    Anahtar() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string hex(bool buyuk = false) const {
        static constexpr char kKucuk[] = "0123456789abcdef";
        static constexpr char kBuyuk[] = "0123456789ABCDEF";
        const char* d = buyuk ? kBuyuk : kKucuk;
        std::string out;
        for (auto b : pk) {
            out.push_back(d[b >> 4]);
            out.push_back(d[b & 15]);
        }
        return out;
    }
    std::vector<std::uint8_t> imzala(const std::vector<std::uint8_t>& govde) const {
        std::vector<std::uint8_t> mesaj(proto::labels::kErisimBelgesi.begin(), proto::labels::kErisimBelgesi.end());
        mesaj.insert(mesaj.end(), govde.begin(), govde.end());
        std::vector<std::uint8_t> imza(crypto_sign_BYTES);
        crypto_sign_detached(imza.data(), nullptr, mesaj.data(), mesaj.size(), sk);
        return imza;
    }
    ErisimBelgesi belge(const std::vector<std::uint8_t>& govde) const { return {govde, imzala(govde)}; }
};

BelgeGovdesi iyi_govde() {
    return BelgeGovdesi{1, "ayse", "Ayşe Yılmaz", Rol::Destek, "123 456 789", "abcd-ef01-2345-6789",
                        kSimdi - 10, kSimdi + 3600, "S-1"};
}

struct Durum {
    const char* ad;
    // Changes the key record, the body or the finished certificate.
    std::function<void(kurum::DestekAnahtar&)> anahtar = {};
    std::function<void(BelgeGovdesi&)> govde = {};
    std::function<void(const Anahtar&, ErisimBelgesi&)> belge = {};
    std::string beklenen;  // empty: accepted
};

TEST(BelgeDogrula, EachCheckInOrderGivesItsTextAndEarlierChecksWin) {
    const Anahtar a;
    auto govde_bytes = [](const BelgeGovdesi& g) { return proto::encode(g); };
    auto yeniden_imzala = [](const Anahtar& k, ErisimBelgesi& b) { b.imza = k.imzala(b.govde); };

    const std::vector<Durum> durumlar = {
        {"valid", {}, {}, {}, ""},
        {"upper-case key", [&](auto& k) { k.pubkey = a.hex(true); }, {}, {}, ""},
        {"key of 63 digits", [](auto& k) { k.pubkey.pop_back(); }, {}, {}, "sunucu belge anahtarı bozuk"},
        {"key of 66 digits", [](auto& k) { k.pubkey += "00"; }, {}, {}, "sunucu belge anahtarı bozuk"},
        {"non-hex key digit", [](auto& k) { k.pubkey[5] = 'g'; }, {}, {}, "sunucu belge anahtarı bozuk"},
        {"empty key", [](auto& k) { k.pubkey.clear(); }, {}, {}, "sunucu belge anahtarı bozuk"},
        {"bad key before empty signature", [](auto& k) { k.pubkey = "zz"; }, {},
         [](const Anahtar&, ErisimBelgesi& b) { b.imza.clear(); }, "sunucu belge anahtarı bozuk"},
        {"empty signature", {}, {}, [](const Anahtar&, ErisimBelgesi& b) { b.imza.clear(); }, "belge imzasız"},
        {"63-byte signature", {}, {}, [](const Anahtar&, ErisimBelgesi& b) { b.imza.pop_back(); },
         "belge imzası doğrulanamadı"},
        {"body changed after signing", {}, {}, [](const Anahtar&, ErisimBelgesi& b) { b.govde.back() ^= 1; },
         "belge imzası doğrulanamadı"},
        {"signed by another key", {}, {},
         [](const Anahtar&, ErisimBelgesi& b) {
             const Anahtar baska;
             b.imza = baska.imzala(b.govde);
         },
         "belge imzası doğrulanamadı"},
        {"signed without the label", {}, {},
         [](const Anahtar& k, ErisimBelgesi& b) {
             crypto_sign_detached(b.imza.data(), nullptr, b.govde.data(), b.govde.size(), k.sk);
         },
         "belge imzası doğrulanamadı"},
        {"eight values", {}, {},
         [&](const Anahtar& k, ErisimBelgesi& b) {
             auto g = iyi_govde();
             g.seri.clear();
             b.govde = govde_bytes(g);
             b.govde.pop_back();  // the empty serial's length byte
             yeniden_imzala(k, b);
         },
         "belge çözülemedi: mesaj çözülemedi: beklenmeyen veri sonu"},
        {"role index 3", {}, {},
         [&](const Anahtar& k, ErisimBelgesi& b) {
             auto g = iyi_govde();
             g.kullanici = "u";
             g.ad = "a";
             b.govde = govde_bytes(g);
             ASSERT_EQ(b.govde[5], 1);  // surum, "u", "a", then the role
             b.govde[5] = 3;
             yeniden_imzala(k, b);
         },
         "belge çözülemedi: mesaj çözülemedi: bilinmeyen değişken sırası"},
        {"trailing bytes ignored", {}, {},
         [&](const Anahtar& k, ErisimBelgesi& b) {
             b.govde.push_back(0x7f);
             b.govde.push_back(0x01);
             yeniden_imzala(k, b);
         },
         ""},
        {"version 2", {}, [](auto& g) { g.surum = 2; }, {}, "belge biçimi desteklenmiyor (sürüm 2)"},
        {"version 2 and expired", {}, [](auto& g) { g.surum = 2; g.bitis = 5; }, {},
         "belge biçimi desteklenmiyor (sürüm 2)"},
        {"ends now", {}, [](auto& g) { g.bitis = kSimdi; }, {}, "belgenin süresi dolmuş"},
        {"ends in a second", {}, [](auto& g) { g.bitis = kSimdi + 1; }, {}, ""},
        {"starts in 60 s", {}, [](auto& g) { g.baslangic = kSimdi + 60; }, {}, ""},
        {"starts in 61 s", {}, [](auto& g) { g.baslangic = kSimdi + 61; }, {}, "belge ileri tarihli"},
        {"expired and for another host", {}, [](auto& g) { g.bitis = kSimdi - 1; g.hedef = "999999999"; }, {},
         "belgenin süresi dolmuş"},
        {"another host", {}, [](auto& g) { g.hedef = "123456780"; }, {}, "belge başka bir cihaz için verilmiş"},
        {"any host", {}, [](auto& g) { g.hedef = ""; }, {}, ""},
        {"target without digits", {}, [](auto& g) { g.hedef = "abc"; }, {}, "belge başka bir cihaz için verilmiş"},
        {"target for another host and other viewer", {},
         [](auto& g) { g.hedef = "1"; g.parmak_izi = "x"; }, {}, "belge başka bir cihaz için verilmiş"},
        {"empty fingerprint with any host", {}, [](auto& g) { g.hedef = ""; g.parmak_izi = ""; }, {},
         "belge başka bir cihaza bağlı"},
        {"other fingerprint", {}, [](auto& g) { g.parmak_izi = "abcd-ef01-2345-6780"; }, {},
         "belge başka bir cihaza bağlı"},
        {"fingerprint longer", {}, [](auto& g) { g.parmak_izi += "0"; }, {}, "belge başka bir cihaza bağlı"},
        {"fingerprint folds only ASCII", {}, [](auto& g) { g.parmak_izi = "abcd-ef01-2345-678\xc4\xb1"; }, {},
         "belge başka bir cihaza bağlı"},
        {"user role", {}, [](auto& g) { g.rol = Rol::Kullanici; }, {}, "bu rol destek erişimi alamaz"},
        {"user role and revoked", [](auto& k) { k.iptal = {"S-1"}; }, [](auto& g) { g.rol = Rol::Kullanici; }, {},
         "bu rol destek erişimi alamaz"},
        {"administrator", {}, [](auto& g) { g.rol = Rol::Yonetici; }, {}, ""},
        {"revoked", [](auto& k) { k.iptal = {"X", "S-1"}; }, {}, {}, "belge geri alınmış"},
        {"revocation compares bytes", [](auto& k) { k.iptal = {"s-1", "S-1 "}; }, {}, {}, ""},
    };

    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        kurum::DestekAnahtar anahtar{a.hex(), {}, 0};
        if (d.anahtar) d.anahtar(anahtar);
        auto g = iyi_govde();
        if (d.govde) d.govde(g);
        auto belge = a.belge(govde_bytes(g));
        if (d.belge) d.belge(a, belge);

        const auto sonuc = kurum::belge_dogrula(anahtar, belge, kHost, kIzleyici, kSimdi);
        if (d.beklenen.empty()) {
            ASSERT_TRUE(sonuc) << sonuc.error().to_string();
            EXPECT_EQ(sonuc->seri, g.seri);
            EXPECT_EQ(sonuc->ad, g.ad);
            EXPECT_EQ(sonuc->rol, g.rol);
        } else {
            ASSERT_FALSE(sonuc);
            EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        }
    }
}

TEST(BelgeGovdesi, EncodesNineValuesInOrderAndDecodesThemBack) {
    const BelgeGovdesi g{1, "u", "Ad", Rol::Yonetici, "1", "f", 300, 0x80, "s"};
    const std::vector<std::uint8_t> beklenen = {1, 1, 'u', 2, 'A', 'd', 0, 1, '1', 1, 'f', 0xac, 0x02, 0x80, 0x01, 1, 's'};
    EXPECT_EQ(proto::encode(g), beklenen);
    const ErisimBelgesi b{beklenen, {}};
    auto cozulmus = b.govde_coz();
    ASSERT_TRUE(cozulmus);
    EXPECT_EQ(*cozulmus, g);
}

class Aciklama : public ::testing::Test {
protected:
    void TearDown() override { dil::baslat("tr"); }
};

TEST_F(Aciklama, FillsNameAndUntranslatedRoleIntoTheTranslatedTemplate) {
    auto g = iyi_govde();
    dil::baslat("tr");
    EXPECT_EQ(kurum::destek_aciklamasi(g), "Kurum desteği: Ayşe Yılmaz (Destek personeli)");
    g.rol = Rol::Yonetici;
    EXPECT_EQ(kurum::destek_aciklamasi(g), "Kurum desteği: Ayşe Yılmaz (Yönetici)");
    g.rol = Rol::Kullanici;
    EXPECT_EQ(kurum::destek_aciklamasi(g), "Kurum desteği: Ayşe Yılmaz (Kullanıcı)");

    dil::baslat("de");
    g.rol = Rol::Destek;
    EXPECT_EQ(kurum::destek_aciklamasi(g), "Organisationssupport: Ayşe Yılmaz (Destek personeli)");
}

}  // namespace
