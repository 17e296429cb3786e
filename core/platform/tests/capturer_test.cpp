// The capturer end to end on Xvfb: screen -> start_capture -> next_frame ->
// decoder -> RGBA, its controls, and its errors.
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "core/base/dil.hpp"
#include "core/native/convert.hpp"
#include "core/native/x11.hpp"
#include "core/platform/capture.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/tests/x_display_test.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// Coordinates are pixels on the root window. The colour is 0xRRGGBB: it is handed to X unchanged
// as a pixel value, and the round-trip test later splits it by shifts.
struct Rect {
    int x, y, w, h;
    unsigned long rgb;
};

// A grey desktop with coloured windows and a strip of text-like detail.
const Rect kRects[] = {
    {100, 100, 400, 300, 0xd03030}, {600, 150, 300, 300, 0x30a040}, {1000, 80, 500, 250, 0x2040c0},
    {200, 600, 350, 250, 0xf0c020}, {700, 550, 450, 350, 0x8040a0}, {1300, 500, 400, 400, 0xffffff},
    {1550, 900, 300, 150, 0x000000},
};

class CapturerX : public testx::XDisplayTest {
protected:
    void SetUp() override {
        testx::XDisplayTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the drawing would go on with a display that may not be there.
        if (HasFatalFailure()) return;
        gc_ = XCreateGC(d_, root_, 0, nullptr);
        // The background goes first because each later fill paints over what is already there.
        fill({0, 0, 1920, 1080, 0x707070});
        for (const auto& r : kRects) fill(r);
        // Ten rows of 3x4 marks, clear of the rectangles above. Since x moves by 6, x * 7 keeps
        // its remainder modulo 3 and the colour depends on the row alone: y = 960 gives 1240 % 3 =
        // 1, light, and y = 968 gives 1248 % 3 = 0, dark.
        for (int y = 960; y < 1040; y += 8)
            for (int x = 40; x < 1400; x += 6) fill({x, y, 3, 4, (x * 7 + y) % 3 == 0 ? 0x101010UL : 0xe0e0e0UL});
        const auto list = platform::mac::displays();
        ASSERT_FALSE(list.empty());
        display_ = list[0];
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so the display can be null
        // here.
        if (d_ != nullptr) XFreeGC(d_, gc_);
    }
    void fill(const Rect& r) {
        XSetForeground(d_, gc_, r.rgb);
        XFillRectangle(d_, root_, gc_, r.x, r.y, unsigned(r.w), unsigned(r.h));
        // Xlib buffers requests. XSync waits until the server has carried them out, so a capture
        // that follows sees the new picture.
        XSync(d_, False);
    }

    // The screen as the capture should see it, in luma at w x h.
    std::vector<std::uint8_t> reference_luma(int w, int h) {
        XImage* img = XGetImage(d_, root_, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        // Two bytes per pixel is more than NV12 needs: at 1280x720 the luma takes 921600 bytes and
        // the chroma 460800, in a buffer of 1843200.
        std::vector<std::uint8_t> nv12(std::size_t(w) * std::size_t(h) * 2);
        qrz::bgrx_to_nv12(reinterpret_cast<const std::uint8_t*>(img->data), std::size_t(img->bytes_per_line), 1920,
                          1080, nv12.data(), nv12.data() + std::size_t(w) * std::size_t(h), std::size_t(w), w, h);
        // This frees the pixel data along with the image, so it must come after the conversion.
        XDestroyImage(img);
        // Luma comes first in the buffer, so shortening it drops the chroma and leaves just the
        // plane to compare.
        nv12.resize(std::size_t(w) * std::size_t(h));
        return nv12;
    }

    std::unique_ptr<platform::Capturer> start(std::uint32_t w, std::uint32_t h, std::uint32_t bitrate = 8'000'000) {
        platform::CaptureConfig cfg;
        cfg.width = w;
        cfg.height = h;
        cfg.fps = 30;
        cfg.bitrate = bitrate;
        cfg.hardware = true;  // asked for; X has none, so the software path runs
        auto c = platform::mac::start_capture(display_, cfg);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(c.has_value()) << c.error().to_string();
        return c ? std::move(*c) : nullptr;
    }

    // The next frame within the deadline (skipped frames and timeouts are waited out).
    static std::optional<video::EncodedFrame> next(platform::Capturer& c, std::chrono::milliseconds deadline) {
        // The deadline is tested between waits of 100 ms, so the call may overrun it by about one
        // wait.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            auto f = c.next_frame(100ms);
            if (!f) {
                ADD_FAILURE() << f.error().to_string();
                return std::nullopt;
            }
            // The result has two layers: an error, or success with or without a frame. An empty
            // success means polling again.
            if (f->has_value()) return std::move(**f);
        }
        return std::nullopt;
    }

