// The failure lockout: eight wrong passwords within the window shut every
// road until the oldest is old enough, and parallel attempts cannot slip
// past the limit.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/host/handshake.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"

namespace {

using namespace std::chrono_literals;
using rawviewer::Dialer;
using rawviewer::RawViewer;

constexpr const char* kLocked = "Çok fazla hatalı deneme. 5 dakika sonra tekrar deneyin";

// One viewer through the direct port: the refusal text it was given, or ""
// when it was let in or told nothing.
asio::awaitable<std::string> attempt(Dialer& dialer, std::uint16_t port, std::optional<std::string> password,
                                     bool right) {
    auto conn = co_await dialer.dial(port);
    RawViewer v(conn);
    co_await v.open_control();
    std::string refused;
    if (password) {
        auto reply = co_await v.pair_with(3, "A", *password, right);
        if (reply) refused = rawviewer::refusal_text(*reply);
    } else {
        co_await v.hello(3, "A", std::nullopt);
        auto reply = co_await v.next();
        if (reply) refused = rawviewer::refusal_text(*reply);
    }
    v.close();
    co_return refused;
}

TEST(Lockout, EightWrongPasswordsLockEveryRoadUntilTheOldestIsOldEnough) {
    hosttest::FakeClock clock;
    auto timing = hosttest::fast_timing();
    timing.now = clock.fn();
    timing.wrong_password_delay = 1ms;
    auto settings = hosttest::test_config();
    settings.allow_approval = false;  // the approval road answers at once
    hosttest::TestHost host(settings, timing);
    Dialer dialer;
    const auto pw = host.password();

    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(testutil::run(attempt(dialer, host.port(), pw, false)), "Parola hatalı") << i;
        clock.advance(1s);  // the failures are 7 s apart from first to last
    }
    // Every road is shut now, the right password included.
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), pw, true)), kLocked);
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), std::nullopt, false)), kLocked);

    // The oldest failure is 299 s old: still shut. At 300 s it no longer counts.
    clock.advance(299s - 8s);
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), std::nullopt, false)), kLocked);
    clock.advance(1s);
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), std::nullopt, false)),
              "Bu cihaza yalnızca parola ile bağlanılabilir");
    // Seven failures remain: one more wrong password locks again.
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), pw, false)), "Parola hatalı");
    EXPECT_EQ(testutil::run(attempt(dialer, host.port(), std::nullopt, false)), kLocked);
}

asio::awaitable<std::vector<std::string>> many(Dialer& dialer, std::uint16_t port, std::string password, int n) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::string> out;
    std::vector<std::future<std::string>> pending;
    for (int i = 0; i < n; ++i)
        pending.push_back(asio::co_spawn(ex, attempt(dialer, port, password, false), asio::use_future));
    for (auto& f : pending) {
        // Wait without blocking the runtime thread this coroutine runs on.
        while (f.wait_for(0s) != std::future_status::ready) {
            asio::steady_timer t(ex, 5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        out.push_back(f.get());
    }
    co_return out;
}

TEST(Lockout, ParallelWrongPasswordsGetNoMoreThanEightTries) {
    auto timing = hosttest::fast_timing();
    timing.wrong_password_delay = 200ms;
    // All fifty come from one address: let them all reach the password step.
    timing.prelogin_per_address = 64;
    hosttest::TestHost host(hosttest::test_config(), timing);
    Dialer dialer;
    const auto answers = testutil::run(many(dialer, host.port(), host.password(), 50), 60s);
    ASSERT_EQ(answers.size(), 50u);
    int wrong = 0;
    for (const auto& a : answers) {
        if (a == "Parola hatalı")
            ++wrong;
        else
            EXPECT_EQ(a, kLocked);
    }
    EXPECT_LE(wrong, 8);
    EXPECT_GE(wrong, 1);
}

}  // namespace
