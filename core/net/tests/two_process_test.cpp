// QUIC between this process and a second one (quic_peer), on 127.0.0.1,
// directly and through the loss/delay proxy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/net/quic.hpp"
#include "tests/support/udp_proxy.hpp"
#include "tests/support/process.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/frame.hpp"
#include "proto/session.hpp"
#include "proto/text.hpp"

namespace {

using namespace std::chrono_literals;
using testutil::must;
using testutil::run;
using Bytes = std::vector<std::uint8_t>;

// Owns the second process for the length of a test. Once constructed, the peer has announced its
// port and certificate fingerprint, so a test can connect and pin at once.
struct Peer {
    // The lambda runs before the child is started: it calls testutil::rt() first, then puts the
    // program path ahead of the caller's arguments to form the full command line.
    explicit Peer(std::vector<std::string> args = {}) : proc([&] {
        testutil::rt();
        args.insert(args.begin(), ZX_QUIC_PEER);
        return args;
    }(), testsupport::reading_lines()) {
        // Each wait lasts at most 10 s. If either line is missing the constructor throws, so a
        // test never goes on with port 0 or an empty pin.
        auto p = proc.line_starting("port ", 10s);
        auto f = proc.line_starting("fingerprint ", 10s);
        if (!p || !f) throw std::runtime_error("peer did not start");
        port = static_cast<std::uint16_t>(std::stoi(*p));
        fingerprint = *f;
    }
    asio::ip::udp::endpoint addr() const { return testutil::loopback(port); }

    testsupport::Child proc;
    std::uint16_t port = 0;
    std::string fingerprint;
};

// Cheap, reproducible bytes for large transfers.
void fill(std::uint8_t* p, std::size_t n, std::uint64_t& state) {
    for (std::size_t i = 0; i < n; ++i) {
        // A xorshift step, of which only the low byte is used. The state is the caller's, so
        // successive pieces continue one sequence instead of repeating. It must not start at zero,
        // because zero would stay zero.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        p[i] = static_cast<std::uint8_t>(state);
    }
}

// Sends `total` bytes on a new one-way stream, every other MiB lent to the
// stream instead of copied (so lost packets are rebuilt from lent bytes too);
// returns their SHA-256.
asio::awaitable<std::string> send_bulk(net::Connection& conn, std::size_t total) {
    auto tx = co_await conn.open_uni();
    // Coroutines here pair EXPECT with co_return: the fatal ASSERT macros use a plain return,
    // which a coroutine does not allow. The empty digest then fails the caller's comparison.
    EXPECT_TRUE(tx);
    if (!tx) co_return "";
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::size_t sent = 0, i = 0; sent < total; ++i) {
        // The last piece may be shorter than the buffer. For 100 MiB the division is exact: 100
        // pieces, of which the 50 with an odd index are lent.
        const std::size_t n = std::min(buf.size(), total - sent);
        const bool lend = i % 2 == 1;
        // Each lent piece gets storage of its own, since the stream may still need those bytes
        // after the write has returned. The shared buf can be refilled because write_all copies
        // from it.
        auto lent = lend ? std::make_shared<std::vector<std::uint8_t>>(n) : nullptr;
        std::uint8_t* p = lend ? lent->data() : buf.data();
        fill(p, n, state);
        crypto_hash_sha256_update(&st, p, n);
        const std::span<const std::uint8_t> piece(p, n);
        // Moving lent hands over the ownership only; the vector stays where it is, so p and piece
        // remain valid during the write.
        auto w = lend ? co_await tx->write_lent(piece, std::move(lent)) : co_await tx->write_all(piece);
        EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
        if (!w) co_return "";
        sent += n;
    }
    // Ends the stream, so the reader can tell that the data is complete.
    EXPECT_TRUE(tx->finish());
    std::uint8_t out[32];
    crypto_hash_sha256_final(&st, out);
    co_return proto::hex(out);
}

TEST(TwoProcesses, SessionMessagesBulkStreamDatagramsAndClose) {
    Peer peer;
    auto client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "endpoint");
    // Pinned to the peer's certificate.
    auto cfg = must(tls::client_config(testutil::kSessionAlpn, peer.fingerprint), "config");
    std::string digest;
    run([&]() -> asio::awaitable<void> {
        auto conn = co_await client.connect(cfg, peer.addr(), "qoruzak");
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().to_string());
        if (!conn) co_return;
        auto bi = co_await conn->open_bi();
        EXPECT_TRUE(bi);
        // One ping is outstanding at a time, and each pong must carry the stamp of the ping just
        // sent, so a repeated or stale answer is noticed.
        for (std::uint64_t i = 1; i <= 3; ++i) {
            proto::ViewerMsg ping;
            ping.v = proto::ViewerMsg::Ping{i};
            EXPECT_TRUE(co_await proto::write_msg(bi->first, ping));
            auto pong = co_await proto::read_msg<proto::HostMsg>(bi->second);
            EXPECT_TRUE(pong);
            if (!pong) co_return;
            EXPECT_EQ(std::get<proto::HostMsg::Pong>(pong->v).stamp, i);
        }
        digest = co_await send_bulk(*conn, 100u << 20);
        auto line = peer.proc.line_starting("uni ", 60s);
        EXPECT_TRUE(line);
        if (line) {
            // The peer reports the byte count and digest it computed itself. Here the line must
            // read "104857600 " followed by the sender's digest, which covers content and order
            // alike.
            EXPECT_EQ(*line, std::to_string(100u << 20) + " " + digest);
        }

        EXPECT_TRUE(co_await testutil::co_eventually([&] { return conn->max_datagram_size().value_or(0) >= 1390; }, 5s))
            << "path MTU discovery did not lift the datagram size to 1390 within 5 s";
        // The datagram is made exactly as long as the limit reported now, to test the boundary
        // from both sides.
        const auto max = conn->max_datagram_size().value_or(0);
        Bytes d(max);
        std::uint64_t state = 7;
        fill(d.data(), d.size(), state);
        EXPECT_TRUE(conn->send_datagram(d));
        auto echo = co_await conn->read_datagram();
        EXPECT_TRUE(echo);
        if (echo) {
            EXPECT_EQ(*echo, d);
        }
        // One byte over the limit. With a limit of 1390, the 1391 bytes must be refused with the
        // kind callers branch on, and not be cut short.
        d.push_back(0);
        auto refused = conn->send_datagram(d);
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error().kind(), net::kDatagramTooLarge);
        }

        conn->close(0, "bye");
    }(), 120s);
    // The peer must have received both the code and the reason given to close().
    auto closed = peer.proc.line_starting("closed ", 10s);
    EXPECT_EQ(closed, std::optional<std::string>("peer 0 bye"));
}

