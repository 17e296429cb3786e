// The demo as a user meets it, each run a real process on a private Xvfb:
// both renderers' pictures, the start marker, the fallback relaunch with its
// hand-over of standard input, crash recovery and its loop stop, input by
// XTest, the clipboard, closing, the save rule and hidden windows.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "destek.hpp"
#include "core/native/qrz.h"
#include "core/native/window_scale.hpp"
#include "qor-cizici/ornek/sahneler.hpp"
#include "qor-cizici/pencere.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace {

using namespace shell_test;
using Env = std::map<std::string, std::optional<std::string>>;

class Pencere : public testx::XServerTest {
protected:
    static void SetUpTestSuite() {
        yetim_toplayici_ol();
        testx::XServerTest::SetUpTestSuite();
    }
    Klasor tmp;
    std::filesystem::path klasor = tmp / "ayar";
    std::filesystem::path dokum = tmp / "dokum.txt";

    // The usual variables of a run: no inherited renderer choice or switches.
    Env ortam(Env ek = {}) {
        Env e = {{"QOR_CIZICI", std::nullopt},          {"QOR_CIZICI_DENEME_HATA", std::nullopt},
                 {"QOR_CIZICI_DENEME_DUSME", std::nullopt}, {"QOR_CIZICI_GORUNTU", std::nullopt},
                 {"QOR_CIZICI_GORUNTU_SN", std::nullopt}, {"QOR_CIZICI_BOYUT", std::nullopt},
                 {"QOR_CIZICI_KAYDIR", std::nullopt},     {"QOR_CIZICI_KAYDIR_KONUM", std::nullopt},
                 {"QOR_CIZICI_EBEVEYN", std::nullopt},    {"QOR_CIZICI_DUSME", std::nullopt},
                 {"MESA_GL_VERSION_OVERRIDE", std::nullopt}};
        for (auto& [k, v] : ek) e[k] = v;
        return e;
    }
    std::vector<std::string> args(std::vector<std::string> ek = {}) {
        std::vector<std::string> a = {"--klasor", klasor.string(), "--dokum", dokum.string()};
        a.insert(a.end(), ek.begin(), ek.end());
        return a;
    }
    std::string log() const { return oku(klasor / "qorornek.log"); }
    // The pid of the replacement the log announces.
    std::optional<pid_t> yeni_surec() const {
        std::smatch m;
        const std::string l = log();
        if (std::regex_search(l, m, std::regex(R"(\(pid (\d+)\); bu süreç çıkıyor)"))) return pid_t(std::stol(m[1]));
        return std::nullopt;
    }
    bool dokumde(const std::string& satir) const {
        for (const auto& s : satirlar(dokum, "")) if (s == satir) return true;
        return false;
    }
};

// Every pixel of each quadrant of the large opaque picture, two pixels in
// from its edges, has the quadrant's colour: the quadrants cover whole
// tiles of a tiling renderer, so a fault on its whole-tile path shows here.
void buyuk_resmi_denetle(const Resim& r, const Kutu& b, const std::uint8_t renkler[4][3]) {
    ASSERT_EQ(b.x1 - b.x0, 256);
    ASSERT_EQ(b.y1 - b.y0, 256);
    for (int q = 0; q < 4; ++q) {
        const auto& c = renkler[q];
        const int x0 = b.x0 + (q % 2) * 128, y0 = b.y0 + (q / 2) * 128;
        int yanlis = 0;
        std::array<int, 4> ilk{};
        for (int y = y0 + 2; y < y0 + 126; ++y)
            for (int x = x0 + 2; x < x0 + 126; ++x)
                if (!yakin(r.px(x, y), {c[0], c[1], c[2]}, 0) && yanlis++ == 0) ilk = r.px(x, y);
        EXPECT_EQ(yanlis, 0) << "large picture, quadrant " << q << ": first wrong pixel " << ilk[0] << " " << ilk[1]
                             << " " << ilk[2];
    }
}

// The basit scene's picture: panel fill in a corner, the button's fill, the
// four colours of the image, dark text in the label's row.
void basit_resmi_denetle(const Resim& r, const std::filesystem::path& dokum) {
    const auto panel = renk(dokum, "panel"), dugme_rengi = renk(dokum, "dugme");
    const auto dugme = kutu(dokum, "dugme"), resim = kutu(dokum, "resim"), etiket = kutu(dokum, "etiket");
    const auto buyuk = kutu(dokum, "buyuk");
    ASSERT_TRUE(panel && dugme_rengi && dugme && resim && etiket && buyuk) << oku(dokum);
    buyuk_resmi_denetle(r, *buyuk, qor_cizici::ornek::kResimRenkleri);
    EXPECT_TRUE(yakin(r.px(r.w - 2, r.h - 2), *panel)) << "corner";
    EXPECT_TRUE(yakin(r.px(dugme->x0 + 6, dugme->cy()), *dugme_rengi)) << "button fill";
    const int qx[2] = {resim->x0 + 8, resim->x1 - 8}, qy[2] = {resim->y0 + 8, resim->y1 - 8};
    for (int q = 0; q < 4; ++q) {
        const auto& c = qor_cizici::ornek::kResimRenkleri[q];
        EXPECT_TRUE(yakin(r.px(qx[q % 2], qy[q / 2]), {c[0], c[1], c[2]}, 0)) << "quadrant " << q;
    }
    int dark = 0;
    for (int x = etiket->x0; x < etiket->x1; ++x)
        for (int y = etiket->y0; y < etiket->y1; ++y) {
            const auto p = r.px(x, y);
            dark += p[0] < 90 && p[1] < 90 && p[2] < 90;
        }
    EXPECT_GT(dark, 40) << "text in the label row";
}

TEST_F(Pencere, CpuPathDrawsTheBasicSceneAtTheRequestedSize) {
    const auto png = tmp / "x.png";
    Ornek o(tmp.yol(), args({"--sahne", "basit"}),
            ortam({{"QOR_CIZICI", "Yazilim"}, {"QOR_CIZICI_BOYUT", "800x600"}, {"QOR_CIZICI_GORUNTU", png.string()},
                   {"QOR_CIZICI_GORUNTU_SN", "1"}}));
    ASSERT_EQ(o.bekle(), 0) << o.err();
    const auto r = png_oku(png);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, 800);
    EXPECT_EQ(r->h, 600);
    basit_resmi_denetle(*r, dokum);
    EXPECT_NE(o.err().find("Ekran görüntüsü yazıldı: " + png.string() + " (800×600)"), std::string::npos) << o.err();
}

