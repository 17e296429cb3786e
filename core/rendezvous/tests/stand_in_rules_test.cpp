// The stand-in server's rules as plain code: registry ownership, server key,
// relay pairing and forwarding, expiry, and the request log's form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/net/addr.hpp"
#include "tests/support/ortam.hpp"
#include "sunucu/istek_gunlugu.hpp"
#include "sunucu/kayit.hpp"
#include "sunucu/relay.hpp"
#include "sunucu/sinir.hpp"

namespace {

using asio::ip::udp;
using namespace std::chrono_literals;
using Tur = sunucu::RelayTablosu::Islem::Tur;

udp::endpoint at(const char* text) { return *net::parse_socket_addr(text); }

// Where the server links of the exchanges below come from.
const asio::ip::address kLink = asio::ip::make_address("127.0.0.1");

std::vector<std::uint8_t> probe(std::uint64_t id, net::RelayRole role) {
    auto p = net::probe_datagram(id, role);
    return {p.begin(), p.end()};
}

TEST(StandInRegistry, AnIdBelongsToTheSecretThatRegisteredItFirst) {
    testsupport::GeciciKlasor dir;
    const auto file = dir.yol() / "kayitlar.json";
    {
        sunucu::Kayitlar k(file);
        EXPECT_FALSE(k.kaydet("123456789", "sir-bir"));
        EXPECT_FALSE(k.kaydet("123456789", "sir-bir"));
        auto refused = k.kaydet("123456789", "sir-iki");
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("başka bir cihaza"), std::string::npos);
        EXPECT_EQ(k.kaydet("", "x"), std::string(sunucu::kGecersizKayit));
        EXPECT_EQ(k.kaydet("987654321", ""), std::string(sunucu::kGecersizKayit));
        EXPECT_EQ(k.kaydet(std::string(65, '1'), "x"), std::string(sunucu::kGecersizKayit));
        EXPECT_EQ(k.boyut(), 1u);
    }
    // Kept across restarts, as a digest only, readable by the owner only.
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("sir-bir"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sunucu::Kayitlar again(file);
    EXPECT_TRUE(again.kaydet("123456789", "sir-iki"));
    EXPECT_FALSE(again.kaydet("123456789", "sir-bir"));
}

TEST(StandInRegistry, ServerKeyCheck) {
    struct Case {
        std::optional<std::string> required, given;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, "herhangi", true},
        {"anahtar", "anahtar", true},
        {"anahtar", "baska", false},
        {"anahtar", std::nullopt, false},
        {"anahtar", "anahtar2", false},
    };
    for (const auto& c : cases) {
        auto r = sunucu::anahtar_denetle(c.required, c.given);
        EXPECT_EQ(!r, c.accepted);
        if (r) {
            EXPECT_NE(r->find("anahtarı"), std::string::npos);
        }
    }
}

TEST(StandInRelay, AnswersProbesOfLiveExchangesAndKeepsTheFirstAddressPerEnd) {
    sunucu::RelayTablosu t(60s);
    const auto now = sunucu::RelayTablosu::Saat::now();
    const auto host = at("127.0.0.1:4001");
    const auto host_later = at("127.0.0.1:4009");

    // No exchange yet: dropped, nothing kept.
    EXPECT_EQ(t.datagram(host, probe(9, net::RelayRole::Host), now).tur, Tur::Birak);
    EXPECT_EQ(t.boyut(), 0u);

    t.ac(9, now, kLink, kLink);
    auto a = t.datagram(host, probe(9, net::RelayRole::Host), now);
    EXPECT_EQ(a.tur, Tur::Yanitla);
    EXPECT_EQ(a.hedef, host);
    EXPECT_TRUE(a.yeni_adres);
    EXPECT_EQ(net::parse_reply(a.yanit), host);

    auto b = t.datagram(host_later, probe(9, net::RelayRole::Host), now);
    EXPECT_EQ(b.tur, Tur::Yanitla);
    EXPECT_FALSE(b.yeni_adres);
    EXPECT_EQ(net::parse_reply(b.yanit), host_later);
    EXPECT_EQ(t.adres(9, net::RelayRole::Host), host);
    EXPECT_FALSE(t.adres(9, net::RelayRole::Viewer));

    // A malformed probe is just a datagram from a stranger.
    auto bad = probe(9, net::RelayRole::Viewer);
    bad[4] = 3;
    EXPECT_EQ(t.datagram(at("127.0.0.1:4002"), bad, now).tur, Tur::Birak);
}