TEST(TwoProcesses, ThePinDecidesAndTheAlpnMustMatch) {
    Peer peer;
    auto client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "endpoint");
    auto wrong = peer.fingerprint;
    // Changes one hex digit to another, so the pin still parses and the mismatch can only appear
    // in the handshake.
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string alpn;
        std::string pin;
        std::string error;  // empty: must connect
    };
    const std::vector<Case> cases = {
        {"right pin", testutil::kSessionAlpn, peer.fingerprint, ""},
        {"pin in upper case with colons", testutil::kSessionAlpn, [&] {
             std::string s;
             for (std::size_t i = 0; i < peer.fingerprint.size(); ++i) {
                 // Puts a colon before every even index except the first, turning "ab12cd" into
                 // "AB:12:CD".
                 if (i && i % 2 == 0) s += ':';
                 s += static_cast<char>(std::toupper(peer.fingerprint[i]));
             }
             return s;
         }(), ""},
        {"one digit changed", testutil::kSessionAlpn, wrong, "sunucu sertifika parmak izi eşleşmiyor"},
        // The server refuses with no_application_protocol.
        {"other protocol", "qoruzak-rv/1", peer.fingerprint, "TLS el sıkışması başarısız: TLS uyarısı 120"},
    };
    // All cases share one client endpoint and one peer, so a refused handshake must also leave
    // both able to serve the next case.
    for (const auto& c : cases) {
        auto cfg = must(tls::client_config(c.alpn, c.pin), "config");
        auto r = run(client.connect(cfg, peer.addr(), "qoruzak"));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().to_string());
        } else {
            ASSERT_FALSE(r) << c.name;
            // Looks for the text anywhere in the message, since the error may carry context around
            // it.
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << c.name << ": " << r.error().to_string();
        }
    }
}

TEST(TwoProcesses, FiftyMegabytesSurviveALossyDelayedPathAndACutTimesOutBothEnds) {
    // Both ends use the same limits. A keep-alive every 400 ms gives about three chances within
    // the 1500 ms idle time, so a single lost one does not end the connection.
    Peer peer({"--idle-ms", "1500", "--keepalive-ms", "400"});
    testsupport::UdpProxy proxy(peer.addr(), {.loss = 0.05, .delay = 25ms, .seed = 42});
    auto client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "endpoint");
    auto cfg = must(tls::client_config(testutil::kSessionAlpn, peer.fingerprint), "config");
    cfg.transport.max_idle_timeout = 1500ms;
    cfg.transport.keep_alive_interval = 400ms;
    run([&]() -> asio::awaitable<void> {
        auto conn = co_await client.connect(cfg, proxy.address(), "qoruzak");
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().to_string());
        if (!conn) co_return;
        const auto digest = co_await send_bulk(*conn, 50u << 20);
        auto line = peer.proc.line_starting("uni ", 150s);
        EXPECT_TRUE(line);
        if (line) {
            EXPECT_EQ(*line, std::to_string(50u << 20) + " " + digest);
        }
        auto st = co_await conn->stats();
        // Shows that the transfer really went through loss recovery; without a lost packet, the
        // matching digest would say nothing about it.
        EXPECT_GT(st.lost_packets, 0u);
        // The proxy holds packets for 25 ms in each direction, so no round trip can be shorter
        // than 50 ms.
        EXPECT_GE(st.min_rtt, 50ms);
        // Cut only after the peer has confirmed all the data. From here neither end hears the
        // other, so each has to reach its own idle timeout.
        proxy.cut(true);
        auto why = co_await conn->closed();
        EXPECT_TRUE(why);
        if (why) {
            EXPECT_EQ(why->kind, net::CloseReason::Kind::TimedOut);
        }
    }(), 200s);
    EXPECT_GT(proxy.dropped(), 0u);
    auto closed = peer.proc.line_starting("closed ", 10s);
    // The fields are kind, code and reason. A timeout has code 0 and no reason, which is why the
    // expected text ends in a space.
    EXPECT_EQ(closed, std::optional<std::string>("timed_out 0 "));
}

}  // namespace
