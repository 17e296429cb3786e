// The decode thread against access units made by the real encoder, broken ones
// among them: what it acknowledges, what it asks for and what it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/video/video.hpp"
#include "core/viewer/decode.hpp"
#include "core/viewer/viewer.hpp"
#include "core/video/yuv.hpp"

namespace {

constexpr std::size_t kW = 320;
constexpr std::size_t kH = 240;

// A picture with a moving bar, so every frame differs from the last.
yuv::I420 picture(int n) {
    yuv::I420 f(kW, kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x)
            f.y[y * kW + x] = std::uint8_t(((x + std::size_t(n) * 12) % kW) < 40 ? 235 : (x + y) / 3);
    return f;
}

// A recorded stream: key frame 0, then P frames; index k forced to be a key
// frame when listed.
struct Recording {
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<bool> key;
};

Recording record(int count, std::vector<int> keys) {
    auto enc = video::SoftEncoder::create(kW, kH, 30, 1'000'000);
    if (!enc) throw std::runtime_error(enc.error().to_string());
    Recording r;
    for (int n = 0; n < count; ++n) {
        if (std::find(keys.begin(), keys.end(), n) != keys.end()) enc->force_key_frame();
        auto au = enc->encode(picture(n));
        if (!au || !au->has_value()) throw std::runtime_error("encoder gave no frame");
        r.units.push_back((*au)->data);
        r.key.push_back((*au)->keyframe);
    }
    return r;
}

// Which unit goes in: a recorded one, or a broken one flagged as that kind.
enum class Kind { Good, Corrupt, Empty };
struct In {
    int unit;  // index into the recording
    Kind kind = Kind::Good;
};

std::vector<std::uint8_t> broken(const std::vector<std::uint8_t>& au) {
    // Headers survive, slice data turns to noise: the decoder sees a bad slice.
    std::vector<std::uint8_t> b = au;
    for (std::size_t i = b.size() / 3; i < b.size(); ++i) b[i] = std::uint8_t(b[i] * 31 + 7);
    b.resize(b.size() * 2 / 3);
    return b;
}

struct Seen {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> acks;
    std::vector<std::string> order;  // "ack N" / "key"
    std::vector<std::uint64_t> shown;
    std::uint64_t publishes = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> last;  // the last picture shown
    // The window's slot after the run.
    std::uint64_t slot_seq = 0;
    std::uint64_t slot_frame = 0;
};

// Runs a decode thread on the inputs; with `backlog` all are queued before it
// starts, otherwise each waits for the acknowledgement of the one before.
Seen run(const Recording& rec, const std::vector<In>& inputs, bool backlog, std::uint64_t* decoded = nullptr,
         std::size_t picture_bytes = 0) {
    auto [fs, fr] = core::channel<viewer::VideoFrameIn>();
    auto [os, orx] = core::channel<proto::ViewerMsg>();
    auto counters = std::make_shared<viewer::SessionCounters>();
    auto seen = std::make_shared<Seen>();
    auto slot = std::make_shared<viewer::FrameSlot>();
    viewer::DecodeContext ctx{os, counters,
                              [seen, slot](std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                           std::uint64_t seq) {
                                  EXPECT_EQ(rgba.size(), std::size_t(w) * h * 4);
                                  seen->shown.push_back(seq);
                                  seen->last = rgba;
                                  ++seen->publishes;
                                  viewer::FrameSlot::Picture p{std::move(rgba), w, h, seq};
                                  slot->publish(p);
                                  rgba = std::move(p.rgba);
                              }};
    ctx.picture_bytes = picture_bytes;
    os = {};
    auto frame = [&](std::size_t i) {
        const In& in = inputs[i];
        viewer::VideoFrameIn f;
        f.seq = i + 1;
        f.width = 1;  // the header's size is never trusted for the picture
        f.height = 1;
        f.keyframe = rec.key[std::size_t(in.unit)];
        if (in.kind == Kind::Good) f.data = rec.units[std::size_t(in.unit)];
        if (in.kind == Kind::Corrupt) f.data = broken(rec.units[std::size_t(in.unit)]);
        return f;
    };
    auto collect = [&](std::chrono::steady_clock::time_point deadline) -> bool {
        auto got = orx.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (got.status != core::RecvStatus::Value) return false;
        if (auto* a = std::get_if<proto::ViewerMsg::FrameAck>(&got.value->v)) {
            seen->acks.emplace_back(a->seq, a->decode_us);
            seen->order.push_back("ack " + std::to_string(a->seq));
        } else if (std::holds_alternative<proto::ViewerMsg::RequestKeyframe>(got.value->v)) {
            seen->order.push_back("key");
        } else {
            seen->order.push_back("other");
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::thread t;
    if (backlog) {
        for (std::size_t i = 0; i < inputs.size(); ++i) fs.send(frame(i));
        fs = {};
        t = std::thread(viewer::decode_thread, std::move(fr), video::Decoder::create(), ctx, std::stop_token{});
    } else {
        t = std::thread(viewer::decode_thread, std::move(fr), video::Decoder::create(), ctx, std::stop_token{});
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            fs.send(frame(i));
            while (seen->acks.size() < i + 1 && collect(deadline)) {
            }
        }
        fs = {};
    }
    ctx = {};
    t.join();
    while (collect(std::chrono::steady_clock::now())) {
    }
    if (decoded) *decoded = counters->frames_decoded.load();
    seen->slot_seq = slot->seq.load();
    if (auto f = slot->copy()) {
        seen->width = f->width;
        seen->height = f->height;
        seen->slot_frame = f->host_seq;
    }
    return *seen;
}

std::vector<std::uint64_t> seqs(const Seen& s) {
    std::vector<std::uint64_t> out;
    for (auto& a : s.acks) out.push_back(a.first);
    return out;
}

TEST(DecodeThread, BacklogIsDecodedAndAckedInOrderButOnlyTheNewestShown) {
    const auto rec = record(3, {});
    std::uint64_t decoded = 0;
    const Seen s = run(rec, {{0}, {1}, {2}}, true, &decoded);
    EXPECT_EQ(seqs(s), (std::vector<std::uint64_t>{1, 2, 3}));
    for (auto& a : s.acks) EXPECT_GT(a.second, 0u) << "frame " << a.first << " was decoded, not skipped";
    EXPECT_EQ(decoded, 3u);
    EXPECT_EQ(s.shown, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(s.publishes, 1u);
    EXPECT_EQ(s.slot_seq, 1u);
    EXPECT_EQ(s.slot_frame, 3u);
    EXPECT_EQ(s.width, kW);
    EXPECT_EQ(s.height, kH);
}

struct Case {
    const char* name;
    std::vector<int> keys;  // recording indices encoded as key frames
    std::vector<In> inputs;
    // "key" marks where a key-frame request must come: before the ack of the
    // frame that failed.
    std::vector<std::string> order;
    // Per input, its ack time: 'S' 0 (skipped undecoded), 'D' above 0
    // (decoded into a picture), '?' either (the decoder refused it at once).
    std::string acks;
    std::vector<std::uint64_t> shown;
};

TEST(DecodeThread, AfterAnErrorOnlyAKeyFrameIsDecodedAgain) {
    const std::vector<Case> cases = {
        {"a broken P frame, two skipped, then a key frame",
         {0, 5},
         {{0}, {1}, {2, Kind::Corrupt}, {3}, {4}, {5}, {6}},
         {"ack 1", "ack 2", "key", "ack 3", "ack 4", "ack 5", "ack 6", "ack 7"},
         "DD?SSDD",
         {1, 2, 6, 7}},
        {"a first frame that is no key frame is still tried",
         {0, 3},
         {{1}, {2}, {3}, {4}},
         {"key", "ack 1", "ack 2", "ack 3", "ack 4"},
         "?SDD",
         {3, 4}},
        {"a broken key frame asks again; the next key frame recovers",
         {0, 2, 4},
         {{0}, {2, Kind::Corrupt}, {3}, {4}, {5}},
         {"ack 1", "key", "ack 2", "ack 3", "ack 4", "ack 5"},
         "D?SDD",
         {1, 4, 5}},
        {"broken key frames in a row ask once each",
         {0, 2, 4},
         {{0}, {2, Kind::Corrupt}, {4, Kind::Corrupt}, {1}, {4}},
         {"ack 1", "key", "ack 2", "key", "ack 3", "ack 4", "ack 5"},
         "D??SD",
         {1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = record(7, c.keys);
        const Seen s = run(rec, c.inputs, false);
        EXPECT_EQ(s.order, c.order);
        ASSERT_EQ(s.acks.size(), c.acks.size());
        for (std::size_t i = 0; i < c.acks.size(); ++i) {
            if (c.acks[i] == 'S') {
                EXPECT_EQ(s.acks[i].second, 0u) << "frame " << i + 1;
            }
            if (c.acks[i] == 'D') {
                EXPECT_GT(s.acks[i].second, 0u) << "frame " << i + 1;
            }
        }
        EXPECT_EQ(s.shown, c.shown);
    }
}

TEST(DecodeThread, EmptyUnitIsHandedToTheDecoderAndAcknowledged) {
    const auto rec = record(2, {});
    std::uint64_t decoded = 0;
    const Seen s = run(rec, {{0}, {1, Kind::Empty}, {1}}, false, &decoded);
    EXPECT_EQ(seqs(s), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(decoded, 2u);
}

// The buffer readied before the first frame is only room: whether it is
// larger or smaller than the stream, the pictures shown are the same.
TEST(DecodeThread, AReadiedBufferOfAnySizeShowsTheSamePictures) {
    const auto rec = record(3, {});
    const Seen plain = run(rec, {{0}, {1}, {2}}, false);
    ASSERT_EQ(plain.last.size(), kW * kH * 4);
    for (const std::size_t bytes : {std::size_t{1920} * 1080 * 4, kW * kH * 4, std::size_t{64} * 4, std::size_t{1}}) {
        SCOPED_TRACE(bytes);
        const Seen s = run(rec, {{0}, {1}, {2}}, false, nullptr, bytes);
        EXPECT_EQ(s.shown, (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_EQ(s.width, kW);
        EXPECT_EQ(s.height, kH);
        EXPECT_TRUE(s.last == plain.last) << "the picture differs from the one without a readied buffer";
    }
}

TEST(DecodeThread, TheReadiedBufferFollowsTheSharedDisplay) {
    const std::vector<proto::DisplayInfo> two = {{0, "a", 1920, 1080, true}, {1, "b", 2560, 1440, false}};
    const std::vector<proto::DisplayInfo> huge = {{0, "8k", 7680, 4320, true}};
    struct Case {
        const char* name;
        std::vector<proto::DisplayInfo> displays;
        std::uint32_t index;
        std::size_t bytes;
    } cases[] = {
        {"the asked display", two, 1, std::size_t{2560} * 1440 * 4},
        {"an unknown index: the first display, as the host falls back", two, 7, std::size_t{1920} * 1080 * 4},
        {"no larger than the host ever sends", huge, 0, std::size_t{4096} * 2304 * 4},
        {"no display, no buffer", {}, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(viewer::expected_picture_bytes(c.displays, c.index), c.bytes) << c.name;
}

TEST(DecodeThread, DecoderThatCannotBeMadeEndsTheThreadAndClosesTheChannel) {
    auto [fs, fr] = core::channel<viewer::VideoFrameIn>();
    auto [os, orx] = core::channel<proto::ViewerMsg>();
    viewer::DecodeContext ctx{os, std::make_shared<viewer::SessionCounters>(), {}};
    std::thread t(viewer::decode_thread, std::move(fr), core::Result<video::Decoder>(core::fail("yok")), ctx, std::stop_token{});
    t.join();
    EXPECT_FALSE(fs.send(viewer::VideoFrameIn{}));
    EXPECT_FALSE(orx.try_recv().has_value());
}

}  // namespace
