// The shared channel seen from an OS thread that blocks on it with a limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sync.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelRecvFor, WakesForAValueSentFromAnotherThread) {
    auto [tx, rx] = core::channel<int>();
    // The thread gets a copy of the sender, so the channel still has one here after the thread
    // ends.
    std::thread t([tx = tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(7);
    });
    const auto start = Clock::now();
    auto v = rx.recv_for(5s);
    // Joined before the ASSERT, which returns on failure: destroying a joinable std::thread ends
    // the process.
    t.join();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 7);
    // Far below the 5s limit, so a wait that merely timed out cannot pass.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChannelRecvFor, GivesNothingAfterTheLimitWhileSendersRemain) {
    auto [tx, rx] = core::channel<int>();
    const auto start = Clock::now();
    EXPECT_FALSE(rx.recv_for(50ms).has_value());
    EXPECT_GE(Clock::now() - start, 50ms);
    tx.send(1);
    // A value already queued is handed out even with no time to wait.
    EXPECT_EQ(rx.recv_for(0ms), 1);
}

TEST(ChannelRecvFor, DrainsWhatWasSentThenReturnsAtOnceWhenSendersAreGone) {
    auto [tx, rx] = core::channel<int>();
    tx.send(1);
    tx.send(2);
    std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        // The thread owns the only sender, so this assignment closes the channel while the
        // receiver is waiting.
        tx = core::Sender<int>();
    });
    EXPECT_EQ(rx.recv_for(5s), 1);
    EXPECT_EQ(rx.recv_for(5s), 2);
    const auto start = Clock::now();
    EXPECT_FALSE(rx.recv_for(5s).has_value());  // woken by the last sender leaving
    EXPECT_LT(Clock::now() - start, 2s);
    t.join();
}

}  // namespace
