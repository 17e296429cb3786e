// A host started as a process starts it, a scripted viewer on loopback that
// pairs by password, and the X screen coming back as H.264 video streams.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "tests/support/xvfb.hpp"
#include "core/video/video.hpp"
#include "proto/video.hpp"

namespace {

using namespace std::chrono_literals;
using rawviewer::Dialer;
using rawviewer::RawViewer;
using VM = proto::ViewerMsg;

// Dials a running host over loopback, pairs by password, asks for two video streams one after the
// other on the same connection, and checks what came back. In each round until_started reads
// control messages until the host has announced the stream, and read_stream then takes frames from
// the next one-way stream. Both write into one Seen, so the test body can judge sizes, notices,
// stream kinds and pictures once the connection is closed.
struct Seen {
    std::vector<proto::HostMsg::StreamSize> sizes;
    std::vector<std::string> notices;
    std::vector<std::vector<proto::VideoFrame>> streams;
    std::vector<std::uint8_t> kinds;
};

// Reads control messages until a stream size and the encoder's notice came.
asio::awaitable<void> until_started(RawViewer& v, Seen& seen) {
    bool size = false, encoder = false;
    // The two may come in either order with other messages between them. The flags start unset on
    // each call, so the second round waits for its own pair.
    while (!size || !encoder) {
        auto m = co_await v.next();
        if (!m) throw std::runtime_error(m.error().to_string());
        if (auto* s = std::get_if<proto::HostMsg::StreamSize>(&m->v)) {
            seen.sizes.push_back(*s);
            size = true;
        } else if (auto* i = std::get_if<proto::HostMsg::Info>(&m->v)) {
            seen.notices.push_back(i->text);
            encoder = encoder || i->text.starts_with("Kodlayıcı: ");
        }
    }
}

// Reads `count` frames of the next video stream, acknowledging each and
// changing the screen after each, so that the next one is always due.
asio::awaitable<void> read_stream(RawViewer& v, Seen& seen, std::size_t count, testx::ScreenChanger& screen) {
    auto s = co_await v.conn().accept_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    std::uint8_t kind = 0;
    // The kind byte precedes the frames and has to be consumed before read_video_frame can find a
    // header.
    auto k = co_await s->read_exact(std::span<std::uint8_t>(&kind, 1));
    if (!k) throw std::runtime_error(k.error().to_string());
    seen.kinds.push_back(kind);
    seen.streams.emplace_back();
    while (seen.streams.back().size() < count) {
        auto f = co_await proto::read_video_frame(*s);
        if (!f) throw std::runtime_error(f.error().to_string());
        const auto seq = f->header.seq;
        seen.streams.back().push_back(std::move(*f));
        screen.change();
        co_await v.write(VM{VM::FrameAck{seq, 0}});
    }
}

// Port and password are copied into the coroutine, while screen is only referred to and must
// outlive the run.
asio::awaitable<Seen> watch(std::uint16_t port, std::string password, testx::ScreenChanger& screen) {
    Dialer dialer;
    auto conn = co_await dialer.dial(port);
    RawViewer v(conn);
    co_await v.open_control();
    auto accepted = co_await v.pair_with(2, "A", password);
    if (!accepted || !std::holds_alternative<proto::HostMsg::Accepted>(accepted->v))
        throw std::runtime_error("not accepted");
    Seen seen;
    proto::StreamSettings settings;
    settings.max_fps = 30;
    for (int round = 0; round < 2; ++round) {
        co_await v.write(VM{VM::StartStream{settings}});
        co_await until_started(v, seen);
        co_await read_stream(v, seen, 4, screen);
    }
    co_await v.write(VM{VM::Bye{}});
    v.close();
    co_return seen;
}

class HostStream : public testx::XServerTest {};

TEST_F(HostStream, AStreamStartGivesTheScreenAsDecodableRecordsNumberedFromOneOnEveryStream) {
    // A near-white screen, so that the pictures can be told from an empty one.
    testx::ScreenChanger screen;
    screen.change();

    hosttest::TestHost host;
    const Seen seen = testutil::run(watch(host.port(), host.password(), screen), 60s);

    ASSERT_EQ(seen.sizes.size(), 2u);
    for (const auto& s : seen.sizes) {
        EXPECT_EQ(s.width, 1920u);
        EXPECT_EQ(s.height, 1080u);
        EXPECT_EQ(s.display, 0u);
    }
    EXPECT_EQ(seen.notices, (std::vector<std::string>{"Kodlayıcı: OpenH264 (yazılım)", "Kodlayıcı: OpenH264 (yazılım)"}));
    EXPECT_EQ(seen.kinds, (std::vector<std::uint8_t>{1, 1}));
    ASSERT_EQ(seen.streams.size(), 2u);
    for (const auto& stream : seen.streams) {
        // A fresh decoder for each stream: the second stream has to open with a keyframe of its
        // own, since nothing from the first is there to build on.
        auto decoder = video::Decoder::create();
        ASSERT_TRUE(decoder);
        int pictures = 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            EXPECT_EQ(stream[i].header.seq, i + 1);
            auto pic = decoder->decode(stream[i].data);
            ASSERT_TRUE(pic) << pic.error().to_string();
            // A record may decode without giving a picture yet, so pictures are counted and one in
            // the whole stream is enough.
            if (*pic) {
                ++pictures;
                EXPECT_EQ((*pic)->width, 1920u);
                EXPECT_EQ((*pic)->height, 1080u);
                const auto& p = **pic;
                // Brightness of the centre pixel: row 540 times the stride, plus column 960. The
                // stride is used because a row may be longer in memory than the picture is wide.
                EXPECT_GT(p.y[(p.height / 2) * p.y_stride + p.width / 2], 200) << "frame " << i + 1;
            }
        }
        EXPECT_TRUE(stream.front().header.keyframe);
        EXPECT_GE(pictures, 1);
    }
}

}  // namespace
