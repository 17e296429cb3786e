// The stand-in server as clients meet it over real links: registration and
// introductions, the server key, and what it does with bad input.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include "core/rendezvous/tests/rv_util.hpp"

namespace {

using namespace rvtest;

// One test client's end of a server link. Messages arrive in the order the server sent them and
// none is skipped, so a test has to read a pushed message it doesn't care about before it can read
// the one behind it.
struct Client {
    rendezvous::ServerLink link;

    asio::awaitable<void> send(const proto::ClientMsg& m) {
        auto r = co_await proto::write_msg(link.send, m);
        RV_REQUIRE_OK(r);
    }
    // Has no time limit of its own: a message that never comes leaves the caller suspended here.
    asio::awaitable<proto::ServerMsg> receive() {
        auto m = co_await proto::read_msg<proto::ServerMsg>(link.recv);
        RV_REQUIRE_OK(m);
        co_return std::move(*m);
    }
    // True when the server ended the link within the time.
    asio::awaitable<bool> closed_by_server(std::chrono::milliseconds limit = 3s) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer t(co_await asio::this_coro::executor, limit);
        // Whichever ends first decides the index: 0 for the close, 1 for the timer, and the loser
        // is cancelled. An index of 0 alone is not enough, because the link may also have ended
        // from this side or by a transport error; only ClosedByPeer counts as the server hanging
        // up.
        auto r = co_await (link.connection.closed() || t.async_wait(asio::use_awaitable));
        co_return r.index() == 0 && std::get<0>(r) && std::get<0>(r)->kind == net::CloseReason::Kind::ClosedByPeer;
    }
};

// Dials a fresh link on each call, so several calls on one StandIn give separate clients. Nothing
// is sent yet: whether a client acts as host or viewer depends on the first message the test
// sends.
asio::awaitable<Client> connect_to(StandIn& s) {
    auto cfg = host_config(s.address(), s.server->parmak_izi());
    auto link = co_await rendezvous::connect_server(cfg);
    RV_REQUIRE_OK(link);
    Client c{std::move(*link)};
    co_return c;
}

// "Ofis" is the name the host later reads as viewer_name in Incoming. Without a key the field
// stays empty, which a server that requires none accepts.
proto::ClientMsg connect(const std::string& target, std::optional<std::string> key = std::nullopt) {
    return proto::ClientMsg{proto::ClientMsg::Connect{target, std::move(key), "Ofis", 6}};
}

TEST(StandIn, RegistersPushesTheSupportKeyAndIntroducesAViewer) {
    StandIn s;
    // The lambda is called at once and its closure is a temporary that lives until run returns.
    // The coroutine reaches s through that closure, so it must not outlive this statement.
    testutil::run([&]() -> asio::awaitable<void> {
        auto host = co_await connect_to(s);
        co_await host.send(reg("123456789", "sir"));
        as<proto::ServerMsg::Registered>(co_await host.receive());
        // The support key follows Registered unasked. It has to be taken off the link here, or the
        // read for Incoming below would get it instead.
        auto key = as<proto::ServerMsg::DestekAnahtari>(co_await host.receive());
        EXPECT_EQ(key.pubkey, s.server->destek_acik_anahtari());
        EXPECT_EQ(key.pubkey.size(), 32u);

        auto viewer = co_await connect_to(s);
        co_await viewer.send(connect("123456789"));
        auto ok = as<proto::ServerMsg::ConnectOk>(co_await viewer.receive());
        auto in = as<proto::ServerMsg::Incoming>(co_await host.receive());
        // Both ends are given the same exchange id; their candidates and relay probes carry it
        // from then on.
        EXPECT_EQ(in.id, ok.id);
        EXPECT_EQ(in.viewer_name, "Ofis");
        EXPECT_EQ(ok.relay_port, s.server->relay_port());
        EXPECT_EQ(in.relay_port, s.server->relay_port());

        // Candidates of both ends: each gets the other's.
        proto::ClientMsg hc{proto::ClientMsg::Candidates{ok.id, {net::to_proto(loopback(1111))}}};
        proto::ClientMsg vc{proto::ClientMsg::Candidates{ok.id, {net::to_proto(loopback(2222))}}};
        co_await host.send(hc);
        co_await viewer.send(vc);
        auto to_host = as<proto::ServerMsg::PeerCandidates>(co_await host.receive());
        auto to_viewer = as<proto::ServerMsg::PeerCandidates>(co_await viewer.receive());
        EXPECT_EQ(to_host.id, ok.id);
        // Guards the addrs[0] reads below. The ASSERT macros of gtest can't be used in here: they
        // expand to a plain return, which a coroutine does not allow.
        RV_REQUIRE(to_host.addrs.size() == 1 && to_viewer.addrs.size() == 1);
        EXPECT_EQ(net::from_proto(to_host.addrs[0]), loopback(2222));
        EXPECT_EQ(net::from_proto(to_viewer.addrs[0]), loopback(1111));
        // Neither end probed the relay: no public address.
        EXPECT_FALSE(to_host.public_addr);
        EXPECT_FALSE(to_viewer.public_addr);

        // An offline target.
        auto other = co_await connect_to(s);
        // No link has registered this ID on s, so the answer is an Error message in place of
        // ConnectOk.
        co_await other.send(connect("111222333"));
        EXPECT_EQ(as<proto::ServerMsg::Error>(co_await other.receive()).message, "hedef cihaz çevrimiçi değil");
    }());
}

