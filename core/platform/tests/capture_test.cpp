// The native capture on Xvfb: frames only on change, the refresh rule, pause
// and resume, key-frame requests, stop, errors, and no leaks across restarts;
// and the grab pacing under a recorded clock.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "core/native/convert.hpp"
#include "core/native/grab_pacing.hpp"
#include "core/native/qrz.h"
#include "core/native/x11.hpp"
#include "core/platform/tests/x_display_test.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Frame {
    int kind = 0;
    int width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> luma, chroma;
    std::string text;
    Clock::time_point at;

    std::uint8_t y_at(int x, int y) const { return luma[std::size_t(y) * stride + std::size_t(x)]; }
};

// Collects what the capture calls back with.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> frames;
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};

    static void callback(void* ctx, int kind, const std::uint8_t* a, std::size_t alen, const std::uint8_t* b,
                         std::size_t blen, int w, int h, int, std::uint64_t) {
        auto* self = static_cast<Recorder*>(ctx);
        if (self->stopped.load()) self->after_stop.fetch_add(1);
        Frame f;
        f.kind = kind;
        f.at = Clock::now();
        if (kind == 1) {
            f.width = w;
            f.height = h;
            f.stride = alen;
            f.luma.assign(a, a + alen * std::size_t(h));
            f.chroma.assign(b, b + blen * std::size_t((h + 1) / 2));
        } else {
            f.text.assign(reinterpret_cast<const char*>(a), alen);
        }
        std::lock_guard lock(self->mu);
        self->frames.push_back(std::move(f));
        self->cv.notify_all();
    }

    std::size_t count() {
        std::lock_guard lock(mu);
        return frames.size();
    }
    // Waits until at least n frames were seen; false when they were not by
    // the deadline (how a test shows that nothing came).
    bool wait_for(std::size_t n, std::chrono::milliseconds deadline) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, deadline, [&] { return frames.size() >= n; });
    }
    // Waits until no frame has come for `quiet`; false when frames still
    // come at the deadline.
    bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        std::unique_lock lock(mu);
        for (;;) {
            const std::size_t seen = frames.size();
            const auto until = Clock::now() + quiet;
            if (until > end) return false;
            if (!cv.wait_until(lock, until, [&] { return frames.size() != seen; })) return true;
        }
    }
    std::vector<Frame> since(std::size_t first) {
        std::lock_guard lock(mu);
        return std::vector<Frame>(frames.begin() + std::ptrdiff_t(std::min(first, frames.size())), frames.end());
    }
};

struct Capture {
    void* handle = nullptr;
    std::string error;
    int hw = -1;
    Capture(Recorder& r, std::uint32_t display, int w, int h, int fps = 30, int cursor = 0) {
        char err[512];
        std::memset(err, 'x', sizeof err);
        handle = qrz_cap_start(display, w, h, fps, cursor, 1, 1'000'000, &Recorder::callback, &r, err, sizeof err, &hw);
        if (handle == nullptr) error = err;
    }
    ~Capture() { stop(); }
    void stop() {
        if (handle != nullptr) qrz_cap_stop(handle);
        handle = nullptr;
    }
};

class CaptureX : public testx::XDisplayTest {
protected:
    void SetUp() override {
        testx::XDisplayTest::SetUp();
        if (HasFatalFailure()) return;
        gc_ = XCreateGC(d_, root_, 0, nullptr);
        fill(0, 0, 1920, 1080, 0x202020);
        screen_ = std::uint32_t(XInternAtom(d_, "screen", False));
    }
    void TearDown() override {
        if (d_ != nullptr) XFreeGC(d_, gc_);
    }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(d_, gc_, rgb);
        XFillRectangle(d_, root_, gc_, x, y, unsigned(w), unsigned(h));
        XSync(d_, False);
    }
    void remove_virtual(const std::string& name) {
        XRRDeleteMonitor(d_, root_, XInternAtom(d_, name.c_str(), False));
        XSync(d_, False);
    }
    GC gc_{};
    std::uint32_t screen_ = 0;
};

