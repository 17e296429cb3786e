#include "core/base/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "core/base/sync.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testutil::run;

std::string thread_name() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

TEST(Runtime, RunsWorkOnFourThreadsNamedZeltrixRt) {
    auto& rt = testutil::rt();
    std::atomic<int> arrived{0};
    std::mutex mu;
    std::set<std::string> names;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    // Four handlers that each wait for all four to be running at once: only
    // possible with four workers.
    for (int i = 0; i < 4; ++i) {
        asio::post(rt.io_context(), [&] {
            {
                std::lock_guard lock(mu);
                names.insert(thread_name());
                ids.insert(std::this_thread::get_id());
            }
            ++arrived;
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (arrived.load() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            ++done;
        });
    }
    ASSERT_TRUE(testutil::eventually([&] { return done.load() == 4; }));
    EXPECT_EQ(arrived.load(), 4);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(names, std::set<std::string>{"zeltrix-rt"});
    EXPECT_EQ(core::current_runtime(), &rt);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsResult) {
    auto& rt = testutil::rt();
    auto [name, value] = run([&]() -> asio::awaitable<std::pair<std::string, int>> {
        auto n = co_await rt.blocking([] { return thread_name(); });
        auto v = co_await rt.blocking([] { return 41 + 1; });
        co_return std::pair{n, v};
    }());
    EXPECT_EQ(name, "zeltrix-blk");
    EXPECT_EQ(value, 42);
}

TEST(Runtime, InitCryptoTwiceIsHarmless) {
    core::init_crypto();
    EXPECT_TRUE(core::crypto_ready());
    core::init_crypto();
    EXPECT_TRUE(core::crypto_ready());
}

TEST(Channel, DeliversEverySentValueFromManyThreadsThenEnds) {
    auto [tx, rx] = core::channel<int>();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([tx = tx, t] {
            for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
        });
    }
    { auto dropped = std::move(tx); }
    auto got = run([&rx = rx]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> out;
        while (auto v = co_await rx.recv()) out.push_back(*v);
        co_return out;
    }());
    for (auto& p : producers) p.join();
    ASSERT_EQ(got.size(), 4000u);
    std::sort(got.begin(), got.end());
    for (int i = 0; i < 4000; ++i) EXPECT_EQ(got[i], i);
    EXPECT_TRUE(rx.senders_gone());
}

TEST(Channel, DrainTakesWhatIsThereWithoutWaiting) {
    auto [tx, rx] = core::channel<std::string>();
    EXPECT_FALSE(rx.try_recv());
    tx.send("a");
    tx.send("b");
    tx.send("c");
    EXPECT_EQ(rx.try_recv(), "a");
    EXPECT_EQ(rx.drain(), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(rx.drain().empty());
    EXPECT_FALSE(rx.senders_gone());
}

TEST(Channel, CancelledReceiveLosesNothing) {
    auto [tx, rx] = core::channel<int>();
    auto outcome = run([&rx = rx]() -> asio::awaitable<int> {
        asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
        auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
        co_return static_cast<int>(r.index());
    }());
    EXPECT_EQ(outcome, 1);  // the timer won
    tx.send(7);
    auto v = run(rx.recv());
    EXPECT_EQ(v, 7);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = core::channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
    EXPECT_TRUE(tx.is_closed());
}

TEST(Reply, GivesTheAnswerOrTheClosedOutcome) {
    {
        auto [tx, rx] = core::reply<int>();
        std::thread t([tx = std::move(tx)]() mutable { std::move(tx).send(5); });
        EXPECT_EQ(run(rx.wait()), 5);
        t.join();
    }
    {
        auto [tx, rx] = core::reply<int>();
        std::thread t([tx = std::move(tx)]() mutable { auto dropped = std::move(tx); });
        EXPECT_EQ(run(rx.wait()), std::nullopt);
        EXPECT_TRUE(rx.is_settled());
        t.join();
    }
}

TEST(Watch, WakesWatchersOnChangeAndEndsWithTheSender) {
    auto [tx, rx] = core::watch<int>(1);
    EXPECT_EQ(rx.get(), 1);
    auto rx2 = tx.subscribe();
    std::thread setter([&tx = tx] { tx.set(2); });
    EXPECT_TRUE(run(rx.changed()));
    EXPECT_EQ(rx.get(), 2);
    setter.join();
    EXPECT_TRUE(run(rx2.changed()));
    EXPECT_EQ(rx2.get(), 2);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(run(rx.changed()));
}

TEST(Task, AbortEndsAWaitingTaskAndJoinReturns) {
    auto& rt = testutil::rt();
    auto [tx, rx] = core::channel<int>();
    std::atomic<int> received{0};
    auto task = rt.spawn([](core::Receiver<int> rx, std::atomic<int>& received) -> asio::awaitable<void> {
        while (auto v = co_await rx.recv()) ++received;
    }(std::move(rx), received));
    tx.send(1);
    ASSERT_TRUE(testutil::eventually([&] { return received.load() == 1; }));
    EXPECT_FALSE(task.is_finished());
    task.abort();
    run(task.join());
    EXPECT_TRUE(task.is_finished());
    // The receiver went with the task.
    EXPECT_FALSE(tx.send(2));
}

TEST(Task, AbortedTaskCannotWaitAgain) {
    auto& rt = testutil::rt();
    auto [tx, rx] = core::channel<int>();
    auto ev = std::make_shared<core::Event>();
    std::atomic<int> stage{0};
    auto task = rt.spawn([](core::Receiver<int> rx, std::shared_ptr<core::Event> ev,
                            std::atomic<int>& stage) -> asio::awaitable<void> {
        stage = 1;
        co_await ev->wait();
        stage = 2;
        // Awaiting again after the abort ends the task at once.
        co_await rx.recv();
        stage = 3;
    }(std::move(rx), ev, stage));
    ASSERT_TRUE(testutil::eventually([&] { return stage.load() == 1; }));
    task.abort();
    run(task.join());
    EXPECT_EQ(stage.load(), 2);
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
