// The QUIC layer between two endpoints of this process on loopback. The
// behaviour across two processes is covered by two_process_test.cpp.
#include "core/net/quic.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "core/base/deadline.hpp"
#include "core/base/runtime.hpp"
#include "core/base_error/stream.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/frame.hpp"
#include "proto/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testutil::run;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::mt19937 g(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(g());
    return b;
}

TEST(Quic, HandshakeThenFramedMessagesOnABidirectionalStream) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto cs = co_await client.open_bi();
        EXPECT_TRUE(cs);
        auto& [c_send, c_recv] = *cs;
        proto::ViewerMsg hello;
        hello.v = proto::ViewerMsg::Ping{42};
        EXPECT_TRUE(co_await proto::write_msg(c_send, hello));
        auto ss = co_await server.accept_bi();
        EXPECT_TRUE(ss);
        auto& [s_send, s_recv] = *ss;
        auto got = co_await proto::read_msg<proto::ViewerMsg>(s_recv);
        EXPECT_TRUE(got) << (got ? "" : got.error().to_string());
        if (!got) co_return;
        EXPECT_EQ(std::get<proto::ViewerMsg::Ping>(got->v).stamp, 42u);
        proto::HostMsg pong;
        pong.v = proto::HostMsg::Pong{42};
        EXPECT_TRUE(co_await proto::write_msg(s_send, pong));
        auto back = co_await proto::read_msg<proto::HostMsg>(c_recv);
        EXPECT_TRUE(back);
        if (!back) co_return;
        EXPECT_EQ(std::get<proto::HostMsg::Pong>(back->v).stamp, 42u);
        // The server's certificate is what the client saw.
        auto chain = client.peer_certificates();
        EXPECT_EQ(chain.size(), 1u);
        if (!chain.empty()) {
            EXPECT_EQ(chain[0], lo.identity.cert);
        }
        EXPECT_EQ(client.remote_address().port(), lo.server_addr().port());
    }());
}

TEST(Quic, OneWayStreamDeliversEverythingThenEnds) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        const auto data = pattern(3 * 1024 * 1024 + 17, 1);
        auto tx = co_await client.open_uni();
        EXPECT_TRUE(tx);
        EXPECT_TRUE(co_await tx->write_all(data));
        EXPECT_TRUE(tx->finish());
        auto rx = co_await server.accept_uni();
        EXPECT_TRUE(rx);
        Bytes got;
        for (;;) {
            auto chunk = co_await rx->read_chunk(100'000);
            EXPECT_TRUE(chunk);
            if (!chunk || !*chunk) break;
            EXPECT_LE((*chunk)->size(), 100'000u);
            got.insert(got.end(), (*chunk)->begin(), (*chunk)->end());
        }
        EXPECT_EQ(got, data);
        // Past the end is an error of its own kind.
        std::array<std::uint8_t, 1> one{};
        auto past = co_await rx->read_exact(one);
        EXPECT_FALSE(past);
        if (!past) {
            EXPECT_EQ(past.error().kind(), core::kStreamEnded);
        }
        // The sender learns that everything arrived.
        auto st = co_await tx->stopped();
        EXPECT_TRUE(st);
        if (st) {
            EXPECT_EQ(*st, std::nullopt);
        }
    }());
}

TEST(Quic, ReadExactOfAStreamThatEndsEarlyFails) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto tx = co_await client.open_uni();
        const Bytes three{1, 2, 3};
        EXPECT_TRUE(co_await tx->write_all(three));
        EXPECT_TRUE(tx->finish());
        auto rx = co_await server.accept_uni();
        std::array<std::uint8_t, 4> four{};
        auto r = co_await rx->read_exact(four);
        EXPECT_FALSE(r);
        if (!r) {
            EXPECT_EQ(r.error().kind(), core::kStreamEnded);
        }
    }());
}

