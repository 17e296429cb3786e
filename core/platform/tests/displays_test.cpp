// Displays: the mode choice as a table, RandR monitors on Xvfb, and applying
// and restoring a mode for real (Xvfb's RandR accepts added modes).

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <spdlog/sinks/ostream_sink.h>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/native/modes.hpp"
#include "core/platform/display.hpp"
#include "core/native/qrz.h"
#include "core/native/x11.hpp"
#include "core/platform/tests/x_display_test.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using qrz::modes::Mode;

// Builds a table entry. A zero pixel size means the same size as in points, a plain 1:1 mode; a
// HiDPI entry passes both, as 1024 x 640 with 2048 x 1280 pixels.
Mode m(int w, int h, double hz = 60, int pw = 0, int ph = 0, bool usable = true) {
    return Mode{w, h, pw != 0 ? pw : w, ph != 0 ? ph : h, hz, usable};
}

TEST(ModeChoice, PicksTheLargestFittingElseTheSmallest) {
    // The expected result is an index into modes, not a size, so two entries of equal size can
    // still be told apart. An empty optional means that no entry may be chosen.
    struct Case {
        const char* name;
        Mode current;
        std::vector<Mode> modes;
        int want_w, want_h;
        std::optional<std::size_t> chosen;
    };
    // In the first row 1440 x 900 is too wide for a wish of 1300 x 850, so index 1, 1280 x 800, is
    // the largest left. In the row about 640 x 480 the first two entries each miss the limit by
    // one; 800 x 600 does not fit 700 x 500 either, but as the smallest eligible mode it is the
    // fallback, index 2. A negative width takes the same path: nothing fits -5, so 1024 x 768
    // wins.
    const std::vector<Case> cases = {
        {"largest that fits", m(1440, 900), {m(1024, 768), m(1280, 800), m(1440, 900)}, 1300, 850, 1},
        {"none fits: the smallest", m(1440, 900), {m(1280, 800), m(1024, 768), m(1440, 900)}, 600, 400, 1},
        {"equal size: the refresh closer to the current", m(1440, 900, 60), {m(1280, 800, 120), m(1280, 800, 60)},
         1300, 850, 1},
        {"equal distance: the first listed stays", m(1440, 900, 60), {m(1280, 800, 50), m(1280, 800, 70)}, 1300, 850,
         0},
        {"HiDPI never switches to a non-HiDPI mode", m(1440, 900, 60, 2880, 1800),
         {m(1280, 800), m(1024, 640, 60, 2048, 1280), m(1440, 900)}, 1300, 850, 1},
        {"non-HiDPI never switches to HiDPI", m(1920, 1080),
         {m(1280, 800, 60, 2560, 1600), m(1024, 768)}, 1300, 850, 1},
        {"interlaced and double-scan modes are skipped", m(1920, 1080),
         {m(1600, 900, 60, 0, 0, false), m(1280, 720), m(1400, 900, 60, 0, 0, false)}, 1700, 1000, 1},
        {"below 640 x 480 is never eligible", m(1920, 1080), {m(640, 479), m(639, 480), m(800, 600)}, 700, 500, 2},
        {"nothing eligible", m(1920, 1080), {m(320, 200), m(1280, 720, 60, 0, 0, false)}, 1920, 1080, std::nullopt},
        {"a wish equal to the current mode chooses it", m(1920, 1080), {m(1280, 720), m(1920, 1080)}, 1920, 1080, 1},
        {"negative wishes fit nothing", m(1920, 1080), {m(1280, 720), m(1024, 768)}, -5, 900, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(qrz::modes::choose(c.current, c.modes, c.want_w, c.want_h), c.chosen) << c.name;
}

// Fixture for tests that change real RandR state. Monitors and modes belong to the server, not to
// a test, so what a test adds or changes has to be undone or tolerated by the next one.
class DisplaysX : public testx::XDisplayTest {
protected:
    // The connection is null when the set-up did not get as far as opening it, and then there is
    // nothing to undo.
    void TearDown() override {
        if (d_ == nullptr) return;
        // Back to the one output monitor Xvfb starts with.
        int n = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(d_, root_, False, &n);
        // A monitor with no outputs is a virtual one that a test added. The monitor backed by
        // Xvfb's output has one and must stay.
        for (int i = 0; i < n; ++i)
            if (mons[i].noutput == 0) XRRDeleteMonitor(d_, root_, mons[i].name);
        XRRFreeMonitors(mons);
        // Xlib only queues the deletions. The sync makes the server carry them out before the
        // restore below, which is not given this connection.
        XSync(d_, False);
        // Needed for a test that stopped at a failed ASSERT with a changed mode still in force.
        // Tests that already restored simply call it a second time.
        qrz_restore_display_sizes();
    }

    // Gives Xvfb's one output a few more modes (Xvfb starts with 1920x1080 only).
    void add_modes() {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, root_);
        // A failed ASSERT here returns from this helper only; the calling test runs on with the
        // modes missing.
        ASSERT_NE(res, nullptr);
        struct Spec {
            const char* name;
            unsigned w, h;
            unsigned long flags;
        };
        // The first two are ordinary modes that may be chosen. The flagged two are larger, so a
        // choice that ignored the flags would pick them and fail the test.
        const Spec specs[] = {{"1280x720", 1280, 720, 0},
                              {"1600x900", 1600, 900, 0},
                              {"1680x1050i", 1680, 1050, RR_Interlace},
                              {"1800x1000d", 1800, 1000, RR_DoubleScan}};
        for (const auto& s : specs) {
            bool present = false;
            // RandR refuses a second mode with the same name, and modes made by an earlier test on
            // this server are still there, so a known name is skipped.
            for (int i = 0; i < res->nmode; ++i)
                if (std::string(res->modes[i].name) == s.name) present = true;
            if (present) continue;
            XRRModeInfo info{};
            // XRRModeInfo wants a writable char pointer, hence the copy, which has to live until
            // XRRCreateMode has been called.
            std::string name = s.name;
            info.width = s.w;
            info.height = s.h;
            // The refresh rate is the dot clock divided by the two totals, so this product gives
            // 60 Hz: for 1280x720 it is 1440 * 750 * 60 = 64,800,000.
            info.dotClock = std::uint64_t(s.w + 160) * (s.h + 30) * 60;
            info.hTotal = s.w + 160;
            info.vTotal = s.h + 30;
            info.modeFlags = s.flags;
            info.name = name.data();
            info.nameLength = unsigned(name.size());
            const RRMode mode = XRRCreateMode(d_, root_, &info);
            // Creating a mode does not offer it anywhere; it becomes selectable once it is
            // attached to the output.
            XRRAddOutputMode(d_, res->outputs[0], mode);
        }
        // The code under test asks the server without using this connection, so the queued
        // requests must be finished before the helper returns.
        XSync(d_, False);
        XRRFreeScreenResources(res);
    }

    // Calls the shim with room for cap records and trims the result to the count returned. A
    // negative count becomes an empty list instead of a huge size.
    std::vector<qrz_display_record> list(int cap = 16) {
        std::vector<qrz_display_record> out(static_cast<std::size_t>(cap));
        const int n = qrz_list_displays(out.data(), cap);
        out.resize(std::size_t(std::max(n, 0)));
        return out;
    }

    // A display's id is the atom of its monitor's name, and "screen" is the name of the one Xvfb
    // starts with. If it is not listed the result is 0 x 0, which matches no size the tests
    // expect.
    std::pair<int, int> screen_monitor_size() {
        for (const auto& r : list())
            if (r.id == std::uint32_t(XInternAtom(d_, "screen", False))) return {r.pixel_width, r.pixel_height};
        return {0, 0};
    }
};

TEST_F(DisplaysX, OneMonitorIsListedAsTheMainDisplay) {
    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].id, std::uint32_t(XInternAtom(d_, "screen", False)));
    EXPECT_EQ(l[0].x, 0);
    EXPECT_EQ(l[0].y, 0);
    EXPECT_EQ(l[0].width, 1920);
    EXPECT_EQ(l[0].height, 1080);
    EXPECT_EQ(l[0].pixel_width, 1920);
    EXPECT_EQ(l[0].pixel_height, 1080);
    EXPECT_EQ(l[0].main, 1);
    // Without a buffer, or with no room in it, the answer is 0 and not the number of monitors that
    // exist.
    EXPECT_EQ(qrz_list_displays(nullptr, 4), 0);
    qrz_display_record one{};
    EXPECT_EQ(qrz_list_displays(&one, 0), 0);
}

