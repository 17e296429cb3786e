// The settings owner: changes made from several threads at once all reach
// "config.json", a failed write keeps the change in force, and an edited
// copy adds only what it changed.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "config_support.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_owner.hpp"

namespace {

using namespace stores_test;

TEST(SettingsOwner, ChangesFromManyThreadsAllReachTheFile) {
    TempHome t;
    ::setenv("ZELTRIX_HOME", (t.root() / "z").c_str(), 1);
    config::SettingsOwner owner(config::Config{});
    constexpr int kThreads = 4, kEach = 25;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&owner, i] {
                for (int k = 0; k < kEach; ++k) {
                    auto r = owner.update([&](config::Config& c) {
                        config::SavedDevice d;
                        d.key = std::to_string(i) + "-" + std::to_string(k);
                        c.devices.push_back(d);
                    });
                    ASSERT_TRUE(r) << r.error().to_string();
                }
            });
    }
    auto disk = config::Config::parse(read_text(t.root() / "z/config.json"));
    ASSERT_TRUE(disk) << disk.error().to_string();
    EXPECT_EQ(disk->devices.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(owner.snapshot().devices.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(owner.version(), std::uint64_t(kThreads * kEach));
}

TEST(SettingsOwner, AFailedWriteIsReportedAndTheChangeStaysInForce) {
    TempHome t;
    // A file where the folder should be: nothing can be written under it.
    write_text(t.root() / "dosya", "x");
    ::setenv("ZELTRIX_HOME", (t.root() / "dosya/z").c_str(), 1);
    config::SettingsOwner owner(config::Config{});
    auto r = owner.update([](config::Config& c) { c.clipboard_sync = false; });
    EXPECT_FALSE(r);
    EXPECT_FALSE(owner.snapshot().clipboard_sync);
}

TEST(SettingsOwner, AnEditedCopyAddsItsChangesOnly) {
    config::Config base;
    base.clipboard_sync = true;
    base.direct_port = 21118;
    config::Config current = base;
    current.clipboard_sync = false;  // changed elsewhere after the copy was made
    config::SavedDevice d;
    d.key = "k1";
    current.devices.push_back(d);
    config::Config edited = base;
    edited.direct_port = 22000;
    edited.display_name = "Yeni";

    const config::Config merged = config::with_changes(current, base, edited);
    EXPECT_EQ(merged.direct_port, 22000);
    EXPECT_EQ(merged.display_name, "Yeni");
    EXPECT_FALSE(merged.clipboard_sync) << "the other change stays";
    ASSERT_EQ(merged.devices.size(), 1u);
    EXPECT_EQ(merged.devices[0].key, "k1");
    // An unchanged copy changes nothing.
    EXPECT_EQ(config::with_changes(current, base, base).to_json(), current.to_json());
}

}  // namespace