TEST(Quic, MaxSizeDatagramsPassAndOneByteMoreIsRefused) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        // Path MTU discovery lifts the 1200-byte start towards 1452 on
        // loopback (ngtcp2 0.12 probes up to 1444).
        EXPECT_TRUE(co_await testutil::co_eventually([&] { return client.max_datagram_size().value_or(0) >= 1390; }, 5s))
            << "path MTU discovery did not lift the datagram size to 1390 within 5 s";
        const auto max = client.max_datagram_size();
        EXPECT_TRUE(max);
        if (!max) co_return;
        EXPECT_GE(*max, 1390u);
        auto too_big = client.send_datagram(pattern(*max + 1, 2));
        EXPECT_FALSE(too_big);
        if (!too_big) {
            EXPECT_EQ(too_big.error().kind(), net::kDatagramTooLarge);
        }
        const auto d = pattern(*max, 3);
        EXPECT_TRUE(client.send_datagram(d));
        auto got = co_await server.read_datagram();
        EXPECT_TRUE(got);
        if (got) {
            EXPECT_EQ(*got, d);
        }
        // And the other way.
        EXPECT_TRUE(server.send_datagram(Bytes{9, 9}));
        auto back = co_await client.read_datagram();
        EXPECT_TRUE(back);
        if (back) {
            EXPECT_EQ(*back, (Bytes{9, 9}));
        }
    }());
}

TEST(Quic, PeerSeesTheCloseCodeAndReasonAndPendingWaitsWake) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto bi = co_await client.open_bi();
        const Bytes one{1};
        EXPECT_TRUE(co_await bi->first.write_all(one));
        auto sbi = co_await server.accept_bi();
        EXPECT_TRUE(sbi);
        // Reads, stream and datagram waits on the server are pending when
        // the client closes.
        auto read = [&]() -> asio::awaitable<core::Result<void>> {
            std::array<std::uint8_t, 2> two{};
            co_return co_await sbi->second.read_exact(two);
        };
        auto accept = [&]() -> asio::awaitable<core::Result<net::RecvStream>> { co_return co_await server.accept_uni(); };
        auto dgram = [&]() -> asio::awaitable<core::Result<Bytes>> { co_return co_await server.read_datagram(); };
        auto close = [&]() -> asio::awaitable<int> {
            client.close(7, "bye");
            co_return 0;
        };
        auto [r, a, d, closed] = co_await (read() && accept() && dgram() && close());
        (void)closed;
        EXPECT_FALSE(r);
        EXPECT_FALSE(a);
        EXPECT_FALSE(d);
        if (!r && !a && !d) {
            EXPECT_EQ(r.error().kind(), net::kClosedByPeer);
            EXPECT_EQ(a.error().kind(), net::kClosedByPeer);
            EXPECT_EQ(d.error().kind(), net::kClosedByPeer);
        }
        auto why = co_await server.closed();
        EXPECT_TRUE(why);
        if (!why) co_return;
        EXPECT_EQ(why->kind, net::CloseReason::Kind::ClosedByPeer);
        EXPECT_EQ(why->code, 7u);
        EXPECT_EQ(why->reason, "bye");
        EXPECT_EQ(why->error.kind(), net::kClosedByPeer);
        auto mine = client.close_reason();
        EXPECT_TRUE(mine);
        if (mine) {
            EXPECT_EQ(mine->kind, net::CloseReason::Kind::ClosedLocally);
        }
    }());
}

TEST(Quic, ACancelledConnectLeavesNothingBehind) {
    testutil::Loopback lo;
    // A socket that never answers.
    auto silent = testutil::must(net::bind_udp(0), "bind");
    const auto silent_port = silent.local_endpoint()->port();
    // Connections of earlier tests in this process finish their closing first.
    ASSERT_TRUE(testutil::eventually([] { return net::live_counts().connections == 0; }));
    run([&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
        auto r = co_await (lo.client.connect(lo.client_config, testutil::loopback(silent_port), "qoruzak") ||
                           t.async_wait(asio::use_awaitable));
        EXPECT_EQ(r.index(), 1u);
    }());
    EXPECT_TRUE(testutil::eventually([] { return net::live_counts().connections == 0; }));
}

TEST(Quic, DroppingTheLastHandleClosesWithCodeZero) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        { auto gone = std::move(client); }
        auto why = co_await server.closed();
        EXPECT_TRUE(why);
        if (why) {
            EXPECT_EQ(why->kind, net::CloseReason::Kind::ClosedByPeer);
            EXPECT_EQ(why->code, 0u);
        }
    }());
}

