// Frames and video records over a real stream socket pair, through the same
// Asio adapter the sessions use, with the two ends in separate coroutines.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "core/base_error/stream.hpp"
#include "proto/frame.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"
#include "proto/tests/print.hpp"
#include "proto/video.hpp"

namespace proto {
namespace {

using B = std::vector<std::uint8_t>;
using Socket = asio::local::stream_protocol::socket;
using Stream = core::AsioStream<Socket>;

struct SocketPair {
    Socket a;
    Socket b;
    explicit SocketPair(asio::io_context& ctx) : a(ctx), b(ctx) { asio::local::connect_pair(a, b); }
};

// Runs the tasks to their end; a task that throws or is still running at the
// deadline fails the test.
void run_tasks(asio::io_context& ctx, std::vector<asio::awaitable<void>> tasks) {
    std::size_t finished = 0;
    for (auto& t : tasks) {
        asio::co_spawn(ctx, std::move(t), [&](std::exception_ptr e) {
            ++finished;
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    ADD_FAILURE() << "task threw: " << ex.what();
                }
            }
        });
    }
    ctx.run_for(std::chrono::seconds(60));
    EXPECT_EQ(finished, tasks.size()) << "tasks still running at the deadline";
}

// A text of about n bytes with multi-byte characters throughout.
std::string big_text(std::size_t n) {
    const std::string piece = "Pano içeriği: çğıöşü İ € 😀 0123456789\n";
    std::string s;
    s.reserve(n + piece.size());
    while (s.size() < n) s += piece;
    return s;
}

std::vector<ViewerMsg> viewer_script() {
    using V = ViewerMsg;
    return {
        V{V::Hello{6, "Ayşe'nin dizüstüsü", Platform::Linux, AuthStart{AuthStart::Password{B(32, 0x42)}}}},
        V{V::AuthConfirm{B(32, 0x17)}},
        V{V::StartStream{StreamSettings{0, 60, Quality::Balanced, 0, true}}},
        V{V::Input{InputEvent{InputEvent::MouseMove{0.25f, 0.75f}}}},
        V{V::Input{InputEvent{InputEvent::MouseButton{MouseButton::Left, true, 0.25f, 0.75f}}}},
        V{V::Input{InputEvent{InputEvent::Key{keys::KeyCode::KeyI, true}}}},
        V{V::Input{InputEvent{InputEvent::Text{"ğüşiöç"}}}},
        V{V::FrameAck{1, 1500}},
        V{V::FrameAck{2, 0}},
        V{V::ClipboardText{big_text(5 * 1024 * 1024)}},
        V{V::Ping{123456789}},
        V{V::Settings{StreamSettings{1, 30, Quality::Quality, 1920, false}}},
        V{V::ListDir{7, "/home/ayse"}},
        V{V::FileOp{8, FileOp{FileOp::Rename{"/home/ayse/a.txt", "b.txt"}}}},
        V{V::Download{9, "/home/ayse/b.txt", 4096}},
        V{V::Audio{true, false}},
        V{V::Resize{1280, 720}},
        V{V::Action{SpecialAction::LockScreen}},
        V{V::Bye{}},
    };
}

std::vector<HostMsg> host_script() {
    using H = HostMsg;
    DirListing listing{7, "/home/ayse", "/home", {}, {DirRoot{"/home/ayse", "Ana klasör"}}, true};
    for (int i = 0; i < 500; ++i) {
        listing.entries.push_back(RemoteEntry{"dosya-" + std::to_string(i) + ".txt", std::uint64_t(i) * 1000, i < 20,
                                              1700000000u + std::uint64_t(i)});
    }
    return {
        H{H::Pairing{B(32, 0x33)}},
        H{H::Accepted{
            B(32, 0x44), "Ofis", Platform::Linux, {DisplayInfo{0, "Ekran 1 (1920x1080) • ana", 1920, 1080, true}}, ""}},
        H{H::Info{"Ekran kaydı izni yok"}},
        H{H::HostInfo{6, true}},
        H{H::Perms{SessionPerms{true, true, true, false, true, false, false, false}}},
        H{H::StreamSize{1920, 1080, 0}},
        H{H::ClipboardText{big_text(5 * 1024 * 1024 + 17)}},
        H{H::Pong{123456789}},
        H{H::DirListing{listing}},
        H{H::OpResult{8, true, ""}},
        H{H::Closing{"Oturum kapatıldı"}},
    };
}