// The primary is added last, after the output's own monitor and another virtual one, so being
// first cannot be what makes it main. The flags are summed to show that exactly one is set.
TEST_F(DisplaysX, ThePrimaryMonitorIsMainWhereverItIsListed) {
    add_monitor("IKINCI", 0, 0, 960, 540, false);
    add_monitor("BIRINCI", 960, 0, 960, 540, true);
    const auto l = list();
    ASSERT_EQ(l.size(), 3u);
    int mains = 0;
    for (const auto& r : l) {
        mains += r.main;
        if (r.main != 0) {
            EXPECT_EQ(r.id, std::uint32_t(XInternAtom(d_, "BIRINCI", False)));
        }
    }
    EXPECT_EQ(mains, 1);
}

TEST_F(DisplaysX, WithoutAPrimaryTheFirstListedIsMain) {
    add_monitor("SAG", 960, 0, 960, 540, false);
    const auto l = list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].main, 1);
    EXPECT_EQ(l[1].main, 0);
}

TEST_F(DisplaysX, SeventeenMonitorsListSixteen) {
    // Sixteen tiles of 480 x 270 in a 4 by 4 grid cover the 1920 x 1080 screen; with the output's
    // own monitor that makes 17.
    for (int i = 0; i < 16; ++i) add_monitor("M" + std::to_string(i), (i % 4) * 480, (i / 4) * 270, 480, 270, false);
    int n = 0;
    // Confirms that the server really holds 17, so that the 16 expected below can only come from
    // the shim's limit.
    XRRFreeMonitors(XRRGetMonitors(d_, root_, True, &n));
    ASSERT_EQ(n, 17);
    EXPECT_EQ(list(16).size(), 16u);
    EXPECT_EQ(list(32).size(), 16u);
    EXPECT_EQ(list(3).size(), 3u);
}