// Luma of a flat colour as the capture computes it.
int luma_of(unsigned long rgb) {
    const int r = int(rgb >> 16) & 255, g = int(rgb >> 8) & 255, b = int(rgb) & 255;
    return ((11966 * r + 40254 * g + 4064 * b + 32768) >> 16) + 16;
}

// ---- grab pacing, on recorded time ----

// The capture worker's pacing over screen changes at `changes` (microseconds,
// ascending) until `end`: the worker wakes at each change (its damage event)
// and at the pacing's wake time, as its loop does. The grab numbered k begins
// late(k) microseconds after it was due (a worker the machine ran late);
// changes until then are seen when the grab begins. Returns the grab times.
template <typename Late>
std::vector<std::uint64_t> paced_grabs(int fps, std::uint64_t first_grab, const std::vector<std::uint64_t>& changes,
                                       std::uint64_t end, Late late) {
    auto pacing = qrz::GrabPacing::for_fps(fps);
    pacing.grabbed(first_grab);
    std::vector<std::uint64_t> grabs;
    std::size_t next = 0;
    for (;;) {
        const std::uint64_t change_at = next < changes.size() ? changes[next] : qrz::GrabPacing::kNever;
        std::uint64_t now = std::min(change_at, pacing.wake_at());
        if (now > end) break;
        for (; next < changes.size() && changes[next] <= now; ++next) pacing.changed(changes[next]);
        if (pacing.due(now)) {
            now += late(grabs.size());
            for (; next < changes.size() && changes[next] <= now; ++next) pacing.changed(changes[next]);
            grabs.push_back(now);
            pacing.grabbed(now);
        }
    }
    return grabs;
}

std::vector<std::uint64_t> paced_grabs(int fps, std::uint64_t first_grab, const std::vector<std::uint64_t>& changes,
                                       std::uint64_t end) {
    return paced_grabs(fps, first_grab, changes, end, [](std::size_t) { return std::uint64_t{0}; });
}

// The most grabs that begin within any one second.
std::size_t most_in_a_second(const std::vector<std::uint64_t>& grabs) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        const auto in_second = std::lower_bound(grabs.begin(), grabs.end(), grabs[i] + 1'000'000) - grabs.begin();
        most = std::max(most, std::size_t(in_second) - i);
    }
    return most;
}