TEST(Quic, CancelledReadLosesNoBytes) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto tx = co_await client.open_uni();
        const Bytes first{1, 2, 3};
        EXPECT_TRUE(co_await tx->write_all(first));
        auto rx = co_await server.accept_uni();
        std::array<std::uint8_t, 6> buf{};
        asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
        // Half the bytes are there; the timer wins the race.
        auto r = co_await (rx->read_exact(buf) || t.async_wait(asio::use_awaitable));
        EXPECT_EQ(r.index(), 1u);
        const Bytes second{4, 5, 6};
        EXPECT_TRUE(co_await tx->write_all(second));
        auto whole = co_await rx->read_exact(buf);
        EXPECT_TRUE(whole);
        EXPECT_EQ(Bytes(buf.begin(), buf.end()), (Bytes{1, 2, 3, 4, 5, 6}));
    }());
}

TEST(Quic, ManyMoreOneWayStreamsThanTheConcurrentLimit) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        // 60 streams one after another with a limit of 16 open at once: the
        // limit must be raised as the peer's streams close.
        for (int i = 0; i < 60; ++i) {
            auto tx = co_await client.open_uni();
            EXPECT_TRUE(tx);
            if (!tx) co_return;
            const Bytes b{static_cast<std::uint8_t>(i)};
            EXPECT_TRUE(co_await tx->write_all(b));
            EXPECT_TRUE(tx->finish());
            auto rx = co_await server.accept_uni();
            EXPECT_TRUE(rx);
            if (!rx) co_return;
            std::array<std::uint8_t, 1> got{};
            EXPECT_TRUE(co_await rx->read_exact(got));
            EXPECT_EQ(got[0], i);
        }
    }());
}

TEST(Quic, StopAndResetReachThePeer) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        // The receiver stops: the sender learns the code.
        auto tx = co_await client.open_uni();
        const Bytes b1{1};
        EXPECT_TRUE(co_await tx->write_all(b1));
        auto rx = co_await server.accept_uni();
        std::array<std::uint8_t, 1> one{};
        EXPECT_TRUE(co_await rx->read_exact(one));
        rx->stop(9);
        auto st = co_await tx->stopped();
        EXPECT_TRUE(st);
        if (st) {
            EXPECT_EQ(*st, std::optional<std::uint64_t>(9));
        }
        const Bytes b2{2};
        auto w = co_await tx->write_all(b2);
        EXPECT_FALSE(w);
        if (!w) {
            EXPECT_EQ(w.error().kind(), net::kStreamStopped);
        }
        // The sender resets: the reader learns the code.
        auto tx2 = co_await client.open_uni();
        const Bytes b3{1, 2};
        EXPECT_TRUE(co_await tx2->write_all(b3));
        auto rx2 = co_await server.accept_uni();
        tx2->reset(5);
        Bytes all;
        for (;;) {
            auto c = co_await rx2->read_chunk(10);
            if (!c) {
                EXPECT_EQ(c.error().kind(), net::kStreamReset);
                break;
            }
            EXPECT_TRUE(*c);
            if (!*c) break;
        }
    }());
}

// A small connection window and a reader that only starts once everything is
// queued: the sender is held by flow control, so what goes next is decided by
// the scheduler alone, not by timing.
tls::TransportSettings narrow_connection() {
    auto t = tls::transport();
    t.receive_window = 256 << 10;
    return t;
}

TEST(Quic, HigherPriorityIsServedFirst) {
    testutil::Loopback lo(narrow_connection());
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto low = co_await client.open_uni();
        auto high = co_await client.open_uni();
        high->set_priority(5);
        const auto small = pattern(1 << 20, 4);
        const auto big = pattern(6 << 20, 5);
        // The low stream starts first and is shorter: only priority lets the
        // long high one finish before it.
        EXPECT_TRUE(co_await low->write_all(small));
        EXPECT_TRUE(co_await high->write_all(big));
        EXPECT_TRUE(low->finish());
        EXPECT_TRUE(high->finish());
        std::vector<std::int64_t> order;
        // Each stream is read from the moment it shows up: the second only
        // shows up once reading the first returned credit.
        auto drain = [&]() -> asio::awaitable<void> {
            auto rx = co_await server.accept_uni();
            EXPECT_TRUE(rx);
            if (!rx) co_return;
            for (;;) {
                auto c = co_await rx->read_chunk(1 << 20);
                if (!c || !*c) break;
            }
            order.push_back(rx->id());
        };
        co_await (drain() && drain());
        EXPECT_EQ(order, (std::vector<std::int64_t>{high->id(), low->id()}));
    }());
}

