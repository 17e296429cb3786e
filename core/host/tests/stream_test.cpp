// The bounded frame channel between the capture thread and the video sender,
// and the acknowledgement rule of a stream's control record.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/stream.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;

video::EncodedFrame frame(std::uint64_t stamp) {
    video::EncodedFrame f;
    f.timestamp_us = stamp;
    f.data = {0, 0, 0, 1};
    return f;
}

TEST(FrameChannel, AFourthFrameWaitsForRoomAndFramesKeepTheirOrder) {
    auto [tx, rx] = host::frame_channel();
    std::atomic<int> sent{0};
    std::thread capture([&, tx = std::move(tx)]() mutable {
        for (std::uint64_t i = 1; i <= 5; ++i) {
            if (!tx.send(frame(i))) return;
            ++sent;
        }
    });
    ASSERT_TRUE(testutil::eventually([&] { return sent.load() == 3; }, 5s));
    // Held at three while nobody reads.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 3);
    EXPECT_EQ(rx.size(), 3u);

    std::vector<std::uint64_t> got;
    testutil::run([](host::FrameReceiver& r, std::vector<std::uint64_t>& out) -> asio::awaitable<void> {
        while (auto f = co_await r.recv()) out.push_back(f->timestamp_us);
    }(rx, got));
    capture.join();
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(FrameChannel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = host::frame_channel();
    std::atomic<int> result{-1};
    std::thread capture([&, tx = std::move(tx)]() mutable {
        for (int i = 0; i < 3; ++i) tx.send(frame(i));
        result = tx.send(frame(9)) ? 1 : 0;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result.load(), -1);
    { auto gone = std::move(rx); }
    ASSERT_TRUE(testutil::eventually([&] { return result.load() != -1; }, 5s));
    capture.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(FrameChannel, AWaitingReceiverSeesTheEndWhenTheSenderGoes) {
    auto [tx, rx] = host::frame_channel();
    std::thread capture([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send(frame(7));
    });
    const auto count = testutil::run([](host::FrameReceiver& r) -> asio::awaitable<int> {
        int n = 0;
        while (auto f = co_await r.recv()) ++n;
        co_return n;
    }(rx));
    capture.join();
    EXPECT_EQ(count, 1);
}

TEST(StreamCtl, AcknowledgementsOnlyRaiseTheAckedSequence) {
    host::StreamCtl ctl;
    ctl.sent_seq = 10;
    for (std::uint64_t s : {3u, 7u, 5u, 7u, 2u}) ctl.ack(s);
    EXPECT_EQ(ctl.acked_seq.load(), 7u);
    EXPECT_EQ(ctl.in_flight(), 3u);
    ctl.ack(12);
    EXPECT_EQ(ctl.in_flight(), 0u);
}

}  // namespace