TEST(GrabPacing, AChangeAfterAStillSecondIsGrabbedAtOnceAndOneInsideTheIntervalWhenItEnds) {
    struct Case {
        int fps;
        std::uint64_t last_grab, change, grab_by;
    };
    const Case cases[] = {
        {60, 0, 1'000'000, 1'000'000},   // still for a second: at once
        {30, 0, 1'000'000, 1'000'000},
        {60, 0, 16'667, 16'667},         // exactly one interval later: at once
        {60, 0, 5'000, 16'667},          // inside the interval: when it ends, not a tick later
        {30, 500, 10'000, 33'834},
    };
    for (const auto& c : cases) {
        const auto grabs = paced_grabs(c.fps, c.last_grab, {c.change}, 3'000'000);
        ASSERT_EQ(grabs.size(), 1u) << c.fps << " fps, change at " << c.change;
        EXPECT_EQ(grabs[0], c.grab_by) << c.fps << " fps, change at " << c.change;
    }
    // The goal in numbers: within 2 ms of a change after a still second,
    // also after a busy stretch before it.
    std::vector<std::uint64_t> changes;
    for (std::uint64_t t = 0; t < 2'000'000; t += 5'000) changes.push_back(t);
    changes.push_back(3'000'000);
    const auto grabs = paced_grabs(60, 0, changes, 4'000'000);
    ASSERT_FALSE(grabs.empty());
    EXPECT_GE(grabs.back(), 3'000'000u);
    EXPECT_LE(grabs.back(), 3'002'000u);
}

TEST(GrabPacing, ChangesEvery5MsGiveAtMostFpsGrabsInAnySecondAndNoFewer) {
    for (int fps : {5, 24, 30, 60, 120}) {
        std::vector<std::uint64_t> changes;
        for (std::uint64_t t = 1'000; t < 5'000'000; t += 5'000) changes.push_back(t);
        const auto grabs = paced_grabs(fps, 0, changes, 5'000'000);
        const std::uint64_t interval = qrz::GrabPacing::for_fps(fps).interval_us();
        for (std::size_t i = 1; i < grabs.size(); ++i)
            EXPECT_GE(grabs[i] - grabs[i - 1], interval) << fps << " fps, grab " << i;
        EXPECT_LE(most_in_a_second(grabs), std::size_t(fps)) << fps << " fps";
        // A screen that never rests is grabbed at the full rate, every change
        // within one interval.
        EXPECT_GE(grabs.size(), std::size_t(5 * fps - 1)) << fps << " fps";
        for (std::uint64_t change : changes) {
            const auto after = std::lower_bound(grabs.begin(), grabs.end(), change);
            if (after == grabs.end()) {
                EXPECT_GT(change + interval, 5'000'000u) << fps << " fps: change at " << change << " never grabbed";
                continue;
            }
            EXPECT_LE(*after - change, interval) << fps << " fps, change at " << change;
        }
    }
}

// Content that changes exactly at the frame rate, a little after each
// interval ends, is grabbed as each change is seen. One grab that begins late
// by up to half an interval (the machine was busy) must not make the grabs
// after it late: each comes as its change is seen, but for the one a second
// later (and a second after that, while the content keeps its rate), which
// waits as long so that no second holds fps + 1 grabs. Timing the
// interval from the late start instead would keep every later grab that late
// for as long as the content keeps its rate. A longer stall is followed by
// half an interval of rest, not a burst.
TEST(GrabPacing, AGrabThatBeginsLateDelaysNoLaterGrab) {
    struct Case {
        int fps;
        std::uint64_t late_us;  // how late grab number 10 begins
    };
    const Case cases[] = {{60, 3'000}, {60, 8'000}, {30, 16'000}, {120, 4'000}, {60, 100'000}};
    for (const auto& c : cases) {
        const std::uint64_t interval = qrz::GrabPacing::for_fps(c.fps).interval_us();
        std::vector<std::uint64_t> changes;
        for (std::uint64_t t = 500; t < 3'000'000; t += interval) changes.push_back(t);
        const auto grabs = paced_grabs(c.fps, 0, changes, 3'000'000,
                                       [&](std::size_t k) { return k == 10 ? c.late_us : std::uint64_t{0}; });
        ASSERT_GT(grabs.size(), 20u) << c.fps << " fps, " << c.late_us << " us late";
        for (std::size_t k = 1; k < grabs.size(); ++k)
            EXPECT_GE(grabs[k] - grabs[k - 1], interval / 2) << c.fps << " fps, grab " << k;
        EXPECT_LE(most_in_a_second(grabs), std::size_t(c.fps)) << c.fps << " fps";
        if (c.late_us > interval / 2) continue;
        for (std::size_t k = 11; k < grabs.size(); ++k) {
            const auto change = *(std::upper_bound(changes.begin(), changes.end(), grabs[k]) - 1);
            const std::uint64_t allowed = (k - 10) % std::size_t(c.fps) == 0 ? c.late_us : 0;
            EXPECT_LE(grabs[k] - change, allowed) << c.fps << " fps, grab 10 " << c.late_us << " us late: grab " << k
                                                  << " is " << grabs[k] - change << " us after its change";
        }
    }
}

// Changes every 5 ms on a worker that begins every grab up to half an
// interval late: no second holds more than fps grabs, none is lost to the
// lateness, and no two grabs come closer than half an interval.
TEST(GrabPacing, LateGrabsOnABusyScreenKeepTheRate) {
    for (int fps : {30, 60}) {
        const std::uint64_t interval = qrz::GrabPacing::for_fps(fps).interval_us();
        std::vector<std::uint64_t> changes;
        for (std::uint64_t t = 1'000; t < 5'000'000; t += 5'000) changes.push_back(t);
        std::uint64_t seed = 12345;
        const auto grabs = paced_grabs(fps, 0, changes, 5'000'000, [&](std::size_t) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return (seed >> 33) % (interval / 2);
        });
        for (std::size_t k = 1; k < grabs.size(); ++k)
            EXPECT_GE(grabs[k] - grabs[k - 1], interval / 2) << fps << " fps, grab " << k;
        EXPECT_LE(most_in_a_second(grabs), std::size_t(fps)) << fps << " fps";
        EXPECT_GE(grabs.size(), std::size_t(5 * fps - 2)) << fps << " fps";
    }
}

TEST_F(CaptureX, OneChangeGivesOneFrameAndThreeRefreshesThenNothing) {
    Recorder r;
    Capture cap(r, screen_, 480, 270);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    EXPECT_EQ(cap.hw, 0);
    ASSERT_TRUE(r.wait_for(1, 2s));
    // The start frame and its refreshes pass; then the screen is still.
    ASSERT_TRUE(r.settle(800ms, 5s));
    const std::size_t before = r.count();
    EXPECT_LE(before, 4u);

    const auto changed_at = Clock::now();
    fill(100, 100, 400, 200, 0xff0000);
    ASSERT_TRUE(r.wait_for(before + 4, 3s)) << "the new frame and three refreshes did not come";
    // A fourth refresh would be due 250 to 350 ms after the third.
    EXPECT_FALSE(r.wait_for(before + 5, 1s)) << "a frame after the third refresh";
    const auto frames = r.since(before);
    ASSERT_EQ(frames.size(), 4u) << "one new frame and three refreshes";
    for (const auto& f : frames) {
        EXPECT_EQ(f.kind, 1);
        EXPECT_EQ(f.width, 480);
        EXPECT_EQ(f.height, 270);
        EXPECT_NEAR(f.y_at(100, 50), luma_of(0xff0000), 1);  // (300, 150) on the screen
        EXPECT_NEAR(f.y_at(10, 10), luma_of(0x202020), 1);
    }
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].at - frames[i - 1].at, 240ms);
    EXPECT_LT(frames.back().at - changed_at, 1500ms) << "the refreshes follow the change closely";
}