TEST(StandIn, ANewLinkForTheSameIdReplacesTheOld) {
    StandIn s;
    testutil::run([&]() -> asio::awaitable<void> {
        auto first = co_await connect_to(s);
        co_await first.send(reg("123456789", "sir"));
        as<proto::ServerMsg::Registered>(co_await first.receive());
        auto second = co_await connect_to(s);
        // The same secret as before matters: with another one the ID would count as belonging to a
        // different device and the registration would be refused, leaving the first link in place.
        co_await second.send(reg("123456789", "sir"));
        as<proto::ServerMsg::Registered>(co_await second.receive());
        EXPECT_TRUE(co_await first.closed_by_server());

        auto viewer = co_await connect_to(s);
        co_await viewer.send(connect("123456789"));
        as<proto::ServerMsg::ConnectOk>(co_await viewer.receive());
        // The key pushed after the second registration is still unread, so it comes out ahead of
        // Incoming. That Incoming arrives on this link shows the ID now leads to the newer one.
        as<proto::ServerMsg::DestekAnahtari>(co_await second.receive());
        as<proto::ServerMsg::Incoming>(co_await second.receive());
    }());
}

// A viewer already introduced to a host that leaves is told the host is
// offline, as one still waiting for candidates is; a host whose ID came back
// on a newer link (a host that reconnected) has not left, and its viewer
// hears nothing.
TEST(StandIn, AViewerIntroducedToAHostThatLeavesIsToldUnlessTheIdCameBack) {
    for (const bool came_back : {false, true}) {
        SCOPED_TRACE(came_back ? "the ID came back on a newer link" : "the host left");
        // A new server for each case, so its log starts empty. Both the first Register entry and
        // the absence of Error entries are relied on below.
        StandIn s;
        testutil::run([&]() -> asio::awaitable<void> {
            auto host = co_await connect_to(s);
            co_await host.send(reg("123456789", "sir"));
            as<proto::ServerMsg::Registered>(co_await host.receive());
            as<proto::ServerMsg::DestekAnahtari>(co_await host.receive());
            auto viewer = co_await connect_to(s);
            co_await viewer.send(connect("123456789"));
            auto ok = as<proto::ServerMsg::ConnectOk>(co_await viewer.receive());
            as<proto::ServerMsg::Incoming>(co_await host.receive());
            // Named: g++ cannot keep a braced list's array across a co_await.
            const proto::ClientMsg hc{proto::ClientMsg::Candidates{ok.id, {net::to_proto(loopback(1111))}}};
            const proto::ClientMsg vc{proto::ClientMsg::Candidates{ok.id, {net::to_proto(loopback(2222))}}};
            co_await host.send(hc);
            co_await viewer.send(vc);
            as<proto::ServerMsg::PeerCandidates>(co_await host.receive());
            as<proto::ServerMsg::PeerCandidates>(co_await viewer.receive());

            // Declared outside the branch so that the newer link stays up to the end of the test.
            // Inside it, the client would be destroyed at the closing brace, before the server's
            // handling of the old link is checked.
            std::optional<Client> again;
            if (came_back) {
                again = co_await connect_to(s);
                co_await again->send(reg("123456789", "sir"));
                as<proto::ServerMsg::Registered>(co_await again->receive());
                EXPECT_TRUE(co_await host.closed_by_server());
            } else {
                host.link.connection.close(0, "bye");
            }
            // The server is done with the old link once it logged its close.
            const auto first_link = s.log->events("Register").at(0)["link"];
            // Entries are matched by link number, so the close of some other link can't end the
            // wait early. The host registered first, hence entry 0 above is its old link in both
            // cases.
            const bool done = co_await testutil::co_eventually([&] {
                for (const auto& e : s.log->events("baglanti_kapandi"))
                    if (e["link"] == first_link) return true;
                return false;
            });
            RV_REQUIRE(done);
            if (came_back) {
                // Silence proves something only after the wait above: looked at earlier, the log
                // could lack an Error merely because the server had not yet dealt with the close.
                EXPECT_TRUE(s.log->events("Error").empty());
            } else {
                const auto told = as<proto::ServerMsg::Error>(co_await viewer.receive());
                EXPECT_EQ(told.message, "hedef cihaz çevrimiçi değil");
            }
        }());
    }
}