struct VideoSample {
    VideoFrameHeader header;
    B data;
};

std::vector<VideoSample> video_script() {
    std::vector<VideoSample> frames;
    for (std::uint64_t seq = 1; seq <= 40; ++seq) {
        const bool key = seq % 20 == 1;
        B data(key ? 1'000'000 + seq : 3000 + seq * 37);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seq);
        frames.push_back({VideoFrameHeader{seq, 1920, 1080, key, 1'000'000 + seq * 16'667,
                                           static_cast<std::uint32_t>(key ? 9000 : 2000), VideoCodec::H264},
                          std::move(data)});
    }
    frames.push_back({VideoFrameHeader{41, 1920, 1080, false, 0, 0, VideoCodec::H264}, {}});  // empty data
    return frames;
}

TEST(SocketPair, SessionScriptAndVideoRunRoundTrip) {
    asio::io_context ctx;
    SocketPair control(ctx);
    SocketPair video(ctx);
    const auto viewer_msgs = viewer_script();
    const auto host_msgs = host_script();
    const auto frames = video_script();

    auto viewer = [&]() -> asio::awaitable<void> {
        Stream s(control.a);
        for (const auto& m : viewer_msgs) {
            auto w = co_await write_msg(s, m);
            EXPECT_TRUE(w) << w.error().to_string();
            if (!w) co_return;
        }
        for (std::size_t i = 0; i < host_msgs.size(); ++i) {
            auto r = co_await read_msg<HostMsg>(s);
            EXPECT_TRUE(r) << "host message " << i << ": " << r.error().to_string();
            if (!r) co_return;
            EXPECT_EQ(*r, host_msgs[i]) << "host message " << i;
        }
    };
    auto host = [&]() -> asio::awaitable<void> {
        Stream s(control.b);
        for (std::size_t i = 0; i < viewer_msgs.size(); ++i) {
            auto r = co_await read_msg<ViewerMsg>(s);
            EXPECT_TRUE(r) << "viewer message " << i << ": " << r.error().to_string();
            if (!r) co_return;
            EXPECT_EQ(*r, viewer_msgs[i]) << "viewer message " << i;
        }
        for (const auto& m : host_msgs) {
            auto w = co_await write_msg(s, m);
            EXPECT_TRUE(w) << w.error().to_string();
            if (!w) co_return;
        }
    };
    auto video_sender = [&]() -> asio::awaitable<void> {
        Stream s(video.a);
        const std::uint8_t kind = static_cast<std::uint8_t>(StreamKind::Video);
        auto w = co_await s.write_all(std::span<const std::uint8_t>(&kind, 1));
        for (const auto& f : frames) {
            if (!w) break;
            w = co_await write_video_frame(s, f.header, f.data);
        }
        EXPECT_TRUE(w) << w.error().to_string();
        video.a.shutdown(asio::socket_base::shutdown_send);
    };
    auto video_reader = [&]() -> asio::awaitable<void> {
        Stream s(video.b);
        std::uint8_t kind = 0;
        auto k = co_await s.read_exact(std::span<std::uint8_t>(&kind, 1));
        EXPECT_TRUE(k);
        EXPECT_EQ(kind, 1);
        std::size_t got = 0;
        for (;;) {
            auto r = co_await read_video_frame(s);
            if (!r) {
                // The sender finished the stream after its last record.
                EXPECT_EQ(r.error().kind(), core::kStreamEnded) << r.error().to_string();
                break;
            }
            EXPECT_LT(got, frames.size());
            if (got >= frames.size()) break;
            EXPECT_EQ(r->header, frames[got].header) << "frame " << got;
            EXPECT_TRUE(r->data == frames[got].data) << "frame " << got;
            ++got;
        }
        EXPECT_EQ(got, frames.size());
    };

    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(viewer());
    tasks.push_back(host());
    tasks.push_back(video_sender());
    tasks.push_back(video_reader());
    run_tasks(ctx, std::move(tasks));
}

