// The bounded frame channel between the capture thread and the video sender,
// and the acknowledgement rule of a stream's control record.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/stream.hpp"
#include "core/net/tests/run_util.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// Checks the channel that carries encoded frames from a capture thread to a coroutine, and the
// counters behind stream acknowledgements. The sender runs on a real thread because send blocks
// while three frames are waiting; the reading side loops on recv until it gets nothing. Each
// thread owns its sender, so the sender goes away with the thread. Frames are told apart by the
// timestamp this helper sets.
video::EncodedFrame frame(std::uint64_t stamp) {
    video::EncodedFrame f;
    f.timestamp_us = stamp;
    f.data = {0, 0, 0, 1};
    return f;
}

TEST(FrameChannel, AFourthFrameWaitsForRoomAndFramesKeepTheirOrder) {
    auto [tx, rx] = host::frame_channel();
    std::atomic<int> sent{0};
    std::atomic<pid_t> tid{0};
    std::thread capture([&, tx = std::move(tx)]() mutable {
        tid = ::gettid();
        for (std::uint64_t i = 1; i <= 5; ++i) {
            if (!tx.send(frame(i))) return;
            ++sent;
        }
    });
    ASSERT_TRUE(testutil::eventually([&] { return sent.load() == 3; }, 5s));
    // Held at three while nobody reads: the sender sits blocked in the fourth send.
    EXPECT_TRUE(testutil::eventually([&] { return testsupport::blocked(tid.load()); }, 5s))
        << "the sender did not block with three frames in the channel";
    EXPECT_EQ(sent.load(), 3);
    EXPECT_EQ(rx.size(), 3u);

    std::vector<std::uint64_t> got;
    // Each frame taken makes room for the blocked sender, so 4 and 5 follow. recv comes back empty
    // once the thread is done and its sender destroyed, which ends the loop.
    testutil::run([](host::FrameReceiver& r, std::vector<std::uint64_t>& out) -> asio::awaitable<void> {
        while (auto f = co_await r.recv()) out.push_back(f->timestamp_us);
    }(rx, got));
    capture.join();
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(FrameChannel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = host::frame_channel();
    // -1 while the last send has not returned, then 1 if it took the frame or 0 if it refused it.
    std::atomic<int> result{-1};
    std::atomic<pid_t> tid{0};
    std::thread capture([&, tx = std::move(tx)]() mutable {
        tid = ::gettid();
        for (int i = 0; i < 3; ++i) tx.send(frame(i));
        result = tx.send(frame(9)) ? 1 : 0;
    });
    ASSERT_TRUE(testutil::eventually([&] { return rx.size() == 3 && testsupport::blocked(tid.load()); }, 5s))
        << "the sender did not block on the fourth frame";
    EXPECT_EQ(result.load(), -1);
    { auto gone = std::move(rx); }
    ASSERT_TRUE(testutil::eventually([&] { return result.load() != -1; }, 5s));
    capture.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(FrameChannel, AWaitingReceiverSeesTheEndWhenTheSenderGoes) {
    auto [tx, rx] = host::frame_channel();
    std::atomic<int> taken{0};
    std::thread capture([&taken, tx = std::move(tx)]() mutable {
        tx.send(frame(7));
        // The sender goes once the receiver has taken the frame and waits for the next.
        EXPECT_TRUE(testutil::eventually([&] { return taken.load() == 1; }, 5s)) << "the frame was not taken";
    });
    const auto count = testutil::run([](host::FrameReceiver& r, std::atomic<int>& taken) -> asio::awaitable<int> {
        int n = 0;
        while (auto f = co_await r.recv()) {
            ++n;
            ++taken;
        }
        co_return n;
    }(rx, taken));
    capture.join();
    EXPECT_EQ(count, 1);
}

TEST(StreamCtl, AcknowledgementsOnlyRaiseTheAckedSequence) {
    host::StreamCtl ctl;
    ctl.sent_seq = 10;
    // 3 and 7 raise the mark, then 5, 7 and 2 leave it at 7, so 10 - 7 = 3 frames are in flight.
    for (std::uint64_t s : {3u, 7u, 5u, 7u, 2u}) ctl.ack(s);
    EXPECT_EQ(ctl.acked_seq.load(), 7u);
    EXPECT_EQ(ctl.in_flight(), 3u);
    // Past the last sent number: the count has to read 0 and not wrap around as an unsigned 10 -
    // 12 would.
    ctl.ack(12);
    EXPECT_EQ(ctl.in_flight(), 0u);
}

}  // namespace
