// The shared channel as OS threads use it: a blocking receive with a time-out,
// and a bounded channel that refuses what does not fit.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/sync.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelTimeout, ValueTimeoutAndClosedInTurn) {
    auto [tx, rx] = core::channel<std::string>();
    ASSERT_TRUE(tx.send("bir"));
    auto r = rx.recv_timeout(0ms);
    ASSERT_EQ(r.status, core::RecvStatus::Value);
    EXPECT_EQ(*r.value, "bir");

    const auto t0 = Clock::now();
    r = rx.recv_timeout(50ms);
    EXPECT_EQ(r.status, core::RecvStatus::Timeout);
    EXPECT_FALSE(r.value.has_value());
    EXPECT_GE(Clock::now() - t0, 50ms);

    ASSERT_TRUE(tx.send("iki"));
    { auto gone = std::move(tx); }
    r = rx.recv_timeout(1h);  // what was sent before the end is still read
    ASSERT_EQ(r.status, core::RecvStatus::Value);
    EXPECT_EQ(*r.value, "iki");
    EXPECT_EQ(rx.recv_timeout(1h).status, core::RecvStatus::Closed);
}

TEST(ChannelTimeout, ABlockedReceiverWakesForASendAndForTheEnd) {
    auto [tx, rx] = core::channel<int>();
    const pid_t receiver = ::gettid();
    std::atomic<bool> took{false};
    const auto t0 = Clock::now();
    // The sender acts only while the receiver sits blocked in its receive.
    std::thread sender([&, tx = std::move(tx)]() mutable {
        EXPECT_TRUE(testsupport::eventually([&] { return testsupport::blocked(receiver); }, 5s))
            << "the receiver did not block on the empty channel";
        tx.send(7);
        EXPECT_TRUE(testsupport::eventually([&] { return took.load() && testsupport::blocked(receiver); }, 5s))
            << "the receiver did not block again";
    });  // the sender ends with the thread
    auto r = rx.recv_timeout(10s);
    took = true;
    ASSERT_EQ(r.status, core::RecvStatus::Value);
    EXPECT_EQ(*r.value, 7);
    EXPECT_EQ(rx.recv_timeout(10s).status, core::RecvStatus::Closed);
    EXPECT_LT(Clock::now() - t0, 5s);
    sender.join();
}

TEST(ChannelTimeout, AHugeTimeoutDoesNotOverflow) {
    auto [tx, rx] = core::channel<int>();
    std::thread t([tx = std::move(tx)] { tx.send(1); });
    auto r = rx.recv_timeout(std::chrono::nanoseconds::max());
    EXPECT_EQ(r.status, core::RecvStatus::Value);
    t.join();
}

TEST(BoundedChannel, HoldsItsCapacityAndRefusesTheRest) {
    auto [tx, rx] = core::bounded_channel<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_FALSE(tx.overflowed());
    EXPECT_FALSE(tx.try_send(2));
    EXPECT_TRUE(tx.overflowed()) << "a refused send is remembered";
    EXPECT_FALSE(tx.send(3));
    EXPECT_EQ(*rx.try_recv(), 1);
    EXPECT_TRUE(tx.try_send(4));
    EXPECT_EQ(rx.recv_timeout(0ms).value, 4);
    { auto closed = std::move(rx); }
    EXPECT_FALSE(tx.try_send(5));
}

}  // namespace