TEST(StandInRelay, ForwardsOnlyBetweenThePairedAddresses) {
    sunucu::RelayTablosu t(60s);
    const auto now = sunucu::RelayTablosu::Saat::now();
    const auto host = at("127.0.0.1:5001");
    const auto viewer = at("127.0.0.1:5002");
    const auto stranger = at("127.0.0.1:5003");
    const std::vector<std::uint8_t> data(1200, 0xC3);
    t.ac(1, now, kLink, kLink);
    t.datagram(host, probe(1, net::RelayRole::Host), now);

    // The partner has not probed yet: nowhere to go.
    EXPECT_EQ(t.datagram(host, data, now).tur, Tur::Birak);
    t.datagram(viewer, probe(1, net::RelayRole::Viewer), now);

    auto v2h = t.datagram(viewer, data, now);
    EXPECT_EQ(v2h.tur, Tur::Aktar);
    EXPECT_EQ(v2h.hedef, host);
    EXPECT_EQ(v2h.sayi, 1u);
    EXPECT_EQ(v2h.rol, net::RelayRole::Viewer);
    auto h2v = t.datagram(host, data, now);
    EXPECT_EQ(h2v.tur, Tur::Aktar);
    EXPECT_EQ(h2v.hedef, viewer);
    EXPECT_EQ(t.datagram(viewer, data, now).sayi, 2u);

    // A flood from unpaired addresses is dropped and leaves no state.
    for (int port = 6000; port < 7000; ++port) {
        const udp::endpoint from(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
        EXPECT_EQ(t.datagram(from, data, now).tur, Tur::Birak);
        EXPECT_EQ(t.datagram(from, probe(2, net::RelayRole::Host), now).tur, Tur::Birak);
    }
    EXPECT_EQ(t.datagram(stranger, data, now).tur, Tur::Birak);
    EXPECT_EQ(t.boyut(), 1u);

    // One address serves one end of one exchange.
    t.ac(2, now, kLink, kLink);
    auto reuse = t.datagram(host, probe(2, net::RelayRole::Viewer), now);
    EXPECT_EQ(reuse.tur, Tur::Yanitla);
    EXPECT_FALSE(reuse.yeni_adres);
    EXPECT_FALSE(t.adres(2, net::RelayRole::Viewer));
}

TEST(StandInRelay, IdleExchangesExpireWithTheirCounts) {
    sunucu::RelayTablosu t(30s);
    const auto t0 = sunucu::RelayTablosu::Saat::now();
    const auto host = at("127.0.0.1:5101");
    const auto viewer = at("127.0.0.1:5102");
    const std::vector<std::uint8_t> data(100, 1);
    t.ac(1, t0, kLink, kLink);
    t.ac(2, t0, kLink, kLink);
    t.datagram(host, probe(1, net::RelayRole::Host), t0);
    t.datagram(viewer, probe(1, net::RelayRole::Viewer), t0);
    t.datagram(host, data, t0 + 20s);
    t.datagram(viewer, data, t0 + 20s);
    t.datagram(viewer, data, t0 + 20s);

    // Exchange 2 had nothing since its start; exchange 1 was used at 20 s.
    auto gone = t.temizle(t0 + 31s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].degis, 2u);
    EXPECT_EQ(t.datagram(viewer, data, t0 + 40s).tur, Tur::Aktar);

    gone = t.temizle(t0 + 71s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].degis, 1u);
    EXPECT_EQ(gone[0].host_aktarilan, 1u);
    EXPECT_EQ(gone[0].viewer_aktarilan, 3u);
    EXPECT_EQ(t.boyut(), 0u);
    // Its addresses are free again: their datagrams go nowhere.
    EXPECT_EQ(t.datagram(viewer, data, t0 + 72s).tur, Tur::Birak);
}