TEST(Quic, EqualPrioritiesShareTheConnectionInTurn) {
    testutil::Loopback lo(narrow_connection());
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto first = co_await client.open_uni();
        auto second = co_await client.open_uni();
        const auto data = pattern(6 << 20, 6);
        EXPECT_TRUE(co_await first->write_all(data));
        EXPECT_TRUE(co_await second->write_all(data));
        EXPECT_TRUE(first->finish());
        EXPECT_TRUE(second->finish());
        std::size_t second_got_when_first_done = 0;
        std::size_t second_got = 0;
        bool first_done = false;
        auto drain = [&]() -> asio::awaitable<void> {
            auto rx = co_await server.accept_uni();
            EXPECT_TRUE(rx);
            if (!rx) co_return;
            const bool is_first = rx->id() == first->id();
            for (;;) {
                auto c = co_await rx->read_chunk(64 << 10);
                if (!c || !*c) break;
                if (!is_first) second_got += (*c)->size();
            }
            if (is_first) {
                first_done = true;
                second_got_when_first_done = second_got;
            }
        };
        co_await (drain() && drain());
        EXPECT_TRUE(first_done);
        // Served in turn, the later stream is well along when the earlier ends.
        EXPECT_GT(second_got_when_first_done, data.size() / 2);
    }());
}

// Small windows keep these quick; the rule is the same at full size.
tls::TransportSettings small_windows() {
    auto t = tls::transport();
    t.stream_receive_window = 1 << 20;
    t.receive_window = 2 << 20;
    t.send_window = 2 << 20;
    return t;
}

TEST(Quic, AWriterToAPeerThatDoesNotReadWaitsWithBoundedBuffers) {
    testutil::Loopback lo(small_windows());
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto tx = co_await client.open_uni();
        const auto data = pattern(8 << 20, 7);
        bool written = false;
        auto writer = [&]() -> asio::awaitable<void> {
            written = static_cast<bool>(co_await tx->write_all(data));
        };
        // The stream window plus our cap on unacknowledged bytes (1 + 2 MiB)
        // cannot hold 8 MiB.
        asio::steady_timer t(co_await asio::this_coro::executor, 500ms);
        auto first = co_await (writer() || t.async_wait(asio::use_awaitable));
        EXPECT_EQ(first.index(), 1u);
        EXPECT_FALSE(written);
    }());
}

// Sends `size` bytes on a new one-way stream of `from` and reads them on
// `to`; true when every byte arrived intact.
asio::awaitable<bool> bulk_through(net::Connection from, net::Connection to, std::size_t size, std::uint32_t seed) {
    const auto data = pattern(size, seed);
    auto tx = co_await from.open_uni();
    if (!tx) co_return false;
    Bytes got;
    got.reserve(size);
    auto writer = [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await tx->write_all(data));
        EXPECT_TRUE(tx->finish());
    };
    auto reader = [&]() -> asio::awaitable<void> {
        auto rx = co_await to.accept_uni();
        EXPECT_TRUE(rx);
        if (!rx) co_return;
        for (;;) {
            auto c = co_await rx->read_chunk(1 << 20);
            if (!c || !*c) break;
            got.insert(got.end(), (*c)->begin(), (*c)->end());
        }
    };
    co_await (writer() && reader());
    co_return got == data;
}

TEST(Quic, FullReadAfterBackPressureIsIntact) {
    testutil::Loopback lo(small_windows());
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        EXPECT_TRUE(co_await bulk_through(client, server, 24 << 20, 8));
    }(), 60s);
}