// Raw frames written by hand, each followed by a plain Ping: whatever the
// first frame holds, the reader ends up on the next frame boundary.
TEST(SocketPair, BadOrPaddedFrameLeavesStreamOnNextFrame) {
    struct Case {
        std::string name;
        B body;
        std::optional<DecodeError> error;  // nothing: decodes to Cikis "j"
    };
    const std::vector<Case> cases = {
        {"bytes after the value", {0x0B, 0x01, 'j', 0xDE, 0xAD, 0xBE, 0xEF}, std::nullopt},
        {"unknown variant", {0x0C, 0x01, 0x02, 0x03}, DecodeError::UnknownVariant},
        {"value cut short", {0x0B, 0x05, 'j'}, DecodeError::UnexpectedEnd},
        {"invalid UTF-8", {0x0B, 0x02, 0xC3, 0x28, 0x00}, DecodeError::InvalidUtf8},
        {"invalid option tag", {0x0A, 0x07, 0x00}, DecodeError::InvalidOptionTag},
        {"malformed varint",
         {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         DecodeError::MalformedVarint},
        {"empty body", {}, DecodeError::UnexpectedEnd},
    };
    asio::io_context ctx;
    SocketPair p(ctx);
    auto writer = [&]() -> asio::awaitable<void> {
        Stream s(p.a);
        for (const auto& c : cases) {
            B raw(4 + c.body.size());
            store_be32(raw.data(), static_cast<std::uint32_t>(c.body.size()));
            std::copy(c.body.begin(), c.body.end(), raw.begin() + 4);
            auto w = co_await s.write_all(raw);
            if (w) w = co_await write_msg(s, ClientMsg{ClientMsg::Ping{}});
            EXPECT_TRUE(w);
            if (!w) co_return;
        }
    };
    auto reader = [&]() -> asio::awaitable<void> {
        Stream s(p.b);
        for (const auto& c : cases) {
            auto first = co_await read_msg<ClientMsg>(s);
            if (c.error) {
                EXPECT_FALSE(first) << c.name;
                if (!first) {
                    EXPECT_EQ(first.error().kind(), decode_error_kind(*c.error)) << c.name;
                }
            } else {
                EXPECT_TRUE(first) << c.name;
                if (first) {
                    EXPECT_EQ(*first, (ClientMsg{ClientMsg::Cikis{"j"}})) << c.name;
                }
            }
            auto next = co_await read_msg<ClientMsg>(s);
            EXPECT_TRUE(next) << c.name << ": the frame after it did not read";
            if (!next) co_return;
            EXPECT_EQ(*next, ClientMsg{ClientMsg::Ping{}}) << c.name;
        }
    };
    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(writer());
    tasks.push_back(reader());
    run_tasks(ctx, std::move(tasks));
}

// The peer finishes its side part-way through a frame or a video record.
TEST(SocketPair, StreamEndingMidFrameIsStreamEnded) {
    struct Case {
        std::string name;
        B bytes;
        bool video;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"two of the four length bytes", {0x00, 0x00}, false},
        {"length without its body", {0x00, 0x00, 0x00, 0x03}, false},
        {"part of the body", {0x00, 0x00, 0x00, 0x03, 0x0B, 0x01}, false},
        {"video stream of the kind byte alone", {0x01}, true},
        {"video header length cut", {0x01, 0x00, 0x00}, true},
        {"video data length missing", {0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, true},
    };
    for (const auto& c : cases) {
        asio::io_context ctx;
        SocketPair p(ctx);
        auto writer = [&]() -> asio::awaitable<void> {
            Stream s(p.a);
            if (!c.bytes.empty()) {
                EXPECT_TRUE(co_await s.write_all(c.bytes));
            }
            p.a.shutdown(asio::socket_base::shutdown_send);
        };
        auto reader = [&]() -> asio::awaitable<void> {
            Stream s(p.b);
            core::Result<void> got;
            if (c.video) {
                std::uint8_t kind = 0;
                EXPECT_TRUE(co_await s.read_exact(std::span<std::uint8_t>(&kind, 1))) << c.name;
                auto r = co_await read_video_frame(s);
                if (!r) got = tl::unexpected(r.error());
            } else {
                auto r = co_await read_msg<ClientMsg>(s);
                if (!r) got = tl::unexpected(r.error());
            }
            EXPECT_FALSE(got) << c.name << ": a value came out of a cut stream";
            if (!got) {
                EXPECT_EQ(got.error().kind(), core::kStreamEnded) << c.name << ": " << got.error().to_string();
            }
        };
        std::vector<asio::awaitable<void>> tasks;
        tasks.push_back(writer());
        tasks.push_back(reader());
        run_tasks(ctx, std::move(tasks));
    }
}

}  // namespace
}  // namespace proto