TEST_F(CaptureX, ChangesElsewhereOnTheScreenGiveNothing) {
    add_monitor("SOL", 0, 0, 960, 1080);
    Recorder r;
    Capture cap(r, std::uint32_t(XInternAtom(d_, "SOL", False)), 480, 540);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.settle(800ms, 5s));
    const std::size_t before = r.count();
    fill(1200, 100, 300, 300, 0x00ff00);  // right half: another monitor
    // A frame for it would come within a frame interval (33 ms).
    EXPECT_FALSE(r.wait_for(before + 1, 300ms)) << "a change on another monitor gave a frame";
    fill(100, 100, 300, 300, 0x00ff00);
    EXPECT_TRUE(r.wait_for(before + 1, 2s));
    remove_virtual("SOL");
}

TEST_F(CaptureX, PauseChangeResumeGivesExactlyOneFrameTheNewest) {
    Recorder r;
    Capture cap(r, screen_, 480, 270);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    qrz_cap_set_paused(cap.handle, 1);
    ASSERT_TRUE(r.settle(400ms, 3s));
    const std::size_t before = r.count();
    // Nothing while paused, though changes and refreshes are due; the pauses
    // also let the capture see each change before the next step.
    fill(0, 0, 1920, 1080, 0x0000ff);
    EXPECT_FALSE(r.wait_for(before + 1, 150ms)) << "a frame while paused";
    fill(0, 0, 1920, 1080, 0x00ff00);
    EXPECT_FALSE(r.wait_for(before + 1, 400ms)) << "a frame while paused";
    qrz_cap_set_paused(cap.handle, 0);
    ASSERT_TRUE(r.wait_for(before + 1, 2s));
    // A second frame would follow at once; refreshes only come after 250 ms.
    EXPECT_FALSE(r.wait_for(before + 2, 200ms)) << "more than one frame on resuming";
    const auto frames = r.since(before);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].y_at(240, 135), luma_of(0x00ff00), 1);
}

TEST_F(CaptureX, ResumingWithoutAChangeGivesNothing) {
    Recorder r;
    Capture cap(r, screen_, 480, 270);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.settle(800ms, 5s));
    const std::size_t before = r.count();
    qrz_cap_set_paused(cap.handle, 1);
    EXPECT_FALSE(r.wait_for(before + 1, 100ms)) << "a frame while paused";
    qrz_cap_set_paused(cap.handle, 0);
    // A grab on resuming would come at once.
    EXPECT_FALSE(r.wait_for(before + 1, 300ms)) << "resuming without a change gave a frame";
}

