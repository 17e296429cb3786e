// Keys land where they were pressed, whatever the two keyboards' layouts: the
// host driver serves X display A, where a key recorder of the test has the
// focus, and `zeltrix --connect` runs on display B. Keys are pressed in the
// viewer's window by their keycodes, that is by their places on the keyboard,
// and the recorder must read what the host's own layout makes at those places,
// Shift and AltGr levels and dead keys included.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "qor-cizici/tests/destek.hpp"
#include "tests/support/canvas.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPassword = "klavye-parolasi";

// Keycodes of a pc105 keyboard under the evdev rules (Xvfb's), by place:
// the viewer's display is pressed by place, never by symbol.
namespace place {
constexpr const char *AE01 = "10", *AE08 = "17", *AE11 = "20", *AE12 = "21", *AD01 = "24", *AD03 = "26",
                     *AD06 = "29", *AD08 = "31", *AD11 = "34", *AD12 = "35", *AC01 = "38", *AC10 = "47",
                     *AC11 = "48", *TLDE = "49", *BKSL = "51", *AB01 = "52", *AB08 = "59", *AB09 = "60";
std::string shift(const char* k) { return std::string("shift+") + k; }
std::string altgr(const char* k) { return std::string("108+") + k; }  // RALT
}  // namespace place

struct Pair {
    const char* name;
    const char* host_layout;
    const char* viewer_layout;
    std::vector<std::string> keys;  // xdotool key arguments
    std::string want;               // what the host's layout makes of them
};

std::ostream& operator<<(std::ostream& o, const Pair& p) { return o << p.name; }

using namespace place;
const Pair kPairs[] = {
    {"tr_tr", "tr", "tr",
     {AD11, AD12, AC10, AC11, AB08, AB09, AD08, shift(AD11), shift(AC11), shift(AD08), altgr(AD01), altgr(AE08)},
     "ğüşiöçıĞİI@["},
    {"de_de", "de", "de",
     {AD11, AC10, AC11, AE11, AB01, AD06, shift(AD11), altgr(AD01), altgr(AE08), TLDE, AD03, AE12, AD03},
     "üöäßyzÜ@[êé"},
    {"us_us", "us", "us",
     {AD11, AD12, AC10, AC11, TLDE, BKSL, shift(AD11), shift(AE01), AC01, shift(AC01)},
     "[];'`\\{!aA"},
    {"us_tr", "tr", "us",
     {AD11, AC10, AC11, AD08, shift(AD11), shift(AC11), altgr(AD01)},
     "ğşiıĞİ@"},
};