// The shim's return values seen here are 1 for a mode that differs from the current one, applied
// or not, and 0 when the chosen mode is already in force.
TEST_F(DisplaysX, AModeIsChosenAppliedAndRestored) {
    add_modes();
    const std::uint32_t id = std::uint32_t(XInternAtom(d_, "screen", False));
    qrz_display_mode mode{};
    // The interlaced 1680x1050 and double-scan 1800x1000 modes would fit better.
    EXPECT_EQ(qrz_set_display_size(id, 1850, 1060, 0, &mode), 1);
    EXPECT_EQ(mode.width, 1600);
    EXPECT_EQ(mode.height, 900);
    EXPECT_EQ(mode.pixel_width, 1600);
    EXPECT_EQ(mode.pixel_height, 900);
    EXPECT_EQ(screen_monitor_size(), std::pair(1920, 1080));  // apply 0 changes nothing

    // 1600x900 is too wide for a wish of 1300 x 750, which leaves 1280x720.
    EXPECT_EQ(qrz_set_display_size(id, 1300, 750, 1, &mode), 1);
    EXPECT_EQ(mode.width, 1280);
    EXPECT_EQ(screen_monitor_size(), std::pair(1280, 720));
    EXPECT_EQ(XDisplayWidth(d_, 0), 1920);  // this connection's copy; a new one sees the new size
    {
        auto fresh = qrz::x11::Connection::open();
        EXPECT_EQ(DisplayWidth(fresh->get(), 0), 1280);
        EXPECT_EQ(DisplayHeight(fresh->get(), 0), 720);
    }
    // A second change keeps the first remembered state; growing works too.
    EXPECT_EQ(qrz_set_display_size(id, 1600, 900, 1, &mode), 1);
    EXPECT_EQ(screen_monitor_size(), std::pair(1600, 900));
    EXPECT_EQ(qrz_set_display_size(id, 1600, 900, 1, &mode), 0);

    // Two changes were made, so a restore that only undid the last one would stop at 1280x720. The
    // expected size is the one from before the first change.
    qrz_restore_display_sizes();
    EXPECT_EQ(screen_monitor_size(), std::pair(1920, 1080));
    auto fresh = qrz::x11::Connection::open();
    EXPECT_EQ(DisplayWidth(fresh->get(), 0), 1920);
    EXPECT_EQ(DisplayHeight(fresh->get(), 0), 1080);
}

