// The capturer's frame callback and next_frame without a display: messages
// are fed to on_frame as the native layer would, into a capturer with no
// native capture behind it.
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/capture.hpp"
#include "core/platform/clock.hpp"

namespace {

using namespace std::chrono_literals;
using platform::mac::CaptureContext;
using platform::mac::CaptureMsg;
using platform::mac::MacCapturer;
using platform::mac::on_frame;

// Feeds one capturer from both ends without a native capture. The sending halves of the two
// channels go into the context, where on_frame puts its messages, and the receiving halves go into
// the capturer, where next_frame takes them out. Both run on the test's own thread, so a message
// is already queued when next_frame is called.
struct Rig {
    CaptureContext* context = nullptr;
    std::unique_ptr<MacCapturer> capturer;

    explicit Rig(bool hardware) {
        auto [frames_tx, frames_rx] = core::channel<CaptureMsg>();
        auto [raw_tx, raw_rx] = core::bounded_channel<CaptureMsg>(1);
        context = new CaptureContext(std::move(frames_tx), std::move(raw_tx));
        std::optional<video::SoftEncoder> encoder;
        // Only the software path gets an encoder. Its 64 by 48 size matches the default size of
        // raw(), so most tests encode without a change of size.
        if (!hardware) encoder.emplace(std::move(*video::SoftEncoder::create(64, 48, 30, 500'000)));
        // A null handle: the native calls do nothing with it.
        capturer = std::make_unique<MacCapturer>(std::move(frames_rx), std::move(raw_rx), std::move(encoder), nullptr,
                                                 context, 64, 48, hardware);
    }

    // Sends kind 1, a raw picture: w * h luma bytes and half as many interleaved chroma bytes,
    // 3072 and 1536 at the default size. Chroma 128 is neutral grey, so the luma value alone tells
    // one test picture from another.
    void raw(std::uint8_t luma, int w = 64, int h = 48) {
        std::vector<std::uint8_t> y(std::size_t(w * h), luma), uv(std::size_t(w * h / 2), 128);
        on_frame(context, 1, y.data(), std::size_t(w), uv.data(), std::size_t(w), w, h, 0, 0);
    }
    // Sends kind 2, an error. The text travels in the luma pointer and its byte length in the luma
    // stride.
    void error(const std::string& text) {
        on_frame(context, 2, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, 0, 0, 0, 0, 0);
    }
};

TEST(OnFrame, TheHardwarePathPassesAccessUnitsAndErrorsAndDropsRawFrames) {
    Rig rig(true);
    EXPECT_EQ(rig.capturer->encoder_name(), "VideoToolbox H.264 (donanım)");
    const std::uint8_t au[] = {0, 0, 0, 1, 0x65, 0x88};
    const auto before = platform::process_clock_us();
    // Kind 0 is a finished access unit, with its length in the stride argument. The last two
    // arguments are the keyframe flag and the native stamp.
    on_frame(rig.context, 0, au, sizeof au, nullptr, 0, 1920, 1080, 1, 999);
    on_frame(rig.context, 0, au, 4, nullptr, 0, 0, 0, 0, 999);
    rig.raw(50);
    rig.error("VTCompressionSessionEncodeFrame hatası: -12902");

    auto f = rig.capturer->next_frame(0us);
    // The result has two layers: the outer one fails on a capture error, the inner one is empty
    // when no frame came in time.
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ((*f)->data, std::vector<std::uint8_t>(au, au + sizeof au));
    EXPECT_EQ((*f)->width, 1920u);
    EXPECT_EQ((*f)->height, 1080u);
    EXPECT_TRUE((*f)->keyframe);
    EXPECT_EQ((*f)->encode_us, 0u);
    EXPECT_GE((*f)->timestamp_us, before);  // the process clock, not the native stamp
    f = rig.capturer->next_frame(0us);
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ((*f)->width, 0u);  // no dimensions in the format: 0
    EXPECT_FALSE((*f)->keyframe);
    f = rig.capturer->next_frame(0us);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().to_string(), "VTCompressionSessionEncodeFrame hatası: -12902");
    // Nothing is left after two units and the error, which shows that the raw frame sent between
    // them was dropped.
    f = rig.capturer->next_frame(20ms);
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->has_value());
}

// The picture is sent first and the error second, yet the error comes out first. The picture isn't
// lost: the next call encodes it.
TEST(OnFrame, OnTheSoftwarePathAnErrorComesBeforeWaitingRawFrames) {
    Rig rig(false);
    rig.raw(100);
    rig.error("Ekran yakalama durdu: ekran kayboldu");
    auto f = rig.capturer->next_frame(0us);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().to_string(), "Ekran yakalama durdu: ekran kayboldu");
    f = rig.capturer->next_frame(0us);
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_TRUE((*f)->keyframe);
    EXPECT_EQ((*f)->width, 64u);
    EXPECT_EQ((*f)->height, 48u);
}

TEST(OnFrame, TheRawChannelKeepsOneFrameAndDropsNewerOnes) {
    Rig rig(false);
    rig.raw(40);
    rig.raw(200);  // dropped: the encoder has not taken the first yet
    auto f = rig.capturer->next_frame(0us);
    ASSERT_TRUE(f.has_value() && f->has_value());
    auto dec = video::Decoder::create();
    auto pic = dec->decode((*f)->data);
    ASSERT_TRUE(pic.has_value() && pic->has_value());
    // Coding is lossy, so the luma may be off by 2. That is still far from 200, the value of the
    // dropped frame.
    EXPECT_NEAR((*pic)->y[0], 40, 2);
    // An empty wait shows that the second picture was dropped and not merely queued behind the
    // first.
    f = rig.capturer->next_frame(10ms);
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->has_value());
}

