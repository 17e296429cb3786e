// The stand-in's team book as a client meets it through raw pushes: merged
// with the pushed edits, its version grown only on a change, conflicts
// reported, and refused without a valid token.
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"
#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;
using proto::DefterKaydi;

DefterKaydi kayit(std::string anahtar, std::string ad, std::uint64_t guncellendi) {
    return DefterKaydi{std::move(anahtar), std::move(ad), "123456789", "", {}, "Grup", "", guncellendi, "ayse"};
}

TEST(SunucuDefteri, MergesPushesAndGrowsItsVersionOnlyOnChange) {
    KonfigKlasoru home;
    StandIn s;
    auto oturum = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();

    struct Adim {
        const char* ad;
        std::string jeton;
        std::vector<DefterKaydi> bekleyen;
        std::vector<std::string> silinen;
        bool ok;
        std::uint64_t surum;
        bool cakisma;
        std::vector<std::string> adlar;  // the answered book, by name
    };
    const std::vector<Adim> adimlar = {
        {"fetch only", oturum->jeton, {}, {}, true, 0, false, {}},
        {"two new", oturum->jeton, {kayit("k1", "Beta", 10), kayit("k2", "alfa", 10)}, {}, true, 1, false,
         {"alfa", "Beta"}},
        {"same again", oturum->jeton, {kayit("k1", "Beta", 10)}, {}, true, 1, false, {"alfa", "Beta"}},
        {"older edit loses", oturum->jeton, {kayit("k1", "Eski", 5)}, {}, true, 1, true, {"alfa", "Beta"}},
        {"newer edit and a deletion", oturum->jeton, {kayit("k1", "Gama", 11)}, {"k2"}, true, 2, false, {"Gama"}},
        {"unknown token", "uydurma", {kayit("k3", "X", 1)}, {}, false, 0, false, {}},
    };
    for (const auto& a : adimlar) {
        SCOPED_TRACE(a.ad);
        proto::ClientMsg gonder{proto::ClientMsg::DefterGonder{a.jeton, 0, a.bekleyen, a.silinen}};
        auto yanit = testutil::run(kurum::istek(s.ayarlar(), std::move(gonder)));
        ASSERT_TRUE(yanit) << yanit.error().to_string();
        auto* d = std::get_if<proto::ServerMsg::DefterSonucu>(&yanit->v);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ok, a.ok);
        EXPECT_EQ(d->surum, a.surum);
        EXPECT_EQ(d->cakisma, a.cakisma);
        std::vector<std::string> adlar;
        for (const auto& k : d->kayitlar) adlar.push_back(k.ad);
        EXPECT_EQ(adlar, a.adlar);
        if (!a.ok) { EXPECT_EQ(d->mesaj, "oturum geçersiz ya da süresi dolmuş"); }
    }
    auto istekler = s.olaylar("DefterGonder");
    ASSERT_EQ(istekler.size(), adimlar.size());
    EXPECT_EQ(istekler[1]["kayit"], 2);
    EXPECT_EQ(istekler[4]["silinen"], 1);
}

}  // namespace
