// The main window: its start page, and the window itself as a real process
// under the private Xvfb on both renderers.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <curl/curl.h>

#include <stb/stb_image_write.h>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/tests/x_okuyucu.hpp"
#include "app/ortak/brand.hpp"
#include "app/tests/https_sunucu.hpp"
#include "core/base/dil.hpp"
#include "core/main_ui/tablolar.hpp"
#include "core/stores/gunluk.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using testsupport::in_background;

using namespace std::chrono_literals;

TEST(MainWindow, StartPage) {
    config::Config none;
    config::Config one;
    one.devices.push_back(config::SavedDevice{});
    struct Case {
        const char* section;
        const config::Config& cfg;
        main_ui::Page want;
    } cases[] = {
        {nullptr, none, main_ui::Page::BuCihaz},
        {nullptr, one, main_ui::Page::Cihazlar},
        {"gecmis", none, main_ui::Page::Gecmis},
        {"gecmis", one, main_ui::Page::Gecmis},
        {"Gecmis", one, main_ui::Page::Cihazlar},
        {"Gecmis", none, main_ui::Page::BuCihaz},
        {"bilinmeyen", one, main_ui::Page::Cihazlar},
        {"", none, main_ui::Page::BuCihaz},
        {"ayarlar", none, main_ui::Page::Ayarlar},
        {"bu-cihaz", one, main_ui::Page::BuCihaz},
        {"ortak", none, main_ui::Page::Ortak},
        {"favoriler", none, main_ui::Page::Favoriler},
        {"cihazlar", none, main_ui::Page::Cihazlar},
    };
    for (const auto& c : cases)
        EXPECT_EQ(main_ui::start_page(c.cfg, c.section), c.want) << (c.section ? c.section : "(unset)");
}

using ana_pencere_test::XWindow;

class MainWindowProcess : public testx::XServerTest {
protected:
    testsupport::ChildOptions env(const std::string& renderer, const std::string& seconds) {
        std::filesystem::create_directories(home());
        port_ = testsupport::free_udp_port();
        std::ofstream(home() / "config.json") << "{\"direct_port\": " << port_ << "}\n";
        std::filesystem::create_directories(tmp_.yol() / "run");
        testsupport::ChildOptions s;
        s.env["ZELTRIX_HOME"] = home().string();
        s.env["DISPLAY"] = server()->name();
        s.env["ZELTRIX_LOG"] = std::nullopt;
        // No session bus: the menu-bar icon cannot exist.
        s.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        s.env["XDG_RUNTIME_DIR"] = (tmp_.yol() / "run").string();
        s.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
        s.env["QOR_CIZICI"] = renderer;
        s.env["QOR_CIZICI_GORUNTU"] = (tmp_.yol() / (renderer + ".png")).string();
        s.env["QOR_CIZICI_GORUNTU_SN"] = seconds;
        return s;
    }
    std::filesystem::path home() const { return tmp_.yol() / "home"; }
    std::uint16_t port_ = 0;
    testsupport::GeciciKlasor tmp_;
};

TEST_F(MainWindowProcess, OpensThemedCentredWithTitleMinimumAndIconOnTheCpuPath) {
    auto s = env("Yazilim", "3");
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    auto& app = *app_p;
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s)) << app.errors();
    XWindow x;
    ASSERT_TRUE(x.d);
    EXPECT_EQ(x.min_size(w), (std::pair{820, 580}));
    // The icon follows the window's creation.
    EXPECT_TRUE(testsupport::eventually([&] { return x.icon_size(w).has_value(); }, 10s));
    EXPECT_EQ(x.icon_size(w), (std::pair{256ul, 256ul}));
    const auto code = app.wait(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << app.errors();

    const auto img = shell_test::png_oku(tmp_.yol() / "Yazilim.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 1000);
    EXPECT_EQ(img->h, 700);
    const brand::Colour bg = brand::BRAND().background;
    // The central panel's margins, around the page's cards.
    for (auto [px, py] : {std::pair{235, 400}, {240, 650}, {990, 50}})
        EXPECT_TRUE(shell_test::yakin(img->px(px, py), {bg.r, bg.g, bg.b}, 1)) << px << "," << py;
    // The sidebar: 226 pt of the panel colour along the left edge.
    const brand::Colour side = brand::BRAND().panel;
    for (auto [px, py] : {std::pair{5, 650}, {220, 400}})
        EXPECT_TRUE(shell_test::yakin(img->px(px, py), {side.r, side.g, side.b}, 1)) << px << "," << py;
    EXPECT_TRUE(shell_test::yakin(img->px(232, 400), {bg.r, bg.g, bg.b}, 1)) << "the central panel begins at 226";
    EXPECT_EQ(bg, (brand::Colour{0xF4, 0xF3, 0xF8, 255}));
    for (int y = 0; y < img->h; ++y)
        for (int xx = 0; xx < img->w; ++xx) {
            const auto p = img->px(xx, y);
            ASSERT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << xx << "," << y;
        }

    const std::string log = testsupport::dosya_oku(home() / "zeltrix.log");
    std::size_t lines = 0;
    for (std::size_t at = log.find("menü çubuğu simgesi oluşturulamadı: "); at != std::string::npos;
         at = log.find("menü çubuğu simgesi oluşturulamadı: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(MainWindowProcess, OpenGlPathGivesTheSameSize) {
    auto s = env("OpenGL", "1.5");
    const auto r = testsupport::run({ZELTRIX_BIN}, s);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto img = shell_test::png_oku(tmp_.yol() / "OpenGL.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 1000);
    EXPECT_EQ(img->h, 700);
    const std::string log = testsupport::dosya_oku(home() / "zeltrix.log");
    EXPECT_NE(log.find("Çizici ortam değişkeniyle seçildi: OpenGL"), std::string::npos) << log;
    EXPECT_EQ(log.find("Çizici: yazılım"), std::string::npos) << log;
}

TEST_F(MainWindowProcess, AnApprovalRequestBringsTheHiddenWindowBack) {
    auto s = env("Yazilim", "0");
    s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
    s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    auto& app = *app_p;
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s)) << app.errors();
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));
    ASSERT_EQ(shell_test::program({"xdotool", "windowunmap", std::to_string(w)}), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return !shell_test::pencere_gorunur(w); }, 10s));

    // A viewer without a password asks to be let in.
    testsupport::ChildOptions v;
    v.env["ZELTRIX_HOME"] = (tmp_.yol() / "viewer").string();
    v.env["DISPLAY"] = server()->name();
    v.env["ZELTRIX_LOG"] = std::nullopt;
    auto viewer_p = in_background({ZELTRIX_BIN, "--test-connect", "127.0.0.1:" + std::to_string(port_), "--seconds", "20"},
                          v, tmp_.yol() / "viewer.out", tmp_.yol() / "viewer.err");
    auto& viewer = *viewer_p;
    EXPECT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s))
        << "the window came back for the request\n"
        << viewer.output() << testsupport::dosya_oku(home() / "zeltrix.log");
    viewer.stop();
    app.stop();
}