TEST_F(CaptureX, AKeyFrameRequestOnAStillScreenResendsTheLastFrame) {
    Recorder r;
    Capture cap(r, screen_, 480, 270);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.settle(800ms, 5s));
    const std::size_t before = r.count();
    qrz_cap_request_keyframe(cap.handle);
    ASSERT_TRUE(r.wait_for(before + 1, 1s));
    // Paused, the request waits for new frames instead.
    ASSERT_TRUE(r.settle(800ms, 5s));
    const std::size_t paused_at = r.count();
    qrz_cap_set_paused(cap.handle, 1);
    qrz_cap_request_keyframe(cap.handle);
    // The capture takes a request at once.
    EXPECT_FALSE(r.wait_for(paused_at + 1, 200ms)) << "a key frame request while paused gave a frame";
    qrz_cap_set_bitrate(cap.handle, 123456);  // no encoder session here: no effect
}

TEST_F(CaptureX, NoCallbackAfterStopReturns) {
    Recorder r;
    Capture cap(r, screen_, 480, 270, 60);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        auto c = qrz::x11::Connection::open();
        GC gc = XCreateGC(c->get(), DefaultRootWindow(c->get()), 0, nullptr);
        for (unsigned long i = 0; drawing.load(); ++i) {
            XSetForeground(c->get(), gc, i * 0x010203);
            XFillRectangle(c->get(), DefaultRootWindow(c->get()), gc, 0, 0, 1920, 1080);
            XSync(c->get(), False);
            std::this_thread::sleep_for(5ms);  // the busy screen's pace: a new picture every 5 ms
        }
        XFreeGC(c->get(), gc);
    });
    ASSERT_TRUE(r.wait_for(5, 3s));
    cap.stop();
    r.stopped.store(true);
    // At 60 fps on a screen that keeps changing, a frame would come within 17 ms.
    const std::size_t at_stop = r.count();
    EXPECT_FALSE(r.wait_for(at_stop + 1, 200ms)) << "a frame after stop returned";
    drawing.store(false);
    painter.join();
    EXPECT_EQ(r.after_stop.load(), 0);
}

TEST_F(CaptureX, AnUnknownDisplayIdCapturesTheFirstMonitor) {
    Recorder r;
    Capture cap(r, 0x7fffffff, 1920, 1080);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    const auto f = r.since(0).front();
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    EXPECT_EQ(f.stride, 1920u);
    EXPECT_NEAR(f.y_at(1000, 500), luma_of(0x202020), 1);
}

std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(in, name);
            out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

TEST_F(CaptureX, TheWorkerIsNamedAfterTheCaptureQueue) {
    Recorder r;
    Capture cap(r, screen_, 320, 180);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    // The worker names itself as it starts.
    EXPECT_TRUE(testsupport::eventually(
        [] {
            const auto names = thread_names();
            return std::count(names.begin(), names.end(), "zeltrix.capture") == 1;
        },
        2s));
}

TEST_F(CaptureX, OddSizesKeepAnEvenStride) {
    Recorder r;
    Capture cap(r, screen_, 641, 361);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    const auto f = r.since(0).front();
    EXPECT_EQ(f.width, 641);
    EXPECT_EQ(f.height, 361);
    EXPECT_EQ(f.stride, 642u);
    EXPECT_EQ(f.chroma.size(), 642u * 181u);
}

// The screen as the capture should deliver it at w x h (no cursor): the
// whole root window through the same conversion.
Frame expected_picture(::Display* d, Window root, int w, int h) {
    XImage* img = XGetImage(d, root, 0, 0, unsigned(DisplayWidth(d, 0)), unsigned(DisplayHeight(d, 0)), AllPlanes,
                            ZPixmap);
    Frame f;
    f.kind = 1;
    f.width = w;
    f.height = h;
    f.stride = std::size_t(w + (w & 1));
    f.luma.assign(f.stride * std::size_t(h), 0);
    f.chroma.assign(f.stride * std::size_t((h + 1) / 2), 0);
    qrz::bgrx_to_nv12(reinterpret_cast<const std::uint8_t*>(img->data), std::size_t(img->bytes_per_line), img->width,
                      img->height, f.luma.data(), f.chroma.data(), f.stride, w, h);
    XDestroyImage(img);
    return f;
}

