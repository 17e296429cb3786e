// Password guessing at the stand-in server: failures per user name and per
// source address are limited, and the costly checks run on a pool of their
// own, so a flood of sign-ins holds up no registration or other request.
// The server runs in this process so its clock can be moved; clients speak
// from several loopback addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/org/tests/org_ortam.hpp"
#include "core/rendezvous/tests/from_address.hpp"
#include "core/rendezvous/tests/rv_util.hpp"
#include "sunucu/kurum.hpp"

namespace {

using namespace std::chrono_literals;
using orgtest::json;

proto::ClientMsg giris(const std::string& kullanici, const std::string& parola) {
    return proto::ClientMsg{proto::ClientMsg::KurumGiris{std::nullopt, proto::GirisYontemi::Parola, kullanici, parola,
                                                         "parmak-izi", "Test bilgisayarı"}};
}

// The stand-in with this organisation, its clocks moved by `clock`; `ayar`
// changes any other setting.
std::unique_ptr<rvtest::StandIn> baslat(const json& kurum, const fromaddr::MovableClock& clock,
                                        const std::function<void(sunucu::Ayarlar&)>& ayar = {}) {
    return std::make_unique<rvtest::StandIn>([&](sunucu::Ayarlar& a) {
        a.kurum_dosyasi = a.veri_klasoru / "kurum.json";
        std::ofstream(*a.kurum_dosyasi) << kurum.dump();
        a.saat = clock.saat();
        if (ayar) ayar(a);
    });
}

// Costly checks on a busy machine take seconds each: a generous bound.
proto::ServerMsg::GirisSonucu sor(rvtest::StandIn& s, const std::string& from, proto::ClientMsg m) {
    auto yanit = testutil::run(fromaddr::ask(fromaddr::endpoint_at(from), s.server->port(), s.server->parmak_izi(), m),
                               120s);
    auto* g = std::get_if<proto::ServerMsg::GirisSonucu>(&yanit.v);
    if (!g) throw std::runtime_error("GirisSonucu beklenirdi");
    return *g;
}

TEST(GirisSiniri, HundredWrongPasswordsForOneUserAreRefusedAfterTheLimitWhileAnotherSignsIn) {
    fromaddr::MovableClock clock;
    auto s = baslat(orgtest::varsayilan_kurum(), clock);

    // A hundred guesses at Ayşe's password from 127.0.0.2, ten side by
    // side, while Mehmet signs in from his own address.
    std::atomic<int> hatali{0}, cok{0}, baska{0};
    std::vector<std::thread> tahminler;
    for (int t = 0; t < 10; ++t)
        tahminler.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto g = sor(*s, "127.0.0.2", giris("ayse", "tahmin-" + std::to_string(t * 10 + i)));
                if (!g.ok && g.mesaj == sunucu::kGirisHatali)
                    ++hatali;
                else if (!g.ok && g.mesaj == sunucu::kCokDeneme)
                    ++cok;
                else
                    ++baska;
            }
        });
    auto mehmet = sor(*s, "127.0.0.3", giris("mehmet", orgtest::kMehmetParola));
    for (auto& t : tahminler) t.join();
    EXPECT_TRUE(mehmet.ok) << mehmet.mesaj;
    EXPECT_EQ(mehmet.kullanici, "mehmet");
    EXPECT_EQ(hatali.load(), 5);
    EXPECT_EQ(cok.load(), 95);
    EXPECT_EQ(baska.load(), 0);
    // The refused ones never reached a password check.
    EXPECT_EQ(s->log->events("giris_siniri").size(), 95u);

    struct Durum {
        const char* ne;
        const char* kimden;
        const char* kullanici;
        const char* parola;
        std::chrono::minutes once;  // the clock moves this much first
        bool ok;
    };
    const std::vector<Durum> durumlar = {
        {"Ayşe's right password from elsewhere: her name is locked", "127.0.0.4", "ayse", orgtest::kAyseParola, 0min,
         false},
        {"the guessing address, for Mehmet: the address is locked", "127.0.0.2", "mehmet", orgtest::kMehmetParola,
         0min, false},
        {"Mehmet again from his own address", "127.0.0.3", "mehmet", orgtest::kMehmetParola, 0min, true},
        {"Ayşe five minutes on", "127.0.0.4", "ayse", orgtest::kAyseParola, 5min, true},
        {"the guessing address five minutes on", "127.0.0.2", "mehmet", orgtest::kMehmetParola, 0min, true},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ne);
        clock.advance(d.once);
        auto g = sor(*s, d.kimden, giris(d.kullanici, d.parola));
        EXPECT_EQ(g.ok, d.ok) << g.mesaj;
        if (!d.ok) {
            EXPECT_EQ(g.mesaj, sunucu::kCokDeneme);
        }
    }
}