TEST_F(DisplaysX, ModesCannotChangeOnVirtualOrUnknownMonitors) {
    add_monitor("SANAL", 0, 0, 960, 540, false);
    // The odd starting values show whether a refused call writes to the result: width must still
    // be -7 afterwards.
    qrz_display_mode mode{-7, -7, -7, -7};
    EXPECT_EQ(qrz_set_display_size(std::uint32_t(XInternAtom(d_, "SANAL", False)), 800, 600, 1, &mode), -1);
    EXPECT_EQ(qrz_set_display_size(12345678, 800, 600, 1, &mode), -1);
    EXPECT_EQ(mode.width, -7);
}

TEST_F(DisplaysX, AChangedModeIsRestoredWhenTheProcessEndsNormally) {
    add_modes();
    const std::string id = std::to_string(XInternAtom(d_, "screen", False));
    const auto r = testsupport::run({ZELTRIX_DISPLAY_HELPER, id, "1280", "720"}, {}, std::chrono::seconds(20));
    // The helper saw its change applied (exit 0) before it ended.
    EXPECT_EQ(r.code, 0) << r.err;
    // This process never changed the mode, so if it is back at 1920x1080 the helper's own exit put
    // it back.
    EXPECT_EQ(screen_monitor_size(), std::pair(1920, 1080));
}

// ---- the platform layer's list and fitting ----

TEST(DisplayList, PrimaryComesFirstAndTheOthersKeepTheirOrder) {
    // The primary, 13, stands third in the input. It has to move to the front while 11, 12 and 14
    // keep their order.
    const qrz_display_record records[] = {
        {11, 0, 0, 1280, 1024, 1280, 1024, 0},
        {12, 1280, 0, 2560, 1440, 2560, 1440, 0},
        {13, -1920, 0, 1920, 1080, 1920, 1080, 1},
        {14, 0, 1024, 800, 600, 800, 600, 0},
    };
    const auto list = platform::mac::displays_from(records);
    ASSERT_EQ(list.size(), 4u);
    const std::uint32_t ids[] = {13, 11, 12, 14};
    const char* names[] = {"Ekran 1 (1920x1080) • ana", "Ekran 2 (1280x1024)", "Ekran 3 (2560x1440)",
                           "Ekran 4 (800x600)"};
    // Index and label are given after the reordering: position i has index i and the number i + 1
    // in its name, so 11 becomes "Ekran 2" although it was listed first.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_EQ(list[i].index, i);
        EXPECT_EQ(list[i].name, names[i]);
    }
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].x, -1920.0);
    EXPECT_EQ(list[2].width, 2560.0);
    EXPECT_TRUE(platform::mac::displays_from({}).empty());
}

// The label goes to the viewer, which words it in its own language: the
// host's language never reaches it.
TEST(DisplayList, TheLabelStaysInTheSourceLanguageWhateverTheHostsLanguage) {
    dil::baslat("en");
    const qrz_display_record two[] = {{1, 0, 0, 2560, 1600, 2560, 1600, 1}, {2, 2560, 0, 800, 600, 800, 600, 0}};
    const auto list = platform::mac::displays_from(two);
    // Switched back before the first ASSERT, which could leave the test early and let later tests
    // run in English.
    dil::baslat("tr");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Ekran 1 (2560x1600) • ana");
    EXPECT_EQ(list[1].name, "Ekran 2 (800x600)");
}