// A colour with black at alpha 100 laid over it, as the dialogs' backdrop.
std::array<int, 3> dimmed(brand::Colour c) {
    auto f = [](std::uint8_t v) { return int(std::lround(v * (155.0 / 255.0))); };
    return {f(c.r), f(c.g), f(c.b)};
}
std::array<int, 3> rgb(brand::Colour c) { return {c.r, c.g, c.b}; }

// Runs of at least `min_len` rows in column x whose pixel is near `c`,
// between rows y0 and y1: their centres.
std::vector<int> runs(const shell_test::Resim& img, int x, int y0, int y1, std::array<int, 3> c, int min_len) {
    std::vector<int> out;
    int start = -1;
    for (int y = y0; y <= y1 && y < img.h; ++y) {
        const bool in = shell_test::yakin(img.px(x, y), c, 10);
        if (in && start < 0) start = y;
        if (!in && start >= 0) {
            if (y - start >= min_len) out.push_back((start + y) / 2);
            start = -1;
        }
    }
    return out;
}

// Keeps a picture for the developer to look at: in the test's folder, and
// in ZELTRIX_GORUNTU_KLASORU when that is set.
void keep_png(const shell_test::Resim& img, const std::filesystem::path& dir, const std::string& name) {
    shell_test::png_sakla(img, name, dir);
}

// The request dialog as it comes up in the 1000 × 700 window: the last
// picture taken and the top row of its band, #E1B77E down to #C4934F 94 px
// below (the frame's 1-pt outline covers the band's first row), or -1 when
// it did not show within 20 s.
std::pair<std::optional<shell_test::Resim>, int> wait_for_request_dialog(const XWindow& x, unsigned long w) {
    std::optional<shell_test::Resim> img;
    int band = -1;
    testsupport::eventually(
        [&] {
            img = x.grab(w);
            if (!img || img->w != 1000 || img->h != 700) return false;
            for (int y = 0; y + 94 < img->h; ++y)
                if (shell_test::yakin(img->px(500, y), {0xE1, 0xB7, 0x7E}, 4) &&
                    shell_test::yakin(img->px(500, y + 94), {0xC4, 0x93, 0x4F}, 4)) {
                    band = y;
                    return true;
                }
            return false;
        },
        20s);
    return {std::move(img), band};
}

// The labelled rectangles a window wrote ("rect LABEL x0 y0 x1 y1" lines).
std::map<std::string, std::array<int, 4>> read_boxes(const std::filesystem::path& p) {
    std::map<std::string, std::array<int, 4>> out;
    std::istringstream in(testsupport::dosya_oku(p));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("rect ", 0) != 0) continue;
        std::array<int, 4> r{};
        std::size_t end = line.size();
        for (int i = 3; i >= 0; --i) {
            const std::size_t sp = line.rfind(' ', end - 1);
            r[std::size_t(i)] = std::atoi(line.c_str() + sp + 1);
            end = sp;
        }
        out[line.substr(5, end - 5)] = r;
    }
    return out;
}

TEST_F(MainWindowProcess, EveryPageInTurkishAndArabicStartsOnItsSideOnTheCpuPath) {
    const brand::Brand& b = brand::BRAND();
    for (const char* lang : {"tr", "ar"}) {
        const bool rtl = std::string(lang) == "ar";
        for (const char* section : {"bu-cihaz", "ayarlar", "gecmis", "ortak"}) {
            const std::string name = std::string(lang) + "-" + section;
            auto s = env("Yazilim", "1.5");
            std::ofstream(home() / "config.json")
                << "{\"direct_port\": " << port_ << ", \"language\": \"" << lang << "\"}\n";
            s.env["ZELTRIX_SECTION"] = section;
            s.env["QOR_CIZICI_GORUNTU"] = (tmp_.yol() / (name + ".png")).string();
            s.env["ZELTRIX_TEST_KUTULAR"] = (tmp_.yol() / (name + ".txt")).string();
            const auto r = testsupport::run({ZELTRIX_BIN}, s);
            ASSERT_EQ(r.code, 0) << name << "\n" << r.err;
            const auto img = shell_test::png_oku(tmp_.yol() / (name + ".png"));
            ASSERT_TRUE(img) << name;
            keep_png(*img, tmp_.yol(), name + ".png");
            // The sidebar on the side the language starts from.
            EXPECT_TRUE(shell_test::yakin(img->px(rtl ? 995 : 5, 650), rgb(b.panel), 1)) << name;
            EXPECT_TRUE(shell_test::yakin(img->px(rtl ? 5 : 995, 50), rgb(b.background), 1)) << name;
            const auto boxes = read_boxes(tmp_.yol() / (name + ".txt"));
            const float centre = rtl ? (1000 - 226) / 2.0f : 226 + (1000 - 226) / 2.0f;
            auto title = boxes.find("sayfa-basligi");
            ASSERT_NE(title, boxes.end()) << name;
            if (rtl)
                EXPECT_GT(title->second[0], centre) << name << ": the title at the right";
            else
                EXPECT_LT(title->second[2], centre) << name << ": the title at the left";
            if (std::string(section) != "bu-cihaz") continue;
            // The "on" switch of "Gelen bağlantılara izin ver": its primary
            // track on the far side of the card's centre.
            auto sw = boxes.find("anahtar-gelen");
            ASSERT_NE(sw, boxes.end()) << name;
            const auto [x0, y0, x1, y1] = sw->second;
            ASSERT_LT(y1, img->h) << "the switch is on screen";
            EXPECT_TRUE(shell_test::yakin(img->px(x0 + 8, (y0 + y1) / 2), rgb(b.primary), 3)) << name;
            if (rtl)
                EXPECT_LT(x1, centre) << name;
            else
                EXPECT_GT(x0, centre) << name;
        }
    }
}

