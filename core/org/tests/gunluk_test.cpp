// No token, password or poll handle reaches any log line, at debug level,
// in this process or in the stand-in's request log.
#include <spdlog/spdlog.h>

#include "core/org/belge.hpp"
#include "core/main_ui/org_tasks.hpp"
#include "core/org/oturum.hpp"
#include "core/base/log.hpp"
#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;
using main_ui::TaskResult;

// Collects the secrets as the sign-ins produce them, then searches three log texts for each one.
// Results arrive on one channel, so the loop tells them apart by type.
TEST(Gunluk, NoSecretInAnyLogAtDebugLevel) {
    // Both this process and the stand-in (which inherits it) log at debug.
    ::setenv(core::log::kFilterVariable, "debug", 1);
    KonfigKlasoru home;
    // A child process gets its environment when it starts, so the filter variable has to be set
    // before this line.
    StandIn s;
    core::log::setup();
    spdlog::set_level(spdlog::level::debug);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
    StderrYakala yakala(home.yol / "stderr.txt");

    auto [tx, rx] = core::channel<TaskResult>();
    calistir(main_ui::parola_ile_giris_gorevi(s.ayarlar(), "ayse", kAyseParola, tx));
    calistir(main_ui::parola_ile_giris_gorevi(s.ayarlar(), "mehmet", "yanlış-parola-42", tx));
    auto gorev = testutil::rt().spawn(
        main_ui::tarayici_ile_giris_gorevi(s.ayarlar(), tx, kurum::Sureler{.yoklama = 50ms, .tarayici_sinir = 20s}));

    std::vector<std::string> gizliler = {kAyseParola, "yanlış-parola-42"};
    std::optional<kurum::Oturum> ayse;
    // Four results are due: one for each password sign-in and two from the browser sign-in, its
    // start and its end. The last comes only after the approval sent inside this loop.
    for (int i = 0; i < 4; ++i) {
        auto r = sonraki(rx);
        ASSERT_TRUE(r);
        if (auto* g = std::get_if<TaskResult::SignedIn>(&r->v)) {
            gizliler.push_back(g->oturum.jeton);
            // The browser sign-in also yields a session, for mehmet. Only ayse's is kept, for the
            // document request and sign-out below.
            if (g->oturum.kullanici == "ayse") ayse = g->oturum;
        } else if (auto* b = std::get_if<TaskResult::BrowserSignIn>(&r->v)) {
            gizliler.push_back(b->tutamac);
            ASSERT_TRUE(s.olay_bekle("GirisSorgu"));
            ASSERT_EQ(s.komut("onayla " + b->kod + " mehmet"), "tamam");
        }
    }
    ASSERT_TRUE(testutil::eventually([&] { return gorev.is_finished(); }));
    ASSERT_TRUE(ayse);
    auto belge = testutil::run(kurum::erisim_belgesi_iste(s.ayarlar(), ayse->jeton, "123456789"));
    ASSERT_TRUE(belge) << belge.error().to_string();
    calistir(kurum::oturumu_kapat(s.ayarlar(), ayse->jeton));
    // Guards the search: a result of an unexpected type would otherwise leave a secret out
    // unnoticed.
    ASSERT_EQ(gizliler.size(), 5u);  // two passwords, two tokens, one poll handle

    const std::string bizim = yakala.metin();
    // An empty capture would pass each search below, so one known debug line must be present
    // first.
    EXPECT_NE(bizim.find("bağlantı sunucusuna bağlanılıyor"), std::string::npos) << "debug lines were not captured";
    ASSERT_TRUE(s.olay_bekle("jeton_iptal"));
    const std::vector<std::pair<const char*, std::string>> gunlukler = {
        {"this process", bizim}, {"stand-in request log", s.ham_gunluk()}, {"stand-in stderr", s.hata_cikisi()}};
    for (const auto& [ad, metin] : gunlukler) {
        for (const auto& g : gizliler) {
            // An empty string is found in any text, so it would be reported as a leak.
            ASSERT_FALSE(g.empty());
            EXPECT_EQ(metin.find(g), std::string::npos) << ad << " holds a secret";
        }
    }
}

}  // namespace