TEST(StandIn, ARequiredServerKeyRefusesOthers) {
    StandIn s(120s, std::string("kurum-anahtari"));
    testutil::run([&]() -> asio::awaitable<void> {
        auto none = co_await connect_to(s);
        co_await none.send(reg("123456789", "sir"));
        auto refused = as<proto::ServerMsg::RegisterRefused>(co_await none.receive());
        EXPECT_NE(refused.reason.find("anahtarı"), std::string::npos);

        auto right = co_await connect_to(s);
        co_await right.send(reg("123456789", "sir", "kurum-anahtari"));
        as<proto::ServerMsg::Registered>(co_await right.receive());

        auto viewer = co_await connect_to(s);
        // The target is online by now, so a refusal that speaks of the key can't be mistaken for
        // the offline error. A viewer gets it as Error, where a host gets RegisterRefused.
        co_await viewer.send(connect("123456789", "yanlis"));
        EXPECT_NE(as<proto::ServerMsg::Error>(co_await viewer.receive()).message.find("anahtarı"), std::string::npos);
    }());
    // The key is never written to the request log.
    EXPECT_FALSE(s.log->contains_text("kurum-anahtari"));
    // Searched with its quotes, as a JSON string value, because the bare three letters could also
    // turn up inside a longer word.
    EXPECT_FALSE(s.log->contains_text("\"sir\""));
}