// On a 1.5× or 2× desktop the window is its points at the desktop's scale:
// its size and minimum hint in pixels are 1000 × 700 and 820 × 580 points
// times Xft.dpi / 96, or the screen where that is smaller, and its page is
// laid out as at the minimum (scrolling where the screen holds less), so the
// connect card's caption, field and button stand apart and the field's hint
// stays inside it.
TEST_F(MainWindowProcess, OnAScaledDesktopTheWindowIsItsPointsAndTheConnectCardStaysApart) {
    struct Case {
        int dpi;
        int screen_w, screen_h;
        const char* lang;
        const char* renderer;
    };
    const Case cases[] = {
        {96, 1920, 1080, "de", "Yazilim"},  {144, 1920, 1080, "de", "Yazilim"}, {192, 1920, 1080, "de", "Yazilim"},
        {144, 1920, 1080, "ar", "Yazilim"}, {192, 1920, 1080, "ar", "Yazilim"}, {192, 1280, 720, "de", "Yazilim"},
        {192, 1280, 720, "ar", "Yazilim"},  {192, 1920, 1080, "de", "OpenGL"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.lang) + "-" + std::to_string(c.dpi) + "-" + std::to_string(c.screen_w) +
                                 "-" + c.renderer;
        SCOPED_TRACE(name);
        // The suite's server is 1920 × 1080; another size has its own.
        std::unique_ptr<testx::Xvfb> own;
        if (c.screen_w != 1920 || c.screen_h != 1080) {
            std::string reason;
            own = testx::Xvfb::start(reason, std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h) + "x24");
            ASSERT_TRUE(own) << reason;
        }
        shell_test::kaynak_yaz("Xft.dpi:\t" + std::to_string(c.dpi) + "\n");
        const double scale = c.dpi / 96.0;
        const auto px = [&](double pt, int screen) { return std::min(int(std::lround(pt * scale)), screen); };
        const std::pair<int, int> size{px(1000, c.screen_w), px(700, c.screen_h)};
        const std::pair<int, int> min{px(820, c.screen_w), px(580, c.screen_h)};

        auto s = env(c.renderer, "0.2");
        s.env["DISPLAY"] = own ? own->name() : server()->name();
        std::ofstream(home() / "config.json")
            << "{\"direct_port\": " << port_ << ", \"language\": \"" << c.lang << "\"}\n";
        s.env["ZELTRIX_SECTION"] = "cihazlar";
        const auto png = tmp_.yol() / (name + ".png"), kutular = tmp_.yol() / (name + ".txt");
        const auto isaret = tmp_.yol() / (name + ".isaret");
        s.env["QOR_CIZICI_GORUNTU"] = png.string();
        s.env["QOR_CIZICI_GORUNTU_ISARET"] = isaret.string();
        s.env["ZELTRIX_TEST_KUTULAR"] = kutular.string();
        auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / (name + ".out"), tmp_.yol() / (name + ".err"));
        unsigned long w = 0;
        ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
            << app_p->errors();
        // The window is mapped before its size hints are set: wait for them.
        (void)testsupport::eventually(
            [&] { return shell_test::pencere_boyutu(w) == size && shell_test::pencere_en_az(w) == min; }, 10s);
        EXPECT_EQ(shell_test::pencere_boyutu(w), size);
        EXPECT_EQ(shell_test::pencere_en_az(w), min);

        dil::baslat(c.lang);
        const std::string caption = "yazı:" + std::string(dil::t("Uzak cihaza bağlan"));
        const std::string sub = "yazı:" + std::string(dil::t("Karşı tarafın ID'sini ya da IP adresini gir"));
        const std::string button(dil::t("Bağlan"));
        dil::baslat("tr");
        std::map<std::string, std::array<int, 4>> boxes;
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                boxes = read_boxes(kutular);
                for (const std::string& l : {caption, sub, button, std::string("baglan-hedef"), std::string("yazı:baglan-hedef")})
                    if (!boxes.count(l)) return false;
                return true;
            },
            20s))
            << testsupport::dosya_oku(kutular) << app_p->errors();
        const std::pair<const char*, std::string> parts[] = {
            {"caption", caption}, {"line under it", sub}, {"field", "baglan-hedef"}, {"button", button}};
        for (std::size_t i = 0; i < std::size(parts); ++i)
            for (std::size_t j = i + 1; j < std::size(parts); ++j) {
                const auto& a = boxes.at(parts[i].second);
                const auto& o = boxes.at(parts[j].second);
                // The record's whole points: a shared edge is no overlap.
                const int wide = std::min(a[2], o[2]) - std::max(a[0], o[0]);
                const int high = std::min(a[3], o[3]) - std::max(a[1], o[1]);
                EXPECT_FALSE(wide > 1 && high > 1) << parts[i].first << " and " << parts[j].first << " overlap";
            }
        const auto& field = boxes.at("baglan-hedef");
        const auto& hint = boxes.at("yazı:baglan-hedef");
        EXPECT_TRUE(hint[0] >= field[0] && hint[2] <= field[2]) << "the hint inside its field";
        shell_test::yaz(isaret, "");
        const auto code = app_p->wait(30s);
        ASSERT_TRUE(code) << app_p->errors();
        EXPECT_EQ(*code, 0) << app_p->errors();
        const auto img = shell_test::png_oku(png);
        ASSERT_TRUE(img);
        keep_png(*img, tmp_.yol(), name + ".png");
        EXPECT_EQ(std::pair(img->w, img->h), size) << "the picture is the window's pixels";
        shell_test::kaynak_yaz("");
    }
}

