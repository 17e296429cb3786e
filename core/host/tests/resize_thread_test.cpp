// The resize thread against a fake display-size function: debounce, the
// bound of later fits, restoring, and its single notice.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/resize_thread.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;

// Pixel and logical sizes are equal here, so a wished size and the pixel bound that caps it can be
// compared as the same numbers.
platform::Display screen(std::uint32_t id, std::uint32_t w, std::uint32_t h) {
    platform::Display d;
    d.id = id;
    d.width = w;
    d.height = h;
    d.pixel_width = w;
    d.pixel_height = h;
    return d;
}

// One display of the fake host: its current mode, which a fit changes to
// the wish capped at the bound (or fails on cue).
struct FakeHost {
    // The resize thread appends to calls while the test reads it, so both sides take this lock for
    // the list.
    std::mutex mu;
    std::vector<std::string> calls;
    // While set, a fit is still logged but returns an error and leaves w and h as they were.
    bool failing = false;
    // The mode a fit is compared with. The tests set it to the shared display's size first; left
    // at 0x0, even a fit to the display's own size would count as a change.
    std::uint32_t w = 0, h = 0;

    // Returns a copy made under the lock, so the caller can compare it while the thread goes on
    // logging.
    std::vector<std::string> get() {
        std::lock_guard l(mu);
        return calls;
    }
};

// Both functions hold the shared_ptr by value, so the fake lives as long as a copy of the
// environment does, even past the end of a test whose thread is still running.
host::ResizeEnv fake_env(std::shared_ptr<FakeHost> f) {
    host::ResizeEnv env;
    env.set_display_size = [f](const platform::Display& d, std::uint32_t w, std::uint32_t h,
                               const platform::Display& bound) -> core::Result<std::optional<host::WindowSize>> {
        std::lock_guard l(f->mu);
        // Logged before the failure check, so failed fits appear in the expected calls too.
        f->calls.push_back("fit " + std::to_string(d.id) + " " + std::to_string(w) + "x" + std::to_string(h) +
                           " bound " + std::to_string(bound.pixel_width) + "x" + std::to_string(bound.pixel_height));
        if (f->failing) return core::fail("ekran kipi değiştirilemedi");
        // Each axis is capped on its own: a wish of 2560x1440 under a bound of 1920x1080 becomes
        // 1920x1080.
        const std::uint32_t nw = std::min(w, bound.pixel_width), nh = std::min(h, bound.pixel_height);
        // An empty optional is success without a change. The case that fits 1920x1080 to a
        // 1920x1080 mode relies on it and expects no "restore" afterwards.
        if (nw == f->w && nh == f->h) return std::optional<host::WindowSize>();
        f->w = nw;
        f->h = nh;
        return std::optional(host::WindowSize{nw, nh});
    };
    // Only logs: w and h keep the fitted mode, so a case that repeats a size after a restore has
    // to reset them itself to see a change.
    env.restore = [f] {
        std::lock_guard l(f->mu);
        f->calls.push_back("restore");
    };
    env.debounce = 60ms;
    return env;
}

// For Size, a and b are width and height, and 0x0 asks for the original mode back. For Target, a
// is the new display's id and b is unused. Fail and Pause use neither.
struct Step {
    enum Kind { Size, Target, Fail, Pause } kind;
    std::uint32_t a = 0, b = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;  // including what the end of the thread restores
    // How many Info messages the thread may send over the whole case, however many fits fail.
    int notices;
};

