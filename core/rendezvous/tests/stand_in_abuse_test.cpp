// The stand-in server under the abuse a public server meets, over real links
// from several loopback addresses: a registration flood while a relayed pair
// keeps talking, probes with a forged source, and IDs nobody uses any more.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/rendezvous/tests/from_address.hpp"
#include "core/rendezvous/tests/rv_util.hpp"
#include "tests/support/ortam.hpp"
#include "sunucu/kayit.hpp"

namespace {

using namespace rvtest;

asio::awaitable<proto::ServerMsg> receive(rendezvous::ServerLink& l) {
    auto m = co_await proto::read_msg<proto::ServerMsg>(l.recv);
    RV_REQUIRE_OK(m);
    co_return std::move(*m);
}

asio::awaitable<void> send(rendezvous::ServerLink& l, proto::ClientMsg m) {
    auto w = co_await proto::write_msg(l.send, m);
    RV_REQUIRE_OK(w);
}

// A host registered on 127.0.0.1 and a viewer introduced to it: the two
// server links and the exchange between them.
struct Pair {
    rendezvous::ServerLink host, viewer;
    std::uint64_t exchange = 0;
};

asio::awaitable<Pair> introduce(StandIn& s) {
    const auto port = s.server->port();
    const auto pin = s.server->parmak_izi();
    Pair p;
    p.host = co_await fromaddr::link(fromaddr::endpoint_at("127.0.0.1"), port, pin);
    p.viewer = co_await fromaddr::link(fromaddr::endpoint_at("127.0.0.1"), port, pin);
    co_await send(p.host, reg("123456789", "sir"));
    as<proto::ServerMsg::Registered>(co_await receive(p.host));
    as<proto::ServerMsg::DestekAnahtari>(co_await receive(p.host));
    proto::ClientMsg c{proto::ClientMsg::Connect{"123456789", std::nullopt, "Ofis", 6}};
    co_await send(p.viewer, c);
    p.exchange = as<proto::ServerMsg::ConnectOk>(co_await receive(p.viewer)).id;
    as<proto::ServerMsg::Incoming>(co_await receive(p.host));
    co_return p;
}

// Both ends' negotiation sockets probe the relay, as the clients do.
void probe_both(const udp::endpoint& relay, std::uint64_t exchange, UdpPeer& host, UdpPeer& viewer) {
    host.send(relay, net::probe_datagram(exchange, net::RelayRole::Host));
    viewer.send(relay, net::probe_datagram(exchange, net::RelayRole::Viewer));
    RV_REQUIRE(host.recv(2s));
    RV_REQUIRE(viewer.recv(2s));
}

TEST(StandInAbuse, TenThousandRegistrationsFromOneAddressAreRateLimitedWhileTheRelayForwards) {
    fromaddr::MovableClock clock;
    StandIn s([&](sunucu::Ayarlar& a) { a.saat = clock.saat(); });
    const sunucu::Ayarlar defaults;
    const auto port = s.server->port();
    const auto pin = s.server->parmak_izi();
    const udp::endpoint relay = loopback(s.server->relay_port());

    Pair pair = testutil::run(introduce(s));
    UdpPeer host_sock, viewer_sock;
    probe_both(relay, pair.exchange, host_sock, viewer_sock);

    // The relayed pair keeps a ping-pong going for as long as the flood runs;
    // every datagram must come through within 2 s.
    std::atomic<bool> flood_over{false};
    int round_trips = 0, lost = 0;
    std::chrono::microseconds worst{0};
    std::thread pump([&] {
        const std::vector<std::uint8_t> ping(64, 0x5A);
        while (!flood_over) {
            const auto start = std::chrono::steady_clock::now();
            host_sock.send(relay, ping);
            auto there = viewer_sock.recv(2s);
            if (!there) {
                ++lost;
                continue;
            }
            viewer_sock.send(relay, there->bytes);
            if (!host_sock.recv(2s)) {
                ++lost;
                continue;
            }
            ++round_trips;
            worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
        }
    });

    // The flood: 10,000 new IDs from 127.0.0.2, eight links at a time.
    constexpr int kWorkers = 8, kEach = 1250;
    std::atomic<int> accepted{0}, limited{0}, other{0};
    std::mutex accepted_mu;
    std::vector<std::string> accepted_ids;
    auto worker = [&](int w) -> asio::awaitable<void> {
        auto ep = fromaddr::endpoint_at("127.0.0.2");
        for (int i = 0; i < kEach; ++i) {
            const std::string id = std::to_string(200'000'000 + w * kEach + i);
            auto reply = co_await fromaddr::ask(ep, port, pin, reg(id, "sir-" + id));
            if (std::holds_alternative<proto::ServerMsg::Registered>(reply.v)) {
                ++accepted;
                std::lock_guard lock(accepted_mu);
                accepted_ids.push_back(id);
            } else if (auto* r = std::get_if<proto::ServerMsg::RegisterRefused>(&reply.v);
                       r && r->reason == sunucu::kKayitHizi) {
                ++limited;
            } else {
                ++other;
            }
        }
    };
    const auto flood_start = std::chrono::steady_clock::now();
    std::vector<std::thread> flood;
    std::exception_ptr failure;
    std::mutex failure_mu;
    for (int w = 0; w < kWorkers; ++w)
        flood.emplace_back([&, w] {
            try {
                testutil::run(worker(w), 600s);
            } catch (...) {
                std::lock_guard lock(failure_mu);
                failure = std::current_exception();
            }
        });
    for (auto& t : flood) t.join();
    const double flood_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
    flood_over = true;
    pump.join();
    if (failure) {
        // What the stand-in saw of the links it closed for want of a stream,
        // and whether the relay (the same process) stalled meanwhile.
        std::map<std::int64_t, std::int64_t> came;
        for (const auto& e : s.log->events("baglanti")) came[e["link"].get<std::int64_t>()] = e["zaman"].get<std::int64_t>();
        for (const auto& e : s.log->events("baglanti_kapandi"))
            if (e.value("neden", "") == "akış açılmadı")
                ADD_FAILURE() << "link " << e["link"] << " closed without a stream "
                              << e["zaman"].get<std::int64_t>() - came[e["link"].get<std::int64_t>()]
                              << " ms after it came";
        ADD_FAILURE() << "relay meanwhile: " << round_trips << " round trips, worst " << worst.count() / 1000.0
                      << " ms, " << lost << " lost";
        std::rethrow_exception(failure);
    }

    std::printf("[ measured ] %d registrations in %.1f s: %d accepted, %d rate-limited; relay meanwhile: "
                "%d round trips, worst %.1f ms, %d lost\n",
                kWorkers * kEach, flood_s, accepted.load(), limited.load(), round_trips, worst.count() / 1000.0, lost);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(accepted + limited, kWorkers * kEach);
    // The burst, plus what the rate refilled while the flood ran.
    EXPECT_GE(accepted.load(), static_cast<int>(defaults.yeni_kimlik.kapasite));
    EXPECT_LE(accepted.load(),
              static_cast<int>(defaults.yeni_kimlik.kapasite + flood_s * defaults.yeni_kimlik.saniyede) + 1);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(round_trips, 100);

    testutil::run([&]() -> asio::awaitable<void> {
        auto flooder = fromaddr::endpoint_at("127.0.0.2");
        // An ID it already holds registers again; another address is not
        // held back by this one's flood.
        std::string again;
        {
            std::lock_guard lock(accepted_mu);
            again = accepted_ids.front();
        }
        as<proto::ServerMsg::Registered>(co_await fromaddr::ask(flooder, port, pin, reg(again, "sir-" + again)));
        as<proto::ServerMsg::Registered>(
            co_await fromaddr::ask(fromaddr::endpoint_at("127.0.0.3"), port, pin, reg("300000000", "x")));
        // Ten seconds on, the flooding address may take one new ID, not two.
        clock.advance(10s);
        as<proto::ServerMsg::Registered>(co_await fromaddr::ask(flooder, port, pin, reg("300000001", "x")));
        EXPECT_EQ(as<proto::ServerMsg::RegisterRefused>(co_await fromaddr::ask(flooder, port, pin, reg("300000002", "x")))
                      .reason,
                  sunucu::kKayitHizi);
    }());

    // Only the accepted IDs reach the registry file.
    s.server->durdur();
    auto file = nlohmann::json::parse(testsupport::dosya_oku(s.dir / "kayitlar.json"));
    EXPECT_EQ(file.size(), static_cast<std::size_t>(accepted + 3));
}

TEST(StandInAbuse, AProbeWithAForgedSourceGetsNoLargerAnswerThanItSent) {
    StandIn s;
    const udp::endpoint relay = loopback(s.server->relay_port());
    Pair pair = testutil::run(introduce(s));

    // 127.0.0.3 holds neither end's server link: its probes, for either end
    // of a live exchange, stand for packets forged to hit that address.
    UdpPeer forged("127.0.0.3");
    std::size_t sent = 0;
    for (int i = 0; i < 500; ++i)
        for (auto role : {net::RelayRole::Host, net::RelayRole::Viewer}) {
            const auto p = net::probe_datagram(pair.exchange, role);
            forged.send(relay, p);
            sent += p.size();
        }
    // The relay handles its datagrams in order: once the real ends have
    // their answers, every forged probe was handled before them.
    UdpPeer host_sock, viewer_sock;
    probe_both(relay, pair.exchange, host_sock, viewer_sock);
    std::size_t received = 0;
    while (auto d = forged.recv(0ms)) received += d->bytes.size();
    EXPECT_LE(received, sent);
    EXPECT_EQ(received, 0u);

    // Nor did they bind an end: the forged address's datagrams go nowhere,
    // the real ends' go through.
    const std::vector<std::uint8_t> stranger(200, 0xEE), marker(200, 0x11), back(200, 0x22);
    forged.send(relay, stranger);
    host_sock.send(relay, marker);
    auto at_viewer = viewer_sock.recv(2s);
    RV_REQUIRE(at_viewer);
    EXPECT_EQ(at_viewer->bytes, marker);
    viewer_sock.send(relay, back);
    auto at_host = host_sock.recv(2s);
    RV_REQUIRE(at_host);
    EXPECT_EQ(at_host->bytes, back);
    EXPECT_FALSE(forged.recv(0ms));

    // The log names the refusal without a line per forged probe.
    auto refused = s.log->events("probe");
    std::size_t unanswered = 0;
    for (const auto& e : refused)
        if (e["yanit"] == false) {
            ++unanswered;
            EXPECT_EQ(e["neden"], "kanıtsız adres");
            EXPECT_EQ(e["adres"].get<std::string>().rfind("127.0.0.3:", 0), 0u);
        }
    EXPECT_GE(unanswered, 1u);
    EXPECT_LE(unanswered, 11u);  // at 1, 2, 4, ... 1024
}

TEST(StandInAbuse, AnIdWhoseHostStaysAwayTooLongIsForgottenWhileAnOnlineOneIsKept) {
    fromaddr::MovableClock clock;
    StandIn s([&](sunucu::Ayarlar& a) {
        a.saat = clock.saat();
        a.kimlik_omru = std::chrono::hours(24);
        a.kayit_bakim_araligi = 50ms;
    });
    const auto port = s.server->port();
    const auto pin = s.server->parmak_izi();
    rendezvous::ServerLink online;
    testutil::run([&]() -> asio::awaitable<void> {
        auto away = co_await fromaddr::link(fromaddr::endpoint_at("127.0.0.1"), port, pin);
        co_await send(away, reg("111111111", "eski"));
        as<proto::ServerMsg::Registered>(co_await receive(away));
        away.connection.close(0, "bye");
        online = co_await fromaddr::link(fromaddr::endpoint_at("127.0.0.1"), port, pin);
        co_await send(online, reg("222222222", "acik"));
        as<proto::ServerMsg::Registered>(co_await receive(online));
    }());
    // Once the first host's link is gone, two days pass.
    const auto first_link = s.log->events("Registered").at(0)["link"];
    RV_REQUIRE(testutil::eventually([&] {
        for (const auto& e : s.log->events("baglanti_kapandi"))
            if (e["link"] == first_link) return true;
        return false;
    }));
    clock.advance(std::chrono::hours(48));
    RV_REQUIRE(testutil::eventually([&] { return !s.log->events("kimlik_unutuldu").empty(); }));
    auto forgotten = s.log->events("kimlik_unutuldu");
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0]["id"], "111111111");

    testutil::run([&]() -> asio::awaitable<void> {
        // The forgotten number is free for another host; the online one is not.
        auto ep = fromaddr::endpoint_at("127.0.0.1");
        as<proto::ServerMsg::Registered>(co_await fromaddr::ask(ep, port, pin, reg("111111111", "yeni")));
        auto refused = as<proto::ServerMsg::RegisterRefused>(co_await fromaddr::ask(ep, port, pin, reg("222222222", "x")));
        EXPECT_EQ(refused.reason, sunucu::kBaskaCihaz);
    }());
}

}  // namespace