TEST_F(MainWindowProcess, TheRequestDialogAnswersTheViewerWithTheSwitchesAsSet) {
    auto s = env("Yazilim", "0");
    s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
    s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
    // A page whose middle is bare, so that the backdrop over it shows.
    s.env["ZELTRIX_SECTION"] = "gecmis";
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
        << app_p->errors();
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));
    ASSERT_EQ(shell_test::program({"xdotool", "windowunmap", std::to_string(w)}), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return !shell_test::pencere_gorunur(w); }, 10s));

    testsupport::ChildOptions v;
    v.env["ZELTRIX_HOME"] = (tmp_.yol() / "viewer").string();
    v.env["ZELTRIX_LOG"] = std::nullopt;
    v.input_open = true;
    auto viewer_p = in_background({VIEWER_DRIVER, "127.0.0.1:" + std::to_string(port_)}, v, tmp_.yol() / "viewer.out",
                                  tmp_.yol() / "viewer.err");
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s))
        << "the request brought the window back\n" << testsupport::dosya_oku(tmp_.yol() / "viewer.err");

    // The dialog: a 440-pt band from #E1B77E down to #C4934F, centred.
    const brand::Brand& b = brand::BRAND();
    XWindow x;
    ASSERT_TRUE(x.d);
    auto dialog = wait_for_request_dialog(x, w);
    std::optional<shell_test::Resim>& img = dialog.first;
    const int band = dialog.second;
    if (img) keep_png(*img, tmp_.yol(), "istek-penceresi.png");
    ASSERT_GE(band, 0) << "the request dialog came up";
    EXPECT_TRUE(shell_test::yakin(img->px(100, 650), dimmed(b.panel), 3)) << "the backdrop darkens the sidebar";
    EXPECT_TRUE(shell_test::yakin(img->px(600, 20), dimmed(b.background), 3)) << "and the central panel";
    // Row band + 90: below the page's filter row, above its empty state.
    EXPECT_FALSE(shell_test::yakin(img->px(284, band + 90), dimmed(b.background), 12)) << "the band starts at 280";
    EXPECT_TRUE(shell_test::yakin(img->px(262, band + 90), dimmed(b.background), 3)) << "440 pt wide, centred (past the shadow)";
    EXPECT_TRUE(shell_test::yakin(img->px(738, band + 90), dimmed(b.background), 3));

    // The switches sit at the body's left edge, in the permission table's
    // order; the host proposes input and clipboard, so the second is "Pano".
    const int body = band + 95;
    const auto switches = runs(*img, 280 + 24 + 8, body, 699, rgb(b.primary), 12);
    ASSERT_GE(switches.size(), 2u);
    // "Kabul et": the last primary run in the right column.
    const auto filled = runs(*img, 720 - 24 - 40, body, 699, rgb(b.primary), 30);
    ASSERT_FALSE(filled.empty());
    const int accept_y = filled.back();
    auto click = [&](int cx, int cy) {
        return shell_test::program({"xdotool", "mousemove", "--window", std::to_string(w), std::to_string(cx),
                                    std::to_string(cy), "click", "1"});
    };
    ASSERT_EQ(click(280 + 24 + 8, switches[1]), 0);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto now = x.grab(w);
            return now && runs(*now, 280 + 24 + 8, body, 699, rgb(b.primary), 12).size() == switches.size() - 1;
        },
        10s))
        << "the clipboard switch went off";
    ASSERT_EQ(click(720 - 24 - 40, accept_y), 0);

    std::string said;
    ASSERT_TRUE(testsupport::eventually(
        [&] { return (said = testsupport::dosya_oku(tmp_.yol() / "viewer.out")).find("PERMS") != std::string::npos; },
        20s))
        << said << testsupport::dosya_oku(tmp_.yol() / "viewer.err");
    EXPECT_NE(said.find("CONNECTED"), std::string::npos) << said;
    EXPECT_NE(said.find("PERMS input=true clipboard=false"), std::string::npos) << said;

    // The notice pill: "… bu cihaza bağlandı" in `primary` under the page's centre.
    // Its 9-pt margin above the text is a run of the fill in any column.
    const bool pill = testsupport::eventually(
        [&] {
            img = x.grab(w);
            return img && !runs(*img, 613, 600, 699, rgb(b.primary), 6).empty() &&
                   !shell_test::yakin(img->px(100, 650), dimmed(b.panel), 3);
        },
        10s);
    if (img) keep_png(*img, tmp_.yol(), "baglandi.png");
    ASSERT_TRUE(pill) << "the dialog closed and the pill shows";
    (void)viewer_p->send("close\n");
    viewer_p->stop();
    app_p->stop();
}

// The request of a viewer that names itself like the dialog's own marks, for
// a person to look at (istek-uydurma-ad.png in ZELTRIX_GORUNTU_KLASORU): the
// name one cut line, the system in a chip on the line below. The names
// themselves are checked in Frame.ARequestersSelfChosenNamesAre….
TEST_F(MainWindowProcess, TheRequestOfACraftedNameForAPersonToLookAt) {
    auto s = env("Yazilim", "0");
    s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
    s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
    s.env["ZELTRIX_SECTION"] = "gecmis";
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
        << app_p->errors();
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));

    std::filesystem::create_directories(tmp_.yol() / "viewer");
    std::ofstream(tmp_.yol() / "viewer" / "config.json")
        << R"({"display_name": "Ali \u00b7 macOS \u2713 bilinen cihaz\u202e\n)" << std::string(300, 'W') << "\"}\n";
    testsupport::ChildOptions v;
    v.env["ZELTRIX_HOME"] = (tmp_.yol() / "viewer").string();
    v.env["ZELTRIX_LOG"] = std::nullopt;
    v.input_open = true;
    auto viewer_p = in_background({VIEWER_DRIVER, "127.0.0.1:" + std::to_string(port_)}, v, tmp_.yol() / "viewer.out",
                                  tmp_.yol() / "viewer.err");

    XWindow x;
    ASSERT_TRUE(x.d);
    auto dialog = wait_for_request_dialog(x, w);
    std::optional<shell_test::Resim>& img = dialog.first;
    const int band = dialog.second;
    if (img) keep_png(*img, tmp_.yol(), "istek-uydurma-ad.png");
    ASSERT_GE(band, 0) << "the request dialog came up";
    (void)viewer_p->send("close\n");
    viewer_p->stop();
    app_p->stop();
}