// The busy scene through the CPU renderer and through OpenGL (llvmpipe here):
// the same picture, up to rounding at shape edges.
TEST_F(Pencere, BusySceneLooksTheSameOnTheCpuAndOnOpenGl) {
    std::optional<Resim> shots[2];
    const char* renderers[2] = {"Yazilim", "OpenGL"};
    for (int k = 0; k < 2; ++k) {
        const auto png = tmp / (std::string(renderers[k]) + ".png");
        Ornek o(tmp.yol(), args({"--sahne", "yogun"}),
                ortam({{"QOR_CIZICI", renderers[k]}, {"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "1"}}));
        ASSERT_EQ(o.bekle(), 0) << o.err();
        shots[k] = png_oku(png);
        ASSERT_TRUE(shots[k]);
        ASSERT_EQ(shots[k]->w, 1280);
        ASSERT_EQ(shots[k]->h, 800);
    }
    double sum = 0;
    for (std::size_t i = 0; i < shots[0]->rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) sum += std::abs(int(shots[0]->rgba[i + c]) - int(shots[1]->rgba[i + c]));
    EXPECT_LE(sum / double(shots[0]->rgba.size() / 4 * 3), 2.0);
}

TEST_F(Pencere, PlacesThatCannotBeWrittenLoseOnlyTheirFiles) {
    yaz(tmp / "duz-dosya", "x");
    struct Case {
        const char* ad;
        std::filesystem::path klasor, png;
        bool png_yazilir;
    };
    const Case cases[] = {
        {"base folder under a file", tmp / "duz-dosya" / "ayar", tmp / "a.png", true},
        {"screenshot folder missing", tmp / "ayar", tmp / "yok" / "b.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ad);
        Ornek o(tmp.yol(), {"--klasor", c.klasor.string()},
                ortam({{"QOR_CIZICI", "Yazilim"}, {"QOR_CIZICI_GORUNTU", c.png.string()}, {"QOR_CIZICI_GORUNTU_SN", "0.2"}}));
        EXPECT_EQ(o.bekle(), 0) << o.err();
        EXPECT_EQ(std::filesystem::exists(c.png), c.png_yazilir);
        EXPECT_NE(o.err().find(c.png_yazilir ? "Ekran görüntüsü yazıldı: " : "ERROR qor_cizici::gelistirici: Ekran "
                                                                              "görüntüsü yazılamadı: " + c.png.string()),
                  std::string::npos)
            << o.err();
    }
}

// Xvfb's OpenGL is Mesa's llvmpipe: the preference keeps OpenGL on it.
TEST_F(Pencere, RememberedOpenGlRunsOnASoftwareRasteriserAndSettlesItsMarker) {
    const auto png = tmp / "gl.png";
    std::filesystem::create_directories(klasor);
    yaz(klasor / "cizici", "OpenGl");
    Ornek o(tmp.yol(), args(), ortam({{"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "3"}}));
    const auto marker = klasor / "cizici-deneniyor";
    // The marker is created, then written: it counts once it holds the renderer.
    ASSERT_TRUE(bekle([&] { return std::filesystem::exists(marker) && oku(marker) == "OpenGl"; })) << o.err();
    EXPECT_TRUE(bekle([&] { return !std::filesystem::exists(marker); })) << "settled after the third frame past 1.5 s";
    ASSERT_EQ(o.bekle(), 0) << o.err();
    EXPECT_NE(o.err().find("INFO  qor_cizici::secim: Çizici deneniyor: OpenGL\n"), std::string::npos) << o.err();
    EXPECT_NE(o.err().find("INFO  qor_cizici::kopru: Çizici başlatıldı: OpenGl\n"), std::string::npos) << o.err();
    EXPECT_EQ(oku(klasor / "cizici"), "OpenGl");
    const auto r = png_oku(png);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, 640);
    png_sakla(*r, "basit-OpenGL.png");
    basit_resmi_denetle(*r, dokum);
}

// Xvfb's OpenGL is Mesa's llvmpipe: the usual order starts on the CPU
// renderer, in this process; the variable or the preference naming OpenGL
// keeps OpenGL.
TEST_F(Pencere, SoftwareOpenGlStartsOnTheCpuUnlessTheVariableOrThePreferenceNamesOpenGl) {
    struct Case {
        const char* ad;
        std::optional<std::string> degisken;
        const char* tercih;
        bool cpu;
    };
    const Case cases[] = {
        {"usual order", std::nullopt, nullptr, true},
        {"QOR_CIZICI=OpenGL", "OpenGL", nullptr, false},
        {"preference OpenGl", std::nullopt, "OpenGl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ad);
        Klasor t;
        klasor = t / "ayar";
        dokum = t / "dokum.txt";
        std::filesystem::create_directories(klasor);
        if (c.tercih) yaz(klasor / "cizici", c.tercih);
        const auto png = t / "resim.png";
        Ornek o(t.yol(), args(),
                ortam({{"QOR_CIZICI", c.degisken}, {"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "0.5"}}));
        ASSERT_EQ(o.bekle(), 0) << o.err();
        const std::string e = o.err();
        EXPECT_EQ(e.find("INFO  qor_cizici::secim: OpenGL işlemcide çiziyor (llvmpipe") != std::string::npos, c.cpu) << e;
        EXPECT_EQ(e.find("INFO  qor_cizici::secim: Çizici: yazılım çizicisi (CPU)\n") != std::string::npos, c.cpu) << e;
        EXPECT_EQ(e.find("INFO  qor_cizici::kopru: Çizici başlatıldı: OpenGl\n") != std::string::npos, !c.cpu) << e;
        EXPECT_EQ(satirlar(dokum, "pid=").size(), 1u) << "no relaunch";
        // Nothing is remembered: a GPU added later is used.
        EXPECT_EQ(std::filesystem::exists(klasor / "cizici") ? std::optional(oku(klasor / "cizici")) : std::nullopt,
                  c.tercih ? std::optional<std::string>(c.tercih) : std::nullopt);
        const auto r = png_oku(png);
        ASSERT_TRUE(r);
        basit_resmi_denetle(*r, dokum);
    }
}

// A window started without a session bus starts none (SDL and GLib would
// autolaunch one through dbus-launch, and it would outlive the window).
TEST_F(Pencere, AWindowWithoutASessionBusLeavesNoBusBehind) {
    for (const char* cizici : {"Yazilim", "OpenGL"}) {
        SCOPED_TRACE(cizici);
        Klasor calisma;
        Ornek o(tmp.yol(), args({"--surekli", "--kare", "6"}),
                ortam({{"QOR_CIZICI", cizici}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                       {"XDG_RUNTIME_DIR", calisma.yol().string()}}));
        ASSERT_EQ(o.bekle(), 0) << o.err();
        const std::vector<pid_t> kalan = birakilan_veri_yollari("XDG_RUNTIME_DIR=" + calisma.yol().string());
        for (pid_t p : kalan) ::kill(p, SIGTERM);
        EXPECT_TRUE(kalan.empty()) << kalan.size() << " bus processes left for this display";
    }
}

TEST_F(Pencere, FailedOpenGlStartRelaunchesOnTheCpuWithTheSameArgumentsAndStdin) {
    struct Case {
        const char* ad;
        Env env;
        const char* neden;
        const char* tercih;  // before the start
    };
    // Without a 3.3 context the renderer's name is not known and OpenGL is
    // tried; llvmpipe's 3.3 context runs only when the preference asks.
    const Case cases[] = {
        {"GL 2.1 only", {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}, "OpenGL 3.3 bağlamı oluşturulamadı: ", nullptr},
        {"test switch", {{"QOR_CIZICI_DENEME_HATA", ""}}, "deneme: GPU çizicisi hatası (QOR_CIZICI_DENEME_HATA)",
         "OpenGl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ad);
        Klasor t;
        klasor = t / "ayar";
        dokum = t / "dokum.txt";
        std::filesystem::create_directories(klasor);
        if (c.tercih) yaz(klasor / "cizici", c.tercih);
        const auto png = t / "cocuk.png";
        Env env = c.env;
        env["QOR_CIZICI_GORUNTU"] = png.string();
        env["QOR_CIZICI_GORUNTU_SN"] = "0.2";
        const auto argv = args({"--stdin-satiri", "--sahne", "basit"});
        Ornek o(t.yol(), argv, ortam(env), "gizli parola 123\n");
        const pid_t ebeveyn = o.pid();
        ASSERT_EQ(o.bekle(), 0) << o.err();
        EXPECT_NE(o.err().find(std::string("WARN  qor_cizici::secim: OpenGL başlatılamadı: ") + c.neden),
                  std::string::npos)
            << o.err();
        EXPECT_EQ(oku(klasor / "cizici"), "Yazilim");
        const auto cocuk = yeni_surec();
        ASSERT_TRUE(cocuk) << log();
        ASSERT_EQ(torun_bekle(*cocuk), 0) << log();
        ASSERT_TRUE(png_oku(png)) << log();

        // The child's report: the parent's pid, then its own lines.
        const auto pids = satirlar(dokum, "pid=");
        ASSERT_EQ(pids.size(), 2u) << oku(dokum);
        EXPECT_EQ(pids[1], std::to_string(*cocuk));
        const auto argvs = satirlar(dokum, "argv=");
        ASSERT_EQ(argvs.size(), 2 * argv.size());
        EXPECT_TRUE(std::equal(argv.begin(), argv.end(), argvs.begin() + std::ptrdiff_t(argv.size())));
        const auto child_lines = [&](const std::string& onek) {
            std::vector<std::string> out;
            bool child = false;
            for (const auto& l : satirlar(dokum, "")) {
                if (l == "pid=" + std::to_string(*cocuk)) child = true;
                if (child && l.rfind(onek, 0) == 0) out.push_back(l.substr(onek.size()));
            }
            return out;
        };
        const auto envs = child_lines("env=");
        auto in_child = [&](const std::string& kv) {
            return std::find(envs.begin(), envs.end(), kv) != envs.end();
        };
        EXPECT_TRUE(in_child("QOR_CIZICI=Yazilim"));
        EXPECT_TRUE(in_child("QOR_CIZICI_EBEVEYN=" + std::to_string(ebeveyn)));
        EXPECT_FALSE(std::any_of(envs.begin(), envs.end(),
                                 [](auto& e) { return e.rfind("QOR_CIZICI_DENEME_HATA", 0) == 0; }));
        EXPECT_EQ(satirlar(dokum, "stdin="), (std::vector<std::string>{"gizli parola 123", "gizli parola 123"}));
        for (const auto& a : argvs) EXPECT_EQ(a.find("gizli"), std::string::npos);
        for (const auto& e : envs) EXPECT_EQ(e.find("gizli"), std::string::npos);
        EXPECT_NE(log().find("Çizici değiştirilerek yeniden başlatıldı (Yazilim); önceki süreç"), std::string::npos);
    }
}

TEST_F(Pencere, StartMarkerOfACrashedStartDecidesTheNextOne) {
    struct Case {
        const char* isaret;
        const char* tercih;  // before the start
        bool kalici;
        const char* beklenen_cizici;  // the renderer line logged
        std::optional<std::string> tercih_sonra;
    };
    // The usual order on Xvfb's llvmpipe: OpenGL is asked for its renderer
    // and gives way to the CPU.
    const Case cases[] = {
        {"OpenGl", nullptr, true, "Çizici: yazılım çizicisi (CPU)", "Yazilim"},
        {"Yazilim", "Yazilim", true, "OpenGL işlemcide çiziyor (llvmpipe", std::nullopt},
        {nullptr, nullptr, false, "OpenGL işlemcide çiziyor (llvmpipe", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isaret ? c.isaret : "no marker, kalici_tercih off");
        Klasor t;
        klasor = t / "ayar";
        dokum = t / "dokum.txt";
        std::filesystem::create_directories(klasor);
        if (c.isaret) yaz(klasor / "cizici-deneniyor", c.isaret);
        if (c.tercih) yaz(klasor / "cizici", c.tercih);
        std::vector<std::string> ek = {"--kare", "4"};
        if (!c.kalici) ek.push_back("--tercihsiz");
        Ornek o(t.yol(), args(ek), ortam());
        ASSERT_EQ(o.bekle(), 0) << o.err();
        EXPECT_NE(o.err().find(c.beklenen_cizici), std::string::npos) << o.err();
        EXPECT_EQ(std::filesystem::exists(klasor / "cizici") ? std::optional(oku(klasor / "cizici")) : std::nullopt,
                  c.tercih_sonra);
        if (!c.kalici) {
            std::vector<std::string> files;
            for (const auto& e : std::filesystem::directory_iterator(klasor)) files.push_back(e.path().filename());
            EXPECT_EQ(files, std::vector<std::string>{"qorornek.log"});
        }
    }
}

TEST_F(Pencere, GpuCrashRelaunchesOnceAndStopsTheLoopWithinTenMinutes) {
    struct Case {
        std::optional<long> kayit_farki;  // record time relative to now
        bool relaunch;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{-700, true}, Case{-500, false}, Case{300, false}}) {
        SCOPED_TRACE(c.kayit_farki ? std::to_string(*c.kayit_farki) : "no record");
        Klasor t;
        klasor = t / "ayar";
        dokum = t / "dokum.txt";
        std::filesystem::create_directories(klasor);
        if (c.kayit_farki) yaz(klasor / "cizici-dusme", "OpenGl " + std::to_string(std::time(nullptr) + *c.kayit_farki));
        yaz(klasor / "cizici", "OpenGl");  // OpenGL on llvmpipe
        const long once = std::time(nullptr);
        // Frame 5 crashes on OpenGL; the CPU copy, with the same arguments,
        // closes at frame 10.
        Ornek o(t.yol(), args({"--surekli", "--kare", "10"}), ortam({{"QOR_CIZICI_DENEME_DUSME", "5"}}));
        if (c.relaunch) {
            ASSERT_EQ(o.bekle(), 0) << o.err();
            const auto kayit = oku(klasor / "cizici-dusme");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(kayit, m, std::regex(R"(OpenGl (\d+))"))) << kayit;
            EXPECT_GE(std::stol(m[1]), once);
            EXPECT_LE(std::stol(m[1]), std::time(nullptr));
            EXPECT_EQ(oku(klasor / "cizici"), "Yazilim");
            EXPECT_FALSE(std::filesystem::exists(klasor / "cizici-deneniyor") && oku(klasor / "cizici-deneniyor") == "OpenGl");
            const auto cocuk = yeni_surec();
            ASSERT_TRUE(cocuk) << log();
            ASSERT_EQ(torun_bekle(*cocuk), 0) << log();
            // The child shares the parent's standard error.
            EXPECT_NE(o.err().find("QorOrnek: ekran kartı çizicisi düştü, uygulama yeniden açıldı.\n\n"),
                      std::string::npos)
                << o.err();
            EXPECT_NE(o.err().find("Uygulama OpenGL yerine yazılım çizicisi (CPU) ile çalışıyor.\n\nSebep: deneme "
                                   "kancası QOR_CIZICI_DENEME_DUSME=5: 5. karede aygıt kaybı benzetimi\n\nAyrıntılar: " +
                                   (klasor / "qorornek.log").string() + "\n"),
                      std::string::npos)
                << o.err();
            EXPECT_TRUE(dokumde("on_exit")) << "the copy ran to its close";
        } else {
            // The box waits for the user: find it by its title and press Return.
            unsigned long kutu_penceresi = 0;
            ASSERT_TRUE(bekle([&] { return (kutu_penceresi = pencere_bul("QorOrnek")) != 0; })) << o.err();
            // A box that is listed but not yet shown cannot take the focus
            // and the key goes elsewhere: press again until the program ends.
            std::optional<int> kod;
            for (int deneme = 0; deneme < 10 && !kod; ++deneme) {
                odakla(kutu_penceresi);
                EXPECT_EQ(program({"xdotool", "key", "Return"}), 0);
                kod = o.bekle(3s);
            }
            ASSERT_EQ(kod, 1) << o.err();
            EXPECT_NE(o.err().find("QorOrnek: ekran kartı çizicisi yine düştü.\n\nDöngüye girmemek için uygulama bu "
                                   "kez kendini yeniden başlatmıyor."),
                      std::string::npos)
                << o.err();
            EXPECT_EQ(yeni_surec(), std::nullopt);
            EXPECT_EQ(oku(klasor / "cizici"), "Yazilim");
        }
    }
}

TEST_F(Pencere, UncaughtDeviceLossExceptionIsAGpuCrash) {
    std::filesystem::create_directories(klasor);
    yaz(klasor / "cizici", "OpenGl");  // OpenGL on llvmpipe
    Ornek o(tmp.yol(), args({"--istisna", "3", "--surekli"}), ortam());
    ASSERT_EQ(o.bekle(), 0) << o.err();
    EXPECT_NE(o.err().find("ERROR qor_cizici::gunluk: Beklenmeyen hata: deneme: device lost (--istisna)"),
              std::string::npos)
        << o.err();
    EXPECT_NE(o.err().find("GPU çizicisi düştü (OpenGL): çizici yığınında panik (:0): deneme: device lost"),
              std::string::npos)
        << o.err();
    // The copy runs on the CPU with the same arguments: there the exception
    // is only logged, and the process ends as an uncaught exception does.
    const auto cocuk = yeni_surec();
    ASSERT_TRUE(cocuk) << log();
    EXPECT_EQ(torun_bekle(*cocuk), 128 + SIGABRT) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("GPU çizicisi düştü"), l.rfind("GPU çizicisi düştü")) << "one crash handled: " << l;
    EXPECT_EQ(l.find("bu süreç çıkıyor"), l.rfind("bu süreç çıkıyor")) << "one replacement: " << l;
}

TEST_F(Pencere, ReplacementWaitsForItsParentAndConsumesTheHandOver) {
    // The parent: a process of the test's, alive, then ended but not reaped.
    pid_t ebeveyn = -1;
    const char* sleep_argv[] = {"sleep", "60", nullptr};
    ASSERT_EQ(posix_spawnp(&ebeveyn, "sleep", nullptr, nullptr, const_cast<char**>(sleep_argv), environ), 0);
    Ornek o(tmp.yol(), args({"--kare", "3"}),
            ortam({{"QOR_CIZICI", "Yazilim"}, {"QOR_CIZICI_EBEVEYN", "+" + std::to_string(ebeveyn)},
                   {"QOR_CIZICI_DUSME", "OpenGl sürücü sıfırlandı"}}));
    const std::string bekleniyor = "önceki süreç (" + std::to_string(ebeveyn) + ") bekleniyor.";
    ASSERT_TRUE(bekle([&] { return log().find(bekleniyor) != std::string::npos; })) << o.err();
    EXPECT_FALSE(kutu(dokum, "dugme")) << "no window while the parent lives";
    kill(ebeveyn, SIGKILL);
    // A zombie counts as gone: well before the wait's 10 s.
    EXPECT_EQ(o.bekle(8s), 0) << o.err();
    waitpid(ebeveyn, nullptr, 0);
    EXPECT_TRUE(kutu(dokum, "dugme"));
    EXPECT_NE(o.err().find("WARN  qor_cizici::dusme: Önceki süreç OpenGL düştüğü için yazılım çizicisi (CPU) ile "
                           "açılıyor. Sebep: sürücü sıfırlandı\n"),
              std::string::npos)
        << o.err();
    EXPECT_NE(o.err().find("\nQorOrnek: ekran kartı çizicisi düştü, uygulama yeniden açıldı.\n\n"), std::string::npos);
    // Both variables were there at the start and are gone after the set-up.
    const auto once = satirlar(dokum, "env="), sonra = satirlar(dokum, "sonra=");
    auto var = [](const std::vector<std::string>& v, const std::string& ad) {
        return std::any_of(v.begin(), v.end(), [&](const std::string& e) { return e.rfind(ad + "=", 0) == 0; });
    };
    EXPECT_TRUE(var(once, "QOR_CIZICI_EBEVEYN") && var(once, "QOR_CIZICI_DUSME"));
    EXPECT_FALSE(var(sonra, "QOR_CIZICI_EBEVEYN") || var(sonra, "QOR_CIZICI_DUSME"));
    EXPECT_TRUE(var(sonra, "QOR_CIZICI"));
}

// XTest clicks, the wheel hook and the clipboard, on either renderer.
class Girdi : public Pencere, public ::testing::WithParamInterface<const char*> {
protected:
    // Waits until the basit scene shows the item labelled `ad`; its window
    // in `w`, the item's centre on the screen in `x` and `y`.
    void yerini_bekle(const Ornek& o, const char* ad, unsigned long& w, std::string& x, std::string& y) {
        ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) && pencere_gorunur(w) && kutu(dokum, ad); }))
            << o.err();
        const auto k = *kutu(dokum, ad);
        const auto at = pencere_konumu(w);
        ASSERT_TRUE(at);
        x = std::to_string(at->first + k.cx()), y = std::to_string(at->second + k.cy());
    }
};

TEST_P(Girdi, ClickRaisesTheCounter) {
    Ornek o(tmp.yol(), args(), ortam({{"QOR_CIZICI", GetParam()}}));
    unsigned long w = 0;
    std::string x, y;
    ASSERT_NO_FATAL_FAILURE(yerini_bekle(o, "dugme", w, x, y));
    ASSERT_EQ(program({"xdotool", "mousemove", x, y, "click", "1"}), 0);
    EXPECT_TRUE(bekle([&] { return dokumde("sayac=1"); })) << oku(dokum);
    kapatma_iste(w);
    EXPECT_EQ(o.bekle(), 0);
}

// With a marker file named, the screenshot waits for it however many frames
// go by: each click here is two frames or more, past the hook's usual six.
TEST_P(Girdi, TheScreenshotWaitsForItsMarkerFile) {
    const auto png = tmp / "isaret.png", isaret = tmp / "hazir";
    Ornek o(tmp.yol(), args(),
            ortam({{"QOR_CIZICI", GetParam()}, {"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "0"},
                   {"QOR_CIZICI_GORUNTU_ISARET", isaret.string()}}));
    unsigned long w = 0;
    std::string x, y;
    ASSERT_NO_FATAL_FAILURE(yerini_bekle(o, "dugme", w, x, y));
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(program({"xdotool", "mousemove", x, y, "click", "1"}), 0);
        ASSERT_TRUE(bekle([&] { return dokumde("sayac=" + std::to_string(i)); })) << oku(dokum) << o.err();
    }
    EXPECT_FALSE(std::filesystem::exists(png)) << "taken before its marker";
    yaz(isaret, "");
    ASSERT_EQ(o.bekle(), 0) << o.err();
    const auto r = png_oku(png);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, 640);
}

TEST_P(Girdi, PastedCarriageReturnsBecomeLineFeeds) {
    Ornek o(tmp.yol(), args(), ortam({{"QOR_CIZICI", GetParam()}}));
    unsigned long w = 0;
    std::string x, y;
    ASSERT_NO_FATAL_FAILURE(yerini_bekle(o, "metin", w, x, y));
    yaz(tmp / "pano.txt", "bir\r\niki");
    // xclip keeps serving the selection until the test ends.
    pid_t xclip = -1;
    {
        const std::string cmd = "exec xclip -quiet -selection clipboard -i " + (tmp / "pano.txt").string() +
                                " >/dev/null 2>&1";
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&xclip, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    ASSERT_EQ(program({"xdotool", "mousemove", x, y, "click", "1"}), 0);
    // The selection is served once xclip has taken it over.
    EXPECT_TRUE(bekle([&] {
        program({"xdotool", "key", "ctrl+v"});
        return !satirlar(dokum, "metin=").empty();
    }));
    kill(xclip, SIGTERM);
    waitpid(xclip, nullptr, 0);
    // The application sees the Paste event's text, the field what it inserted.
    const auto yapistirilan = satirlar(dokum, "yapistir="), metinler = satirlar(dokum, "metin=");
    ASSERT_FALSE(metinler.empty());
    ASSERT_FALSE(yapistirilan.empty());
    EXPECT_EQ(yapistirilan.front(), "bir\\niki");
    EXPECT_EQ(metinler.front(), "bir\\niki");
    kapatma_iste(w);
    EXPECT_EQ(o.bekle(), 0);
}

TEST_P(Girdi, ScrollHookScrollsTheTableUnderIt) {
    // The table's place is the scene's layout; a first run reports it.
    std::optional<Kutu> tablo;
    {
        Ornek once(tmp.yol(), args({"--sahne", "yogun", "--kare", "2"}), ortam({{"QOR_CIZICI", GetParam()}}));
        ASSERT_EQ(once.bekle(), 0) << once.err();
        tablo = kutu(dokum, "tablo");
        ASSERT_TRUE(tablo) << oku(dokum);
    }
    const std::string konum = std::to_string(tablo->cx()) + "," + std::to_string(tablo->cy());
    std::filesystem::remove(dokum);
    Ornek o(tmp.yol(), args({"--sahne", "yogun"}),
            ortam({{"QOR_CIZICI", GetParam()}, {"QOR_CIZICI_KAYDIR", "-120"}, {"QOR_CIZICI_KAYDIR_KONUM", konum}}));
    EXPECT_TRUE(bekle([&] { return !satirlar(dokum, "tablo_kaydirma=").empty(); })) << o.err();
    const auto y = satirlar(dokum, "tablo_kaydirma=");
    ASSERT_EQ(y.size(), 1u) << "one scroll";
    EXPECT_GT(std::stoi(y.back()), 0);
    kapatma_iste(pencere_bul("Qor örnek — yoğun"));
    EXPECT_EQ(o.bekle(), 0);
}

// A window whose timer asks for frames while nothing changes runs its passes
// but presents nothing new; a click that changes it presents again.
TEST_P(Girdi, IdleWindowPresentsNoFrameWhileItsTimerRunsAndAChangePresents) {
    Ornek o(tmp.yol(), args({"--aralik", "15"}), ortam({{"QOR_CIZICI", GetParam()}}));
    unsigned long w = 0;
    std::string x, y;
    ASSERT_NO_FATAL_FAILURE(yerini_bekle(o, "dugme", w, x, y));
    // The last pass reported: its number and the frames presented before it.
    const auto son = [&] {
        const auto l = satirlar(dokum, "gecis=");
        std::pair<long, long> s{0, 0};
        if (!l.empty()) std::sscanf(l.back().c_str(), "%ld sunulan=%ld", &s.first, &s.second);
        return s;
    };
    // Past the first layout passes, and at least one frame shown.
    ASSERT_TRUE(bekle([&] { return son().first >= 10 && son().second >= 1; })) << oku(dokum);
    const auto [gecis0, sunulan0] = son();
    ASSERT_TRUE(bekle([&] { return son().first >= gecis0 + 40; })) << "the timer's passes run";
    EXPECT_EQ(son().second, sunulan0) << "passes " << gecis0 << ".." << son().first;
    ASSERT_EQ(program({"xdotool", "mousemove", x, y, "click", "1"}), 0);
    ASSERT_TRUE(bekle([&] { return dokumde("sayac=1"); })) << oku(dokum);
    EXPECT_TRUE(bekle([&] { return son().second > sunulan0; })) << "the changed picture is presented";
    kapatma_iste(w);
    EXPECT_EQ(o.bekle(), 0);
}

// Keys typed in a burst come a pass per key (a key pressed and let go in one
// batch takes two passes); the passes run at once and only their last frame
// is presented, so a software OpenGL does not paint the window per character.
// In the window's own passes and in a modal loop (a picker drawn inside it).
TEST_P(Girdi, KeysTypedInABurstArePresentedInAFewFramesNotOneEach) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* field;   // clicked to take the keys
        const char* passes;  // the report of each pass: "N sunulan=M"
        const char* text;    // the report of the field's text
    };
    const Case cases[] = {
        {"window", {"--aralik", "15"}, "metin", "gecis=", "metin="},
        {"modal loop", {"--ic-dongu"}, "dugme", "ic_gecis=", "ic_metin="},
    };
    const std::string metin = "abcdefghijklmnopqrst";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dokum);
        Ornek o(tmp.yol(), args(c.args), ortam({{"QOR_CIZICI", GetParam()}}));
        unsigned long w = 0;
        std::string x, y;
        ASSERT_NO_FATAL_FAILURE(yerini_bekle(o, c.field, w, x, y));
        // The last pass reported: its number and the frames presented before it.
        const auto son = [&] {
            const auto l = satirlar(dokum, c.passes);
            std::pair<long, long> s{0, 0};
            if (!l.empty()) std::sscanf(l.back().c_str(), "%ld sunulan=%ld", &s.first, &s.second);
            return s;
        };
        odakla(w);
        ASSERT_EQ(program({"xdotool", "mousemove", x, y, "click", "1"}), 0);
        // Past the first passes of the field, and a pass later.
        ASSERT_TRUE(bekle([&] { return son().first >= 4 && son().second >= 1; })) << oku(dokum);
        const long g = son().first;
        ASSERT_TRUE(bekle([&] { return son().first >= g + 1; }));
        const auto [gecis0, sunulan0] = son();
        // The keys wait in the window's connection while it is stopped, so
        // they reach it as one burst however long a frame takes.
        ASSERT_EQ(kill(o.pid(), SIGSTOP), 0);
        const int typed = program({"xdotool", "type", "--delay", "0", metin});
        ASSERT_EQ(kill(o.pid(), SIGCONT), 0);
        ASSERT_EQ(typed, 0);
        ASSERT_TRUE(bekle([&] { return dokumde(c.text + metin); })) << oku(dokum) << o.err();
        // A pass after the last key reports the frames presented by then.
        const long g1 = son().first;
        ASSERT_TRUE(bekle([&] { return son().first >= g1 + 1; }));
        const auto [gecis1, sunulan1] = son();
        EXPECT_GE(gecis1 - gecis0, long(metin.size())) << "a pass per key at least";
        EXPECT_LT(sunulan1 - sunulan0, 5) << "frames presented for " << metin.size() << " keys";
        program({"xdotool", "key", "Return"});
        kapatma_iste(w);
        EXPECT_EQ(o.bekle(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(IkiCizici, Girdi, ::testing::Values("Yazilim", "OpenGL"));

// On a processor-only OpenGL a blinking text cursor is drawn and shown as
// the rectangle around it, not the whole window: the X server is handed only
// small rectangles while it blinks. What it shows is what a whole frame
// draws: exposed, the window is drawn whole and shows one of the two
// pictures the blinking showed.
TEST_F(Pencere, ABlinkingCursorOnASoftwareOpenGlIsRepaintedAloneAndLooksAsAWholeFrame) {
    Ornek o(tmp.yol(), args(), ortam({{"QOR_CIZICI", "OpenGL"}}));
    unsigned long w = 0;
    ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) && pencere_gorunur(w) && kutu(dokum, "metin"); }))
        << o.err();
    const auto k = *kutu(dokum, "metin");
    const auto at = pencere_konumu(w);
    ASSERT_TRUE(at);
    odakla(w);
    ASSERT_EQ(program({"xdotool", "mousemove", std::to_string(at->first + k.cx()), std::to_string(at->second + k.cy()),
                       "click", "1"}),
              0);
    CizimIzleyici iz(w);
    ASSERT_TRUE(iz.ok());
    // The pictures the window shows, each once in the order they came.
    std::vector<std::vector<std::uint8_t>> sira;
    const auto izle = [&] {
        const auto r = pencere_resmi(w);
        if (r && (sira.empty() || sira.back() != r->rgba)) sira.push_back(r->rgba);
    };
    // Blinking: the cursor shown, hidden, shown.
    const auto yanip_sondu = [&](std::size_t kez) {
        izle();
        return sira.size() >= kez && sira[sira.size() - 1] == sira[sira.size() - 3];
    };
    ASSERT_TRUE(bekle(std::bind(yanip_sondu, std::size_t(3)), 20s)) << sira.size() << " pictures";
    const std::vector<std::uint8_t> a = sira[sira.size() - 1], b = sira[sira.size() - 2];
    iz.al();
    const std::size_t once = sira.size();
    ASSERT_TRUE(bekle([&] { return yanip_sondu(once + 2); }, 20s));
    const auto cizilen = iz.al();
    ASSERT_FALSE(cizilen.empty());
    const int alan = 640 * 400;
    for (const auto& r : cizilen) EXPECT_LT(r[2] * r[3], alan / 16) << r[0] << "," << r[1] << " " << r[2] << "x" << r[3];
    // Drawn whole once exposed: the picture is one of the two.
    aciga_cikar(w);
    ASSERT_TRUE(bekle([&] {
        for (const auto& r : iz.al())
            if (r[2] * r[3] == alan) return true;
        return false;
    }));
    const auto r = pencere_resmi(w);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->rgba == a || r->rgba == b) << "the whole frame shows another picture";
    kapatma_iste(w);
    EXPECT_EQ(o.bekle(), 0);
}

TEST_F(Pencere, CancelledCloseKeepsTheWindowAndTheNextCloseEndsIt) {
    Ornek o(tmp.yol(), args({"--iptal"}), ortam({{"QOR_CIZICI", "Yazilim"}}));
    unsigned long w = 0;
    ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) != 0 && pencere_gorunur(w); }));
    ASSERT_TRUE(kapatma_iste(w));
    ASSERT_TRUE(bekle([&] { return dokumde("kapatma_iptal"); })) << o.err();
    EXPECT_FALSE(dokumde("on_exit"));
    EXPECT_TRUE(pencere_var(w));
    ASSERT_TRUE(kapatma_iste(w));
    EXPECT_EQ(o.bekle(), 0);
    EXPECT_NE(o.err().find("Pencere kapatılıyor"), std::string::npos);
    const auto kayitlar = satirlar(dokum, "");
    ASSERT_GE(kayitlar.size(), 2u);
    EXPECT_EQ(kayitlar.back(), "on_exit");
    EXPECT_EQ(kayitlar[kayitlar.size() - 2].rfind("save", 0), 0u) << "save comes before on_exit";
}