TEST(OnFrame, OddSizesLoseTheirLastColumnAndRow) {
    Rig rig(false);
    // The rows are 66 bytes apart though the picture is 65 wide, and its 49 rows need 25 chroma
    // rows, half rounded up. Chroma covers 2 by 2 blocks, so the size is cut to 64 by 48.
    std::vector<std::uint8_t> y(66 * 49, 120), uv(66 * 25, 128);
    on_frame(rig.context, 1, y.data(), 66, uv.data(), 66, 65, 49, 0, 0);
    auto f = rig.capturer->next_frame(0us);
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ((*f)->width, 64u);
    EXPECT_EQ((*f)->height, 48u);
}

TEST(OnFrame, BadCallbacksAreIgnored) {
    Rig rig(false);
    on_frame(nullptr, 1, nullptr, 0, nullptr, 0, 64, 48, 0, 0);
    on_frame(rig.context, 1, nullptr, 64, nullptr, 64, 64, 48, 0, 0);
    std::vector<std::uint8_t> y(64), uv(64);
    on_frame(rig.context, 1, y.data(), 64, uv.data(), 64, -5, 48, 0, 0);
    // An error whose text is not valid UTF-8 still gets through, with each bad byte turned into
    // U+FFFD.
    on_frame(rig.context, 2, reinterpret_cast<const std::uint8_t*>("\xff\xfe"), 2, nullptr, 0, 0, 0, 0, 0);
    auto f = rig.capturer->next_frame(0us);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().to_string(), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The null context, the null planes and the negative width left no message behind.
    f = rig.capturer->next_frame(0us);
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->has_value());
}

// The mean luma of the picture an access unit decodes to.
double decoded_luma(const std::vector<std::uint8_t>& au) {
    // A new decoder for each call means that the unit must decode alone, so it has to be a
    // keyframe. Failure gives -1, outside the luma range, so the caller's comparison fails too.
    auto decoder = video::Decoder::create();
    if (!decoder) return -1;
    auto pic = decoder->decode(au);
    if (!pic || !pic->has_value()) return -1;
    const video::Picture& p = **pic;
    double sum = 0;
    // Rows are found by the stride, which can be larger than the width.
    for (std::uint32_t r = 0; r < p.height; ++r)
        for (std::uint32_t c = 0; c < p.width; ++c) sum += p.y[r * p.y_stride + c];
    return sum / double(p.width * p.height);
}

TEST(OnFrame, AnEncodedFramesBufferCarriesTheNextFrameOfItsSize) {
    Rig rig(false);
    rig.raw(40);
    auto first = rig.capturer->next_frame(0us);
    ASSERT_TRUE(first.has_value() && first->has_value());
    const std::uint8_t* buffer = nullptr;
    {
        // The lock is held only in this block, so it is free again before the callback and
        // next_frame work with the spare on this same thread.
        std::lock_guard lock(rig.context->spare_mu);
        ASSERT_TRUE(rig.context->spare.has_value());
        buffer = rig.context->spare->y.data();
    }
    rig.capturer->request_keyframe();  // each access unit decodes on its own below
    rig.raw(200);
    {
        std::lock_guard lock(rig.context->spare_mu);
        EXPECT_FALSE(rig.context->spare.has_value());  // taken by the callback
    }
    auto second = rig.capturer->next_frame(0us);
    ASSERT_TRUE(second.has_value() && second->has_value());
    {
        std::lock_guard lock(rig.context->spare_mu);
        ASSERT_TRUE(rig.context->spare.has_value());
        // The same address shows that the buffer went to the callback and came back after
        // encoding, without a new allocation.
        EXPECT_EQ(rig.context->spare->y.data(), buffer);
    }
    // The reused buffer carried the new picture, not the old one.
    EXPECT_NEAR(decoded_luma((*first)->data), 40, 3);
    EXPECT_NEAR(decoded_luma((*second)->data), 200, 3);

    // Another size gets a buffer of its own.
    rig.raw(90, 32, 32);
    auto third = rig.capturer->next_frame(0us);
    ASSERT_TRUE(third.has_value() && third->has_value());
    EXPECT_EQ((*third)->width, 32u);
    EXPECT_EQ((*third)->height, 32u);
    {
        std::lock_guard lock(rig.context->spare_mu);
        ASSERT_TRUE(rig.context->spare.has_value());
        EXPECT_EQ(rig.context->spare->width, 32u);
    }

    // A wait without a frame (a still screen) lets the buffer go.
    auto none = rig.capturer->next_frame(1ms);
    // Running out of time is a success with an empty frame, not an error.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    std::lock_guard lock(rig.context->spare_mu);
    EXPECT_FALSE(rig.context->spare.has_value());
}

}  // namespace