class TwoDisplays : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        xa_ = testx::Xvfb::start(why, "1280x720x24");
        ASSERT_TRUE(xa_) << why;
        xb_ = testx::Xvfb::start(why, "1280x800x24");
        ASSERT_TRUE(xb_) << why;
        fs::create_directories(tmp_.yol() / "host");
        fs::create_directories(tmp_.yol() / "viewer");
    }

    int run(const std::string& display, std::vector<std::string> argv) {
        testsupport::ChildOptions o;
        o.env["DISPLAY"] = display;
        const auto r = testsupport::run(argv, o, 20s);
        last_err_ = r.err;
        return r.code;
    }

    void start_recorder() {
        testsupport::ChildOptions o;
        o.env["DISPLAY"] = xa_->name();
        // Xlib composes dead keys with one table for tr_TR.UTF-8, de_DE.UTF-8
        // and C.UTF-8, and only the last is on every machine.
        o.env["LC_ALL"] = "C.UTF-8";
        o.out = tmp_.yol() / "recorder.out";
        o.err = tmp_.yol() / "recorder.err";
        recorder_ = std::make_unique<testsupport::Child>(std::vector<std::string>{KEY_RECORDER}, o);
        ASSERT_TRUE(recorder_->wait_output("HAZIR\n", 10s)) << recorder_->errors();
    }

    void start_host() {
        for (int attempt = 0; attempt < 3 && !host_ready(); ++attempt) {
            host_.reset();
            port_ = testsupport::free_udp_port();
            testsupport::ChildOptions o;
            o.env["DISPLAY"] = xa_->name();
            o.env["ZELTRIX_HOME"] = (tmp_.yol() / "host").string();
            o.env["PULSE_SERVER"] = "unix:/nonexistent";
            o.input_open = true;
            o.out = tmp_.yol() / "host.out";
            o.err = tmp_.yol() / "host.err";
            host_ = std::make_unique<testsupport::Child>(
                std::vector<std::string>{HOST_DRIVER, "--port", std::to_string(port_), "--password", kPassword}, o);
            testsupport::eventually([&] { return host_ready(); }, 10s);
        }
        ASSERT_TRUE(host_ready()) << host_->output() << host_->errors();
    }

    bool host_ready() const {
        if (!host_ || host_->output().find("ID ") == std::string::npos) return false;
        return testsupport::udp_port_taken(port_);
    }

    void open_window() {
        testsupport::ChildOptions o;
        o.env["DISPLAY"] = xb_->name();
        o.env["QOR_CIZICI"] = "Yazilim";
        o.env["ZELTRIX_HOME"] = (tmp_.yol() / "viewer").string();
        o.env["ZELTRIX_TEST_KUTULAR"] = boxes_.string();
        o.env["PULSE_SERVER"] = "unix:/nonexistent";
        o.input = std::string(kPassword) + "\n";
        o.out = tmp_.yol() / "viewer.out";
        o.err = tmp_.yol() / "viewer.err";
        std::ofstream(tmp_.yol() / "viewer" / "config.json") << R"({"viewer_audio": false})";
        viewer_ = std::make_unique<testsupport::Child>(
            std::vector<std::string>{ZELTRIX_BIN, "--connect", "127.0.0.1:" + std::to_string(port_), "--password-stdin"},
            o);
    }

    // The connected window's X id on B.
    unsigned long viewer_window() {
        unsigned long w = 0;
        testsupport::eventually(
            [&] {
                testsupport::ChildOptions o;
                o.env["DISPLAY"] = xb_->name();
                const auto r = testsupport::run({"xdotool", "search", "--onlyvisible", "--name", "Zeltrix"}, o, 10s);
                std::istringstream ids(r.out);
                return bool(ids >> w);
            },
            20s);
        return w;
    }

    // The recorder and the host on A, the window on B connected to it and
    // holding the keys; the window's X id in `w_`.
    void connect() {
        ASSERT_NO_FATAL_FAILURE(start_recorder());
        ASSERT_NO_FATAL_FAILURE(start_host());
        open_window();
        ASSERT_TRUE(host_->wait_output("SESSION_STARTED ", 20s)) << host_->output() << viewer_->errors();
        w_ = viewer_window();
        ASSERT_NE(w_, 0u) << viewer_->errors();
        const auto picture = box("resim");
        ASSERT_TRUE(picture);
        // Xvfb runs no window manager: the test gives the window the keys, and a
        // click on the picture takes them from any field of the window.
        ASSERT_EQ(run(xb_->name(), {"xdotool", "windowfocus", std::to_string(w_)}), 0) << last_err_;
        click(*picture);
    }

    std::optional<shell_test::Kutu> box(const std::string& label) {
        std::optional<shell_test::Kutu> k;
        testsupport::eventually([&] { return bool(k = shell_test::kutu(boxes_, label)); }, 20s);
        return k;
    }

    void click(const shell_test::Kutu& k) {
        ASSERT_EQ(run(xb_->name(), {"xdotool", "mousemove", "--window", std::to_string(w_), std::to_string(k.cx()),
                                    std::to_string(k.cy()), "click", "1"}),
                  0)
            << last_err_;
    }

    // The text the recorder read, joined, and its lines for a failure's report.
    std::string typed() const {
        std::string text;
        std::istringstream lines(recorder_->output());
        for (std::string line; std::getline(lines, line);)
            if (const auto tab = line.find('\t'); line.rfind('+', 0) == 0 && tab != std::string::npos)
                text += line.substr(tab + 1);
        return text;
    }

    testsupport::GeciciKlasor tmp_{"zx-tuslar"};
    fs::path boxes_ = tmp_.yol() / "kutular.txt";
    std::unique_ptr<testx::Xvfb> xa_, xb_;
    std::unique_ptr<testsupport::Child> recorder_, host_, viewer_;
    std::uint16_t port_ = 0;
    std::string last_err_;
    unsigned long w_ = 0;
};

class Keys : public TwoDisplays, public ::testing::WithParamInterface<Pair> {};

TEST_P(Keys, TheHostTypesWhatItsOwnLayoutMakesAtThePressedPlaces) {
    const Pair& pair = GetParam();
    ASSERT_EQ(run(xa_->name(), {"setxkbmap", pair.host_layout}), 0) << last_err_;
    ASSERT_EQ(run(xb_->name(), {"setxkbmap", pair.viewer_layout}), 0) << last_err_;
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), pair.keys.begin(), pair.keys.end());
    ASSERT_EQ(run(xb_->name(), argv), 0) << last_err_;
    EXPECT_TRUE(testsupport::eventually([&] { return typed().size() >= pair.want.size(); }, 20s));
    EXPECT_EQ(typed(), pair.want) << recorder_->output();

    // The recorder's window as the host's screen shows it, where
    // ZELTRIX_GORUNTU_KLASORU names a folder for pictures to look at.
    if (std::getenv("ZELTRIX_GORUNTU_KLASORU") != nullptr) {
        const auto screen = testx::read_screen(xa_->name());
        shell_test::Resim r{640, 120, {}};
        for (int y = 0; y < r.h && y < screen.h; ++y)
            for (int x = 0; x < r.w && x < screen.w; ++x) {
                const auto p = screen.px(x, y);
                r.rgba.insert(r.rgba.end(), {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]), 255});
            }
        shell_test::png_sakla(r, std::string("tuslar-") + pair.name + ".png");
    }
}

// The window's secure-attention item for a host that is not a Mac reaches it
// as its keys with their modifiers, not as a bare Escape.
TEST_F(TwoDisplays, TheSecureAttentionItemArrivesWithItsModifiers) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto menu = box("Özel tuşlar");
    ASSERT_TRUE(menu) << testsupport::dosya_oku(boxes_);
    click(*menu);
    const auto item = box("Ctrl+Alt+Del / Görev Yöneticisi");
    ASSERT_TRUE(item) << testsupport::dosya_oku(boxes_);
    click(*item);
    EXPECT_TRUE(recorder_->wait_output("+Delete", 20s)) << recorder_->output();
    EXPECT_NE(recorder_->output().find("+Control_L\n+Alt_L\n+Delete\n"), std::string::npos) << recorder_->output();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Keys, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

}  // namespace