TEST(StandInRegistry, RegistrationsChangeMemoryOnlyUntilAWriteTakesThemAll) {
    testsupport::GeciciKlasor dir;
    const auto file = dir.yol() / "kayitlar.json";
    std::uint64_t now = 1'700'000'000;
    sunucu::Kayitlar k(file, [&] { return now; });
    EXPECT_FALSE(k.kaydet("111111111", "a"));
    EXPECT_FALSE(k.kaydet("222222222", "b"));
    EXPECT_TRUE(k.yazilmali());
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(k.yaz());
    EXPECT_FALSE(k.yazilmali());
    auto written = nlohmann::json::parse(testsupport::dosya_oku(file));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written["111111111"]["son"], now);

    // A host coming back changes only its time of use: nothing urgent to
    // write, but the next write carries it.
    now += 3600;
    EXPECT_FALSE(k.kaydet("111111111", "a"));
    EXPECT_FALSE(k.yazilmali());
    ASSERT_TRUE(k.yaz());
    EXPECT_EQ(nlohmann::json::parse(testsupport::dosya_oku(file))["111111111"]["son"], now);

    // A new ID is taken only when allowed; a known one needs no permission.
    const auto deny = [] { return false; };
    EXPECT_EQ(k.kaydet("333333333", "c", deny), std::string(sunucu::kKayitHizi));
    EXPECT_FALSE(k.kaydet("222222222", "b", deny));
    EXPECT_EQ(k.kaydet("222222222", "x", deny), std::string(sunucu::kBaskaCihaz));
    EXPECT_EQ(k.boyut(), 2u);
}

TEST(StandInRegistry, AnIdUnusedForLongerThanItsLifeIsForgottenUnlessItsHostIsOnline) {
    testsupport::GeciciKlasor dir;
    const auto file = dir.yol() / "kayitlar.json";
    constexpr std::uint64_t kDay = 86'400;
    const std::chrono::seconds life(90 * kDay);
    std::uint64_t now = 1'700'000'000;
    auto clock = [&] { return now; };
    {
        sunucu::Kayitlar k(file, clock);
        k.kaydet("111111111", "a");
        k.kaydet("222222222", "b");
        k.kaydet("333333333", "c");
        now += 50 * kDay;
        k.kaydet("222222222", "b");
        now += 50 * kDay;
        // 111 unused for 100 days, 222 for 50, 333 for 100 but online now.
        EXPECT_EQ(k.eskileri_unut(life, {"333333333"}), std::vector<std::string>{"111111111"});
        EXPECT_TRUE(k.yazilmali());
        // Its number is free for another host.
        EXPECT_FALSE(k.kaydet("111111111", "another"));
        now += 89 * kDay;
        // 222 is now 139 days unused; 333 was online at the last look.
        EXPECT_EQ(k.eskileri_unut(life, {}), std::vector<std::string>{"222222222"});
    }
    // The times of use survive a restart.
    now += 2 * kDay;
    sunucu::Kayitlar again(file, clock);
    EXPECT_EQ(again.eskileri_unut(life, {}), (std::vector<std::string>{"111111111", "333333333"}));
    EXPECT_EQ(again.boyut(), 0u);
}

TEST(StandInRegistry, AFileOfDigestsAloneIsReadWithItsTimeOfUseStartingNow) {
    testsupport::GeciciKlasor dir;
    const auto file = dir.yol() / "kayitlar.json";
    std::uint64_t now = 1'700'000'000;
    {
        sunucu::Kayitlar k(file, [&] { return now; });
        k.kaydet("123456789", "sir");
    }
    auto digest = nlohmann::json::parse(testsupport::dosya_oku(file))["123456789"]["ozet"].get<std::string>();
    std::ofstream(file) << nlohmann::json{{"123456789", digest}}.dump();

    now += 400 * 86'400;
    sunucu::Kayitlar k(file, [&] { return now; });
    EXPECT_EQ(k.kaydet("123456789", "baska"), std::string(sunucu::kBaskaCihaz));
    // Its unused time started with this load, not 400 days ago.
    now += 10;
    EXPECT_TRUE(k.eskileri_unut(std::chrono::seconds(60), {}).empty());
    now += 61;
    EXPECT_EQ(k.eskileri_unut(std::chrono::seconds(60), {}), std::vector<std::string>{"123456789"});
}

