#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/base/dil.hpp"
#include "core/rendezvous/tests/rv_util.hpp"

namespace {

using namespace rvtest;
using Clock = std::chrono::steady_clock;

// A QUIC endpoint for sessions; one with another protocol refuses every
// handshake at once.
net::Endpoint session_server(std::string_view alpn = net::kSessionAlpn) {
    testutil::rt();
    auto id = must(tls::generate_identity(), "identity");
    auto cfg = must(tls::server_config(id, alpn), "server config");
    return must(net::endpoint(must(net::bind_udp(0), "bind"), cfg), "server");
}

net::Endpoint client_endpoint() {
    testutil::rt();
    return must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "client");
}

udp::endpoint addr_of(const net::Endpoint& e) { return loopback(e.local_addr().port()); }

// Connection IDs of the QUIC Initial packets a silent peer saw: one per
// connection attempt, whatever the retransmissions.
std::set<std::vector<std::uint8_t>> attempts_seen(UdpPeer& peer, std::chrono::milliseconds window) {
    std::set<std::vector<std::uint8_t>> ids;
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
        auto d = peer.recv(20ms);
        if (!d || d->bytes.size() < 6 || !(d->bytes[0] & 0x80)) continue;
        const std::size_t len = d->bytes[5];
        if (d->bytes.size() < 6 + len) continue;
        ids.emplace(d->bytes.begin() + 6, d->bytes.begin() + 6 + static_cast<std::ptrdiff_t>(len));
    }
    return ids;
}

net::RaceTiming short_waits() { return {300ms, 300ms}; }

TEST(ConnectRace, NothingToTryFailsAtOnce) {
    auto client = client_endpoint();
    const auto start = Clock::now();
    auto r = testutil::run(net::connect_race(client, session_client_config(), {}, std::nullopt, 1500ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "bağlantı adayı yok");
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(ConnectRace, DirectSuccessNeverTriesTheRelay) {
    auto server = session_server();
    auto client = client_endpoint();
    UdpPeer relay;
    const auto start = Clock::now();
    auto r = testutil::run(net::connect_race(client, session_client_config(), {addr_of(server)},
                                             relay.addr(), 300ms, short_waits()));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_EQ(r->label, "doğrudan P2P (" + net::addr_text(addr_of(server)) + ")");
    EXPECT_EQ(r->connection.remote_address(), addr_of(server));
    EXPECT_TRUE(attempts_seen(relay, 600ms).empty());
}

TEST(ConnectRace, ADuplicateAddressIsTriedOnce) {
    auto client = client_endpoint();
    UdpPeer silent;
    std::set<std::vector<std::uint8_t>> seen;
    std::thread watch([&] { seen = attempts_seen(silent, 500ms); });
    auto r = testutil::run(net::connect_race(client, session_client_config(), {silent.addr(), silent.addr()},
                                             std::nullopt, 0ms, short_waits()));
    watch.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "bağlantı zaman aşımına uğradı");
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ConnectRace, RelayWinsAfterItsDelayWhenDirectAttemptsFail) {
    auto refusing = session_server("baska-protokol/1");
    auto server = session_server();
    auto client = client_endpoint();
    const auto start = Clock::now();
    auto r = testutil::run(net::connect_race(client, session_client_config(), {addr_of(refusing)}, addr_of(server),
                                             400ms, short_waits()));
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->label, "sunucu relay");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
}

// The relay's delay gives a direct path its chance first: without a candidate
// there is nothing to wait for (a delay of ten minutes would outlast the run's
// bound, and the connection comes well within a second).
TEST(ConnectRace, WithoutACandidateTheRelayIsTriedAtOnce) {
    auto server = session_server();
    auto client = client_endpoint();
    const auto start = Clock::now();
    auto r = testutil::run(
        net::connect_race(client, session_client_config(), {}, addr_of(server), std::chrono::minutes(10), short_waits()));
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->label, "sunucu relay");
    // Nor any shorter wait: the usual 1.5 s delay alone would break this bound.
    EXPECT_LT(took, 1000ms);
}

// The error kept is that of the attempt that failed last.
TEST(ConnectRace, KeepsTheLastFailure) {
    auto refusing = session_server("baska-protokol/1");
    auto client = client_endpoint();
    UdpPeer silent;
    struct Case {
        const char* name;
        std::vector<udp::endpoint> candidates;
        std::optional<udp::endpoint> relay;
        std::chrono::milliseconds delay;
        bool timeout_last;
    };
    const std::vector<Case> cases = {
        {"refusal first, time-out last", {addr_of(refusing), silent.addr()}, std::nullopt, 0ms, true},
        {"time-out first, refusing relay last", {silent.addr()}, addr_of(refusing), 500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = testutil::run(
            net::connect_race(client, session_client_config(), c.candidates, c.relay, c.delay, short_waits()));
        ASSERT_FALSE(r);
        const bool timed_out = r.error().to_string() == "bağlantı zaman aşımına uğradı";
        EXPECT_EQ(timed_out, c.timeout_last) << r.error().to_string();
    }
}

// The path's label is kept untranslated in every language: the session's
// record holds it and each window shows it in the language it has then.
TEST(ConnectRace, LabelsStayUntranslatedInEveryLanguage) {
    dil::baslat("en");
    auto direct_server = session_server();
    auto relay_server = session_server();
    auto c1 = client_endpoint();
    auto c2 = client_endpoint();
    auto direct = testutil::run(net::connect_race(c1, session_client_config(), {addr_of(direct_server)},
                                                  std::nullopt, 0ms, short_waits()));
    auto relay = testutil::run(
        net::connect_race(c2, session_client_config(), {}, addr_of(relay_server), 0ms, short_waits()));
    dil::baslat("tr");
    ASSERT_TRUE(direct) << direct.error().to_string();
    EXPECT_EQ(direct->label, "doğrudan P2P (" + net::addr_text(addr_of(direct_server)) + ")");
    ASSERT_TRUE(relay) << relay.error().to_string();
    EXPECT_EQ(relay->label, "sunucu relay");
}

}  // namespace