    GC gc_{};
    platform::Display display_;
};

TEST_F(CapturerX, ColouredRectanglesSurviveTheRoundTripAtFullAndReducedSize) {
    for (auto [w, h] : {std::pair(1920u, 1080u), std::pair(1280u, 720u)}) {
        auto cap = start(w, h);
        ASSERT_NE(cap, nullptr);
        // Untranslated in every language: the viewer it is sent to words it.
        EXPECT_EQ(cap->encoder_name(), "OpenH264 (yazılım)");
        // The name is read under two languages to show that it does not follow the setting.
        // Turkish is set last, the language of the start and stop errors expected below.
        dil::baslat("en");
        EXPECT_EQ(cap->encoder_name(), "OpenH264 (yazılım)");
        dil::baslat("tr");
        EXPECT_EQ(cap->size(), std::pair(w, h));
        // Capture is already running, so a frame may be stamped earlier than this. Only an upper
        // bound is checked, five seconds on, matching the wait below.
        const auto before = platform::process_clock_us();
        auto frame = next(*cap, 5s);
        ASSERT_TRUE(frame.has_value());
        EXPECT_TRUE(frame->keyframe) << "key frame first";
        EXPECT_EQ(frame->width, w);
        EXPECT_EQ(frame->height, h);
        EXPECT_LE(frame->timestamp_us, before + 5'000'000);
        EXPECT_GT(frame->encode_us, 0u);

        auto dec = video::Decoder::create();
        ASSERT_TRUE(dec.has_value());
        auto pic = dec->decode(frame->data);
        ASSERT_TRUE(pic.has_value()) << pic.error().to_string();
        ASSERT_TRUE(pic->has_value());
        const video::Picture& p = **pic;
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);

        // The reference is read after the frame was captured, which works because nothing draws in
        // between.
        const auto ref = reference_luma(int(w), int(h));
        double se = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const double dlt = double(p.y[y * p.y_stride + x]) - double(ref[y * w + x]);
                se += dlt * dlt;
            }
        const double mse = se / double(w * h);
        // 35 dB allows a mean squared error of about 20.6, or roughly 4.5 luma steps per pixel.
        // The 99 stands in for identical pictures, where the formula would divide by zero.
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 35.0) << w << "x" << h;

        std::vector<std::uint8_t> rgba;
        yuv::i420_to_rgba(p.y_plane(), p.u_plane(), p.v_plane(), p.y_stride, p.uv_stride, p.uv_stride, p.width,
                          p.height, rgba);
        const double sx = double(w) / 1920.0, sy = double(h) / 1080.0;
        for (const auto& r : kRects) {
            // The inside of each rectangle, clear of its edges.
            const int x0 = int(std::ceil((r.x + 8) * sx)), x1 = int((r.x + r.w - 8) * sx);
            // Rounding the start up and the end down keeps the sample inside. At 720p the
            // rectangle at y = 150, 300 high, gives 158 * 2/3 = 105.3, so 106, and 442 * 2/3 =
            // 294.7, so 294.
            const int y0 = int(std::ceil((r.y + 8) * sy)), y1 = int((r.y + r.h - 8) * sy);
            double sum[3] = {0, 0, 0};
            // Counts pixels, not channel values, so each channel's sum is divided by the same n.
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x, ++n)
                    for (int c = 0; c < 3; ++c) sum[c] += rgba[(std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(c)];
            const int want[3] = {int(r.rgb >> 16) & 255, int(r.rgb >> 8) & 255, int(r.rgb) & 255};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sum[c] / n, want[c], 8.0) << w << "x" << h << " rect at " << r.x << "," << r.y << " channel " << c;
        }
    }
}

TEST_F(CapturerX, AStillScreenGivesAKeyFrameOnRequest) {
    auto cap = start(640, 360);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(next(*cap, 5s).has_value());
    // Let the refreshes pass: then nothing comes.
    const auto quiet_from = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < quiet_from) ASSERT_TRUE(cap->next_frame(50ms).has_value());
    auto none = cap->next_frame(400ms);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    cap->request_keyframe();
    auto frame = next(*cap, 2s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->keyframe);
}

