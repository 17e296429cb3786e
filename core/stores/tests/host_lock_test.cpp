// One host per configuration folder: the lock is held once, a later start
// reaches the holder's show request, and a dropped lock can be taken again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config_support.hpp"
#include "core/stores/host_lock.hpp"
#include "tests/support/dikilen.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace stores_test;
using namespace std::chrono_literals;

// The address of the show socket a host holding the lock of `dir` listens on.
sockaddr_un show_socket(const fs::path& dir) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "host.sock").c_str());
    return addr;
}

TEST(HostLock, HeldOnceAndTheHolderAnswersAShowRequest) {
    TempHome t;
    const fs::path dir = t.root() / "z";
    auto first = config::HostLock::take_in(dir);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(file_mode(dir), 0700u);

    auto second = config::HostLock::take_in(dir);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->has_value());

    // Nobody answers yet: the ask ends within its limit with an error.
    EXPECT_FALSE(config::ask_host_to_show_in(dir, 100ms));

    std::atomic<int> shown{0};
    ASSERT_TRUE((*first)->answer([&] { ++shown; }));
    ASSERT_TRUE(config::ask_host_to_show_in(dir, 2s));
    ASSERT_TRUE(config::ask_host_to_show_in(dir, 2s));
    EXPECT_EQ(shown.load(), 2);

    first->reset();
    EXPECT_FALSE(fs::exists(dir / "host.sock"));
    auto again = config::HostLock::take_in(dir);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->has_value());
}

// The lock file is never created or locked through a link planted at its
// name: the link is replaced, its target neither made nor changed.
TEST(HostLock, ALinkAtTheLockIsReplacedNotFollowed) {
    for (const bool dangling : {false, true}) {
        TempHome t;
        const fs::path dir = t.root() / "z";
        fs::create_directories(dir);
        testsupport::DisDosya outside(t.root() / "dis");
        const fs::path nowhere = t.root() / "olmayan";
        if (dangling)
            fs::create_symlink(nowhere, dir / "host.lock");
        else
            outside.dik(dir / "host.lock");
        auto first = config::HostLock::take_in(dir);
        ASSERT_TRUE(first) << first.error().to_string();
        ASSERT_TRUE(first->has_value());
        EXPECT_TRUE(testsupport::duz_dosya(dir / "host.lock"));
        EXPECT_TRUE(outside.degismedi());
        EXPECT_FALSE(fs::exists(nowhere));
        // The lock holds on the new file.
        auto second = config::HostLock::take_in(dir);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->has_value());
    }
}

// A connection that says nothing holds no other caller back: with more silent
// ones held open than the host keeps places for, a later ask is answered
// within the limit a second start gives it.
TEST(HostLock, SilentCallersDoNotHoldBackAShowRequest) {
    TempHome t;
    const fs::path dir = t.root() / "z";
    auto first = config::HostLock::take_in(dir);
    ASSERT_TRUE(first && first->has_value());
    std::atomic<int> shown{0};
    ASSERT_TRUE((*first)->answer([&] { ++shown; }));
    const sockaddr_un addr = show_socket(dir);
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << i;
        // Some say the start of a request and stop there.
        if (i % 4 == 0) {
            ASSERT_EQ(::write(fd, "gos", 3), 3);
        }
        silent.push_back(fd);
    }
    for (int round = 0; round < 3; ++round) {
        const auto asked = std::chrono::steady_clock::now();
        auto r = config::ask_host_to_show_in(dir, 1s);
        EXPECT_TRUE(r) << "round " << round << ": " << r.error().to_string();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 400ms) << "round " << round;
    }
    EXPECT_EQ(shown.load(), 3);
    for (int fd : silent) ::close(fd);
}

// Under a flood of callers that connect and say nothing, far more than the
// host keeps places for, a request that has arrived is answered, never
// dropped unread to make room. The askers speak the socket's protocol
// themselves, so a connection the host closes without an answer shows. Some
// send as they connect; others send once a hundred silent callers have come
// after them (well inside the 50 ms a caller has to speak), waiting in the
// host's places meanwhile while the flood asks for them.
TEST(HostLock, AFloodOfSilentCallersDropsNoRequestThatHasArrived) {
    TempHome t;
    const fs::path dir = t.root() / "z";
    auto first = config::HostLock::take_in(dir);
    ASSERT_TRUE(first && first->has_value());
    std::atomic<int> shown{0};
    ASSERT_TRUE((*first)->answer([&] { ++shown; }));
    const sockaddr_un addr = show_socket(dir);
    const auto connected = [&](int type) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | type, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    // How many silent callers the flood has connected so far.
    std::atomic<long> flood_calls{0};
    std::vector<std::jthread> flood;
    for (int n = 0; n < 3; ++n)
        flood.emplace_back([&](std::stop_token stop) {
            // Each holds its last 150 open: silent, until the host drops them.
            std::deque<int> held;
            while (!stop.stop_requested()) {
                const int fd = connected(0);
                if (fd < 0) continue;
                ++flood_calls;
                held.push_back(fd);
                if (held.size() > 150) {
                    ::close(held.front());
                    held.pop_front();
                }
            }
            for (const int fd : held) ::close(fd);
        });

    struct Asker {
        const char* what;
        long flood_between;  // silent callers that come between connecting and sending
    };
    int asked = 0;
    for (const Asker& a : {Asker{"sends as it connects", 0}, Asker{"sends after a hundred silent callers", 100}}) {
        SCOPED_TRACE(a.what);
        int unanswered = 0;
        int in_time = 0;
        std::string last;
        for (int i = 0; i < 60; ++i) {
            const int fd = connected(0);
            ASSERT_GE(fd, 0) << i;
            const auto since = std::chrono::steady_clock::now();
            // The request waits in its place while the flood asks for places
            // (at most 20 ms, well inside the time a caller has to speak).
            if (a.flood_between > 0) {
                const long from = flood_calls.load();
                testsupport::eventually([&] { return flood_calls.load() >= from + a.flood_between; }, 20ms);
            }
            const bool sent = ::send(fd, "goster\n", 7, MSG_NOSIGNAL) == 7;
            // Sent within the time a caller has to speak (the host's count
            // starts when it accepts, after the connect): a busy machine that
            // held this thread past it makes a caller the host may drop.
            const bool kept_its_time = std::chrono::steady_clock::now() - since < 40ms;
            std::string got;
            for (pollfd p{fd, POLLIN, 0}; sent && got.size() < 6 && ::poll(&p, 1, 3000) == 1;) {
                char buf[16];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, std::size_t(n));
            }
            ::close(fd);
            if (got == "tamam\n") ++asked;
            if (!kept_its_time) continue;
            ++in_time;
            if (got != "tamam\n")
                ++unanswered, last = !sent ? "closed before the request was sent" : got.empty() ? "closed without an answer" : got;
        }
        EXPECT_EQ(unanswered, 0) << "of " << in_time << " requests sent in time; the last: " << last;
        EXPECT_GE(in_time, 20) << "too few requests were sent within the time a caller has to speak";
    }
    flood.clear();
    EXPECT_EQ(shown.load(), asked);
}

}  // namespace