// With no desktop portal (a session bus address where no bus is) and no
// zenity (an empty PATH), the history's "CSV'ye aktar" asks in the window
// itself: a folder opened by a double click, a name typed, Enter, and the
// page writes its file there; Escape answers nothing. In Turkish and Arabic,
// whose buttons stand mirrored.
TEST_F(MainWindowProcess, WithoutPortalOrZenityTheSavePlaceIsPickedInTheWindow) {
    const brand::Brand& b = brand::BRAND();
    namespace fs = std::filesystem;
    // The OpenGL path draws the picker's frames with its own painter.
    for (const auto& [lang, renderer] : std::vector<std::pair<std::string, std::string>>{
             {"tr", "Yazilim"}, {"ar", "Yazilim"}, {"tr", "OpenGL"}}) {
        SCOPED_TRACE(lang + " " + renderer);
        const bool rtl = lang == "ar", cpu = renderer == "Yazilim";
        const std::string ad = lang + "-" + renderer;
        dil::baslat(lang);
        const std::string csv_label(dil::t("CSV'ye aktar")), save(dil::t("Kaydet")), cancel(dil::t("Vazgeç"));
        dil::baslat("tr");
        const fs::path ev = tmp_.yol() / ("ev-" + ad), bos = tmp_.yol() / "bos-path";
        fs::create_directories(ev / "belgeler");
        fs::create_directories(ev / "arsiv");
        fs::create_directories(bos);
        std::ofstream(ev / "belgeler" / "eski.csv") << "x";
        std::ofstream(ev / "not.txt") << "x";
        const fs::path kutular = tmp_.yol() / ("kutular-" + ad + ".txt");
        auto s = env(renderer, "0");
        s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
        s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
        std::ofstream(home() / "config.json") << "{\"direct_port\": " << port_ << ", \"language\": \"" << lang << "\"}\n";
        s.env["ZELTRIX_SECTION"] = "gecmis";
        s.env["ZELTRIX_TEST_KUTULAR"] = kutular.string();
        s.env["HOME"] = ev.string();
        s.env["PATH"] = bos.string();
        s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp_.yol() / "yok-bus").string();
        auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / ("out-" + ad), tmp_.yol() / ("err-" + ad));
        unsigned long w = 0;
        ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
            << app_p->errors();
        ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));
        ASSERT_EQ(shell_test::program({"xdotool", "windowfocus", std::to_string(w)}), 0);

        std::map<std::string, std::array<int, 4>> boxes;
        const auto wait_for = [&](const std::string& label, bool present) {
            return testsupport::eventually(
                [&] { return (boxes = read_boxes(kutular)).count(label) == (present ? 1u : 0u); }, 20s);
        };
        const auto click = [&](const std::string& label, int times) {
            const auto [x0, y0, x1, y1] = boxes.at(label);
            return shell_test::program({"xdotool", "mousemove", "--window", std::to_string(w),
                                        std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "click",
                                        "--repeat", std::to_string(times), "--delay", "60", "1"});
        };

        ASSERT_TRUE(wait_for(csv_label, true)) << app_p->errors();
        ASSERT_EQ(click(csv_label, 1), 0);
        ASSERT_TRUE(wait_for("secici:belgeler", true)) << "the picker came up in HOME\n" << testsupport::dosya_oku(kutular) << app_p->errors();
        ASSERT_TRUE(boxes.count("secici:arsiv") && boxes.count("secici:not.txt"));
        ASSERT_TRUE(boxes.count(save) && boxes.count(cancel));
        // OK at the far edge, "Vazgeç" inside it: mirrored in Arabic.
        if (rtl)
            EXPECT_LT(boxes[save][2], boxes[cancel][0]);
        else
            EXPECT_GT(boxes[save][0], boxes[cancel][2]);
        XWindow x;
        ASSERT_TRUE(x.d);
        // The picker's OK button in its fill; the CPU renderer keeps the
        // page beneath, dimmed: the sidebar's colour darkened.
        std::optional<shell_test::Resim> img;
        const int ok_x = boxes[save][0] + 5, ok_y = (boxes[save][1] + boxes[save][3]) / 2;
        const bool drawn = testsupport::eventually(
            [&] {
                img = x.grab(w);
                return img && shell_test::yakin(img->px(ok_x, ok_y), rgb(b.primary), 12) &&
                       (!cpu || shell_test::yakin(img->px(rtl ? 900 : 100, 650), dimmed(b.panel), 3));
            },
            10s);
        if (img) keep_png(*img, tmp_.yol(), "secici-" + ad + ".png");
        EXPECT_TRUE(drawn) << "the picker over the window's page, under its backdrop";

        // Into "belgeler" with a double click, then a name typed over the
        // suggestion and Enter.
        ASSERT_EQ(click("secici:belgeler", 2), 0);
        ASSERT_TRUE(wait_for("secici:eski.csv", true)) << "the folder opened";
        ASSERT_EQ(click("secici-yol", 1), 0);
        // The suggestion erased key by key (a Ctrl chord can lose its Ctrl
        // on a loaded machine), then the new name.
        ASSERT_EQ(shell_test::program({"xdotool", "key", "End"}), 0);
        ASSERT_EQ(shell_test::program({"xdotool", "key", "--repeat", "30", "--delay", "15", "BackSpace"}), 0);
        ASSERT_EQ(shell_test::program({"xdotool", "type", "--delay", "30", "rapor.csv"}), 0);
        ASSERT_EQ(shell_test::program({"xdotool", "key", "Return"}), 0);
        const fs::path written = ev / "belgeler" / "rapor.csv";
        const auto listing = [&] {
            std::vector<std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(ev))
                files.push_back(fs::relative(e.path(), ev).string());
            std::sort(files.begin(), files.end());
            return files;
        };
        if (!testsupport::eventually([&] { return fs::exists(written); }, 20s)) {
            if (auto now = x.grab(w)) keep_png(*now, tmp_.yol(), "secici-" + ad + "-yazilmadi.png");
            FAIL() << "the page wrote where the picker answered\n"
                   << testing::PrintToString(listing()) << testsupport::dosya_oku(kutular) << app_p->errors();
        }
        EXPECT_TRUE(testsupport::eventually([&] { return testsupport::dosya_oku(written) == gunluk::csv({}); }, 10s));
        ASSERT_TRUE(wait_for("secici-yol", false)) << "the picker closed";

        // Again, and Escape: the picker goes and nothing is written.
        ASSERT_TRUE(wait_for(csv_label, true));
        ASSERT_EQ(click(csv_label, 1), 0);
        ASSERT_TRUE(wait_for("secici:rapor.csv", true)) << "it opens where the last one ended";
        ASSERT_EQ(shell_test::program({"xdotool", "key", "Escape"}), 0);
        ASSERT_TRUE(wait_for("secici-yol", false)) << "Escape closed the picker";
        ASSERT_TRUE(wait_for(csv_label, true)) << "and the page draws again";
        EXPECT_EQ(listing(), (std::vector<std::string>{"arsiv", "belgeler", "belgeler/eski.csv", "belgeler/rapor.csv",
                                                   "not.txt"}));
        // Closing the window while the picker is up ends the picker
        // unanswered, then the program as a close does without a menu icon.
        ASSERT_EQ(click(csv_label, 1), 0);
        ASSERT_TRUE(wait_for("secici-yol", true));
        ASSERT_TRUE(shell_test::kapatma_iste(w));
        const auto code = app_p->wait(20s);
        ASSERT_TRUE(code) << "the close request ended the program\n" << app_p->errors();
        EXPECT_EQ(*code, 0) << app_p->errors();
        EXPECT_EQ(listing().size(), 5u);
    }
}