// Each case plays its steps against a fresh fake and thread, closes the size channel, waits for
// the thread to end, and only then compares the full call log and the notices.
TEST(ResizeThread, FitsRestoresAndReportsAsTheSessionAsks) {
    using S = Step;
    const std::vector<Case> cases = {
        {"a burst is applied once with its last size",
         {{S::Size, 800, 600}, {S::Size, 1024, 700}, {S::Size, 1280, 720}, {S::Pause}},
         {"fit 1 1280x720 bound 1920x1080", "restore"},
         0},
        {"zero restores after a fit, a second zero does nothing",
         {{S::Size, 1280, 720}, {S::Pause}, {S::Size, 0, 0}, {S::Pause}, {S::Size, 0, 0}, {S::Pause}},
         {"fit 1 1280x720 bound 1920x1080", "restore"},
         0},
        {"a fit to the current mode changes nothing and restores nothing",
         {{S::Size, 1920, 1080}, {S::Pause}, {S::Size, 0, 0}, {S::Pause}},
         {"fit 1 1920x1080 bound 1920x1080"},
         0},
        {"later fits are bounded by the mode before the first",
         {{S::Size, 1280, 720}, {S::Pause}, {S::Size, 2560, 1440}, {S::Pause}},
         {"fit 1 1280x720 bound 1920x1080", "fit 1 2560x1440 bound 1920x1080", "restore"},
         0},
        {"another display restores first and is bounded by its own size",
         {{S::Size, 1280, 720}, {S::Pause}, {S::Target, 2}, {S::Size, 1000, 700}, {S::Pause}},
         {"fit 1 1280x720 bound 1920x1080", "restore", "fit 2 1000x700 bound 1600x900", "restore"},
         0},
        {"two failed fits give one notice",
         {{S::Fail}, {S::Size, 1280, 720}, {S::Pause}, {S::Size, 1000, 700}, {S::Pause}},
         {"fit 1 1280x720 bound 1920x1080", "fit 1 1000x700 bound 1920x1080"},
         1},
        {"a pending size is applied, then restored at once when the channel closes",
         {{S::Size, 1280, 720}},
         {"fit 1 1280x720 bound 1920x1080", "restore"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_shared<FakeHost>();
        f->w = 1920;
        f->h = 1080;
        auto target = std::make_shared<host::SharedDisplay>(screen(1, 1920, 1080));
        auto [otx, orx] = core::channel<proto::HostMsg>();
        auto tx = host::spawn_resize_thread(target, otx, fake_env(f));
        ASSERT_TRUE(tx);
        // Drops the test's own sender. The thread's copy is then what keeps the channel open, so
        // senders_gone() below can serve as the sign that the thread has ended.
        otx = core::Sender<proto::HostMsg>();
        std::size_t expected_calls = 0;
        for (const auto& st : c.steps) {
            switch (st.kind) {
                case S::Size:
                    tx->sizes.send({st.a, st.b});
                    break;
                case S::Target:
                    target->set(screen(st.a, 1600, 900));
                    // The fake keeps a single mode, so changing display must also put it at the
                    // new display's size, the 1600x900 that later fits are bounded by.
                    f->w = 1600;
                    f->h = 900;
                    break;
                case S::Fail:
                    f->failing = true;
                    break;
                case S::Pause: {
                    // Wait until the burst has been handled: one more call, or the quiet of a no-op.
                    const auto before = f->get().size();
                    // The result is ignored because a step that causes no call runs into the
                    // timeout by design. The 400 ms must stay well above the 60 ms debounce, or a
                    // late fit would be taken for a no-op.
                    testutil::eventually([&] { return f->get().size() > before; }, 400ms);
                    expected_calls = f->get().size();
                    break;
                }
            }
        }
        (void)expected_calls;
        // Replacing the sender closes the size channel, which ends the thread. A size still
        // waiting out its debounce is applied first, as the last case expects.
        tx->sizes = core::Sender<host::WindowSize>();
        // The final restore is logged while the thread winds down, so comparing the calls before
        // this wait could miss it.
        EXPECT_TRUE(testutil::eventually([&] { return orx.senders_gone(); }, 5s));
        EXPECT_EQ(f->get(), c.calls);
        int notices = 0;
        for (auto& m : orx.drain())
            if (auto* i = std::get_if<proto::HostMsg::Info>(&m.v)) {
                ++notices;
                // The part after the colon is the error text the fake returns, so the notice has
                // to carry the cause along.
                EXPECT_EQ(i->text, "Uzak çözünürlük değiştirilemedi: ekran kipi değiştirilemedi");
            }
        EXPECT_EQ(notices, c.notices);
    }
}

// Ten sizes 40 ms apart span 360 ms, more than twice the debounce. A wait counted from the first
// size would fit too early, with a smaller width than the last one.
TEST(ResizeThread, SizesSpacedInsideTheDebounceMakeOneFitAfterTheLast) {
    auto f = std::make_shared<FakeHost>();
    f->w = 1920;
    f->h = 1080;
    auto target = std::make_shared<host::SharedDisplay>(screen(1, 1920, 1080));
    auto [otx, orx] = core::channel<proto::HostMsg>();
    auto env = fake_env(f);
    // Raised from 60 ms to leave room above the 40 ms pace, so a slow sleep is less likely to let
    // a fit through mid-drag.
    env.debounce = 150ms;
    auto tx = host::spawn_resize_thread(target, otx, env);
    ASSERT_TRUE(tx);
    std::chrono::steady_clock::time_point last;
    for (std::uint32_t i = 0; i < 10; ++i) {
        tx->sizes.send({1000 + i, 600});
        last = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(40ms);  // the pace of a drag: a size every 40 ms, inside the debounce
    }
    ASSERT_TRUE(testutil::eventually([&] { return !f->get().empty(); }, 5s));
    const auto fitted = std::chrono::steady_clock::now();
    EXPECT_GE(fitted - last, 150ms);
    // The width is 1000 + 9, from the last pass of the loop. No "restore" follows because tx is
    // still open here.
    EXPECT_EQ(f->get(), std::vector<std::string>{"fit 1 1009x600 bound 1920x1080"});
}

}  // namespace
