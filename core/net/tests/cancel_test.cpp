// A stream read raced against another wait of the same connection, message
// after message, while unrelated traffic keeps waking every waiter: the
// losing wait must end each time. A cancellation that lands while the losing
// wait is between two of its inner waits used to be forgotten, and the race
// then never finished.
#include "core/net/quic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <functional>
#include <string>

#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testutil::run;

constexpr int kRounds = 300;

// The wait that loses every round; it only has to be an operation of the
// server's connection that stays pending while the stream has data to read.
struct LosingWait {
    const char* name;
    std::function<asio::awaitable<bool>(net::Connection&)> wait;  // true: it ended without being cancelled
};

asio::awaitable<bool> lose_closed(net::Connection& c) {
    auto r = co_await c.closed();
    co_return r.has_value();
}

asio::awaitable<bool> lose_accept_uni(net::Connection& c) {
    auto r = co_await c.accept_uni();
    co_return r.has_value();
}

asio::awaitable<bool> lose_datagram(net::Connection& c) {
    auto r = co_await c.read_datagram();
    co_return r.has_value();
}

class ReadRacedAgainst : public ::testing::TestWithParam<LosingWait> {};

// Bulk bytes from the client on their own stream, read by the server until
// the end, so acknowledgements and credit keep notifying the connection.
asio::awaitable<void> noise_writer(net::SendStream& tx, const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> block(512, 0x5a);
    while (!stop) {
        auto w = co_await tx.write_all(block);
        if (!w) co_return;
    }
    (void)tx.finish();
}

asio::awaitable<void> noise_reader(net::RecvStream& rx) {
    for (;;) {
        auto r = co_await rx.read_chunk(64 * 1024);
        if (!r || !*r) co_return;
    }
}

TEST_P(ReadRacedAgainst, EveryRoundEndsAndTheLoserIsCancelled) {
    const LosingWait& losing = GetParam();
    testutil::Loopback lo;
    run(
        [&]() -> asio::awaitable<void> {
            auto [client, server] = co_await lo.pair();
            auto noise_tx = co_await client.open_uni();
            EXPECT_TRUE(noise_tx);
            auto msg = co_await client.open_bi();
            EXPECT_TRUE(msg);
            if (!noise_tx || !msg) co_return;
            auto& [c_send, c_recv] = *msg;

            // A stream reaches the peer with its first bytes.
            std::array<std::uint8_t, 4> first{0, 0, 0, 0};
            EXPECT_TRUE(co_await noise_tx->write_all(first));
            EXPECT_TRUE(co_await c_send.write_all(first));
            auto noise_rx = co_await server.accept_uni();
            auto smsg = co_await server.accept_bi();
            EXPECT_TRUE(noise_rx);
            EXPECT_TRUE(smsg);
            if (!noise_rx || !smsg) co_return;
            auto& [s_send, s_recv] = *smsg;

            std::atomic<bool> stop{false};
            auto ex = co_await asio::this_coro::executor;
            auto noise_ended = std::make_shared<std::atomic<bool>>(false);
            asio::co_spawn(ex, (noise_writer(*noise_tx, stop) && noise_reader(*noise_rx)),
                           [noise_ended](std::exception_ptr) { noise_ended->store(true); });

            // The server's side runs on its own strand, as a session's control
            // loop does, apart from the client's writer.
            auto server_ex = asio::make_strand(testutil::rt().io_context());
            std::atomic<int> rounds_won_by_read{0};
            std::string failure;
            auto server_side = [&]() -> asio::awaitable<void> {
                std::array<std::uint8_t, 4> buf{};
                for (int i = 0; i < kRounds; ++i) {
                    auto r = co_await (s_recv.read_exact(buf) || losing.wait(server));
                    if (r.index() != 0) {
                        failure = "the losing wait won round " + std::to_string(i);
                        co_return;
                    }
                    auto& got = std::get<0>(r);
                    if (!got) {
                        failure = "read failed: " + got.error().to_string();
                        co_return;
                    }
                    ++rounds_won_by_read;
                    auto echo = co_await s_send.write_all(buf);
                    if (!echo) {
                        failure = "echo failed: " + echo.error().to_string();
                        co_return;
                    }
                }
            };
            auto server_ended = std::make_shared<std::atomic<bool>>(false);
            asio::co_spawn(server_ex, server_side(), [server_ended](std::exception_ptr) { server_ended->store(true); });

            // The first message is already there; then one message per echo.
            // Only a timer that wins ends a round here, and that is already
            // the failure; the read losing would never be in doubt.
            std::array<std::uint8_t, 4> back{};
            int echoed = 0;
            asio::steady_timer deadline(ex);
            for (int i = 0; i < kRounds; ++i) {
                deadline.expires_after(5s);
                auto e = co_await (c_recv.read_exact(back) || deadline.async_wait(asio::use_awaitable));
                if (e.index() != 0 || !std::get<0>(e)) break;
                ++echoed;
                if (i + 1 == kRounds) break;
                const std::array<std::uint8_t, 4> next{static_cast<std::uint8_t>(i), 1, 2, 3};
                auto w = co_await c_send.write_all(next);
                if (!w) break;
            }
            EXPECT_EQ(echoed, kRounds) << losing.name << ": a race hung after " << rounds_won_by_read.load()
                                       << " rounds";
            stop = true;
            // Closing wakes every wait still pending, a hung one included.
            client.close(0, "done");
            server.close(0, "done");
            asio::steady_timer poll(ex);
            for (int i = 0; i < 1000 && !(server_ended->load() && noise_ended->load()); ++i) {
                poll.expires_after(5ms);
                co_await poll.async_wait(asio::use_awaitable);
            }
            EXPECT_TRUE(server_ended->load());
            EXPECT_EQ(failure, "");
            EXPECT_EQ(rounds_won_by_read.load(), kRounds);
        }(),
        60s);
}

INSTANTIATE_TEST_SUITE_P(Quic, ReadRacedAgainst,
                         ::testing::Values(LosingWait{"closed", lose_closed}, LosingWait{"accept_uni", lose_accept_uni},
                                           LosingWait{"read_datagram", lose_datagram}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
