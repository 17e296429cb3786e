// The main window's start as a real process: the "surum" thread runs only
// for an https update address.
#include <gtest/gtest.h>

#include <fstream>

#include "qor-cizici/tests/destek.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// Looks through the names the kernel lists under /proc for each thread of the process, so it works
// on Linux alone. The error_code forms keep a process that exits meanwhile from throwing: the loop
// ends and the answer is false, the same as for a process without such a thread.
bool has_thread(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string comm;
        // A thread that ended after it was listed leaves an empty name here, which matches
        // nothing. getline drops the newline the kernel adds, so an exact comparison works.
        std::getline(std::ifstream(it->path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

class UpdateThreadProcess : public testx::XServerTest {};

TEST_F(UpdateThreadProcess, OnlyAnHttpsAddressStartsTheCheckThread) {
    struct Case {
        std::string url;
        bool thread;
    } cases[] = {
        {"https://127.0.0.1:9/surum.json", true},
        {"http://127.0.0.1:9/surum.json", false},
        {"HTTPS://127.0.0.1:9/surum.json", false},
    };
    for (const auto& c : cases) {
        testsupport::GeciciKlasor tmp;
        const auto home = tmp.yol() / "home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(tmp.yol() / "run");
        // A free port for each case keeps one run from colliding with another over the direct
        // port.
        std::ofstream(home / "config.json") << "{\"direct_port\": " << testsupport::free_udp_port() << "}\n";
        testsupport::ChildOptions o;
        o.env["ZELTRIX_HOME"] = home.string();
        o.env["DISPLAY"] = server()->name();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        o.env["XDG_RUNTIME_DIR"] = (tmp.yol() / "run").string();
        o.env["XDG_CONFIG_HOME"] = (tmp.yol() / "xdg").string();
        o.env["QOR_CIZICI"] = "Yazilim";
        o.env["ZELTRIX_UPDATE_URL"] = c.url;
        o.err = tmp.yol() / "err";
        testsupport::Child app({ZELTRIX_BIN}, o);
        ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_bul("Zeltrix") != 0; }, 30s))
            << c.url << "\n" << app.errors();
        // A thread that should appear can be awaited up to a deadline, but one that should not can
        // only be watched for a while, here 500 ms after the window is up.
        if (c.thread)
            EXPECT_TRUE(testsupport::eventually([&] { return has_thread(app.pid(), "surum"); }, 10s)) << c.url;
        else
            EXPECT_TRUE(testsupport::holds_for([&] { return !has_thread(app.pid(), "surum"); }, 500ms)) << c.url;
        EXPECT_TRUE(app.running()) << app.errors();
        app.stop();
        // The cases share one X server and find the window by title, so a window still closing
        // would pass for the next case's.
        ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_bul("Zeltrix") == 0; }, 10s));
    }
}

}  // namespace

namespace {

class OverlayLanguage : public testx::XServerTest {};

// The overlay speaks the settings' language, reading config.json without
// ever writing it.
TEST_F(OverlayLanguage, FollowsTheSettingsLanguageAndLeavesThemAlone) {
    testsupport::GeciciKlasor tmp;
    const std::string settings = "{\"language\": \"de\", \"direct_port\": 1}\n";
    std::ofstream(tmp.yol() / "config.json") << settings;
    // The temporary stream above is closed by the end of its statement, so this time already
    // includes the test's own write.
    const auto before = std::filesystem::last_write_time(tmp.yol() / "config.json");
    testsupport::ChildOptions o;
    o.env["ZELTRIX_HOME"] = tmp.yol().string();
    o.env["DISPLAY"] = server()->name();
    o.env["QOR_CIZICI"] = "Yazilim";
    o.input_open = true;
    o.err = tmp.yol() / "err";
    testsupport::Child overlay({ZELTRIX_BIN, "--dosya-uyari"}, o);
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_bul("Zeltrix — Fernsitzung") != 0; }, 30s))
        << overlay.errors();
    overlay.close_input();
    EXPECT_EQ(overlay.wait(10s), 0);
    EXPECT_EQ(testsupport::dosya_oku(tmp.yol() / "config.json"), settings);
    // Equal text alone would miss a rewrite with the same bytes; the unchanged time rules that out
    // too.
    EXPECT_EQ(std::filesystem::last_write_time(tmp.yol() / "config.json"), before);
}

}  // namespace