TEST_F(CapturerX, PausedProducesNothingAndResumeDeliversTheChange) {
    auto cap = start(640, 360);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(next(*cap, 5s).has_value());
    cap->set_paused(true);
    // Whatever was already queued drains; then the pause holds.
    while (true) {
        // Each frame that arrives restarts the wait. The loop ends at the first 300 ms without
        // one.
        auto f = cap->next_frame(300ms);
        ASSERT_TRUE(f.has_value());
        if (!f->has_value()) break;
    }
    // Green is easy to tell from the old picture at the pixel checked below: its luma is 16 + 219
    // * 0.7152 = 172.6, while the grey that was there gives about 112.
    fill({0, 0, 1920, 1080, 0x00ff00});
    auto none = cap->next_frame(500ms);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    cap->request_keyframe();  // asked while paused: the first frame after resuming
    cap->set_paused(false);
    auto frame = next(*cap, 2s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->keyframe);
    auto dec = video::Decoder::create();
    auto pic = dec->decode(frame->data);
    ASSERT_TRUE(pic.has_value() && pic->has_value());
    // Green in BT.709 video range.
    EXPECT_NEAR((*pic)->y[180 * (*pic)->y_stride + 320], 173, 3);
}

TEST_F(CapturerX, ZeroTimeoutReturnsAtOnceAndBitRateChangesTakeEffect) {
    auto cap = start(640, 360);
    ASSERT_NE(cap, nullptr);
    // The first picture first: its encoder set-up is not what is timed here.
    ASSERT_TRUE(next(*cap, 5s).has_value());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = cap->next_frame(0us);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms) << "a zero timeout waited";
    EXPECT_TRUE(r.has_value());
    // The same rate is set twice so that a repeated value is exercised as well as a change.
    cap->set_bitrate(2'000'000);
    cap->set_bitrate(2'000'000);
    // A still screen stops giving frames, so the picture is changed to make one come at the new
    // rate.
    fill({0, 0, 1920, 1080, 0x123456});
    EXPECT_TRUE(next(*cap, 3s).has_value());
}

TEST_F(CapturerX, OddSizesGiveEvenFrames) {
    auto cap = start(641, 361);
    ASSERT_NE(cap, nullptr);
    // size() keeps the odd numbers asked for, while the frames are rounded down to even ones, as
    // 4:2:0 chroma covers pixels in 2x2 blocks.
    EXPECT_EQ(cap->size(), std::pair(641u, 361u));
    auto frame = next(*cap, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 360u);
}

TEST_F(CapturerX, StartFailuresCarryTheNativeTextAndTheEncoderError) {
    platform::CaptureConfig cfg;
    cfg.width = 640;
    cfg.height = 360;
    cfg.fps = 30;
    cfg.bitrate = 1'000'000;
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":997", 1);
    auto r = platform::mac::start_capture(display_, cfg);
    // Restored before the first ASSERT, which could otherwise leave the test with the wrong
    // display still set for later ones.
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().to_string().starts_with("Ekran içeriği alınamadı (X sunucusuna bağlanılabiliyor mu?): "))
        << r.error().to_string();

    // A frame the encoder refuses is reported by next_frame, and the capturer stays usable.
    cfg.width = 4000;
    cfg.height = 2000;
    // 4000 is wider than the encoder's 3840 limit, yet starting succeeds: the size is refused only
    // once a frame is encoded.
    auto big = platform::mac::start_capture(display_, cfg);
    ASSERT_TRUE(big.has_value()) << big.error().to_string();
    std::optional<std::string> error;
    for (int i = 0; i < 50 && !error; ++i) {
        auto f = (*big)->next_frame(100ms);
        if (!f) error = f.error().to_string();
    }
    // An empty optional does not equal the text either, so this also fails if no error came in the
    // 50 polls.
    EXPECT_EQ(error, "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
}

// Starts its own server instead of using the fixture, because the test kills it.
TEST(CapturerLostServer, KillingTheServerReachesNextFrameAsTheStopText) {
    std::string reason;
    auto server = testx::Xvfb::start(reason);
    ASSERT_NE(server, nullptr) << reason;
    platform::Display first;
    first.id = 0;  // unknown: the first monitor
    platform::CaptureConfig cfg;
    cfg.width = 640;
    cfg.height = 360;
    cfg.fps = 30;
    cfg.bitrate = 1'000'000;
    auto cap = platform::mac::start_capture(first, cfg);
    ASSERT_TRUE(cap.has_value()) << cap.error().to_string();
    // A delivered frame proves that capture was running, so the later error comes from losing the
    // server and not from a failed start.
    auto frame = (*cap)->next_frame(5s);
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    server->kill_now();
    std::optional<std::string> error;
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The loss need not show at once, so empty results are polled past for up to five seconds.
    while (!error && std::chrono::steady_clock::now() < end) {
        auto f = (*cap)->next_frame(100ms);
        if (!f) error = f.error().to_string();
    }
    ASSERT_TRUE(error.has_value());
    // Only the prefix is fixed, as the rest is the underlying reason. The stop is reported once:
    // the call after it is expected to succeed.
    EXPECT_TRUE(error->starts_with("Ekran yakalama durdu: ")) << *error;
    // The capturer is still there to be dropped.
    EXPECT_TRUE((*cap)->next_frame(10ms).has_value());
}

}  // namespace