// ---- limits

TEST(StandInLimits, ABucketGivesItsBurstThenItsRateAndForgetsRefilledKeysWhenFull) {
    const sunucu::Zaman t0 = sunucu::Zaman{} + std::chrono::hours(1);
    sunucu::KovaTablosu<std::string> t({3, 1}, 2);  // burst 3, one a second, two keys
    struct Step {
        const char* key;
        std::chrono::milliseconds at;
        bool allowed;
    };
    const std::vector<Step> steps = {
        {"a", 0ms, true},     {"a", 0ms, true},     {"a", 0ms, true},    {"a", 0ms, false},
        {"b", 0ms, true},     {"b", 0ms, true},     {"b", 0ms, true},    {"a", 500ms, false},
        {"a", 1000ms, true},  {"a", 1000ms, false},
        // Both keys still owe: a third one finds no room.
        {"c", 1500ms, false},
        // Ten seconds on both buckets are full again and stand for nothing.
        {"c", 11000ms, true}, {"c", 11000ms, true}, {"a", 11000ms, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.al(steps[i].key, 1, t0 + steps[i].at), steps[i].allowed);
    }
    EXPECT_LE(t.boyut(), 2u);
}

TEST(StandInLimits, AFailureWindowCountsAttemptsInFlightAndForgetsOldFailures) {
    const sunucu::Zaman t0 = sunucu::Zaman{} + std::chrono::hours(1);
    sunucu::HataPenceresi<std::string> w({3, std::chrono::seconds(60)}, 2, false);
    // Three side by side fill the allowance before any has ended.
    EXPECT_TRUE(w.basla("ayse", t0));
    EXPECT_TRUE(w.basla("ayse", t0));
    EXPECT_TRUE(w.basla("ayse", t0));
    EXPECT_FALSE(w.basla("ayse", t0));
    w.bitir("ayse", t0, true);
    w.bitir("ayse", t0 + 10s, true);
    w.bitir("ayse", t0 + 10s, false);
    EXPECT_TRUE(w.basla("ayse", t0 + 10s));
    w.bitir("ayse", t0 + 20s, true);
    EXPECT_FALSE(w.basla("ayse", t0 + 59s));
    // The first failure leaves the window at 60 s.
    EXPECT_TRUE(w.basla("ayse", t0 + 60s));
    w.bitir("ayse", t0 + 60s, false);
    w.sifirla("ayse");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.basla("ayse", t0 + 61s));

    // Two keys at most: a third is refused while both hold something...
    w.bitir("ayse", t0 + 61s, true);
    EXPECT_TRUE(w.basla("mehmet", t0 + 61s));
    w.bitir("mehmet", t0 + 61s, true);
    EXPECT_FALSE(w.basla("zeynep", t0 + 62s));
    // ...or let through untracked where the owner prefers that.
    sunucu::HataPenceresi<std::string> open({3, std::chrono::seconds(60)}, 1, true);
    EXPECT_TRUE(open.basla("a", t0));
    open.bitir("a", t0, true);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(open.basla("b", t0 + 2s));
    EXPECT_EQ(open.boyut(), 1u);
}

// ---- relay: reflection, size and rate

TEST(StandInRelay, AProbeIsAnsweredOnlyFromItsEndsLinkAddressAndNeverLargerOtherwise) {
    struct Case {
        const char* name;
        std::optional<asio::ip::address> link;  // the host end's server link
        const char* from;
        bool answered;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"from the address of its end's link", kLink, "127.0.0.1:4100", true, true},
        {"from another address (spoofed)", kLink, "127.0.0.3:4100", false, false},
        {"link address not known", std::nullopt, "127.0.0.3:4100", false, true},
    };
    const auto now = sunucu::RelayTablosu::Saat::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sunucu::RelayTablosu t(60s);
        t.ac(7, now, c.link, kLink);
        const auto p = probe(7, net::RelayRole::Host);
        auto r = t.datagram(at(c.from), p, now);
        EXPECT_EQ(r.tur == Tur::Yanitla, c.answered);
        if (!c.answered) {
            EXPECT_LE(r.yanit.size(), p.size());
            EXPECT_EQ(r.neden, sunucu::RelayTablosu::Islem::Neden::Kanitsiz);
        }
        EXPECT_EQ(t.adres(7, net::RelayRole::Host).has_value(), c.kept);
    }
}

