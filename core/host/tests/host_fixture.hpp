// A host on loopback for tests: a private configuration folder, no X display
// (so the opening carries both warnings), the listener supervisor on its own
// task, and helpers to wait for the host's events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/host/internal.hpp"
#include "core/net/tests/run_util.hpp"
#include "tests/support/ortam.hpp"

namespace hosttest {

using namespace std::chrono_literals;

// HOME and the configuration folders of this test program in a private
// folder from its start; the folder goes once every test has run. Each test
// starts on empty folders of its own inside it: what one test stored (a
// known device, a session log, a lockout) must not decide another's outcome
// when the program runs its tests in turn.
class PrivateEnvironment : public ::testing::Environment {
public:
    PrivateEnvironment() {
        point_at(folder_->yol());
        ::unsetenv("DISPLAY");
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders(folder_->yol()));
    }
    void TearDown() override { folder_.reset(); }

private:
    static void point_at(const std::filesystem::path& root) {
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }

    class FreshFolders : public ::testing::EmptyTestEventListener {
    public:
        explicit FreshFolders(std::filesystem::path root) : root_(std::move(root)) {}
        void OnTestStart(const ::testing::TestInfo&) override {
            const auto dir = root_ / ("test-" + std::to_string(++count_));
            std::filesystem::create_directories(dir);
            point_at(dir);
        }

    private:
        std::filesystem::path root_;
        int count_ = 0;
    };

    std::optional<testsupport::GeciciKlasor> folder_{std::in_place, "zx-host"};
};
inline ::testing::Environment* const kPrivateEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateEnvironment);

inline config::Config test_config() {
    config::Config c;
    c.display_name = "Test Host";
    c.server = "";
    c.direct_port = 0;
    c.session_log = true;
    return c;
}

// Short waits everywhere a test does not look at the length itself.
inline host::Timing fast_timing() {
    host::Timing t;
    t.greeting = 2s;
    t.auth_confirm = 2s;
    t.identity_accept = 2s;
    t.identity_frame = 2s;
    t.support_accept = 300ms;
    t.wrong_password_delay = 50ms;
    t.approval = 5s;
    t.control_accept = 2s;
    t.refusal_drain = 500ms;
    t.bind_retry_for = 300ms;
    t.bind_retry_every = 50ms;
    t.endpoint_idle = 1s;
    t.prepared_window = 2s;
    return t;
}

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::function<host::Timing::Clock::time_point()> fn() const {
        return [ms = ms] { return host::Timing::Clock::time_point(std::chrono::hours(1000) + std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// The sleep assertion's calls, in order.
struct SleepCalls {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<int>> calls = std::make_shared<std::vector<int>>();
    std::function<void(int)> fn() const {
        return [mu = mu, calls = calls](int on) {
            std::lock_guard lock(*mu);
            calls->push_back(on);
        };
    }
    std::vector<int> get() const {
        std::lock_guard lock(*mu);
        return *calls;
    }
};

inline std::shared_ptr<host::Shared> must_shared(config::Config c, host::Timing t,
                                                 core::Receiver<host::HostEvent>& events) {
    (void)testutil::rt();
    auto made = host::new_shared(std::make_shared<config::SettingsOwner>(std::move(c)), std::move(t));
    if (!made) throw std::runtime_error(made.error().to_string());
    events = std::move(made->second);
    return std::move(made->first);
}

// Takes events off the channel, keeping every one it passed over.
class Events {
public:
    explicit Events(core::Receiver<host::HostEvent>& rx) : rx_(rx) {}

    template <class E>
    std::optional<E> next(std::chrono::milliseconds limit = 10s, std::function<bool(const E&)> match = {}) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return std::nullopt;
            auto got = rx_.recv_timeout(end - now);
            if (got.status != core::RecvStatus::Value) return std::nullopt;
            seen.push_back(*got.value);
            if (auto* e = std::get_if<E>(&got.value->v); e && (!match || match(*e))) return *e;
        }
    }

    std::vector<host::HostEvent> seen;

private:
    core::Receiver<host::HostEvent>& rx_;
};

// The host with its supervisor; listening on loopback once constructed.
class TestHost {
public:
    explicit TestHost(config::Config c = test_config(), host::Timing t = fast_timing(), bool wait_listen = true) {
        shared = must_shared(std::move(c), std::move(t), rx);
        supervisor = testutil::rt().spawn(host::supervisor(shared));
        if (wait_listen && !testutil::eventually([&] { return shared->listen_port.load() != 0; }))
            throw std::runtime_error("the host does not listen");
    }
    ~TestHost() {
        supervisor.abort();
        testutil::eventually([&] { return supervisor.is_finished(); });
    }

    host::HostHandle handle() const { return host::HostHandle(shared); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(shared->listen_port.load()); }
    std::string password() const { return handle().temp_password(); }

    std::shared_ptr<host::Shared> shared;
    core::Receiver<host::HostEvent> rx;
    Events events{rx};
    core::TaskHandle supervisor;
};

// How the host ended a connection; a failed wait throws.
inline asio::awaitable<net::CloseReason> closed(net::Connection conn) {
    auto r = co_await conn.closed();
    if (!r) throw std::runtime_error(r.error().to_string());
    co_return *r;
}

}  // namespace hosttest
