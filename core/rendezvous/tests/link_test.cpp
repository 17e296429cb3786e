/*
 * Checks how a viewer's link to the rendezvous server is opened and then pumped, against an
 * in-process server on loopback. The first tests call connect_server and look at the pinned
 * connection, the text of each failure and the refusal of a blank pin. The later ones go through
 * pumped, which connects, sends a Connect, accepts the stream on the server side and spawns
 * link_task. From there a test plays the server by hand and watches two outputs: the one-shot slot
 * for peer candidates and the channel that carries link_task's final result.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/rendezvous/tests/rv_util.hpp"
#include "core/rendezvous/tests/udp_peer.hpp"

namespace {

using namespace rvtest;
using Clock = std::chrono::steady_clock;

config::Config link_config(const std::string& server, const std::string& fingerprint) {
    return host_config(server, fingerprint);
}

// The spaces around the address are part of the input: the connection must succeed and server_addr
// must come out as the plain endpoint.
TEST(ConnectServer, OpensAPinnedLinkToALiteralAddressWithSpaces) {
    RvServer server;
    auto cfg = link_config("  127.0.0.1:" + std::to_string(server.port) + " ", server.fingerprint);
    // The lambda captures by reference and is a temporary, so the coroutine may use server and cfg
    // only while run is blocking in this same statement.
    testutil::run([&]() -> asio::awaitable<void> {
        auto link = co_await rendezvous::connect_server(cfg);
        RV_REQUIRE_OK(link);
        EXPECT_EQ(link->server_addr, server.addr());
        // The server learns of the stream with its first bytes.
        proto::ClientMsg ping{proto::ClientMsg::Ping{}};
        auto written = co_await proto::write_msg(link->send, ping);
        RV_REQUIRE_OK(written);
        auto accepted = co_await accept_link(server.endpoint);
        auto got = co_await take(accepted.recv);
        EXPECT_TRUE(std::holds_alternative<proto::ClientMsg::Ping>(got.v));
    }());
}

TEST(ConnectServer, FailsWithTheTextOfEachStep) {
    RvServer server;
    rvtest::UdpPeer silent;
    const std::string wrong_pin(64, '0');
    struct Case {
        const char* name;
        std::string server;
        std::string fingerprint;
        bool resolver_fails;
        std::string message;      // the outermost text
        std::string cause_holds;  // a text the causes must hold; empty: no causes
    };
    // The first two rows reach a real UDP port and differ in what answers there; the third never
    // gets that far, because its resolver is replaced by one that fails.
    const std::vector<Case> cases = {
        {"wrong pin", "127.0.0.1:" + std::to_string(server.port), wrong_pin, false, "sunucuya bağlanılamadı",
         "sunucu sertifika parmak izi eşleşmiyor"},
        {"silent peer", "127.0.0.1:" + std::to_string(silent.port()), server.fingerprint, false,
         "sunucuya bağlanırken zaman aşımı", ""},
        {"unresolvable", "name:70000", server.fingerprint, true, "sunucu adresi çözümlenemedi", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = link_config(c.server, c.fingerprint);
        rendezvous::Timing timing;
        timing.connect = 400ms;
        // Only the unresolvable row swaps the resolver, which keeps the test independent of the
        // machine's DNS.
        if (c.resolver_fails)
            timing.resolver = [](const std::string&, std::uint16_t) -> core::Result<std::vector<asio::ip::address>> {
                return core::fail("Name or service not known");
            };
        const auto start = Clock::now();
        auto r = testutil::run(rendezvous::connect_server(cfg, timing));
        const auto took = Clock::now() - start;
        ASSERT_FALSE(r);
        // message() is the outermost text alone, while to_string() also shows the causes; the
        // wrong pin is therefore looked for in to_string().
        EXPECT_EQ(r.error().message(), c.message);
        if (c.cause_holds.empty()) {
            EXPECT_TRUE(r.error().causes().empty()) << r.error().to_string();
        } else {
            EXPECT_NE(r.error().to_string().find(c.cause_holds), std::string::npos) << r.error().to_string();
        }
        EXPECT_LT(took, 3s);
        // The silent peer must use up the 400 ms connect limit. The bound of 390 ms leaves a
        // little room for timer rounding, and the 3 s above catches a limit that was ignored.
        if (std::string(c.name) == "silent peer") {
            EXPECT_GE(took, 390ms);
        }
    }
}

TEST(ConnectServer, BlankFingerprintFailsBeforeAnythingIsSent) {
    rvtest::UdpPeer server;
    // Pins made only of spaces or a tab must count as unset, just like the empty one.
    for (const char* pin : {"", "   ", "\t"}) {
        auto cfg = link_config("127.0.0.1:" + std::to_string(server.port()), pin);
        bool looked_up = false;
        rendezvous::Timing timing;
        // This resolver records that it was called, so a lookup made before the pin check shows up
        // even though no datagram left.
        timing.resolver = [&](const std::string&, std::uint16_t) -> core::Result<std::vector<asio::ip::address>> {
            looked_up = true;
            return core::fail("x");
        };
        auto r = testutil::run(rendezvous::connect_server(cfg, timing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "kurum sunucusunun sertifika parmak izi ayarlanmamış");
        EXPECT_FALSE(looked_up);
    }
    // One wait after the loop covers all three pins, since the socket stayed open throughout and
    // would have queued a datagram from any of them.
    EXPECT_FALSE(server.recv(300ms));
}

// A viewer's link with its pump running; the server side scripted by the test.
struct PumpedLink {
    // The accepted end of the stream: what a test puts here, link_task reads, and what link_task
    // writes is taken from here.
    Link server_side;
    // Dropping this sender closes the queue, which is how a test asks the pump to finish.
    core::Sender<proto::ClientMsg> queue;
    core::ReplyReceiver<proto::ServerMsg> slot;
    // Receives link_task's result once. The outer value says that a result arrived, the inner
    // Result whether the pump ended well.
    core::Receiver<core::Result<void>> ended;
};

// Parameters are taken by value because the coroutine is spawned and outlives its caller's locals;
// references into pumped would dangle.
asio::awaitable<void> run_pump(rendezvous::ServerLink link, core::Receiver<proto::ClientMsg> queue,
                               core::ReplySender<proto::ServerMsg> slot, core::Sender<core::Result<void>> ended) {
    auto r = co_await rendezvous::link_task(std::move(link.send), std::move(link.recv), std::move(queue),
                                            std::move(slot));
    ended.send(std::move(r));
}

// As a viewer's: a Connect first, then the pump.
asio::awaitable<PumpedLink> pumped(RvServer& server) {
    auto cfg = link_config("127.0.0.1:" + std::to_string(server.port), server.fingerprint);
    auto link = co_await rendezvous::connect_server(cfg);
    RV_REQUIRE_OK(link);
    proto::ClientMsg connect{proto::ClientMsg::Connect{"123456789", std::nullopt, "izleyici", 6}};
    auto written = co_await proto::write_msg(link->send, connect);
    RV_REQUIRE_OK(written);
    // Accepting has to follow the write, because the server learns of the stream only through its
    // first bytes.
    auto accepted = co_await accept_link(server.endpoint);
    // Taking the Connect off the stream here means that the first message a test reads later is
    // one the pump wrote.
    auto first = co_await take(accepted.recv);
    RV_REQUIRE(std::holds_alternative<proto::ClientMsg::Connect>(first.v));
    auto [qtx, qrx] = core::channel<proto::ClientMsg>();
    auto [stx, srx] = core::reply<proto::ServerMsg>();
    auto [etx, erx] = core::channel<core::Result<void>>();
    // After this the pump owns the link and the inner channel ends; the test keeps only the
    // opposite ends, returned in PumpedLink.
    testutil::rt().spawn(run_pump(std::move(*link), std::move(qrx), std::move(stx), std::move(etx)));
    PumpedLink p{std::move(accepted), std::move(qtx), std::move(srx), std::move(erx)};
    co_return p;
}

// The address is the same for every id, so a test tells two of these messages apart by id alone.
proto::ServerMsg peer_candidates(std::uint64_t id) {
    return proto::ServerMsg{proto::ServerMsg::PeerCandidates{id, net::to_proto(loopback(4000)), {}}};
}

// Pong and Incoming come first to show that they neither fill the slot nor end the pump. Of the
// two candidate messages, id 1 must be the one delivered, and the second must not end the link
// either. The Error goes last, since it does.
TEST(LinkTask, DeliversTheFirstPeerCandidatesAndEndsWithTheServersErrorText) {
    RvServer server;
    testutil::run([&]() -> asio::awaitable<void> {
        auto p = co_await pumped(server);
        const proto::ServerMsg pong{proto::ServerMsg::Pong{}};
        const proto::ServerMsg incoming{proto::ServerMsg::Incoming{3, "x", 1}};
        co_await put(p.server_side.send, pong);
        co_await put(p.server_side.send, incoming);
        co_await put(p.server_side.send, peer_candidates(1));
        co_await put(p.server_side.send, peer_candidates(2));
        const proto::ServerMsg error{proto::ServerMsg::Error{"hedef cihaz çevrimiçi değil"}};
        co_await put(p.server_side.send, error);

        auto got = co_await p.slot.wait();
        RV_REQUIRE(got);
        auto* pc = std::get_if<proto::ServerMsg::PeerCandidates>(&got->v);
        RV_REQUIRE(pc);
        EXPECT_EQ(pc->id, 1u);
        auto end = co_await next(p.ended);
        RV_REQUIRE(end);
        // The inner Result must be a failure: a server Error ends the pump with the server's own
        // text and nothing added.
        RV_REQUIRE(!*end);
        EXPECT_EQ(end->error().to_string(), "hedef cihaz çevrimiçi değil");
    }());
}

TEST(LinkTask, WritesTheQueueAndEndsWithSuccessWhenItCloses) {
    RvServer server;
    testutil::run([&]() -> asio::awaitable<void> {
        auto p = co_await pumped(server);
        proto::ClientMsg::Candidates c{77, {net::to_proto(loopback(5000))}};
        p.queue.send(proto::ClientMsg{c});
        auto sent = co_await take(p.server_side.recv);
        auto* got = std::get_if<proto::ClientMsg::Candidates>(&sent.v);
        RV_REQUIRE(got);
        EXPECT_EQ(got->id, 77u);
        RV_REQUIRE(got->addrs.size() == 1);
        EXPECT_EQ(net::from_proto(got->addrs[0]), loopback(5000));

        // A negotiation still waiting wakes with "closed".
        p.queue = {};
        // Closing the queue is a normal end, so the inner Result is a success here, unlike after a
        // server Error or a lost connection.
        auto end = co_await next(p.ended);
        RV_REQUIRE(end);
        EXPECT_TRUE(*end);
        EXPECT_FALSE(co_await p.slot.wait());
    }());
}

// The whole connection is closed without an Error message, so the pump can notice only through its
// read. The slot must then wake empty instead of leaving its waiter hanging.
TEST(LinkTask, EndsWithTheReadErrorWhenTheServerGoesAway) {
    RvServer server;
    testutil::run([&]() -> asio::awaitable<void> {
        auto p = co_await pumped(server);
        p.server_side.conn.close(0, "bye");
        auto end = co_await next(p.ended);
        RV_REQUIRE(end);
        EXPECT_FALSE(*end);
        EXPECT_FALSE(co_await p.slot.wait());
    }());
}

}  // namespace