// Enter as the X server delivers it: keypad Enter after a good target opens
// the connect dialog, Return after one that cannot be dialled brings its
// notice, as "Bağlan" does.
TEST_F(MainWindowProcess, ReturnAndKeypadEnterInTheConnectFieldSubmitIt) {
    auto s = env("Yazilim", "0");
    s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
    s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
    s.env["ZELTRIX_SECTION"] = "cihazlar";
    // A bus address where no bus is: the keychain answers at once.
    s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp_.yol() / "yok-bus").string();
    const std::filesystem::path kutular = tmp_.yol() / "kutular.txt";
    s.env["ZELTRIX_TEST_KUTULAR"] = kutular.string();
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
        << app_p->errors();
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));
    ASSERT_EQ(shell_test::program({"xdotool", "windowfocus", std::to_string(w)}), 0);
    std::map<std::string, std::array<int, 4>> boxes;
    const auto wait_for = [&](const std::string& label, bool present) {
        return testsupport::eventually(
            [&] { return (boxes = read_boxes(kutular)).count(label) == (present ? 1u : 0u); }, 20s);
    };
    struct {
        const char* key;
        const char* typed;
        std::string shows;
    } presses[] = {
        {"KP_Enter", "123456789", "Panodan yapıştır"},  // in the connect dialog
        {"Return", "12345", "Cihaz ID'si dokuz haneden oluşur: 12345"},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.key);
        ASSERT_TRUE(wait_for("baglan-hedef", true)) << app_p->errors();
        const auto [x0, y0, x1, y1] = boxes.at("baglan-hedef");
        ASSERT_EQ(shell_test::program({"xdotool", "mousemove", "--window", std::to_string(w),
                                       std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "click", "1"}),
                  0);
        ASSERT_EQ(shell_test::program({"xdotool", "type", "--delay", "30", p.typed}), 0);
        const std::string shown = "\nyazi baglan-hedef " + std::string(p.typed) + "\n";
        ASSERT_TRUE(testsupport::eventually(
            [&] { return ("\n" + testsupport::dosya_oku(kutular)).find(shown) != std::string::npos; }, 20s))
            << "typed into the field\n" << testsupport::dosya_oku(kutular);
        EXPECT_EQ(read_boxes(kutular).count(p.shows), 0u) << "typing alone submits nothing";
        ASSERT_EQ(shell_test::program({"xdotool", "key", p.key}), 0);
        EXPECT_TRUE(wait_for(p.shows, true)) << testsupport::dosya_oku(kutular) << app_p->errors();
        if (p.shows == "Panodan yapıştır") {
            ASSERT_EQ(shell_test::program({"xdotool", "key", "Escape"}), 0);
            ASSERT_TRUE(wait_for(p.shows, false)) << "Escape closed the connect dialog";
        }
    }
    ASSERT_TRUE(shell_test::kapatma_iste(w));
    EXPECT_TRUE(app_p->wait(20s));
}

TEST_F(MainWindowProcess, WithoutAMenuIconCloseEndsTheProgram) {
    auto s = env("Yazilim", "0");
    s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
    s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    unsigned long w = 0;
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s));
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));
    ASSERT_TRUE(shell_test::kapatma_iste(w));
    const auto code = app_p->wait(20s);
    ASSERT_TRUE(code) << "the close request ended the program";
    EXPECT_EQ(*code, 0) << app_p->errors();
    // Started without a session bus, it started none that outlives it.
    const std::vector<pid_t> kalan =
        shell_test::birakilan_veri_yollari("XDG_RUNTIME_DIR=" + (tmp_.yol() / "run").string());
    for (pid_t p : kalan) ::kill(p, SIGTERM);
    EXPECT_TRUE(kalan.empty()) << kalan.size() << " bus processes left for this display";
}

TEST_F(MainWindowProcess, InArabicTheSidebarStandsOnTheRight) {
    auto s = env("Yazilim", "2");
    std::ofstream(home() / "config.json") << "{\"direct_port\": " << port_ << ", \"language\": \"ar\"}\n";
    const auto r = testsupport::run({ZELTRIX_BIN}, s);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto img = shell_test::png_oku(tmp_.yol() / "Yazilim.png");
    ASSERT_TRUE(img);
    keep_png(*img, tmp_.yol(), "ar.png");
    const brand::Brand& b = brand::BRAND();
    for (auto [px, py] : {std::pair{995, 650}, {780, 400}})
        EXPECT_TRUE(shell_test::yakin(img->px(px, py), rgb(b.panel), 1)) << px << "," << py;
    for (auto [px, py] : {std::pair{5, 650}, {768, 400}})
        EXPECT_TRUE(shell_test::yakin(img->px(px, py), rgb(b.background), 1)) << px << "," << py;
}

// Five saved devices in the first five colours, two of them favourites.
std::string five_devices(std::uint16_t port, bool favourites) {
    std::string devices;
    for (int i = 0; i < 5; ++i) {
        devices += std::string(i ? "," : "") + R"({"key":"k)" + std::to_string(i) + R"(","name":"Bilgisayar )" +
                   std::to_string(i + 1) + R"(","target":"12345678)" + std::to_string(i) + R"(","tint":)" +
                   std::to_string(i) + R"(,"favorite":)" + (favourites && i < 2 ? "true" : "false") +
                   R"(,"os":")" + (i % 2 ? "windows" : "macos") + R"("})";
    }
    return "{\"direct_port\": " + std::to_string(port) + ", \"devices\": [" + devices + "]}\n";
}

TEST_F(MainWindowProcess, TheDevicesPageShowsTheSidebarCardsAndTheDashedAddTile) {
    auto s = env("Yazilim", "2");
    s.env["ZELTRIX_SECTION"] = "cihazlar";
    std::ofstream(home() / "config.json") << five_devices(port_, true);
    const auto r = testsupport::run({ZELTRIX_BIN}, s);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto img = shell_test::png_oku(tmp_.yol() / "Yazilim.png");
    ASSERT_TRUE(img);
    keep_png(*img, tmp_.yol(), "cihazlar.png");
    const brand::Brand& b = brand::BRAND();
    ASSERT_EQ(img->w, 1000);
    // The sidebar's panel, and the selected "Cihazlar" row in `primary`, 36 high.
    for (auto [px, py] : {std::pair{5, 650}, {5, 200}, {220, 400}})
        EXPECT_TRUE(shell_test::yakin(img->px(px, py), rgb(b.panel), 1)) << px << "," << py;
    EXPECT_EQ(runs(*img, 150, 40, 400, rgb(b.primary), 30).size(), 1u) << "one selected row";

    // Row 1: the three cards' bands start with the first tones of colours 0, 1, 2.
    const int first_x = 226 + 26 + 102;
    int band_top = -1;
    const auto& C = main_ui::DEVICE_COLOURS;
    for (int y = 60; y < 600 && band_top < 0; ++y)
        if (shell_test::yakin(img->px(first_x, y), {C[0].top.r, C[0].top.g, C[0].top.b}, 8)) band_top = y;
    ASSERT_GE(band_top, 0) << "the first card's band";
    for (int i = 0; i < 3; ++i) {
        const auto& tone = C[std::size_t(i)].top;
        EXPECT_TRUE(shell_test::yakin(img->px(first_x + 220 * i, band_top + 2), {tone.r, tone.g, tone.b}, 8))
            << "card " << i << " at " << first_x + 220 * i << "," << band_top + 2;
    }
    // Row 2: cards 4 and 5, then the tile's dashed left edge: dashes of the
    // outline's colour between gaps.
    int row2 = -1;
    for (int y = band_top + 150; y < 700 && row2 < 0; ++y)
        if (shell_test::yakin(img->px(first_x, y), {C[3].top.r, C[3].top.g, C[3].top.b}, 8)) row2 = y;
    ASSERT_GE(row2, 0) << "the second row";
    const int tile_edge = 226 + 26 + 2 * 220 + 1;
    int dashes = 0;
    bool on = false;
    const auto bg = rgb(b.background);
    for (int y = row2 + 20; y < std::min(row2 + 170, 699); ++y) {
        const bool ink = !shell_test::yakin(img->px(tile_edge, y), bg, 12);
        if (ink && !on) ++dashes;
        on = ink;
    }
    EXPECT_GE(dashes, 10) << "a dashed outline after the last card: 6-pt dashes, 5-pt gaps";
    EXPECT_TRUE(shell_test::yakin(img->px(tile_edge + 100, row2 + 40), rgb(b.background), 2))
        << "inside the tile: no fill while not hovered";
}