TEST_F(DisplaysX, TheOneXvfbMonitorIsEkran1Main) {
    const auto list = platform::mac::displays();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Ekran 1 (1920x1080) • ana");
    EXPECT_EQ(list[0].index, 0u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].pixel_width, 1920u);
    EXPECT_EQ(list[0].id, std::uint32_t(XInternAtom(d_, "screen", False)));
}

TEST_F(DisplaysX, WithVirtualMonitorsThePrimaryIsIndexZero) {
    add_monitor("IKINCI", 0, 0, 960, 540, false);
    add_monitor("BIRINCI", 960, 0, 960, 540, true);
    const auto list = platform::mac::displays();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, std::uint32_t(XInternAtom(d_, "BIRINCI", False)));
    EXPECT_EQ(list[0].name, "Ekran 1 (960x540) • ana");
    EXPECT_FALSE(list[1].primary);
    EXPECT_FALSE(list[2].primary);
}

// Collects what the "platform" logger writes while the object lives. It edits the logger's sink
// list without a lock, so create and destroy it while no other thread is logging.
class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        core::log::get("platform")->sinks().push_back(sink_);
    }
    ~CapturedLog() {
        auto& sinks = core::log::get("platform")->sinks();
        // The sink refers to the stream in this object, so it must leave the logger before that
        // stream is destroyed.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string text() const { return out_.str(); }

private:
    // Must stay declared before the sink: members are built in this order, and the sink's
    // constructor takes a reference to the stream.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(DisplaysX, FittingIsBoundedAppliedAndReportsThePixelSize) {
    add_modes();
    const auto list = platform::mac::displays();
    ASSERT_EQ(list.size(), 1u);
    platform::Display bound = list[0];
    // The bound is tighter than the wish: 1600x900 would fit 1700 x 1000 but not 1300 x 760, so
    // 1280x720 is the result.
    bound.width = 1300;
    bound.height = 760;
    CapturedLog log;
    auto r = platform::mac::set_display_size(list[0], 1700, 1000, bound);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // There are two layers: the outer one holds an error or a result, the inner one is empty when
    // no mode was changed.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, std::pair(1280u, 720u));
    EXPECT_NE(log.text().find("uzak çözünürlük pencereye uyduruldu w=1280 h=720"), std::string::npos) << log.text();
    EXPECT_EQ(screen_monitor_size(), std::pair(1280, 720));
    // Already there: nothing.
    r = platform::mac::set_display_size(list[0], 1280, 720, list[0]);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    qrz_restore_display_sizes();
    EXPECT_EQ(screen_monitor_size(), std::pair(1920, 1080));
}

TEST_F(DisplaysX, AnEmptyDryRunVariableChoosesAndLogsWithoutApplying) {
    add_modes();
    const auto list = platform::mac::displays();
    ASSERT_EQ(list.size(), 1u);
    setenv("ZELTRIX_RESIZE_DRYRUN", "", 1);
    CapturedLog log;
    auto r = platform::mac::set_display_size(list[0], 1300, 750, list[0]);
    // Unset before the checks, because a failed ASSERT would otherwise leave the variable set for
    // later tests.
    unsetenv("ZELTRIX_RESIZE_DRYRUN");
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // A dry run returns the same empty result as a display that already has the mode, so the log
    // line is what proves that a choice was made.
    EXPECT_FALSE(r->has_value());
    EXPECT_NE(log.text().find("çözünürlük (deneme, uygulanmadı) istek=1300x750 secilen=1280x720 (1280x720 piksel) "
                              "changed=true"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(screen_monitor_size(), std::pair(1920, 1080));
}

TEST_F(DisplaysX, AVirtualMonitorCannotChangeItsMode) {
    add_monitor("SANAL", 0, 0, 960, 540, false);
    platform::Display d;
    for (const auto& x : platform::mac::displays())
        if (x.id == std::uint32_t(XInternAtom(d_, "SANAL", False))) d = x;
    // If the monitor was not found, d still has its default id, and the refusal checked below
    // would prove nothing.
    ASSERT_NE(d.id, 0u);
    auto r = platform::mac::set_display_size(d, 800, 600, d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "ekran kipi değiştirilemedi");
}

}  // namespace