TEST(StandIn, BadFirstFramesEndTheLink) {
    StandIn s;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* logged;
    };
    // Each frame starts with a four-byte big-endian length: 0, 0, 0, 1 announces one byte, while
    // 0x01, 0, 0, 0 announces 16,777,216 and is refused with no body sent. The last frame is whole
    // at three bytes, but its content ends too soon. A readable message in the wrong place is
    // logged under a different event than an unreadable one.
    const std::vector<Case> cases = {
        {"a Ping first", {0, 0, 0, 1, 0x04}, "beklenmeyen_ilk_ileti"},
        {"no such message", {0, 0, 0, 1, 0x63}, "gecersiz_ileti"},
        {"a frame of 16 MiB announced", {0x01, 0, 0, 0}, "gecersiz_ileti"},
        {"a Register cut short", {0, 0, 0, 3, 0x00, 0x05, 'a'}, "gecersiz_ileti"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and its log are shared by the cases, and three of them log the same event, so
        // only the growth counts: the third case starts at 1 and must end at 2.
        const auto before = s.log->events(c.logged).size();
        testutil::run([&]() -> asio::awaitable<void> {
            auto client = co_await connect_to(s);
            // Raw bytes go straight to the stream, since write_msg takes a typed message and
            // couldn't produce these frames.
            auto w = co_await client.link.send.write_all(c.bytes);
            RV_REQUIRE_OK(w);
            EXPECT_TRUE(co_await client.closed_by_server());
        }());
        EXPECT_EQ(s.log->events(c.logged).size(), before + 1);
    }
}

TEST(StandIn, CandidatesForAnotherExchangeAreRefused) {
    StandIn s;
    testutil::run([&]() -> asio::awaitable<void> {
        auto host = co_await connect_to(s);
        co_await host.send(reg("123456789", "sir"));
        as<proto::ServerMsg::Registered>(co_await host.receive());
        auto a = co_await connect_to(s);
        co_await a.send(connect("123456789"));
        auto ok_a = as<proto::ServerMsg::ConnectOk>(co_await a.receive());
        auto b = co_await connect_to(s);
        co_await b.send(connect("123456789"));
        auto ok_b = as<proto::ServerMsg::ConnectOk>(co_await b.receive());
        RV_REQUIRE(ok_a.id != ok_b.id);

        // B speaks for A's exchange, then for a made-up one.
        proto::ClientMsg foreign{proto::ClientMsg::Candidates{ok_a.id, {}}};
        // The XOR gives an id that is neither exchange's as long as neither id is 1: with 12 and
        // 10 it is 12 ^ 10 ^ 1 = 7.
        proto::ClientMsg unknown{proto::ClientMsg::Candidates{ok_a.id ^ ok_b.id ^ 1, {}}};
        co_await b.send(foreign);
        co_await b.send(unknown);
        // The host's candidates alone introduce nobody.
        proto::ClientMsg from_host{proto::ClientMsg::Candidates{ok_a.id, {}}};
        co_await host.send(from_host);
        // A's own candidates complete its exchange; A hears only of its own.
        proto::ClientMsg own{proto::ClientMsg::Candidates{ok_a.id, {}}};
        // An empty list still counts as an end's candidates: the host and A both send one, and A
        // gets its PeerCandidates.
        co_await a.send(own);
        EXPECT_EQ(as<proto::ServerMsg::PeerCandidates>(co_await a.receive()).id, ok_a.id);
    }());
    // B's link is served apart from A's: its refusals may come a little later.
    ASSERT_TRUE(testutil::eventually([&] { return s.log->events("aday_reddedildi").size() >= 2; }));
    auto refused = s.log->events("aday_reddedildi");
    // The wait accepts two or more, this check exactly two, so a refusal of the host's or A's own
    // candidates would show up here. B sent both messages on one link, which fixes their order.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0]["neden"], "başkasının değişi");
    EXPECT_EQ(refused[1]["neden"], "bilinmeyen değiş");
}

