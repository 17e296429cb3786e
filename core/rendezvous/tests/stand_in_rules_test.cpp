// The stand-in server's rules as plain code: registry ownership, server key,
// relay pairing and forwarding, expiry, and the request log's form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/net/addr.hpp"
#include "core/stores/tests/yardimci.hpp"
#include "sunucu/istek_gunlugu.hpp"
#include "sunucu/kayit.hpp"
#include "sunucu/relay.hpp"

namespace {

using asio::ip::udp;
using namespace std::chrono_literals;
using Tur = sunucu::RelayTablosu::Islem::Tur;

udp::endpoint at(const char* text) { return *net::parse_socket_addr(text); }

std::vector<std::uint8_t> probe(std::uint64_t id, net::RelayRole role) {
    auto p = net::probe_datagram(id, role);
    return {p.begin(), p.end()};
}

TEST(StandInRegistry, AnIdBelongsToTheSecretThatRegisteredItFirst) {
    test::GeciciKlasor dir;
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

    t.ac(9, now);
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
    t.ac(1, now);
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
    t.ac(2, now);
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
    t.ac(1, t0);
    t.ac(2, t0);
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
