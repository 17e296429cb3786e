// One host per configuration folder: the lock is held once, a later start
// reaches the holder's show request, and a dropped lock can be taken again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "config_support.hpp"
#include "core/stores/host_lock.hpp"
#include "tests/support/dikilen.hpp"

namespace {

using namespace stores_test;
using namespace std::chrono_literals;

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

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "host.sock").c_str());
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

}  // namespace