TEST(StandIn, ALinkWithoutAStreamIsClosedAndExchangesExpire) {
    // Both times are cut to 300 ms so that the silent link and the idle exchange end within the
    // waits below.
    StandIn s(300ms, std::nullopt, 300ms);
    testutil::run([&]() -> asio::awaitable<void> {
        // Sends nothing. A QUIC peer learns of a stream only when something arrives on it, so for
        // the server this link has none.
        auto silent = co_await connect_to(s);
        EXPECT_TRUE(co_await silent.closed_by_server());

        auto host = co_await connect_to(s);
        co_await host.send(reg("123456789", "sir"));
        as<proto::ServerMsg::Registered>(co_await host.receive());
        auto viewer = co_await connect_to(s);
        co_await viewer.send(connect("123456789"));
        auto ok = as<proto::ServerMsg::ConnectOk>(co_await viewer.receive());
        // A probe now is answered; after the idle time the exchange is gone.
        UdpPeer prober;
        auto p = net::probe_datagram(ok.id, net::RelayRole::Viewer);
        prober.send(loopback(s.server->relay_port()), p);
        RV_REQUIRE(prober.recv(1s));
        // Waits for the log entry instead of sleeping for the idle time, because an exchange goes
        // only when the server next clears out expired ones, which can be later.
        RV_REQUIRE(testutil::eventually([&] { return !s.log->events("degis_bitti").empty(); }, 3s));
        // The same bytes from the same socket were answered a moment ago, so silence now comes
        // from the exchange being gone.
        prober.send(loopback(s.server->relay_port()), p);
        EXPECT_FALSE(prober.recv(300ms));
    }());
    // The silent link was closed before any other was opened, so its entry is the first.
    EXPECT_EQ(s.log->events("baglanti_kapandi")[0]["neden"], "akış açılmadı");
}

}  // namespace

namespace {

// Each of two addresses of this machine: a server link reached there comes
// up, and the relay answers and forwards from there too. A reply from the
// other address is no reply at all for the QUIC client (it is not on the
// path it dialled), and for a peer behind a strict NAT.
TEST(StandIn, AnswersFromTheAddressItWasReachedAt) {
    // One server serves both rounds, and the second registers the same ID with the same secret
    // again, so the order of the rounds doesn't matter to the registry.
    StandIn s;
    for (const char* ip : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(ip);
        const auto server_ip = asio::ip::make_address_v4(ip);
        const std::string address = std::string(ip) + ":" + std::to_string(s.server->port());
        testutil::run([&]() -> asio::awaitable<void> {
            auto host_cfg = host_config(address, s.server->parmak_izi());
            auto host_link = co_await rendezvous::connect_server(host_cfg);
            RV_REQUIRE_OK(host_link);
            Client host{std::move(*host_link)};
            co_await host.send(reg("123456789", "sir"));
            as<proto::ServerMsg::Registered>(co_await host.receive());
            as<proto::ServerMsg::DestekAnahtari>(co_await host.receive());

            auto viewer_link = co_await rendezvous::connect_server(host_cfg);
            RV_REQUIRE_OK(viewer_link);
            Client viewer{std::move(*viewer_link)};
            co_await viewer.send(connect("123456789"));
            auto ok = as<proto::ServerMsg::ConnectOk>(co_await viewer.receive());
            as<proto::ServerMsg::Incoming>(co_await host.receive());

            const asio::ip::udp::endpoint relay(server_ip, s.server->relay_port());
            UdpPeer host_udp, viewer_udp;
            // Both ends must probe before any payload is sent: the relay learns each end's address
            // from its probe and drops data while the partner's is unknown. Each reply also
            // carries the address the relay saw, which has to be the socket's own.
            for (auto [peer, role] : {std::pair{&host_udp, net::RelayRole::Host}, std::pair{&viewer_udp, net::RelayRole::Viewer}}) {
                peer->send(relay, net::probe_datagram(ok.id, role));
                auto reply = peer->recv(5s);
                RV_REQUIRE(reply);
                EXPECT_EQ(reply->from, relay);
                EXPECT_EQ(net::parse_reply(reply->bytes), peer->addr());
            }
            const std::vector<std::uint8_t> payload = {1, 2, 3, 4};
            host_udp.send(relay, payload);
            auto forwarded = viewer_udp.recv(5s);
            RV_REQUIRE(forwarded);
            // The viewer sees the relay as the sender, at the address it probed, and not the
            // host's socket.
            EXPECT_EQ(forwarded->from, relay);
            EXPECT_EQ(forwarded->bytes, payload);
            host.link.connection.close(0, "bitti");
            viewer.link.connection.close(0, "bitti");
        }());
    }
}

}  // namespace