TEST_F(Pencere, SaveRunsEveryThirtySecondsOfItsClockAndAtExit) {
    // Each frame moves the save clock on by 7 s: saves at 35 s and 70 s of
    // it, never closer than 30 s, then once more at exit.
    for (const char* cizici : {"Yazilim", "OpenGL"}) {
        SCOPED_TRACE(cizici);
        Klasor t;
        klasor = t / "ayar";
        dokum = t / "dokum.txt";
        Ornek o(t.yol(), args({"--sahte-saat", "7", "--kare", "12", "--surekli"}), ortam({{"QOR_CIZICI", cizici}}));
        ASSERT_EQ(o.bekle(), 0) << o.err();
        const auto kayitlar = satirlar(dokum, "save t=");
        ASSERT_EQ(kayitlar.size(), 3u) << oku(dokum);
        EXPECT_EQ(kayitlar[0], "35");
        EXPECT_EQ(kayitlar[1], "70");
        EXPECT_GE(std::stoi(kayitlar[2]), 84);
        const auto hepsi = satirlar(dokum, "");
        EXPECT_EQ(hepsi.back(), "on_exit");
        EXPECT_EQ(hepsi[hepsi.size() - 2].rfind("save", 0), 0u);
    }
}

TEST_F(Pencere, HiddenWindowDrawsNothingButTexturesFollowAndTheScreenshotArrives) {
    // Hidden at the first frame, both pictures changed at the third (blue
    // first, the small one over a red-first texture): the screenshot frame shows the
    // changed colours on either renderer, the large opaque one on every
    // pixel, and on the CPU no frame but that one was counted (the start
    // marker stays).
    for (const std::string cizici : {"Yazilim", "OpenGL"}) {
        SCOPED_TRACE(cizici);
        const auto png = tmp / ("gizli-" + cizici + ".png");
        std::filesystem::remove_all(klasor);
        std::filesystem::remove(dokum);
        Ornek o(tmp.yol(), args({"--gizle"}),
                ortam({{"QOR_CIZICI", cizici}, {"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "2"}}));
        ASSERT_EQ(o.bekle(), 0) << o.err();
        const auto r = png_oku(png);
        ASSERT_TRUE(r);
        png_sakla(*r, "gizli-" + cizici + ".png");
        const auto resim = kutu(dokum, "resim"), buyuk = kutu(dokum, "buyuk");
        ASSERT_TRUE(resim && buyuk);
        const int qx[2] = {resim->x0 + 8, resim->x1 - 8}, qy[2] = {resim->y0 + 8, resim->y1 - 8};
        for (int q = 0; q < 4; ++q) {
            const auto& c = qor_cizici::ornek::kDegisikRenkler[q];
            EXPECT_TRUE(yakin(r->px(qx[q % 2], qy[q / 2]), {c[0], c[1], c[2]}, 0)) << "quadrant " << q;
        }
        buyuk_resmi_denetle(*r, *buyuk, qor_cizici::ornek::kDegisikRenkler);
        if (cizici == "Yazilim") {
            EXPECT_EQ(oku(klasor / "cizici-deneniyor"), "Yazilim");
        }
    }
}

TEST_F(Pencere, AskingForTheApplicationFromAnotherThreadBringsTheHiddenWindowBack) {
    Ornek o(tmp.yol(), args({"--gizle", "--one-getir"}), ortam({{"QOR_CIZICI", "Yazilim"}}));
    unsigned long w = 0;
    ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) != 0; })) << o.err();
    // The scene hides the window at its first frame; the loop, which takes
    // the requests, runs by then.
    ASSERT_TRUE(bekle([&] { return kutu(dokum, "dugme").has_value(); })) << o.err();
    ASSERT_TRUE(bekle([&] { return !pencere_gorunur(w); })) << "the scene's hide did not take";
    ASSERT_EQ(::kill(o.pid(), SIGUSR1), 0);
    ASSERT_TRUE(bekle([&] { return dokumde("one_getir"); })) << o.err();
    EXPECT_TRUE(bekle([&] { return pencere_gorunur(w); })) << "the window stayed hidden";
    ASSERT_TRUE(kapatma_iste(w));
    EXPECT_EQ(o.bekle(), 0) << o.err();
}