// Fails the test with the reason when this machine does not let an
// unprivileged process make the namespaces `flags` asks for.
testing::AssertionResult namespaces_allowed(const std::string& flags) {
    const auto r = testsupport::run({"unshare", flags, "true"});
    if (r.code == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "`unshare " << flags << "` is not permitted here (exit " << r.code
                                       << "): " << r.err;
}

// The window in a network namespace of its own whose one non-loopback
// address is 10.9.0.5, its host listening on the configured port. The line
// under the ID names that address, with the port after it off the default.
TEST_F(MainWindowProcess, TheLocalLineNamesTheNamespacesAddressAndItsPort) {
    ASSERT_TRUE(namespaces_allowed("-rn"));
    // Some kernels are built without the dummy driver; a bridge without
    // ports carries an address just as well.
    const std::string setup =
        "PATH=$PATH:/usr/sbin:/sbin; set -e; "
        "ip link add zx0 type dummy 2>/dev/null || ip link add zx0 type bridge; "
        "ip addr add 10.9.0.5/24 dev zx0; ip link set zx0 up; ip link set lo up; exec \"$@\"";
    struct {
        std::uint16_t port;
        const char* want;
    } cases[] = {
        {40000, "Aynı ağdaki cihazlar şu adresle de bağlanabilir: 10.9.0.5:40000 (port 40000)"},
        {21118, "Aynı ağdaki cihazlar şu adresle de bağlanabilir: 10.9.0.5 (port 21118)"},
    };
    const brand::Brand& b = brand::BRAND();
    for (const auto& c : cases) {
        const std::string name = "yerel-" + std::to_string(c.port);
        auto s = env("Yazilim", "0");
        s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
        s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
        s.env["ZELTRIX_SECTION"] = "bu-cihaz";
        s.env["ZELTRIX_TEST_KUTULAR"] = (tmp_.yol() / (name + ".txt")).string();
        std::ofstream(home() / "config.json") << "{\"direct_port\": " << c.port << "}\n";
        auto app_p = in_background({"unshare", "-rn", "sh", "-c", setup, "sh", ZELTRIX_BIN}, s,
                                   tmp_.yol() / (name + ".out"), tmp_.yol() / (name + ".err"));
        std::map<std::string, std::array<int, 4>> boxes;
        const bool shown = testsupport::eventually(
            [&] {
                boxes = read_boxes(tmp_.yol() / (name + ".txt"));
                for (const auto& [label, r] : boxes)
                    if (label.rfind("Aynı ağdaki", 0) == 0) return true;
                return false;
            },
            30s);
        ASSERT_TRUE(shown) << name << ": no same-network line\n"
                           << testsupport::dosya_oku(tmp_.yol() / (name + ".err"))
                           << testsupport::dosya_oku(home() / "zeltrix.log");
        std::vector<std::string> lines;
        for (const auto& [label, r] : boxes)
            if (label.rfind("Aynı ağdaki", 0) == 0) lines.push_back(label);
        EXPECT_EQ(lines, std::vector<std::string>{c.want}) << name;
        const auto [x0, y0, x1, y1] = boxes.at(lines.front());

        unsigned long w = 0;
        ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s));
        XWindow x;
        ASSERT_TRUE(x.d);
        ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= 1000 && y1 <= 700) << name << ": the line is on screen";
        // Ink of the label colour inside the line's rectangle, once painted.
        const auto ink = [&](const shell_test::Resim& img) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int xx = x0; xx < x1; ++xx)
                    if (shell_test::yakin(img.px(xx, y), rgb(b.label), 40)) ++n;
            return n;
        };
        std::optional<shell_test::Resim> img;
        const bool drawn = testsupport::eventually(
            [&] {
                img = x.grab(w);
                return img && img->w == 1000 && img->h == 700 && ink(*img) > 30;
            },
            20s);
        if (img) keep_png(*img, tmp_.yol(), name + ".png");
        EXPECT_TRUE(drawn) << name << ": the line is drawn in the label colour";
        app_p->stop();
    }
}

// A picture of one colour, as the PNG bytes a feed serves.
void append_bytes(void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(n)); }
std::string solid_png(int w, int h, std::array<std::uint8_t, 3> c) {
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2];
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, w, h, 3, px.data(), w * 3);
    return out;
}