// Bytes lent to a stream and bytes copied into it, read back in the buffers
// they arrived in: reads across the queue's 64 KiB blocks, inside one and
// beyond the stream window, each exactly its size with every byte in order,
// a read past the end refused; every lent buffer is let go of once the peer
// has acknowledged the stream.
TEST(Quic, LentAndCopiedWritesComeBackWholeThroughOwnedReads) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, std::size_t>> writes;  // lent?, size
        std::vector<std::size_t> reads;                    // sizes in turn; the last read takes the rest
    };
    const std::vector<Case> cases = {
        {"lent only", {{true, 1}, {true, 65536}, {true, 3 << 20}}, {1, 65535, 65537, 1 << 20}},
        {"copied and lent in turn",
         {{false, 3}, {true, 70000}, {false, 1}, {true, (1 << 20) + 5}, {false, 65536}, {true, 1}},
         {3, 4096, 1, 65536, 1 << 20}},
        {"one read beyond the stream window", {{true, 5 << 20}, {false, 100}}, {(5 << 20) + 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::Loopback lo(small_windows());
        run([&]() -> asio::awaitable<void> {
            auto [client, server] = co_await lo.pair();
            std::size_t total = 0;
            for (const auto& w : c.writes) total += w.second;
            const auto data = pattern(total, static_cast<std::uint32_t>(total));
            std::vector<std::weak_ptr<const Bytes>> lent;
            auto tx = co_await client.open_uni();
            EXPECT_TRUE(tx);
            if (!tx) co_return;
            auto writer = [&]() -> asio::awaitable<void> {
                std::size_t at = 0;
                for (const auto& [lend, n] : c.writes) {
                    const auto part = std::span<const std::uint8_t>(data).subspan(at, n);
                    at += n;
                    if (!lend) {
                        EXPECT_TRUE(co_await tx->write_all(part));
                        continue;
                    }
                    auto buf = std::make_shared<const Bytes>(part.begin(), part.end());
                    lent.push_back(buf);
                    EXPECT_TRUE(co_await tx->write_lent(*buf, buf));
                }
                EXPECT_TRUE(tx->finish());
            };
            Bytes got;
            auto reader = [&]() -> asio::awaitable<void> {
                auto rx = co_await server.accept_uni();
                EXPECT_TRUE(rx);
                if (!rx) co_return;
                for (std::size_t i = 0; got.size() < total; ++i) {
                    const std::size_t want =
                        i + 1 < c.reads.size() ? std::min(c.reads[i], total - got.size()) : total - got.size();
                    auto r = co_await rx->read_owned(want);
                    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
                    if (!r) co_return;
                    EXPECT_EQ(r->size(), want);
                    for (const auto p : r->parts) got.insert(got.end(), p.begin(), p.end());
                }
                auto past = co_await rx->read_owned(1);
                EXPECT_FALSE(past);
                if (!past) {
                    EXPECT_EQ(past.error().kind(), core::kStreamEnded);
                }
            };
            co_await (writer() && reader());
            EXPECT_EQ(got, data);
            auto st = co_await tx->stopped();
            EXPECT_TRUE(st && *st == std::nullopt);
            for (const auto& w : lent) EXPECT_TRUE(w.expired()) << "a lent buffer is still held after the end was acknowledged";
        }(), 60s);
    }
}

// A stream that cannot deliver lent bytes lets go of them: when it is reset,
// and when its connection closes, while the application still holds the
// stream's handle. The reader takes the first bytes and no more, so the rest
// stays unacknowledged and the write waits until the end comes.
TEST(Quic, LentBytesAreLetGoOfWhenTheStreamCannotDeliverThem) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "connection closed");
        testutil::Loopback lo(small_windows());
        std::weak_ptr<const Bytes> held;
        std::optional<net::SendStream> keep;
        run([&]() -> asio::awaitable<void> {
            auto [client, server] = co_await lo.pair();
            auto tx = co_await client.open_uni();
            EXPECT_TRUE(tx);
            if (!tx) co_return;
            auto buf = std::make_shared<const Bytes>(pattern(4 << 20, 3));
            held = buf;
            auto writer = [&]() -> asio::awaitable<void> {
                auto w = co_await tx->write_lent(*buf, buf);
                buf.reset();
                EXPECT_FALSE(w) << "4 MiB cannot pass a reader that stopped";
            };
            auto ender = [&]() -> asio::awaitable<void> {
                auto rx = co_await server.accept_uni();
                EXPECT_TRUE(rx);
                if (!rx) co_return;
                Bytes first(64 << 10);
                EXPECT_TRUE(co_await rx->read_exact(first));
                if (reset) {
                    tx->reset(9);
                } else {
                    client.close(0, "");
                    (void)co_await client.closed();
                }
            };
            co_await (writer() && ender());
            keep = std::move(*tx);
        }());
        EXPECT_TRUE(testutil::eventually([&] { return held.expired(); })) << "the stream still holds the lent bytes";
    }
}