TEST(GirisSiniri, OneAddressGuessingAtManyNamesIsStoppedAfterTheLimit) {
    fromaddr::MovableClock clock;
    auto s = baslat(orgtest::varsayilan_kurum(), clock);
    // Names the organisation does not know count as much as those it does,
    // so the refusals tell nobody which names exist.
    const std::vector<std::string> adlar = {"kimse", "ayse", "yok-1", "mehmet", "yok-2"};
    for (const auto& ad : adlar) {
        auto g = sor(*s, "127.0.0.5", giris(ad, "yanlis"));
        EXPECT_FALSE(g.ok);
        EXPECT_EQ(g.mesaj, sunucu::kGirisHatali) << ad;
    }
    for (const char* ad : {"mehmet", "kimse"}) {
        auto g = sor(*s, "127.0.0.5", giris(ad, ad == std::string("mehmet") ? orgtest::kMehmetParola : "x"));
        EXPECT_FALSE(g.ok);
        EXPECT_EQ(g.mesaj, sunucu::kCokDeneme) << ad;
    }
    // The methods probe (an empty name) is no guess.
    auto yontem = sor(*s, "127.0.0.5", giris("", ""));
    EXPECT_EQ(yontem.mesaj, "kullanıcı adı gerekli");
    EXPECT_FALSE(yontem.yontemler.empty());
    // A name's failures (one from above, three more here) are wiped by its
    // right password: four more wrong ones are still mere mistakes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sor(*s, "127.0.0.6", giris("ayse", "yanlis")).mesaj, sunucu::kGirisHatali);
    EXPECT_TRUE(sor(*s, "127.0.0.7", giris("ayse", orgtest::kAyseParola)).ok);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sor(*s, "127.0.0.8", giris("ayse", "yanlis")).mesaj, sunucu::kGirisHatali);
    EXPECT_TRUE(sor(*s, "127.0.0.7", giris("ayse", orgtest::kAyseParola)).ok);
}

TEST(GirisSiniri, AFloodOfCostlyPasswordChecksHoldsUpNeitherRegistrationsNorOtherRequests) {
    // Digests at the cost real deployments use, so each check takes time and
    // memory; several users, so the flood is not held back by one name.
    constexpr int kKullanici = 8;
    json kurum = {{"kullanicilar", json::array()}};
    for (int i = 0; i < kKullanici; ++i) {
        char out[crypto_pwhash_STRBYTES];
        const std::string parola = "parola-" + std::to_string(i);
        ASSERT_EQ(crypto_pwhash_str(out, parola.data(), parola.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                    crypto_pwhash_MEMLIMIT_INTERACTIVE),
                  0);
        kurum["kullanicilar"].push_back({{"kullanici", "k" + std::to_string(i)}, {"parola_ozeti", out}});
    }
    // A short queue keeps the checks this test waits for few.
    fromaddr::MovableClock clock;
    constexpr std::size_t kKuyruk = 8;
    auto s = baslat(kurum, clock, [&](sunucu::Ayarlar& a) { a.parola_kuyrugu = kKuyruk; });

    // Five guesses per user from forty addresses, all at once.
    std::atomic<int> yanitlanan{0}, hatali{0}, mesgul{0}, baska{0};
    std::vector<std::thread> sel;
    for (int i = 0; i < kKullanici * 5; ++i)
        sel.emplace_back([&, i] {
            auto g = sor(*s, "127.0.1." + std::to_string(10 + i), giris("k" + std::to_string(i % kKullanici), "yanlis"));
            if (g.mesaj == sunucu::kGirisHatali)
                ++hatali;
            else if (g.mesaj == sunucu::kMesgul)
                ++mesgul;
            else
                ++baska;
            ++yanitlanan;
        });
    // Once the checks have started, a host registers and a presence query
    // is answered, long before the checks are through.
    ASSERT_TRUE(testutil::eventually([&] { return s->log->events("KurumGiris").size() >= 10; }, 60s));
    const int once = yanitlanan.load();
    testutil::run([&]() -> asio::awaitable<void> {
        auto ep = fromaddr::endpoint_at("127.0.0.9");
        proto::ClientMsg reg{proto::ClientMsg::Register{"123456789", "sir", std::nullopt, "Ev", "Linux", 6}};
        auto r = co_await fromaddr::ask(ep, s->server->port(), s->server->parmak_izi(), reg);
        ORG_REQUIRE(std::holds_alternative<proto::ServerMsg::Registered>(r.v));
        proto::ClientMsg q{proto::ClientMsg::CevrimiciSorgu{std::nullopt, {"123456789"}}};
        auto c = co_await fromaddr::ask(ep, s->server->port(), s->server->parmak_izi(), q);
        ORG_REQUIRE(std::holds_alternative<proto::ServerMsg::Cevrimici>(c.v));
    }());
    const int sonra = yanitlanan.load();
    for (auto& t : sel) t.join();
    std::printf("[ measured ] %d sign-ins: %d checked and wrong, %d refused as busy; %d answered before, %d after the "
                "registration and presence query\n",
                kKullanici * 5, hatali.load(), mesgul.load(), once, sonra);
    EXPECT_EQ(baska.load(), 0);
    EXPECT_EQ(hatali + mesgul, kKullanici * 5);
    EXPECT_LT(sonra, kKullanici * 5);
}

TEST(GirisSiniri, BrowserSignInsWaitingForApprovalAreBounded) {
    fromaddr::MovableClock clock;
    auto s = baslat(orgtest::varsayilan_kurum(), clock, [](sunucu::Ayarlar& a) { a.giris.en_fazla_tarayici = 3; });
    const proto::ClientMsg tarayici{
        proto::ClientMsg::KurumGiris{std::nullopt, proto::GirisYontemi::Tarayici, "", "", "parmak-izi", "Test"}};
    auto baslat_tarayici = [&] {
        return testutil::run(fromaddr::ask(fromaddr::endpoint_at("127.0.0.2"), s->server->port(),
                                           s->server->parmak_izi(), tarayici));
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<proto::ServerMsg::TarayiciGirisi>(baslat_tarayici().v));
    auto dolu = baslat_tarayici();
    auto* g = std::get_if<proto::ServerMsg::GirisSonucu>(&dolu.v);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->ok);
    EXPECT_EQ(g->mesaj, sunucu::kMesgul);
}

}  // namespace