TEST(StandInRelay, AnEndGetsAFixedNumberOfProbeAnswers) {
    sunucu::RelaySinirlari lim;
    sunucu::RelayTablosu t(60s, lim);
    const auto now = sunucu::RelayTablosu::Saat::now();
    t.ac(3, now, kLink, kLink);
    std::uint32_t answered = 0;
    for (int i = 0; i < 200; ++i)
        answered += t.datagram(at("127.0.0.1:4200"), probe(3, net::RelayRole::Viewer), now).tur == Tur::Yanitla;
    EXPECT_EQ(answered, lim.yanit);
    // The other end has its own.
    EXPECT_EQ(t.datagram(at("127.0.0.1:4201"), probe(3, net::RelayRole::Host), now).tur, Tur::Yanitla);
}

TEST(StandInRelay, ASpoofedProbeBindsNothingAndItsAddressNeverReceives) {
    sunucu::RelayTablosu t(60s);
    const auto now = sunucu::RelayTablosu::Saat::now();
    const auto host = at("127.0.0.1:5301");
    const auto viewer = at("127.0.0.1:5302");
    const auto victim = at("127.0.0.3:5303");
    const std::vector<std::uint8_t> data(1000, 7);
    t.ac(4, now, kLink, kLink);
    EXPECT_EQ(t.datagram(victim, probe(4, net::RelayRole::Viewer), now).tur, Tur::Birak);
    t.datagram(host, probe(4, net::RelayRole::Host), now);
    // Only the host end is known: nothing goes anywhere yet.
    EXPECT_EQ(t.datagram(host, data, now).tur, Tur::Birak);
    EXPECT_EQ(t.datagram(viewer, probe(4, net::RelayRole::Viewer), now).tur, Tur::Yanitla);
    auto f = t.datagram(host, data, now);
    EXPECT_EQ(f.tur, Tur::Aktar);
    EXPECT_EQ(f.hedef, viewer);
    EXPECT_EQ(t.datagram(victim, data, now).tur, Tur::Birak);
}

TEST(StandInRelay, ForwardsNoDatagramOverThePathSizeAndKeepsToItsRates) {
    sunucu::RelaySinirlari lim;
    lim.degis = {10'000, 1'000};  // per exchange: 10 datagrams of cost 1000, then one a second
    lim.adres = {15'000, 2'000};  // per source address, over all its exchanges
    sunucu::RelayTablosu t(60s, lim);
    const auto t0 = sunucu::RelayTablosu::Saat::now();
    const auto other = asio::ip::make_address("127.0.0.2");
    auto open = [&](std::uint64_t id, const char* h, const char* v, asio::ip::address ip) {
        t.ac(id, t0, ip, ip);
        t.datagram(at(h), probe(id, net::RelayRole::Host), t0);
        t.datagram(at(v), probe(id, net::RelayRole::Viewer), t0);
    };
    open(1, "127.0.0.1:5401", "127.0.0.1:5402", kLink);
    open(2, "127.0.0.1:5403", "127.0.0.1:5404", kLink);
    open(3, "127.0.0.2:5405", "127.0.0.2:5406", other);

    // The path's size: a full Ethernet frame's payload passes, a byte more does not.
    EXPECT_EQ(t.datagram(at("127.0.0.2:5405"), std::vector<std::uint8_t>(lim.en_buyuk_datagram, 1), t0).tur,
              Tur::Aktar);
    auto big = t.datagram(at("127.0.0.2:5405"), std::vector<std::uint8_t>(lim.en_buyuk_datagram + 1, 1), t0);
    EXPECT_EQ(big.tur, Tur::Birak);
    EXPECT_EQ(big.neden, sunucu::RelayTablosu::Islem::Neden::Buyuk);

    const std::vector<std::uint8_t> d(1000 - static_cast<std::size_t>(sunucu::RelayTablosu::kDatagramBedeli), 2);
    auto burst = [&](const char* from, sunucu::RelayTablosu::Saat::time_point when) {
        int n = 0;
        while (t.datagram(at(from), d, when).tur == Tur::Aktar) ++n;
        return n;
    };
    // Exchange 1 spends its own burst; exchange 2 then finds its address's
    // allowance mostly spent; another address is not affected.
    EXPECT_EQ(burst("127.0.0.1:5401", t0), 10);
    EXPECT_EQ(burst("127.0.0.1:5404", t0), 5);
    auto refused = t.datagram(at("127.0.0.1:5403"), d, t0);
    EXPECT_EQ(refused.neden, sunucu::RelayTablosu::Islem::Neden::Oran);
    EXPECT_EQ(burst("127.0.0.2:5406", t0), 8);  // 10 less the 1.5 the large one cost
    // A second later the rates have refilled what they give in a second.
    EXPECT_EQ(burst("127.0.0.1:5402", t0 + 1s), 1);
    EXPECT_EQ(burst("127.0.0.1:5403", t0 + 1s), 1);

    auto gone = t.temizle(t0 + 61s);
    ASSERT_EQ(gone.size(), 3u);
    std::uint64_t dropped = 0;
    for (const auto& g : gone) dropped += g.host_birakilan + g.viewer_birakilan;
    EXPECT_EQ(dropped, 7u);  // one of each burst() above, the large one and the refused one
}