// "" when the two pictures agree on luma rows [first, last) and their chroma
// rows, else where they first differ.
std::string picture_difference(const Frame& got, const Frame& want, int first, int last) {
    if (got.width != want.width || got.height != want.height || got.stride != want.stride)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height);
    for (int y = first; y < last; ++y)
        if (std::memcmp(&got.luma[std::size_t(y) * got.stride], &want.luma[std::size_t(y) * want.stride],
                        std::size_t(got.width)) != 0)
            return "luma row " + std::to_string(y);
    for (int y = first / 2; y < (last + 1) / 2; ++y)
        if (std::memcmp(&got.chroma[std::size_t(y) * got.stride], &want.chroma[std::size_t(y) * want.stride],
                        got.stride) != 0)
            return "chroma row " + std::to_string(y);
    return {};
}

// Waits until the newest frame agrees with `want` on rows [first, last);
// "" then, else the last difference seen when no frame agreed by the deadline.
std::string newest_agrees(Recorder& r, const Frame& want, int first, int last, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::string diff = "no frame";
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(r.mu);
            if (!r.cv.wait_until(lock, end, [&] { return r.frames.size() > seen; })) return diff;
            seen = r.frames.size();
            diff = picture_difference(r.frames.back(), want, first, last);
        }
        if (diff.empty()) return diff;
    }
}

// Grabs take only the rows that changed; the rest of the picture is kept from
// before. Every picture delivered must still be the whole screen, byte for
// byte, unscaled (where only the changed rows are converted too) and scaled.
TEST_F(CaptureX, AfterEachChangeThePictureIsTheWholeScreen) {
    struct Change {
        const char* what;
        std::vector<XRectangle> rects;
    };
    const Change changes[] = {
        {"the top two rows", {{0, 0, 1920, 2}}},
        {"the bottom two rows", {{0, 1078, 1920, 2}}},
        {"one odd row", {{700, 501, 10, 1}}},
        {"the last pixel of an odd row", {{1919, 777, 1, 1}}},
        {"two rectangles far apart", {{100, 9, 50, 3}, {100, 1000, 50, 5}}},
        {"a tall block", {{300, 200, 600, 601}}},
    };
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{480, 270}, std::pair{641, 361}}) {
        fill(0, 0, 1920, 1080, 0x336699);
        Recorder r;
        Capture cap(r, screen_, w, h, 60);
        ASSERT_NE(cap.handle, nullptr) << cap.error;
        ASSERT_EQ(newest_agrees(r, expected_picture(d_, root_, w, h), 0, h, 3s), "") << w << "x" << h << " at start";
        unsigned long colour = 0x10e0a0;
        for (const auto& c : changes) {
            colour = (colour * 2654435761u + 0x9e3779b9u) & 0xffffff;
            XSetForeground(d_, gc_, colour);
            XFillRectangles(d_, root_, gc_, const_cast<XRectangle*>(c.rects.data()), int(c.rects.size()));
            XSync(d_, False);
            EXPECT_EQ(newest_agrees(r, expected_picture(d_, root_, w, h), 0, h, 3s), "") << w << "x" << h << ", " << c.what;
        }
    }
}

// A drawn cursor that moves leaves nothing behind: the rows it was drawn into
// are grabbed again although the screen there did not change.
TEST_F(CaptureX, AMovedCursorLeavesNothingBehind) {
    fill(0, 0, 1920, 1080, 0x808080);
    qrz_mouse(0, 0, 0, 0, 400, 301);
    Recorder r;
    Capture cap(r, screen_, 1920, 1080, 60, 1);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.settle(800ms, 5s));
    const Frame plain = expected_picture(d_, root_, 1920, 1080);
    ASSERT_NE(picture_difference(r.since(0).back(), plain, 260, 340), "") << "no cursor drawn at the start";
    for (const auto& [x, y] : {std::pair{800, 901}, std::pair{1500, 20}, std::pair{10, 1070}}) {
        qrz_mouse(0, 0, 0, 0, x, y);
        // Everything above and below the cursor's new rows is the plain screen.
        EXPECT_EQ(newest_agrees(r, plain, 0, std::max(0, y - 64) & ~1, 3s), "") << "cursor at " << x << "," << y;
        EXPECT_EQ(newest_agrees(r, plain, std::min(1080, y + 64) & ~1, 1080, 3s), "") << "cursor at " << x << "," << y;
    }
}

