// The OpenH264 software encoder and the decoder wrapper.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/video/video.hpp"
#include "core/video/yuv.hpp"
#include "tests/support/log_capture.hpp"

namespace {

// A desktop-like picture: flat background, a bright window with dark
// "text" stripes that moves with n, coloured bars.
yuv::I420 picture(std::size_t w, std::size_t h, int n) {
    // The frame may drop an odd last column or row, so the loops below run to f.width and
    // f.height, not to w and h.
    yuv::I420 f(w, h);
    for (std::size_t y = 0; y < f.height; ++y)
        for (std::size_t x = 0; x < f.width; ++x) {
            std::uint8_t v = 180;
            // Only the travel wraps, at half the picture; the 40 and 30 are added after the
            // modulo. At 640x360, n = 6 puts the window's corner at x = 88, y = 54.
            const std::size_t wx = 40 + std::size_t(n) * 8 % (f.width / 2), wy = 30 + std::size_t(n) * 4 % (f.height / 2);
            if (x >= wx && x < wx + f.width / 3 && y >= wy && y < wy + f.height / 3) {
                v = 235;
                if ((y - wy) % 12 < 6 && (x * 7 + y * 3) % 11 < 5) v = 30;
            }
            f.y[y * f.width + x] = v;
        }
    for (std::size_t y = 0; y < f.height / 2; ++y)
        for (std::size_t x = 0; x < f.width / 2; ++x) {
            // The chroma planes are half as wide as the picture, so an eighth of the full width
            // tints its left quarter: 80 of 320 chroma columns at 640 pixels.
            f.u[y * (f.width / 2) + x] = std::uint8_t(x < f.width / 8 ? 90 : 128);
            f.v[y * (f.width / 2) + x] = std::uint8_t(x < f.width / 8 ? 200 : 128);
        }
    return f;
}

// Signal-to-noise ratio of the luma plane in decibels, over the size of a. The 35 dB the tests ask
// for means a mean squared error below 65025 / 10^3.5, about 20.6, or roughly 4.5 grey levels.
double psnr_y(const yuv::I420& a, const video::Picture& p) {
    double se = 0;
    for (std::size_t y = 0; y < a.height; ++y)
        for (std::size_t x = 0; x < a.width; ++x) {
            // Rows of the source frame are packed, but those of the decoded picture lie p.y_stride
            // bytes apart.
            const double d = double(a.y[y * a.width + x]) - double(p.y[y * p.y_stride + x]);
            se += d * d;
        }
    const double mse = se / double(a.width * a.height);
    // Identical planes would divide by zero, so they get a fixed high score.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The size given here is only the starting one: several tests pass frames of another size to
// encode(). EXPECT is used because ASSERT returns without a value, which a function with a result
// can't do.
video::SoftEncoder encoder(std::uint32_t bitrate = 4'000'000) {
    auto e = video::SoftEncoder::create(640, 360, 30, bitrate);
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
}

// One encoder and one decoder live through all six frames, so the later ones decode only if the
// decoder kept its state from the earlier ones.
TEST(SoftEncoder, FirstFrameIsAKeyFrameAndTheRestDecode) {
    auto enc = encoder();
    auto dec = video::Decoder::create();
    ASSERT_TRUE(dec.has_value()) << dec.error().to_string();
    for (int n = 0; n < 6; ++n) {
        const auto f = picture(640, 360, n);
        // The result has two layers: the outer one tells whether encoding failed, the inner one
        // whether this frame produced any output.
        auto au = enc.encode(f);
        ASSERT_TRUE(au.has_value()) << au.error().to_string();
        ASSERT_TRUE(au->has_value());
        EXPECT_EQ((*au)->keyframe, n == 0);
        // Annex-B: starts with a start code.
        ASSERT_GE((*au)->data.size(), 4u);
        // A start code is 00 00 01 or 00 00 00 01, so only the first two bytes are the same in
        // both forms.
        EXPECT_EQ((*au)->data[0], 0);
        EXPECT_EQ((*au)->data[1], 0);
        auto pic = dec->decode((*au)->data);
        ASSERT_TRUE(pic.has_value()) << pic.error().to_string();
        ASSERT_TRUE(pic->has_value());
        EXPECT_EQ((*pic)->width, 640u);
        EXPECT_EQ((*pic)->height, 360u);
        EXPECT_GT(psnr_y(f, **pic), 35.0);
    }
}

// The codec's own messages (its parameter warnings at every start) go to the
// log at their level and never to standard error.
TEST(SoftEncoder, CodecMessagesGoToTheLogNotToStandardError) {
    // Both captures begin before the codec objects exist, because the messages of interest come at
    // their start.
    testsupport::LogCapture log;
    testing::internal::CaptureStderr();
    {
        // The inner block destroys encoder and decoder before standard error is read, so that
        // messages from their teardown count too.
        auto enc = encoder();
        auto dec = video::Decoder::create();
        ASSERT_TRUE(dec.has_value());
        for (int n = 0; n < 3; ++n) {
            auto au = enc.encode(picture(640, 360, n));
            ASSERT_TRUE(au.has_value()) << au.error().to_string();
            if (*au) {
                ASSERT_TRUE(dec->decode((*au)->data).has_value());
            }
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("OpenH264"), std::string::npos) << err;
    // The message must be found in the log; otherwise a codec that was merely silent would pass
    // the check above.
    EXPECT_NE(log.str().find("openh264: [OpenH264]"), std::string::npos) << log.str();
}

TEST(SoftEncoder, SizeLimitsAreEnforcedPerFrame) {
    auto enc = encoder();
    struct Case {
        std::size_t w, h;
        bool ok;
    };
    // The limit is on the sides, not the area: 3842x16 is tiny but too wide, and 2162x2162 exceeds
    // the short side in either orientation. 4000x2000 comes first and last, so it is refused both
    // before and after accepted frames, and a refusal must not spoil the next frame.
    const Case cases[] = {{4000, 2000, false}, {2160, 3840, true}, {3840, 2160, true}, {3842, 16, false},
                          {2162, 2162, false}, {4000, 2000, false}};
    for (const auto& c : cases) {
        // Only the outer layer is checked, so an accepted frame that the rate control skips still
        // counts as accepted.
        auto r = enc.encode(yuv::I420(c.w, c.h));
        EXPECT_EQ(r.has_value(), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_EQ(r.error().to_string(), "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
        }
    }
}

TEST(SoftEncoder, ASizeChangeGivesAKeyFrameAtTheNewSize) {
    auto enc = encoder();
    auto dec = video::Decoder::create();
    ASSERT_TRUE(dec.has_value());
    // These units are not given to the decoder. The first thing it sees is the 1920x1080 unit,
    // which must therefore decode without any earlier frame.
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(enc.encode(picture(1280, 720, n)).has_value());
    // The rate control may skip the large key frame; the first output at the
    // new size must still be one.
    std::optional<video::AccessUnit> first;
    // Tries up to 13 pictures and stops at the first one that gives output; a skipped frame leaves
    // first empty.
    for (int n = 7; n < 20 && !first; ++n) {
        auto au = enc.encode(picture(1920, 1080, n));
        ASSERT_TRUE(au.has_value()) << au.error().to_string();
        first = std::move(*au);
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->keyframe);
    auto pic = dec->decode(first->data);
    ASSERT_TRUE(pic.has_value() && pic->has_value());
    EXPECT_EQ((*pic)->width, 1920u);
    EXPECT_EQ((*pic)->height, 1080u);
}

TEST(SoftEncoder, ForcedKeyFrameAndBitRateControl) {
    auto enc = encoder();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(enc.encode(picture(640, 360, n)).has_value());
    // The request applies to the next encode(). Without it the fourth frame at an unchanged size
    // would be a dependent one.
    enc.force_key_frame();
    auto au = enc.encode(picture(640, 360, 3));
    ASSERT_TRUE(au.has_value() && au->has_value());
    EXPECT_TRUE((*au)->keyframe);
    enc.set_bitrate(500'000);
    EXPECT_EQ(enc.bitrate(), 500'000u);
    enc.set_bitrate(4'000'000'000u);  // the maximum saturates instead of wrapping
    EXPECT_EQ(enc.bitrate(), 4'000'000'000u);
}

// A rate above the first one is taken: the codec reports a refused setting
// as an error, which now reaches the log.
TEST(SoftEncoder, RaisingTheBitRateAboveTheFirstIsAccepted) {
    auto enc = encoder(2'000'000);
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(enc.encode(picture(640, 360, n)).has_value());
    // Capturing starts after the first frames, so only messages caused by the new rate and the
    // frame after it are searched.
    testsupport::LogCapture log;
    enc.set_bitrate(3'000'000);
    ASSERT_TRUE(enc.encode(picture(640, 360, 2)).has_value());
    EXPECT_EQ(log.str().find("Error:"), std::string::npos) << log.str();
}

TEST(SoftEncoder, ABitRateBeyondTheSignedRangeIsAnError) {
    // 3,000,000,000 fits 32 unsigned bits but exceeds 2,147,483,647. Creation still succeeds; the
    // error shows at the first encode().
    auto enc = encoder(3'000'000'000u);
    EXPECT_FALSE(enc.encode(picture(64, 64, 0)).has_value());
}

TEST(SoftEncoder, SkippedFramesGiveNoOutputNeverAnEmptyUnit) {
    // Noise at a starved bit rate makes the rate control skip frames.
    auto enc = encoder(20'000);
    // The fixed seed repeats the same noise on each run. Noise can't be predicted from the frame
    // before, so it is costly to encode.
    std::mt19937 rng(7);
    int skipped = 0;
    for (int n = 0; n < 30; ++n) {
        yuv::I420 f(320, 240);
        for (auto& b : f.y) b = std::uint8_t(rng());
        auto au = enc.encode(f);
        ASSERT_TRUE(au.has_value()) << au.error().to_string();
        if (!au->has_value())
            ++skipped;
        else
            EXPECT_FALSE((*au)->data.empty());
    }
    // At least one frame must be skipped, or the loop would not have tested the empty case.
    EXPECT_GT(skipped, 0);
}

TEST(Decoder, BadInputGivesAnErrorOrNothingAndTheNextKeyFrameDecodes) {
    auto enc = encoder();
    auto dec = video::Decoder::create();
    ASSERT_TRUE(dec.has_value());
    auto key = enc.encode(picture(640, 360, 0));
    ASSERT_TRUE(key.has_value() && key->has_value());
    const std::vector<std::uint8_t> key_data = (*key)->data;
    auto p1 = enc.encode(picture(640, 360, 1));
    ASSERT_TRUE(p1.has_value() && p1->has_value());

    std::mt19937 rng(11);
    std::vector<std::uint8_t> noise(5000);
    for (auto& b : noise) b = std::uint8_t(rng());
    std::vector<std::uint8_t> corrupt = key_data;
    // The first 40 bytes stay intact, then every seventh byte is changed; XOR with a nonzero value
    // can't leave a byte as it was.
    for (std::size_t i = 40; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        noise,
        std::vector<std::uint8_t>(key_data.begin(), key_data.begin() + std::ptrdiff_t(key_data.size() / 2)),
        corrupt,
        (*p1)->data,  // a P frame with no reference
        {0, 0, 0, 1},
        {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF},
    };
    // The same decoder takes all the bad units in turn. Either outcome is accepted, but an error
    // must carry the decoder's own prefix.
    for (const auto& au : bad) {
        auto r = dec->decode(au);
        if (!r) {
            EXPECT_TRUE(r.error().to_string().starts_with("çözme durumu ")) << r.error().to_string();
        }
    }
    // No reset and no new decoder: the intact key frame alone must bring it back.
    auto good = dec->decode(key_data);
    ASSERT_TRUE(good.has_value()) << good.error().to_string();
    ASSERT_TRUE(good->has_value());
    EXPECT_EQ((*good)->width, 640u);
}

TEST(Decoder, FollowsASizeChangeMidStream) {
    auto dec = video::Decoder::create();
    ASSERT_TRUE(dec.has_value());
    auto a = encoder();
    auto au = a.encode(picture(640, 360, 0));
    ASSERT_TRUE(au.has_value() && au->has_value());
    auto pic = dec->decode((*au)->data);
    ASSERT_TRUE(pic.has_value() && pic->has_value());
    // A second encoder makes an independent stream, whose first unit goes to the decoder that has
    // just shown 640x360.
    auto b = video::SoftEncoder::create(320, 240, 30, 1'000'000);
    ASSERT_TRUE(b.has_value());
    const auto small = picture(320, 240, 0);
    au = b->encode(small);
    ASSERT_TRUE(au.has_value() && au->has_value());
    pic = dec->decode((*au)->data);
    ASSERT_TRUE(pic.has_value()) << pic.error().to_string();
    ASSERT_TRUE(pic->has_value());
    EXPECT_EQ((*pic)->width, 320u);
    EXPECT_EQ((*pic)->height, 240u);
    EXPECT_GT(psnr_y(small, **pic), 35.0);
}

}  // namespace
