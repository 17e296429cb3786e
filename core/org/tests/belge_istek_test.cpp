// The certificate request against the stand-in process, and the host's
// verification of what the stand-in really signs.
#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/org/belge.hpp"
#include "core/org/oturum.hpp"
#include "core/org/tests/org_ortam.hpp"
#include "proto/text.hpp"

namespace {

using namespace orgtest;

class BelgeIstek : public ::testing::Test {
protected:
    void TearDown() override { dil::baslat("tr"); }
    KonfigKlasoru home;
};

TEST_F(BelgeIstek, AStandInCertificateVerifiesOnTheHostItNames) {
    StandIn s;
    auto host = testutil::run(kaydol(s, "123456789"));
    auto oturum = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();

    auto belge = testutil::run(kurum::erisim_belgesi_iste(s.ayarlar(), oturum->jeton, "123 456 789"));
    ASSERT_TRUE(belge) << belge.error().to_string();
    auto istek = s.olay_bekle("BelgeIste");
    ASSERT_TRUE(istek);
    EXPECT_EQ((*istek)["hedef"], "123456789");
    EXPECT_EQ((*istek)["parmak_izi"], cihazlar::kendi_parmak_izi());

    const kurum::DestekAnahtar anahtar{proto::hex(host.destek_anahtari), {}, 0};
    const std::uint64_t simdi = config::unix_now();
    auto govde = kurum::belge_dogrula(anahtar, *belge, "123456789", cihazlar::kendi_parmak_izi(), simdi);
    ASSERT_TRUE(govde) << govde.error().to_string();
    EXPECT_EQ(govde->kullanici, "ayse");
    EXPECT_EQ(govde->rol, proto::Rol::Destek);
    EXPECT_EQ(kurum::destek_aciklamasi(*govde), "Kurum desteği: Ayşe Yılmaz (Destek personeli)");

    // The same certificate on another host, for another viewer, or revoked.
    struct Durum {
        const char* host;
        std::string izleyici;
        std::vector<std::string> iptal;
        const char* beklenen;
    };
    const std::vector<Durum> durumlar = {
        {"111111111", cihazlar::kendi_parmak_izi(), {}, "belge başka bir cihaz için verilmiş"},
        {"123456789", "0000-0000-0000-0000", {}, "belge başka bir cihaza bağlı"},
        {"123456789", cihazlar::kendi_parmak_izi(), {govde->seri}, "belge geri alınmış"},
    };
    for (const auto& d : durumlar) {
        const kurum::DestekAnahtar k{proto::hex(host.destek_anahtari), d.iptal, 0};
        auto r = kurum::belge_dogrula(k, *belge, d.host, d.izleyici, simdi);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), d.beklenen);
    }
    auto sure_bitti = kurum::belge_dogrula(anahtar, *belge, "123456789", cihazlar::kendi_parmak_izi(), govde->bitis);
    ASSERT_FALSE(sure_bitti);
    EXPECT_EQ(sure_bitti.error().to_string(), "belgenin süresi dolmuş");
}

TEST_F(BelgeIstek, RefusalsAndWrongAnswersBecomeErrors) {
    StandIn s;
    auto mehmet = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "mehmet", kMehmetParola));
    ASSERT_TRUE(mehmet) << mehmet.error().to_string();
    auto ayse = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(ayse) << ayse.error().to_string();

    dil::baslat("de");
    struct Durum {
        const char* ariza;
        std::string jeton;
        std::string beklenen;
    };
    const std::vector<Durum> durumlar = {
        {nullptr, mehmet->jeton, "diese Rolle kann kein Supportzertifikat erhalten"},
        {nullptr, "uydurma", "Sitzung ungültig oder abgelaufen"},
        {"hata BelgeIste red Bağlantı koptu: politika", ayse->jeton, "Verbindung getrennt: politika"},
        {"hata BelgeIste yanlis", ayse->jeton, "beklenmeyen sunucu yanıtı"},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.beklenen);
        ASSERT_EQ(s.komut(d.ariza ? d.ariza : "hata BelgeIste yok"), "tamam");
        auto r = testutil::run(kurum::erisim_belgesi_iste(s.ayarlar(), d.jeton, ""));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), d.beklenen);
    }
}

}  // namespace