// A reader that stops reading holds its stream's window and nothing more: a
// bulk stream beside it, on another connection of the same endpoints or on
// the same connection, goes on to the end while the stalled writer waits, and
// the stalled stream's bytes are all there once it reads again. At the
// default windows and at small ones; the stalled stream is offered more than
// its window and the connection's send window together.
TEST(Quic, AStalledReaderHoldsOnlyItsWindowWhileABulkStreamBesideItCompletes) {
    struct Case {
        const char* what;
        tls::TransportSettings settings;
        bool same_connection;
    };
    const Case cases[] = {
        {"another connection, small windows", small_windows(), false},
        {"same connection, small windows", small_windows(), true},
        {"same connection, default windows", tls::transport(), true},
    };
    for (const auto& c : cases) {
        testutil::Loopback lo(c.settings);
        const std::size_t stalled_size = 2 * c.settings.stream_receive_window + c.settings.send_window;
        run([&]() -> asio::awaitable<void> {
            auto [c1, s1] = co_await lo.pair();
            net::Connection c2 = c1, s2 = s1;
            if (!c.same_connection) std::tie(c2, s2) = co_await lo.pair();
            auto stalled_tx = co_await c1.open_uni();
            EXPECT_TRUE(stalled_tx) << c.what;
            if (!stalled_tx) co_return;
            const auto stalled_data = pattern(stalled_size, 21);
            bool stalled_written = false;
            auto stalled_writer = [&]() -> asio::awaitable<void> {
                EXPECT_TRUE(co_await stalled_tx->write_all(stalled_data)) << c.what;
                EXPECT_TRUE(stalled_tx->finish());
                stalled_written = true;
            };
            auto rest = [&]() -> asio::awaitable<void> {
                auto stalled_rx = co_await s1.accept_uni();
                EXPECT_TRUE(stalled_rx) << c.what;
                if (!stalled_rx) co_return;
                // Several times every window.
                EXPECT_TRUE(co_await bulk_through(c2, s2, 3 * c.settings.receive_window, 22)) << c.what;
                EXPECT_FALSE(stalled_written) << c.what << ": a reader that took nothing cannot hold it all";
                Bytes got(stalled_data.size());
                EXPECT_TRUE(co_await stalled_rx->read_exact(got)) << c.what;
                EXPECT_TRUE(got == stalled_data) << c.what;
            };
            co_await (stalled_writer() && rest());
            EXPECT_TRUE(stalled_written) << c.what;
        }(), 60s);
    }
}

// One narrow window for the stream and the connection alike, as a server
// that reads message by message keeps it.
tls::TransportSettings narrow_window() {
    auto t = tls::transport();
    t.stream_receive_window = 16 << 10;
    t.receive_window = 16 << 10;
    return t;
}

// Completes once every byte and the end of `tx` are acknowledged, which the
// receiver does for bytes it has credit for, read or not.
asio::awaitable<bool> all_acknowledged(net::SendStream& tx, std::chrono::milliseconds limit) {
    auto done = co_await core::with_deadline(tx.stopped(), limit);
    co_return done && *done && !**done;
}

