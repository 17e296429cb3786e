// One host per configuration folder: the lock is held once, a later start
// reaches the holder's show request, and a dropped lock can be taken again.
#include <gtest/gtest.h>

#include <atomic>

#include "config_support.hpp"
#include "core/stores/host_lock.hpp"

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

}  // namespace
