// The support start against the stand-in server: a signed-in support person
// or administrator gets a certificate, requested for the ID's digits or, for
// an address, for any device.
#include <gtest/gtest.h>

#include "app/viewer/viewer_ui.hpp"
#include "core/org/oturum.hpp"
#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;

TEST(ViewerSupport, StaffAndAdministratorsGetACertificateForTheIdOrAnyDevice) {
    KonfigKlasoru home;
    json kurum = varsayilan_kurum();
    kurum["kullanicilar"].push_back({{"kullanici", "yonetici1"},
                                     {"ad", "Yönetici Bir"},
                                     {"rol", "yonetici"},
                                     {"ekipler", json::array()},
                                     {"parola_ozeti", ozet("yonetici-parola")}});
    StandIn s(kurum);
    auto host = testutil::run(kaydol(s, "123456789"));
    auto rt = core::runtime();
    ASSERT_TRUE(rt);
    struct Case {
        std::string user, password, target, want_hedef;
    };
    for (const auto& c : {Case{"ayse", kAyseParola, "123 456 789", "123456789"},
                          Case{"yonetici1", "yonetici-parola", "10.0.0.5:7000", ""}}) {
        SCOPED_TRACE(c.user);
        auto oturum = testutil::run(kurum::parola_ile_giris(s.ayarlar(), c.user, c.password));
        ASSERT_TRUE(oturum) << oturum.error().to_string();
        const auto before = s.olaylar("BelgeIste").size();
        auto cert = viewer_ui::support_certificate(**rt, s.ayarlar(), viewer::Target::parse(c.target).value());
        ASSERT_TRUE(cert) << cert.error().to_string();
        const auto asked = s.olaylar("BelgeIste");
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_EQ(asked.back()["hedef"], c.want_hedef);
    }
}

}  // namespace