TEST_F(CaptureX, TheCursorIsDrawnAndItsMovesCountOnlyWhenShown) {
    fill(0, 0, 1920, 1080, 0x808080);
    qrz_mouse(0, 0, 0, 0, 400, 300);
    Recorder hidden, shown;
    Capture a(hidden, screen_, 960, 540, 30, 0);
    Capture b(shown, screen_, 960, 540, 30, 1);
    ASSERT_NE(a.handle, nullptr) << a.error;
    ASSERT_NE(b.handle, nullptr) << b.error;
    ASSERT_TRUE(hidden.settle(800ms, 5s));
    ASSERT_TRUE(shown.settle(800ms, 5s));
    // Xvfb's root cursor is drawn at the pointer, not in the hidden capture.
    const Frame with = shown.since(0).back(), without = hidden.since(0).back();
    int differs = 0;
    for (int y = 140; y < 160; ++y)
        for (int x = 190; x < 210; ++x) differs += std::abs(int(with.y_at(x, y)) - int(without.y_at(x, y))) > 8;
    EXPECT_GT(differs, 0);
    const std::size_t hidden_before = hidden.count(), shown_before = shown.count();
    qrz_mouse(0, 0, 0, 0, 800, 600);
    ASSERT_TRUE(shown.wait_for(shown_before + 1, 2s));
    // A frame for the move in the hidden capture would come as soon as the
    // shown one's: within a frame interval (33 ms).
    EXPECT_FALSE(hidden.wait_for(hidden_before + 1, 200ms)) << "the hidden cursor's move gave a frame";
}

TEST_F(CaptureX, AMonitorThatDisappearsEndsTheCaptureWithAnError) {
    add_monitor("GECICI", 0, 0, 800, 600);
    Recorder r;
    Capture cap(r, std::uint32_t(XInternAtom(d_, "GECICI", False)), 400, 300);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    remove_virtual("GECICI");  // no event tells of this; the capture must look
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            for (const auto& f : r.since(0))
                if (f.kind == 2) return true;
            return false;
        },
        3s));
    for (const auto& f : r.since(0)) {
        if (f.kind == 2) {
            EXPECT_EQ(f.text, "Ekran yakalama durdu: ekran kayboldu");
        }
    }
}

TEST_F(CaptureX, AModeChangeUnderTheCaptureKeepsItGoing) {
    // Give the output a smaller mode and switch to it while capturing.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, root_);
    ASSERT_NE(res, nullptr);
    XRRModeInfo info{};
    std::string name = "1280x720cap";
    info.width = 1280;
    info.height = 720;
    info.dotClock = 1440ull * 750 * 60;
    info.hTotal = 1440;
    info.vTotal = 750;
    info.name = name.data();
    info.nameLength = unsigned(name.size());
    XRRAddOutputMode(d_, res->outputs[0], XRRCreateMode(d_, root_, &info));
    XSync(d_, False);
    XRRFreeScreenResources(res);

    Recorder r;
    Capture cap(r, screen_, 640, 360);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    qrz_display_mode mode{};
    ASSERT_EQ(qrz_set_display_size(screen_, 1280, 720, 1, &mode), 1);
    const std::size_t before = r.count();
    fill(0, 0, 1280, 720, 0xff00ff);
    // The whole 1280x720 monitor comes to fill the 640x360 frame (a frame of
    // the mode change itself may come first, before the fill).
    int seen = -1;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            const auto frames = r.since(before);
            if (frames.empty()) return false;
            seen = frames.back().y_at(600, 340);
            return std::abs(seen - luma_of(0xff00ff)) <= 1;
        },
        2s))
        << "the frame's corner stayed at luma " << seen;
    qrz_restore_display_sizes();
    for (const auto& f : r.since(0)) EXPECT_EQ(f.kind, 1) << f.text;
}