TEST(Quic, ALentWindowLetsOneMessageInBeforeItIsReadAndIsPaidBackByReading) {
    testutil::Loopback lo(narrow_window());
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        auto cs = co_await client.open_bi();
        EXPECT_TRUE(cs);
        if (!cs) co_return;
        const auto message = pattern(48 << 10, 31);
        EXPECT_TRUE(co_await cs->first.write_all(message));
        EXPECT_TRUE(cs->first.finish());
        auto ss = co_await server.accept_bi();
        EXPECT_TRUE(ss);
        if (!ss) co_return;
        // Three windows' worth comes in whole while nothing is read.
        ss->second.lend_window(32 << 10);
        EXPECT_TRUE(co_await all_acknowledged(cs->first, 10s));
        Bytes got(message.size());
        EXPECT_TRUE(co_await ss->second.read_exact(got));
        EXPECT_TRUE(got == message);

        // Read, the lent bytes are paid back: the connection's window is one
        // window again, so of two more streams of a window each only one
        // gets in before they are read.
        std::vector<std::pair<net::SendStream, net::RecvStream>> more;
        for (std::uint32_t i = 0; i < 2; ++i) {
            auto m = co_await client.open_bi();
            EXPECT_TRUE(m);
            if (!m) co_return;
            EXPECT_TRUE(co_await m->first.write_all(pattern(16 << 10, 40 + i)));
            EXPECT_TRUE(m->first.finish());
            more.push_back(std::move(*m));
        }
        auto both = [&]() -> asio::awaitable<bool> {
            const bool a = co_await all_acknowledged(more[0].first, 300ms);
            const bool b = co_await all_acknowledged(more[1].first, 300ms);
            co_return a && b;
        };
        EXPECT_FALSE(co_await both()) << "the lent credit stayed after it was read";
        for (int i = 0; i < 2; ++i) {
            auto rx = co_await server.accept_bi();
            EXPECT_TRUE(rx);
            if (!rx) co_return;
            Bytes part(16 << 10);
            EXPECT_TRUE(co_await rx->second.read_exact(part));
        }
        EXPECT_TRUE(co_await all_acknowledged(more[0].first, 10s));
        EXPECT_TRUE(co_await all_acknowledged(more[1].first, 10s));
    }());
}

TEST(Quic, GarbageDatagramsDoNotDisturbTheEndpoint) {
    testutil::Loopback lo;
    // Non-QUIC bytes, a truncated long header and a short header for an
    // unknown connection.
    testutil::send_raw(lo.server_addr(), Bytes{0x00, 0x01, 0x02});
    testutil::send_raw(lo.server_addr(), Bytes{0xc0, 0x00, 0x00, 0x00, 0x01, 0x08});
    auto junk = pattern(1200, 9);
    junk[0] = 0x40;
    testutil::send_raw(lo.server_addr(), junk);
    run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        EXPECT_TRUE(client);
        testutil::send_raw(lo.server_addr(), pattern(1300, 10));
        auto tx = co_await client.open_uni();
        const Bytes b4{1};
        EXPECT_TRUE(co_await tx->write_all(b4));
        auto rx = co_await server.accept_uni();
        std::array<std::uint8_t, 1> b{};
        EXPECT_TRUE(co_await rx->read_exact(b));
    }());
}

TEST(Quic, TwoConnectionsShareOneSocketAndAreKeptApart) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [c1, s1] = co_await lo.pair();
        auto [c2, s2] = co_await lo.pair();
        auto t1 = co_await c1.open_uni();
        auto t2 = co_await c2.open_uni();
        const Bytes b5{1};
        EXPECT_TRUE(co_await t1->write_all(b5));
        const Bytes b6{2};
        EXPECT_TRUE(co_await t2->write_all(b6));
        auto r1 = co_await s1.accept_uni();
        auto r2 = co_await s2.accept_uni();
        std::array<std::uint8_t, 1> b1{}, b2{};
        EXPECT_TRUE(co_await r1->read_exact(b1));
        EXPECT_TRUE(co_await r2->read_exact(b2));
        // Each server connection saw its own client's bytes; both clients
        // are the one client socket.
        EXPECT_EQ(b1[0], 1);
        EXPECT_EQ(b2[0], 2);
        EXPECT_EQ(s1.remote_address().port(), s2.remote_address().port());
        // Both ends of one connection export the same bytes; another
        // connection exports others.
        auto k1 = c1.export_keying_material("EXPORTER-test", {}, 32);
        auto k2 = c2.export_keying_material("EXPORTER-test", {}, 32);
        auto k1s = s1.export_keying_material("EXPORTER-test", {}, 32);
        auto k2s = s2.export_keying_material("EXPORTER-test", {}, 32);
        EXPECT_TRUE(k1 && k2 && k1s && k2s);
        if (!(k1 && k2 && k1s && k2s)) co_return;
        EXPECT_EQ(*k1, *k1s);
        EXPECT_EQ(*k2, *k2s);
        EXPECT_NE(*k1, *k2);
    }());
}

}  // namespace