TEST(StandInRelay, OneWayTrafficDoesNotKeepAnExchangeAlive) {
    sunucu::RelayTablosu t(30s);
    const auto t0 = sunucu::RelayTablosu::Saat::now();
    const std::vector<std::uint8_t> data(100, 1);
    for (std::uint64_t id : {1, 2}) {
        t.ac(id, t0, kLink, kLink);
        t.datagram(at(id == 1 ? "127.0.0.1:5501" : "127.0.0.1:5503"), probe(id, net::RelayRole::Host), t0);
        t.datagram(at(id == 1 ? "127.0.0.1:5502" : "127.0.0.1:5504"), probe(id, net::RelayRole::Viewer), t0);
    }
    // Exchange 1: the host sprays and probes every ten seconds, the viewer
    // never answers. Exchange 2 goes both ways at 20 s.
    for (auto s : {10s, 20s, 30s}) {
        EXPECT_EQ(t.datagram(at("127.0.0.1:5501"), data, t0 + s).tur, Tur::Aktar);
        t.datagram(at("127.0.0.1:5501"), probe(1, net::RelayRole::Host), t0 + s);
    }
    t.datagram(at("127.0.0.1:5503"), data, t0 + 20s);
    t.datagram(at("127.0.0.1:5504"), data, t0 + 20s);

    auto gone = t.temizle(t0 + 31s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].degis, 1u);
    EXPECT_EQ(gone[0].host_aktarilan, 3u);
    // One way again: exchange 2 still ends 30 s after its last two-way traffic.
    t.datagram(at("127.0.0.1:5503"), data, t0 + 45s);
    EXPECT_EQ(t.temizle(t0 + 51s).size(), 1u);
    EXPECT_EQ(t.boyut(), 0u);
}

TEST(StandInRequestLog, OneJsonObjectPerLineWithTimeAndEvent) {
    std::vector<std::string> lines;
    sunucu::IstekGunlugu log([&](const std::string& l) { lines.push_back(l); });
    log.yaz("Register", {{"link", 3}, {"name", "Ev \"bilgisayarı\""}});
    log.yaz("Ping");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
    auto first = nlohmann::json::parse(lines[0]);
    EXPECT_TRUE(first["zaman"].is_number_unsigned() || first["zaman"].is_number_integer());
    EXPECT_EQ(first["olay"], "Register");
    EXPECT_EQ(first["link"], 3);
    EXPECT_EQ(first["name"], "Ev \"bilgisayarı\"");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["olay"], "Ping");
}

}  // namespace