TEST_F(CaptureX, StartFailuresAreReportedWithTheirTexts) {
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":998", 1);
    Recorder r;
    {
        Capture cap(r, screen_, 640, 360);
        EXPECT_EQ(cap.handle, nullptr);
        EXPECT_EQ(cap.hw, 0);
        EXPECT_TRUE(cap.error.starts_with("Ekran içeriği alınamadı (X sunucusuna bağlanılabiliyor mu?): ")) << cap.error;
    }
    setenv("DISPLAY", saved.c_str(), 1);
    Capture bad_size(r, screen_, 0, 360);
    EXPECT_EQ(bad_size.handle, nullptr);
    // A buffer too small for the text still ends with a NUL.
    char tiny[6];
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_EQ(qrz_cap_start(screen_, -1, 1, 30, 0, 0, 0, &Recorder::callback, &r, tiny, sizeof tiny, nullptr), nullptr);
    EXPECT_EQ(std::string(tiny), "Ekran");
}

// ---- resources ----

std::size_t entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Shared-memory segments this process created and that still exist.
std::size_t own_segments() {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    std::size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, shmid, perms, size, cpid;
        if (fields >> key >> shmid >> perms >> size >> cpid && cpid == getpid()) ++n;
    }
    return n;
}

TEST_F(CaptureX, TwoHundredStartsAndStopsLeakNoSegmentThreadOrDescriptor) {
    // A small monitor keeps each start cheap; the segment is its size.
    add_monitor("KUCUK", 0, 0, 64, 64);
    const auto small = std::uint32_t(XInternAtom(d_, "KUCUK", False));
    Recorder r;
    {
        Capture warm(r, small, 32, 32);  // first use sets up process-wide state
        ASSERT_NE(warm.handle, nullptr) << warm.error;
    }
    const std::size_t threads = entries("/proc/self/task"), fds = entries("/proc/self/fd"), segs = own_segments();
    for (int i = 0; i < 200; ++i) {
        Capture cap(r, small, 32, 32);
        ASSERT_NE(cap.handle, nullptr) << cap.error;
        if (i % 50 == 0) {
            EXPECT_EQ(entries("/proc/self/task"), threads + 1);
            EXPECT_EQ(own_segments(), segs + 1);
        }
    }
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    EXPECT_EQ(own_segments(), segs);
    remove_virtual("KUCUK");
}

// ---- a server that goes away ----

TEST(CaptureLostServer, KillingTheServerGivesTheStopTextAndTheProcessLives) {
    std::string reason;
    auto server = testx::Xvfb::start(reason);
    ASSERT_NE(server, nullptr) << reason;
    Recorder r;
    Capture cap(r, 0, 640, 360);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    server->kill_now();
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            for (const auto& f : r.since(0))
                if (f.kind == 2) return true;
            return false;
        },
        5s));
    std::string text;
    for (const auto& f : r.since(0))
        if (f.kind == 2) text = f.text;
    EXPECT_EQ(text, "Ekran yakalama durdu: X sunucusuyla bağlantı koptu");
    qrz_cap_request_keyframe(cap.handle);
    qrz_cap_set_paused(cap.handle, 1);
    qrz_cap_set_paused(cap.handle, 0);
    cap.stop();
}

// A server that stops answering leaves the worker in an X call. Stopping
// the capture then gives up waiting after its bound, shuts the connection's
// reading side and joins the worker: no thread of the capture outlives
// the stop.
TEST(CaptureHungServer, AStopWhileTheServerDoesNotAnswerEndsTheWorkerAfterTheBound) {
    std::string reason;
    auto server = testx::Xvfb::start(reason);
    ASSERT_NE(server, nullptr) << reason;
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server->pid()};
    Recorder r;
    Capture cap(r, 0, 320, 180);
    ASSERT_NE(cap.handle, nullptr) << cap.error;
    ASSERT_TRUE(r.wait_for(1, 2s));
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    const auto before = std::chrono::steady_clock::now();
    cap.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    const auto names = thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "zeltrix.capture"), 0);
    // Three seconds of waiting for the worker, then the connection is cut.
    EXPECT_LT(took, 10s);
}

}  // namespace