namespace {

std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Resident memory once the allocator has handed its free pages back, so the
// figure follows what is held rather than what the thread arenas cache.
long rss_kib() {
    malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Quic, ClosingTheEndpointClosesEveryConnectionAndAcceptsNoMore) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [c1, s1] = co_await lo.pair();
        auto [c2, s2] = co_await lo.pair();
        lo.server.close(3, "kapanış");
        for (auto* c : {&c1, &c2}) {
            auto why = co_await c->closed();
            EXPECT_TRUE(why);
            if (!why) co_return;
            EXPECT_EQ(why->kind, net::CloseReason::Kind::ClosedByPeer);
            EXPECT_EQ(why->code, 3u);
            EXPECT_EQ(why->reason, "kapanış");
        }
        auto more = co_await lo.server.accept();
        EXPECT_FALSE(more);
        if (!more) {
            EXPECT_EQ(more.error().kind(), net::kEndpointClosed);
        }
        auto cfg = lo.client_config;
        cfg.transport.max_idle_timeout = 300ms;
        auto late = co_await lo.client.connect(cfg, lo.server_addr(), "qoruzak");
        EXPECT_FALSE(late);
        if (!late) {
            EXPECT_EQ(late.error().kind(), net::kTimedOut);
        }
    }());
}

TEST(Quic, HundredConnectionsLeaveNoDescriptorConnectionOrStreamBehind) {
    testutil::Loopback lo;
    const auto wrong_pin = testutil::must(tls::client_config(testutil::kSessionAlpn, std::string(64, 'a')), "pin");
    auto cycle = [&](int n) {
        run([&]() -> asio::awaitable<void> {
            for (int i = 0; i < n; ++i) {
                auto ep = testutil::must(net::endpoint(testutil::must(net::bind_udp(0), "bind"), std::nullopt), "ep");
                auto conn = co_await ep.connect(lo.client_config, lo.server_addr(), "qoruzak");
                EXPECT_TRUE(conn);
                if (!conn) co_return;
                auto srv = co_await lo.server.accept();
                EXPECT_TRUE(srv);
                auto bi = co_await conn->open_bi();
                auto uni = co_await conn->open_uni();
                const Bytes hello{1, 2, 3};
                EXPECT_TRUE(co_await bi->first.write_all(hello));
                EXPECT_TRUE(co_await uni->write_all(hello));
                auto sbi = co_await srv->accept_bi();
                auto suni = co_await srv->accept_uni();
                std::array<std::uint8_t, 3> got{};
                EXPECT_TRUE(co_await sbi->second.read_exact(got));
                EXPECT_TRUE(co_await suni->read_exact(got));
                EXPECT_TRUE(co_await sbi->first.write_all(hello));
                EXPECT_TRUE(co_await bi->second.read_exact(got));
                conn->close(0, "bye");
                auto why = co_await srv->closed();
                EXPECT_TRUE(why);
                if (i % 10 == 0) {
                    // A refused handshake must free everything too.
                    auto refused = co_await ep.connect(wrong_pin, lo.server_addr(), "qoruzak");
                    EXPECT_FALSE(refused);
                }
            }
        }(), 60s);
    };
    const auto settled = [](net::LiveCounts want) {
        return testutil::eventually([&] {
            const auto c = net::live_counts();
            return c.endpoints == want.endpoints && c.connections == want.connections && c.streams == want.streams;
        });
    };
    // The first connections warm up allocator pools and caches.
    cycle(20);
    const net::LiveCounts idle{2, 0, 0};
    ASSERT_TRUE(settled(idle));
    const auto fds = open_fds();
    const auto rss = rss_kib();
    cycle(100);
    EXPECT_TRUE(settled(idle)) << net::live_counts().endpoints << " " << net::live_counts().connections << " "
                               << net::live_counts().streams;
    EXPECT_EQ(open_fds(), fds);
    EXPECT_LT(rss_kib() - rss, 8 * 1024);
}

}  // namespace