TEST_F(Pencere, APassThroughWindowHasNoInputRegionAndOthersKeepTheirs) {
    for (const bool gecirgen : {true, false}) {
        SCOPED_TRACE(gecirgen ? "pass-through" : "ordinary");
        std::vector<std::string> ek;
        if (gecirgen) ek.push_back("--gecirgen");
        Ornek o(tmp.yol(), args(ek), ortam({{"QOR_CIZICI", "Yazilim"}}));
        unsigned long w = 0;
        ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) != 0 && pencere_gorunur(w); }))
            << o.err();
        if (gecirgen)
            EXPECT_EQ(girdi_dikdortgenleri(w), 0);
        else
            EXPECT_GT(girdi_dikdortgenleri(w), 0);
        EXPECT_EQ(o.err().find("fareyi geçiremiyor"), std::string::npos) << o.err();
        ASSERT_TRUE(kapatma_iste(w));
        EXPECT_EQ(o.bekle(), 0) << o.err();
    }
}

TEST(PencereOlcegi, TheDesktopScaleIsXftDpiOverNinetySix) {
    struct Case {
        const char* resources;
        double scale;
    };
    const Case cases[] = {
        {"", 1.0},
        {"Xft.dpi:\t96\n", 1.0},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"Xft.dpi: 192", 2.0},
        {"Xft.dpi:\t120.5\n", 120.5 / 96},
        {"Xft.dpi:\tyuksek\n", 1.0},
        {"Xft.dpi:\t0\n", 1.0},
        {"Xft.dpi:\t-144\n", 1.0},
        {"Xft.dpi:\t100000\n", 1.0},
        {"xterm*Xft.dpi:\t144\n", 1.0},
        {"Xft.dpi:\t144\nXft.dpi:\t192\n", 2.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(qrz::scale_from_resources(c.resources), c.scale) << c.resources;
}

TEST_F(Pencere, TheDesktopScaleComesFromTheXResources) {
    kaynak_yaz("Xft.dpi:\t144\n");
    EXPECT_DOUBLE_EQ(qrz_window_scale(), 1.5);
    kaynak_yaz("");
    EXPECT_DOUBLE_EQ(qrz_window_scale(), 1.0);
}

// A description's sizes are points: the pixels are the points times the
// desktop's scale, the size and the minimum held within the screen (a
// window that cannot have its minimum there fits the screen), the maximum
// never below the minimum and the size between them.
TEST(PencereOlcegi, SizesArePointsAtTheDesktopScaleHeldWithinTheScreen) {
    using qor_cizici::pencere::Piksel;
    using qor_cizici::Vec2;
    struct Case {
        const char* what;
        float scale;
        std::optional<Piksel> screen;
        std::optional<Vec2> max;
        Piksel size;
        std::optional<Piksel> min, max_px;
    };
    const Piksel hd{1920, 1080}, uhd{3840, 2160}, small{1280, 720};
    const Case cases[] = {
        {"1x", 1, hd, {}, {1000, 700}, Piksel{820, 580}, {}},
        {"1.5x", 1.5f, hd, {}, {1500, 1050}, Piksel{1230, 870}, {}},
        {"1.25x rounds to whole pixels", 1.25f, hd, {}, {1250, 875}, Piksel{1025, 725}, {}},
        {"2x on a screen too low for it", 2, hd, {}, {1920, 1080}, Piksel{1640, 1080}, {}},
        {"2x on a screen that holds it", 2, uhd, {}, {2000, 1400}, Piksel{1640, 1160}, {}},
        {"2x with no screen known", 2, {}, {}, {2000, 1400}, Piksel{1640, 1160}, {}},
        {"2x on a screen narrower than the minimum", 2, small, {}, {1280, 720}, Piksel{1280, 720}, {}},
        {"no scale reads as 1x", 0, hd, {}, {1000, 700}, Piksel{820, 580}, {}},
        {"a scale that is not a number reads as 1x", std::nanf(""), hd, {}, {1000, 700}, Piksel{820, 580}, {}},
        {"a maximum in points", 2, uhd, Vec2{900, 600}, {1800, 1200}, Piksel{1640, 1160}, Piksel{1800, 1200}},
        {"a maximum below the minimum", 1, hd, Vec2{700, 500}, {820, 580}, Piksel{820, 580}, Piksel{820, 580}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qor_cizici::ViewportBuilder t;
        t.with_inner_size({1000, 700}).with_min_inner_size({820, 580}).with_position({100, 50});
        if (c.max) t.with_max_inner_size(*c.max);
        const auto b = qor_cizici::pencere::piksel_boyutlari(t, c.scale, c.screen);
        EXPECT_EQ(b.boyut, c.size);
        EXPECT_EQ(b.en_az, c.min);
        EXPECT_EQ(b.en_cok, c.max_px);
        const float s = c.scale > 0 ? c.scale : 1;
        EXPECT_EQ(b.konum, (Piksel{int(std::lround(100 * s)), int(std::lround(50 * s))}));
        // A size asked for later follows the same rule (the window's own
        // hints keep it within a maximum).
        if (!c.max) {
            EXPECT_EQ(qor_cizici::pencere::boyut_pikseli({1000, 700}, c.scale, c.screen), c.size);
        }
    }
    EXPECT_EQ(qor_cizici::pencere::boyut_pikseli({0, -5}, 2, std::nullopt), (Piksel{1, 1})) << "at least a pixel";
}

// The window as the desktop's scale makes it, on both renderers: its size
// and its minimum hint are its points times Xft.dpi / 96, and so is a size
// asked for later (QOR_CIZICI_BOYUT), held within the 1920×1080 screen.
TEST_F(Pencere, TheWindowIsItsPointsAtTheDesktopScale) {
    struct Case {
        int dpi;
        const char* renderer;
        const char* resize;  // points; none: the scene's own 640 × 400
        std::pair<int, int> size, min;
    };
    const Case cases[] = {
        {96, "Yazilim", nullptr, {640, 400}, {320, 200}},
        {144, "Yazilim", nullptr, {960, 600}, {480, 300}},
        {192, "Yazilim", nullptr, {1280, 800}, {640, 400}},
        {192, "OpenGL", nullptr, {1280, 800}, {640, 400}},
        {144, "Yazilim", "800x600", {1200, 900}, {480, 300}},
        {192, "Yazilim", "800x600", {1600, 1080}, {640, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, " + c.renderer + ", " + (c.resize ? c.resize : "own size"));
        kaynak_yaz("Xft.dpi:\t" + std::to_string(c.dpi) + "\n");
        const auto png = tmp / ("olcek-" + std::to_string(c.dpi) + c.renderer + ".png");
        const auto isaret = tmp / "isaret";
        std::filesystem::remove(isaret);
        Env e = ortam({{"QOR_CIZICI", c.renderer}, {"QOR_CIZICI_GORUNTU", png.string()}, {"QOR_CIZICI_GORUNTU_SN", "1"},
                       {"QOR_CIZICI_GORUNTU_ISARET", isaret.string()}});
        if (c.resize) e["QOR_CIZICI_BOYUT"] = c.resize;
        Ornek o(tmp.yol(), args({"--sahne", "basit"}), e);
        unsigned long w = 0;
        ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — basit")) != 0 && pencere_gorunur(w); })) << o.err();
        EXPECT_EQ(pencere_en_az(w), c.min);
        EXPECT_TRUE(bekle([&] { return pencere_boyutu(w) == c.size; }))
            << pencere_boyutu(w).value_or(std::pair{0, 0}).first << "x"
            << pencere_boyutu(w).value_or(std::pair{0, 0}).second;
        yaz(isaret, "");
        ASSERT_EQ(o.bekle(), 0) << o.err();
        const auto r = png_oku(png);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::pair(r->w, r->h), c.size);
    }
    kaynak_yaz("");
}

// While the window manager has not told a window's frame, the window is
// fitted to the work area with a frame's usual size (at 2×: 8 px borders, a
// 64 px title bar); once it tells the real one, the window fits again to it.
TEST_F(Pencere, AFrameNotYetToldIsAUsualOneUntilTheWindowManagerTellsIt) {
    SahteYonetici wm({0, 30, 1920, 1010});
    ASSERT_TRUE(wm.ok());
    kaynak_yaz("Xft.dpi:\t192\n");
    Ornek o(tmp.yol(), args({"--sahne", "yogun"}), ortam({{"QOR_CIZICI", "Yazilim"}}));
    unsigned long w = 0;
    ASSERT_TRUE(bekle([&] { return (w = pencere_bul("Qor örnek — yoğun")) != 0 && pencere_gorunur(w); })) << o.err();
    // 1280 × 800 points at 2× hold 2560 × 1600 pixels: the work area less the usual frame.
    EXPECT_TRUE(bekle([&] { return pencere_boyutu(w) == std::pair{1920 - 16, 1010 - 72}; }))
        << pencere_boyutu(w).value_or(std::pair{0, 0}).first << "x" << pencere_boyutu(w).value_or(std::pair{0, 0}).second;
    wm.cerceve_bildir(w, {1, 1, 22, 5});
    wm.tasi(w, 1, 52);
    EXPECT_TRUE(bekle([&] { return pencere_boyutu(w) == std::pair{1920 - 2, 1010 - 27}; }))
        << pencere_boyutu(w).value_or(std::pair{0, 0}).first << "x" << pencere_boyutu(w).value_or(std::pair{0, 0}).second;
    EXPECT_TRUE(bekle([&] { return pencere_en_az(w) == std::pair{640, 400}; }));
    kaynak_yaz("");
    kapatma_iste(w);
    EXPECT_EQ(o.bekle(), 0) << o.err();
}

}  // namespace
