// The presence query against the stand-in process.
#include "core/org/istek.hpp"

#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;

TEST(Cevrimici, RegisteredIdsComeBackOnline) {
    KonfigKlasoru home;
    StandIn s;
    auto host = testutil::run(kaydol(s, "111222333"));
    auto sonuc = testutil::run(kurum::cevrimici_cihazlar(s.ayarlar(), {"111222333", "444555666"}));
    ASSERT_TRUE(sonuc) << sonuc.error().to_string();
    EXPECT_EQ(*sonuc, std::vector<std::string>{"111222333"});
    auto istek = s.olay_bekle("CevrimiciSorgu");
    ASSERT_TRUE(istek);
    EXPECT_EQ((*istek)["kimlikler"], json({"111222333", "444555666"}));
    EXPECT_EQ((*istek)["server_key"], false);
}

TEST(Cevrimici, ServerKeyIsSentTrimmedAndEmptyListAsksNothing) {
    KonfigKlasoru home;
    StandIn s;
    auto ayar = s.ayarlar();
    ayar.server_key = "  anahtar ";
    auto bos = testutil::run(kurum::cevrimici_cihazlar(ayar, {}));
    ASSERT_TRUE(bos);
    EXPECT_TRUE(bos->empty());
    auto dolu = testutil::run(kurum::cevrimici_cihazlar(ayar, {"123456789"}));
    ASSERT_TRUE(dolu) << dolu.error().to_string();
    // Only the second query reached the server.
    EXPECT_EQ(s.olaylar("baglanti").size(), 1u);
    auto istek = s.olaylar("CevrimiciSorgu");
    ASSERT_EQ(istek.size(), 1u);
    EXPECT_EQ(istek[0]["server_key"], true);
}

TEST(Cevrimici, FailuresComeBackAsErrors) {
    KonfigKlasoru home;
    StandIn s;
    ASSERT_EQ(s.komut("hata CevrimiciSorgu yanlis"), "tamam");
    auto r = testutil::run(kurum::cevrimici_cihazlar(s.ayarlar(), {"111222333"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "beklenmeyen sunucu yanıtı");

    auto bos = testutil::run(kurum::cevrimici_cihazlar(config::Config{}, {"111222333"}));
    ASSERT_FALSE(bos);
    EXPECT_EQ(bos.error().to_string(), "Kurumsal sunucu tanımlı değil");
}

}  // namespace