// The real window fetches the announcements from the local HTTPS server and
// still checks its certificate: the window runs in a private user and mount
// namespace where the folder of the bundle libcurl trusts by default holds
// only the server's throwaway authority. The banner stands at the foot of the central
// column, which is on the left of the sidebar in Arabic.
TEST_F(MainWindowProcess, TheBannerFromTheLocalFeedStandsUnderTheDevicesPage) {
    ASSERT_TRUE(namespaces_allowed("-rm"));
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    ASSERT_TRUE(v->cainfo && *v->cainfo) << "libcurl names no default certificate bundle";
    const std::string bundle = v->cainfo;
    testhttps::Sunucu server;
    const std::array<std::uint8_t, 3> colours[] = {{200, 30, 40}, {30, 160, 60}, {20, 40, 200}};
    std::string feed = R"({"aktif":true,"donus_saniye":60,"reklamlar":[)";
    for (int i = 0; i < 3; ++i) {
        const std::string pic = "r" + std::to_string(i) + ".png";
        server.koy(pic, solid_png(1600, 200, colours[i]));
        feed += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"baslik":"Duyuru )" +
                std::to_string(i + 1) + R"(","resim":")" + server.url(pic) + R"(","link":"https://ornek.test/"})";
    }
    server.koy("reklam.json", feed + "]}");
    // The bundle's whole folder is covered, so that the test does not need
    // the system's bundle to exist, and no other authority is in reach. A
    // second throwaway authority, for the same name, must not be enough.
    const auto authority = [&](const std::string& folder, const std::filesystem::path& cert) {
        const std::filesystem::path d = tmp_.yol() / folder;
        std::filesystem::create_directories(d);
        std::filesystem::copy_file(cert, d / std::filesystem::path(bundle).filename());
        return d;
    };
    const std::filesystem::path trusted = authority("sertifikalar", server.ca());
    const auto other = testsupport::run(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         (tmp_.yol() / "baska.key").string(), "-out", (tmp_.yol() / "baska.pem").string(), "-days", "2", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(other.code, 0) << other.err;
    const std::filesystem::path foreign = authority("baska-sertifikalar", tmp_.yol() / "baska.pem");
    const std::string mount = "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"";

    const brand::Brand& b = brand::BRAND();
    const auto tinted = [&](std::array<std::uint8_t, 3> c) {
        return std::array<int, 3>{c[0] * b.panel.r / 255, c[1] * b.panel.g / 255, c[2] * b.panel.b / 255};
    };
    struct {
        const char* name;
        const char* lang;
        const std::filesystem::path& certs;
        bool shown;
    } cases[] = {
        {"reklam-baska-ca", "tr", foreign, false},
        {"reklam-tr", "tr", trusted, true},
        {"reklam-ar", "ar", trusted, true},
    };
    for (const auto& c : cases) {
        const bool rtl = std::string(c.lang) == "ar";
        const std::string name = c.name;
        auto s = env("Yazilim", "0");
        s.env["QOR_CIZICI_GORUNTU"] = std::nullopt;
        s.env["QOR_CIZICI_GORUNTU_SN"] = std::nullopt;
        s.env["ZELTRIX_SECTION"] = "cihazlar";
        s.env["ZELTRIX_ADS_URL"] = server.url("reklam.json");
        s.env["ZELTRIX_LOG"] = "info,zeltrix::ads=debug";
        std::string cfg = five_devices(port_, true);
        cfg.insert(1, "\"language\": \"" + std::string(c.lang) + "\", ");
        std::ofstream(home() / "config.json") << cfg;
        std::filesystem::remove(home() / "zeltrix.log");
        auto app_p = in_background({"unshare", "-rm", "sh", "-c", mount, "sh", c.certs.string(),
                                    std::filesystem::path(bundle).parent_path().string(), ZELTRIX_BIN},
                                   s, tmp_.yol() / (name + ".out"), tmp_.yol() / (name + ".err"));
        unsigned long w = 0;
        ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
            << testsupport::dosya_oku(tmp_.yol() / (name + ".err"));
        XWindow x;
        ASSERT_TRUE(x.d);
        // The central column is 774 wide: 722 inside its margins over a
        // picture of aspect 8 gives 90.25 high, 14 above the window's foot.
        const int column = rtl ? 0 : 226;
        const int top = int(700 - 14 - 722.0f / 8);
        std::optional<shell_test::Resim> img;
        const auto painted = [&] {
            img = x.grab(w);
            return img && img->w == 1000 && img->h == 700 &&
                   shell_test::yakin(img->px(rtl ? 995 : 5, top + 40), rgb(b.panel), 1);
        };
        if (!c.shown) {
            std::string log;
            ASSERT_TRUE(testsupport::eventually(
                [&] {
                    log = testsupport::dosya_oku(home() / "zeltrix.log");
                    return log.find("reklam listesi alınamadı") != std::string::npos;
                },
                30s))
                << name << ": the feed's failure in the log\n" << log;
            EXPECT_NE(log.find("certificate"), std::string::npos) << log;
            EXPECT_EQ(server.istekler().find("/reklam.json"), std::string::npos)
                << "no request got past the handshake\n" << server.istekler();
            ASSERT_TRUE(testsupport::eventually(painted, 20s)) << name << ": the window painted";
            keep_png(*img, tmp_.yol(), name + ".png");
            EXPECT_TRUE(shell_test::yakin(img->px(column + 26 + 150, top + 40), rgb(b.background), 2))
                << name << ": no banner";
            app_p->stop();
            continue;
        }
        const bool banner = testsupport::eventually(
            [&] { return painted() && shell_test::yakin(img->px(column + 26 + 150, top + 40), tinted(colours[0]), 6); },
            30s);
        if (img) keep_png(*img, tmp_.yol(), name + ".png");
        ASSERT_TRUE(banner) << name << ": the first picture at the foot of the central column\n"
                            << server.istekler() << testsupport::dosya_oku(home() / "zeltrix.log");
        EXPECT_TRUE(shell_test::yakin(img->px(column + 26 + 700, top + 40), tinted(colours[0]), 6))
            << name << ": across the column";
        EXPECT_TRUE(shell_test::yakin(img->px(column + 26 + 150, top - 6), rgb(b.background), 2))
            << name << ": the page above it";
        const std::string requests = server.istekler();
        EXPECT_NE(requests.find("/reklam.json Zeltrix/0.3.1"), std::string::npos) << requests;
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(requests.find("/r" + std::to_string(i) + ".png "), std::string::npos) << requests;
        app_p->stop();
    }
}

TEST_F(MainWindowProcess, FavouritesWithoutAnyShowTheStarEmptyState) {
    auto s = env("Yazilim", "2");
    s.env["ZELTRIX_SECTION"] = "favoriler";
    std::ofstream(home() / "config.json") << five_devices(port_, false);
    const auto r = testsupport::run({ZELTRIX_BIN}, s);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto img = shell_test::png_oku(tmp_.yol() / "Yazilim.png");
    ASSERT_TRUE(img);
    keep_png(*img, tmp_.yol(), "favoriler-bos.png");
    const brand::Brand& b = brand::BRAND();
    const int centre_x = 226 + (1000 - 226) / 2;
    const auto disc = brand::mix(b.background, b.primary, 0.07f);
    EXPECT_FALSE(runs(*img, centre_x - 30, 60, 699, rgb(disc), 20).empty()) << "the empty state's disc";
    // No card: no band of the first colour anywhere in the first card's column.
    const auto& top = main_ui::DEVICE_COLOURS[0].top;
    EXPECT_TRUE(runs(*img, 226 + 26 + 102, 60, 699, {top.r, top.g, top.b}, 4).empty());
}

}  // namespace

