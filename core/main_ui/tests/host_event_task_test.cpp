// The host-event task on the runtime with a scripted host channel, a
// recording overlay and an injected clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/runtime.hpp"
#include "core/main_ui/host_event_task.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using main_ui::Clock;

struct Update {
    std::vector<std::uint64_t> transfers;
    bool ses = false, mikrofon = false, force = false;
    std::size_t longest_name = 0;  // in bytes
    bool line_break = false;
};

struct Rig {
    core::Sender<host::HostEvent> host_tx;
    core::Receiver<host::HostEvent> window_rx;
    core::TaskHandle task;
    std::mutex mu;
    std::vector<Update> updates;
    std::atomic<int> shown{0};
    std::atomic<std::int64_t> offset_ms{0};
    Clock::time_point base = Clock::now();

    Rig() {
        auto [htx, hrx] = core::channel<host::HostEvent>();
        auto [wtx, wrx] = core::channel<host::HostEvent>();
        host_tx = std::move(htx);
        window_rx = std::move(wrx);
        main_ui::HostEventTaskOptions o;
        o.overlay = [this](const main_ui::OverlayState& s, bool force) {
            Update u{{}, s.ses, s.mikrofon, force};
            for (const auto& [k, t] : s.transfers) {
                u.transfers.push_back(k);
                u.longest_name = std::max(u.longest_name, t.name.size());
                u.line_break |= t.name.find('\n') != std::string::npos;
            }
            std::lock_guard lock(mu);
            updates.push_back(u);
        };
        o.show_app = [this] { ++shown; };
        o.now = [this] { return base + std::chrono::milliseconds(offset_ms.load()); };
        o.tick = 20ms;
        task = (*core::runtime())->spawn(main_ui::host_event_task(std::move(hrx), std::move(wtx), std::move(o)));
    }
    // The task's callbacks use this rig's members: it ends before they go,
    // the way it ends beside a window, when the host side's channel closes.
    ~Rig() {
        host_tx = core::Sender<host::HostEvent>();
        task.wait();
    }

    // The next event at the window, within a bounded wait.
    std::optional<host::HostEvent> next() {
        auto got = window_rx.recv_timeout(5s);
        if (got.status != core::RecvStatus::Value) return std::nullopt;
        return std::move(*got.value);
    }
    void send(host::HostEvent e) {
        ASSERT_TRUE(host_tx.send(std::move(e)));
        ASSERT_TRUE(next()) << "the event did not reach the window";
    }
    std::vector<Update> seen() {
        std::lock_guard lock(mu);
        return updates;
    }
    bool wait_updates(std::size_t n) {
        return testsupport::eventually([&] { return seen().size() >= n; }, 5s);
    }
};

host::HostEvent progress(std::uint64_t id, std::string current, std::uint64_t done, std::uint64_t total) {
    return {host::HostEvent::FileProgress{id, "a.bin", std::move(current), done, total, true}};
}

TEST(HostEventTask, FinishedTransferGoesAtOnceAndASilentOneAfterTenSeconds) {
    Rig r;
    r.send(progress(1, "a.bin", 10, 100));
    r.send(progress(2, "b.bin", 5, 100));
    r.send(progress(1, "", 100, 100));
    auto u = r.seen();
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[2].transfers, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(u[2].force);
    // 9.9 s of silence keeps it; 10 s removes it on the next tick, forced.
    r.offset_ms = 9'900;
    r.send({host::HostEvent::Info{"x"}});
    EXPECT_EQ(r.seen().size(), 3u);
    r.offset_ms = 10'000;
    ASSERT_TRUE(r.wait_updates(4));
    u = r.seen();
    EXPECT_TRUE(u[3].transfers.empty());
    EXPECT_TRUE(u[3].force);
}

TEST(HostEventTask, ATransferThatFailedGoesAtOnce) {
    Rig r;
    r.send(progress(1, "a.bin", 10, 100));
    r.send(progress(2, "b.bin", 5, 100));
    r.send({host::HostEvent::FileProgress::ended_failed(1, true)});
    auto u = r.seen();
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[2].transfers, (std::vector<std::uint64_t>{2}));
}

TEST(HostEventTask, AViewerChoosingManyIdsGetsABoundedListOfOneLineNames) {
    Rig r;
    for (std::uint64_t i = 0; i < 2000; ++i)
        ASSERT_TRUE(r.host_tx.send({host::HostEvent::FileProgress{i, std::string(5000, 'n') + "\nx", "", i, 5000, false}}));
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.wait_updates(main_ui::kMaxOverlayTransfers));
    auto u = r.seen();
    EXPECT_EQ(u.back().transfers.size(), main_ui::kMaxOverlayTransfers);
    EXPECT_LE(u.back().longest_name, main_ui::kOverlayNameChars * 3);
    EXPECT_FALSE(u.back().line_break);
    // One tracked transfer ends: the next new id takes its place.
    r.send(progress(0, "", 5000, 5000));
    r.send(progress(4000, "c.bin", 1, 5000));
    u = r.seen();
    EXPECT_EQ(u.back().transfers.size(), main_ui::kMaxOverlayTransfers);
    EXPECT_EQ(u.back().transfers.back(), 4000u);
}

TEST(HostEventTask, ZeroTotalWithoutAFileNeverShows) {
    Rig r;
    r.send(progress(7, "", 0, 0));
    auto u = r.seen();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_TRUE(u[0].transfers.empty());
}

TEST(HostEventTask, SoundFlagsFollowTheSessions) {
    Rig r;
    r.send({host::HostEvent::Audio{1, true, false}});
    r.send({host::HostEvent::Audio{2, true, false}});
    r.send({host::HostEvent::Audio{2, true, false}});
    r.send({host::HostEvent::SessionEnded{1, ""}});
    auto u = r.seen();
    ASSERT_EQ(u.size(), 1u) << "only the first change reaches the overlay";
    EXPECT_TRUE(u[0].ses && u[0].force);
    r.send({host::HostEvent::SessionEnded{2, ""}});
    u = r.seen();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_FALSE(u[1].ses);
    EXPECT_TRUE(u[1].force);
}

TEST(HostEventTask, EventsReachTheWindowInOrderAndApprovalsBringItForward) {
    Rig r;
    auto req = std::make_shared<host::ApprovalRequest>();
    for (std::uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(r.host_tx.send(progress(i, "f", i, 100)));
    ASSERT_TRUE(r.host_tx.send({host::HostEvent::ApprovalRequest{req}}));
    for (std::uint64_t i = 0; i < 50; ++i) {
        auto e = r.next();
        ASSERT_TRUE(e);
        auto* p = std::get_if<host::HostEvent::FileProgress>(&e->v);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->id, i);
    }
    auto last = r.next();
    ASSERT_TRUE(last && std::holds_alternative<host::HostEvent::ApprovalRequest>(last->v));
    EXPECT_EQ(r.shown.load(), 1);
}

TEST(HostEventTask, EndsWhenEitherChannelEnds) {
    {
        Rig r;
        r.host_tx = {};  // the host side is gone
        EXPECT_TRUE(testsupport::eventually([&] { return r.task.is_finished(); }, 5s));
    }
    {
        Rig r;
        r.window_rx = {};
        ASSERT_TRUE(r.host_tx.send({host::HostEvent::Info{"x"}}) || true);
        EXPECT_TRUE(testsupport::eventually([&] { return r.task.is_finished(); }, 5s));
    }
}

}  // namespace
