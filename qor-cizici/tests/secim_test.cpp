// The shell's small rules read as tables: renderer names, the preference's
// age, the attempt's frame check, the test switches and hook variables, crash
// classification and records, the parent hand-over's number, log lines and
// their filter, the symbol font.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "destek.hpp"
#include "qor-cizici/dusme.hpp"
#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/kopru.hpp"
#include "qor-cizici/secim.hpp"
#include "qor-cizici/yazitipi.hpp"
#include "tests/support/dikilen.hpp"

namespace {

using namespace qor_cizici;
using secim::Cizici;
using shell_test::Klasor;

// Sets or removes variables for one scope.
class Ortam {
public:
    // A null value removes the variable while "" sets it to an empty string, so a table can cover
    // both states. Name each variable once per list: the old values are put back in list order, so
    // for a repeated name the value noted second would win.
    Ortam(std::initializer_list<std::pair<const char*, const char*>> degerler) {
        for (auto [ad, deger] : degerler) {
            const char* eski = std::getenv(ad);
            // The old value is copied before setenv runs, because the pointer from getenv may go
            // stale once the environment changes.
            eskiler_.emplace_back(ad, eski ? std::optional<std::string>(eski) : std::nullopt);
            if (deger)
                setenv(ad, deger, 1);
            else
                unsetenv(ad);
        }
    }
    ~Ortam() {
        for (auto& [ad, eski] : eskiler_) {
            if (eski)
                setenv(ad.c_str(), eski->c_str(), 1);
            else
                unsetenv(ad.c_str());
        }
    }

private:
    // Name and previous value; nullopt means the variable was not set, which the destructor must
    // restore by removing it, not by setting it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> eskiler_;
};

TEST(RendererName, TrimsUnicodeSpaceLowerCasesAndKnowsEveryAlias) {
    // Trimming covers U+00A0 and U+2003 as well as ASCII space, but a space inside the name stays,
    // so "open gl" is unknown. The spellings with dotted and dotless i both match, and the lone
    // byte 0xff, which is not valid UTF-8, gives no renderer.
    const std::pair<const char*, std::optional<Cizici>> cases[] = {
        {" OpenGL ", Cizici::OpenGl},          {"gl\n", Cizici::OpenGl},        {"\u00a0GL\u2003", Cizici::OpenGl},
        {"yazılım", Cizici::Yazilim},          {"YAZILIM", Cizici::Yazilim},    {"Yazilim", Cizici::Yazilim},
        {"CPU", Cizici::Yazilim},              {"software", Cizici::Yazilim},   {"vulkan", Cizici::Gpu},
        {"DX12", Cizici::Gpu},                 {"DirectX", Cizici::Gpu},        {"gpu", Cizici::Gpu},
        {"metal", std::nullopt},               {"", std::nullopt},              {"open gl", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(secim::adi_coz(text), want) << "'" << text << "'";
    // The name shown to the user and the text kept in files are separate spellings; the file text
    // must stay readable by adi_coz.
    EXPECT_EQ(secim::gorunen_ad(Cizici::Gpu), "DirectX 12 / Vulkan");
    EXPECT_EQ(secim::dosya_metni(Cizici::OpenGl), "OpenGl");
}

TEST(SoftwareOpenGl, KnowsMesasProcessorRasterisersByTheirRendererName) {
    // "LLVM" alone proves nothing: the Radeon row carries it too and is still hardware. A
    // processor rasteriser wrapped in another driver's name, as in the zink row, does count.
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"virgl (NVIDIA GeForce RTX 3060)", false},
        {"", false},
    };
    for (const auto& [ad, yazilim] : cases) EXPECT_EQ(qor_cizici::secim::yazilim_gl_mi(ad), yazilim) << ad;
}

TEST(BaseFolder, FollowsXdgThenHomeThenTemp) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string want;
    };
    // An empty XDG_CONFIG_HOME is treated like an unset one, so the second and third rows both
    // fall back to .config under HOME.
    for (const Case& c : {Case{"/x/cfg", "/h", "/x/cfg/Uyg"}, Case{"", "/h", "/h/.config/Uyg"},
                          Case{nullptr, "/h", "/h/.config/Uyg"}, Case{nullptr, nullptr, ""}}) {
        Ortam o{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        // An empty want stands for the temp folder, whose path depends on the machine and so
        // cannot be written in the table.
        const auto want = c.want.empty() ? std::filesystem::temp_directory_path() / "Uyg" : std::filesystem::path(c.want);
        EXPECT_EQ(secim::temel_klasor("Uyg"), want);
    }
}

TEST(Preference, ExpiresAfterThirtyDaysAndReadsAnyKnownName) {
    struct Case {
        std::string metin;
        long yas_sn;  // how long ago it was written; negative: in the future
        std::optional<Cizici> want;
        // Whether the file is still there after the read.
        bool kalir;
    };
    const long gun = 86'400;
    // Expiry deletes the file: at 31 days the read gives nothing and the file is gone, at 29 days
    // both survive. An unknown name or broken UTF-8 also gives nothing but leaves the file alone.
    // A time in the future, as after a clock change, does not count as old.
    const Case cases[] = {
        {"Yazilim", 29 * gun, Cizici::Yazilim, true},
        {"Yazilim", 31 * gun, std::nullopt, false},
        {"Yazilim", -2 * gun, Cizici::Yazilim, true},
        {"  OPENGL \n", 0, Cizici::OpenGl, true},
        {"metal", 0, std::nullopt, true},
        {"\xfe\xff", 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Klasor k;
        const auto yol = k / "cizici";
        shell_test::yaz(yol, c.metin);
        // The age is taken from the file's modification time, so the file is backdated after it is
        // written; writing it later would reset the time. For 31 days that is 2,678,400 seconds.
        const timespec t{::time(nullptr) - c.yas_sn, 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, yol.c_str(), times, 0), 0);
        EXPECT_EQ(secim::tercih_oku(yol), c.want) << c.metin << " " << c.yas_sn;
        EXPECT_EQ(std::filesystem::exists(yol), c.kalir) << c.metin << " " << c.yas_sn;
    }
    Klasor k;
    // A preference that was never written reads as no preference, not as an error.
    EXPECT_EQ(secim::tercih_oku(k / "yok"), std::nullopt);
}

TEST(Attempt, SettlesFromTheThirdFrameAtLeastOneAndAHalfSecondsIn) {
    struct Case {
        int ms_once;   // how long ago the attempt began
        int kareler;   // frames counted
        bool settled;
    };
    // Both limits must be met: ten frames at 1400 ms are too early, and two frames at 1600 ms are
    // too few. The 1400 ms rows leave about 100 ms for the loop to run before the real clock would
    // reach the limit.
    for (const Case& c : {Case{1400, 3, false}, Case{1400, 10, false}, Case{1600, 2, false}, Case{1600, 3, true},
                          Case{5000, 4, true}}) {
        Klasor k;
        Secenekler s;
        s.ad = "x";
        s.kalici_tercih = true;
        const auto isaret = k / "cizici-deneniyor";
        shell_test::yaz(isaret, "OpenGl");
        // Filled in by hand, not through deneme_isaretle, so that the start can be moved into the
        // past and no real waiting is needed.
        secim::Deneme d;
        d.isaret_yolu = isaret;
        d.baslangic = std::chrono::steady_clock::now() - std::chrono::milliseconds(c.ms_once);
        // The check runs inside the frame count, so an attempt settles on a frame and not merely
        // because time passes.
        for (int i = 0; i < c.kareler; ++i) d.kare_sayildi();
        EXPECT_EQ(*d.sonuclandi, c.settled) << c.ms_once << " ms, " << c.kareler << " frames";
        // Settling removes the marker file; while the attempt is open the marker must stay, since
        // it is the trace left on disk if the process dies.
        EXPECT_EQ(std::filesystem::exists(isaret), !c.settled) << c.ms_once << " ms, " << c.kareler << " frames";
        // Settled once: a copy that settles again leaves a new marker alone.
        if (c.settled) {
            shell_test::yaz(isaret, "OpenGl");
            // The copy is taken after settling and carries the settled state, so its own
            // sonuclandir must do nothing. Without that, it would delete the marker just written,
            // which stands for a newer attempt.
            secim::Deneme kopya = d;
            kopya.sonuclandir();
            EXPECT_TRUE(std::filesystem::exists(isaret));
        }
    }
}

TEST(Attempt, MarkerOnlyWithKaliciTercih) {
    Klasor k;
    // Points the settings folder into k, so the marker lands there and not in the real user's
    // configuration.
    Ortam o{{"XDG_CONFIG_HOME", k.yol().c_str()}};
    Secenekler s;
    s.ad = "Uyg";
    s.kalici_tercih = false;
    EXPECT_FALSE(secim::deneme_isaretle(s, Cizici::OpenGl).isaret_yolu);
    // With the option off, not even the application's folder may be created.
    EXPECT_FALSE(std::filesystem::exists(k / "Uyg"));
    s.kalici_tercih = true;
    const auto d = secim::deneme_isaretle(s, Cizici::OpenGl);
    ASSERT_TRUE(d.isaret_yolu);
    EXPECT_EQ(*d.isaret_yolu, k / "Uyg" / "cizici-deneniyor");
    EXPECT_EQ(shell_test::oku(*d.isaret_yolu), "OpenGl");
}

// The marker and the remembered renderer are written in the settings folder:
// never through a link planted at their names.
TEST(Attempt, MarkerAndPreferenceAreNotWrittenThroughLinks) {
    Klasor k;
    Ortam o{{"XDG_CONFIG_HOME", k.yol().c_str()}};
    Secenekler s;
    s.ad = "Uyg";
    s.kalici_tercih = true;
    // The folder has to exist first, because the links are planted in it before either write
    // happens.
    std::filesystem::create_directories(k / "Uyg");
    const testsupport::DisDosya isaret_disi(k / "isaret-disi"), tercih_disi(k / "tercih-disi");
    isaret_disi.dik(k / "Uyg" / "cizici-deneniyor");
    tercih_disi.dik(k / "Uyg" / "cizici");
    const auto d = secim::deneme_isaretle(s, Cizici::OpenGl);
    secim::tercih_yaz(s, Cizici::Yazilim);
    EXPECT_TRUE(isaret_disi.degismedi());
    EXPECT_TRUE(tercih_disi.degismedi());
    // Leaving the outside file alone is not enough: the link must also have given way to a regular
    // file holding the new text, so refusing to write would fail here.
    EXPECT_TRUE(testsupport::duz_dosya(k / "Uyg" / "cizici-deneniyor"));
    EXPECT_EQ(shell_test::oku(k / "Uyg" / "cizici-deneniyor"), "OpenGl");
    EXPECT_TRUE(testsupport::duz_dosya(k / "Uyg" / "cizici"));
    EXPECT_EQ(shell_test::oku(k / "Uyg" / "cizici"), "Yazilim");
}

TEST(TestSwitch, DeviceLossFrame) {
    // Three outcomes: unset or blank means no switch, a number from 1 to 4294967295 is used as it
    // is, and other text gives frame 60. Zero, negatives and 4294967296, one past the 32-bit
    // range, take that default too. Outer space and a single plus are accepted.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt}, {"  \t", std::nullopt}, {" 5 ", 5u},
        {"+7", 7u},              {"0", 60u},         {"-3", 60u},           {"abc", 60u},
        {"4294967296", 60u},     {"4294967295", 4294967295u},               {"++7", 60u},
        {"5x", 60u},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(kopru::dusme_karesi_coz(v), want) << (v ? v : "(unset)");
}

TEST(HookNumbers, FollowTheDecimalGrammarOnly) {
    // Stricter than the frame switch about space: " 1" and "1 " are refused. A digit is needed on
    // at least one side of the point and after an exponent, so "." and "1e" fail while ".5" and
    // "5." pass. Hexadecimal and the decimal comma are refused.
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"1", 1.0f},      {"-1.5", -1.5f},  {"+2", 2.0f},       {".5", 0.5f},       {"5.", 5.0f},
        {"1e3", 1000.0f}, {"1E-2", 0.01f},  {"-120", -120.0f},  {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"0x10", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {".", std::nullopt},
        {"e5", std::nullopt},   {"1e", std::nullopt}, {"1,5", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(gelistirici::sayi_coz(text), want) << "'" << text << "'";
    EXPECT_TRUE(std::isinf(*gelistirici::sayi_coz("-Infinity")));
    // NaN never equals itself, so it cannot be a row in the table above and needs isnan.
    EXPECT_TRUE(std::isnan(*gelistirici::sayi_coz("nan")));
}

TEST(HookVariables, ReadTheirFormsAndDefaults) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        // Whether ortamdan returns hooks at all; the remaining columns are checked just when it
        // does.
        bool var;
        std::optional<std::string> yol;
        float gecikme;
        std::optional<Vec2> boyut;
        std::optional<float> kaydir;
        std::optional<Pos2> konum;
        std::optional<std::string> isaret = {};
    };
    // Delay, marker and scroll position only refine another hook and yield nothing alone. The
    // delay takes a decimal comma, so "1,5" is 1.5, and unreadable text falls back to 2.5; the
    // scroll amount refuses "1,5" and the hook vanishes. A bad position such as "10;20" loses the
    // position but keeps the scroll. The size needs a lower-case x without spaces: "1e3x5e2" is
    // 1000 by 500.
    const Case cases[] = {
        {{{"QOR_CIZICI_GORUNTU_SN", "1"}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU_ISARET", "hazir"}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU", "a.png"}, {"QOR_CIZICI_GORUNTU_ISARET", "hazir"}}, true, "a.png", 2.5f, {}, {}, {}, "hazir"},
        {{{"QOR_CIZICI_GORUNTU", "a.png"}, {"QOR_CIZICI_GORUNTU_ISARET", ""}}, true, "a.png", 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU", ""}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU", "a.png"}}, true, "a.png", 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU", "a.png"}, {"QOR_CIZICI_GORUNTU_SN", "1,5"}}, true, "a.png", 1.5f, {}, {}, {}},
        {{{"QOR_CIZICI_GORUNTU", "a.png"}, {"QOR_CIZICI_GORUNTU_SN", "abc"}}, true, "a.png", 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_BOYUT", "800x600"}}, true, {}, 2.5f, Vec2{800, 600}, {}, {}},
        {{{"QOR_CIZICI_BOYUT", "1e3x5e2"}}, true, {}, 2.5f, Vec2{1000, 500}, {}, {}},
        {{{"QOR_CIZICI_BOYUT", "800X600"}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_BOYUT", "800 x 600"}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_KAYDIR", "-120"}}, true, {}, 2.5f, {}, -120.0f, {}},
        {{{"QOR_CIZICI_KAYDIR", "-120"}, {"QOR_CIZICI_KAYDIR_KONUM", "10;20"}}, true, {}, 2.5f, {}, -120.0f, {}},
        {{{"QOR_CIZICI_KAYDIR", "-120"}, {"QOR_CIZICI_KAYDIR_KONUM", "10,20"}},
         true, {}, 2.5f, {}, -120.0f, Pos2{10, 20}},
        {{{"QOR_CIZICI_KAYDIR", "1,5"}}, false, {}, 2.5f, {}, {}, {}},
        {{{"QOR_CIZICI_KAYDIR_KONUM", "10,20"}}, false, {}, 2.5f, {}, {}, {}},
    };
    // A variable used in a row must be listed here and cleared below; otherwise its value would
    // leak into later cases and tests.
    const char* all[] = {"QOR_CIZICI_GORUNTU", "QOR_CIZICI_GORUNTU_SN", "QOR_CIZICI_BOYUT", "QOR_CIZICI_KAYDIR",
                         "QOR_CIZICI_KAYDIR_KONUM", "QOR_CIZICI_GORUNTU_ISARET"};
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        // Clears all six names so that the developer's own environment cannot affect a case. The
        // plain setenv calls that follow are undone by this object's destructor, which restores
        // the values from before the clearing.
        Ortam temiz{{all[0], nullptr}, {all[1], nullptr}, {all[2], nullptr},
                    {all[3], nullptr}, {all[4], nullptr}, {all[5], nullptr}};
        for (auto [k, v] : c.env) setenv(k, v, 1);
        const auto h = gelistirici::Kancalar::ortamdan();
        ASSERT_EQ(h.has_value(), c.var) << "case " << n;
        // No hooks were expected and none came, so there are no fields to compare.
        if (!h) continue;
        EXPECT_EQ(h->goruntu_yolu ? std::optional(h->goruntu_yolu->string()) : std::nullopt, c.yol) << "case " << n;
        EXPECT_EQ(h->goruntu_gecikmesi, c.gecikme) << "case " << n;
        EXPECT_EQ(h->boyut, c.boyut) << "case " << n;
        EXPECT_EQ(h->kaydirma ? std::optional(h->kaydirma->miktar) : std::nullopt, c.kaydir) << "case " << n;
        EXPECT_EQ(h->kaydirma ? h->kaydirma->konum : std::nullopt, c.konum) << "case " << n;
        EXPECT_EQ(h->goruntu_isareti ? std::optional(h->goruntu_isareti->string()) : std::nullopt, c.isaret)
            << "case " << n;
    }
}

TEST(HookVariables, ScrollOnceAtTheScreenCentreAfterOneSecond) {
    gelistirici::Kancalar h;
    h.kaydirma = gelistirici::Kaydirma{-120, std::nullopt};
    // 900 ms have passed, short of the one-second delay, so the first call must add no events.
    h.baslangic = std::chrono::steady_clock::now() - std::chrono::milliseconds(900);
    RawInput early;
    early.screen_rect = Rect{{0, 0}, {800, 600}};
    h.girdi(early);
    EXPECT_TRUE(early.events.empty());
    // Moves the start back to 1100 ms ago, past the delay, without sleeping.
    h.baslangic -= std::chrono::milliseconds(200);
    RawInput in = early;
    h.girdi(in);
    ASSERT_EQ(in.events.size(), 2u);
    // With no position given, the centre of the 800 by 600 screen is used, (400, 300). The pointer
    // moves before the wheel turns, so that the scroll reaches whatever lies under that point.
    EXPECT_EQ(std::get<Event::PointerMoved>(in.events[0].v).pos, (Pos2{400, 300}));
    const auto& wheel = std::get<Event::MouseWheel>(in.events[1].v);
    EXPECT_EQ(wheel.delta, (Vec2{0, -120}));
    EXPECT_EQ(wheel.modifiers, Modifiers{});
    // The hook remembers that it has fired: the same input given again stays empty.
    RawInput later = early;
    h.girdi(later);
    EXPECT_TRUE(later.events.empty());
}

TEST(CrashClassification, LocationsPhrasesAndTheSurfacePair) {
    struct Case {
        const char* mesaj;
        const char* dosya;
        bool gpu;
    };
    // Either the location or the message is enough alone. Paths match without regard to case or
    // slash direction, and by whole folder, so "glx" is not "gl". In messages "surface" counts
    // only together with "lost", in whatever case; "surface missing" is not a graphics crash.
    const Case cases[] = {
        {"x", "/home/u/zeltrix/qor-cizici/gl/boyayici.cpp", true},
        {"x", "C:\\SRC\\QOR-CIZICI\\GL\\BOYAYICI.CPP", true},
        {"", "../qor-cizici/gl/calistirici.cpp", true},
        {"", "/usr/src/imgui/backends/imgui_impl_opengl3.cpp", true},
        {"x", "/src/qor-cizici/glx/a.cpp", false},
        {"Device Lost on queue", "/a/b.cpp", true},
        {"DEVICE_REMOVED", "", true},
        {"the device is lost", "", true},
        {"staging buffer full", "", true},
        {"the SURFACE was Lost", "/app/main.cpp", true},
        {"surface missing", "", false},
        {"bellek yetmedi", "/app/main.cpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dusme::gpu_cokmesi_mi(c.mesaj, c.dosya), c.gpu) << c.mesaj << " @ " << c.dosya;
}

TEST(CrashRecord, TimeIsTheLastNumberPiece) {
    // The text is split at white space and the last piece that reads as an unsigned 64-bit number
    // wins, wherever it stands: "1 2 x" gives 2. A piece that is negative or too large is passed
    // over, so the last row falls back to 5.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"OpenGl 1700000000", 1700000000u}, {"OpenGl +12", 12u},       {"12 abc", 12u},
        {"1 2 x", 2u},                      {"  7\n", 7u},             {"OpenGl", std::nullopt},
        {"", std::nullopt},                 {"OpenGl -5", std::nullopt}, {"OpenGl 99999999999999999999", std::nullopt},
        {"OpenGl 5 99999999999999999999", 5u},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(dusme::kayit_zamani(text), want) << "'" << text << "'";
}

TEST(CrashReason, CollapsesSpaceAndCutsAtThreeHundredCharacters) {
    EXPECT_EQ(dusme::sebep_temizle("  a \n\t b  "), "a b");
    // Exactly 300 characters fit and get no ellipsis. A longer text keeps its first 300 and gains
    // the ellipsis on top, so the result can be 301 characters long.
    EXPECT_EQ(dusme::sebep_temizle(std::string(300, 'a')), std::string(300, 'a'));
    EXPECT_EQ(dusme::sebep_temizle(std::string(1000, 'a')), std::string(300, 'a') + "…");
    // Each "ğ" takes two bytes in UTF-8, so 301 of them are 602 bytes. Counting bytes would cut
    // after 150 letters, and an odd limit could split one in half.
    std::string g;
    for (int i = 0; i < 301; ++i) g += "ğ";
    std::string g300;
    for (int i = 0; i < 300; ++i) g300 += "ğ";
    EXPECT_EQ(dusme::sebep_temizle(g), g300 + "…");
}

TEST(ParentHandOver, AcceptsOnlyAPlainUnsignedNumber) {
    // One leading plus is allowed, white space is not. Out-of-range text such as 4294967296 is
    // refused outright instead of being replaced by a default, as the frame switch does.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"+123", 123u}, {"123", 123u}, {"4294967295", 4294967295u}, {"12a", std::nullopt}, {"-1", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"4294967296", std::nullopt}, {" 1", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(gunluk::ebeveyn_coz(text), want) << "'" << text << "'";
}

TEST(CrashHandOver, NamesTheCrashedAndTheCurrentRendererAndKeepsTheCause) {
    struct Case {
        const char* deger;
        const char* cizici;
        gunluk::DusmeDevri want;
    };
    // The first word of deger names the crashed renderer and the rest is the cause, with a fixed
    // text when nothing follows. An unknown first word gets a general name and is not pushed into
    // the cause. cizici accepts aliases such as "cpu"; null and unknown names share one general
    // text.
    const Case cases[] = {
        {"OpenGl sürücü sıfırlandı: kod 7", "Yazilim",
         {"OpenGL", "yazılım çizicisi (CPU)", "sürücü sıfırlandı: kod 7"}},
        {"OpenGl", "Yazilim", {"OpenGL", "yazılım çizicisi (CPU)", "bildirilmedi"}},
        {"Gpu x", "cpu", {"DirectX 12 / Vulkan", "yazılım çizicisi (CPU)", "x"}},
        {"bilinmez neden", "Yazilim", {"GPU çizicisi", "yazılım çizicisi (CPU)", "neden"}},
        {"OpenGl x", nullptr, {"OpenGL", "başka bir çizici", "x"}},
        {"OpenGl x", "metal", {"OpenGL", "başka bir çizici", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(gunluk::dusme_devri_coz(c.deger, c.cizici), c.want) << c.deger;
}

TEST(ShellLog, LineLayoutAndFilter) {
    using namespace std::chrono;
    // Two seconds before midnight on a leap day, so a slip in the calendar or a local time zone
    // would show in the date.
    const auto t = system_clock::time_point(seconds(1709251198));  // 2024-02-29 23:59:58 UTC
    EXPECT_EQ(gunluk::Kaydedici::satir(t, spdlog::level::info, "qor_cizici::secim", "m"),
              "2024-02-29 23:59:58Z INFO  qor_cizici::secim: m\n");
    EXPECT_EQ(gunluk::Kaydedici::satir(t, spdlog::level::warn, "net", "w"), "2024-02-29 23:59:58Z WARN  net: w\n");
    EXPECT_EQ(gunluk::Kaydedici::satir(t, spdlog::level::err, "x", "e"), "2024-02-29 23:59:58Z ERROR x: e\n");
    // Times before 1970 are held at the epoch instead of printing an earlier date.
    EXPECT_EQ(gunluk::Kaydedici::satir(system_clock::time_point(seconds(-5)), spdlog::level::info, "x", "e"),
              "1970-01-01 00:00:00Z INFO  x: e\n");
    struct Case {
        spdlog::level::level_enum level;
        const char* target;
        bool passes;
    };
    // At info level the graphics, window and network libraries' targets are silenced, while other
    // targets pass. The match is on the whole first part of the target: "sdl::video" is held back,
    // "imguix" is not. Warnings and errors pass even from those libraries; debug and trace are
    // dropped even from the shell itself.
    for (const Case& c : {Case{spdlog::level::info, "qor_cizici::secim", true}, Case{spdlog::level::info, "zeltrix", true},
                          Case{spdlog::level::info, "software_backend", true}, Case{spdlog::level::info, "net::quic", true},
                          Case{spdlog::level::info, "imgui", false}, Case{spdlog::level::info, "sdl::video", false},
                          Case{spdlog::level::info, "ngtcp2", false}, Case{spdlog::level::warn, "imgui", true},
                          Case{spdlog::level::err, "opengl", true}, Case{spdlog::level::debug, "qor_cizici", false},
                          Case{spdlog::level::trace, "zeltrix", false}, Case{spdlog::level::info, "imguix", true}})
        EXPECT_EQ(gunluk::Kaydedici::enabled(c.level, c.target), c.passes) << c.target << " " << int(c.level);
}

// These values hold only while nothing in the process has set the log up, so a test that does so
// must not run before this one in the same process.
TEST(ShellLog, BeforeSetUpThereIsNoNameAndNoDetailsLine) {
    EXPECT_EQ(gunluk::uygulama_adi(), "Uygulama");
    EXPECT_EQ(gunluk::ayrinti_satiri(), "");
    EXPECT_EQ(secim::dusme_isareti_yolu(), std::nullopt);
}

TEST(SymbolFont, AddsTheFirstReadableCandidateOnceToEveryFamily) {
    Klasor k;
    shell_test::yaz(k / "iki.ttf", "ikinci");
    shell_test::yaz(k / "uc.ttf", "ucuncu");
    // The first candidate is missing and the other two can be read, so getting "ikinci" shows that
    // missing files are skipped and the search stops at the first hit. The contents are plain
    // text: the bytes are stored without being parsed as a font.
    const std::vector<std::string> adaylar = {(k / "yok.ttf").string(), (k / "iki.ttf").string(),
                                              (k / "uc.ttf").string()};
    auto bytes = [](const FontDefinitions& d, const std::string& ad) {
        const auto& f = *d.font_data.at(ad).font;
        return std::string(f.begin(), f.end());
    };
    FontDefinitions d;
    d.font_data["a"] = FontData{std::make_shared<std::vector<std::uint8_t>>(1, 1), 0, {}};
    d.families[kProportional] = {"a"};
    // This family already lists the symbol font in the middle; it must be neither added twice nor
    // moved to the end.
    d.families[kMonospace] = {"b", "qor-simge", "c"};
    yazitipi::simge_yazitiplerini_ekle(d, adaylar);
    EXPECT_EQ(bytes(d, "qor-simge"), "ikinci");
    EXPECT_EQ(d.font_data.at("qor-simge").index, 0u);
    EXPECT_EQ(d.families[kProportional], (std::vector<std::string>{"a", "qor-simge"}));
    EXPECT_EQ(d.families[kMonospace], (std::vector<std::string>{"b", "qor-simge", "c"}));

    // A second call, or definitions that already hold the name, change nothing.
    const auto once = d.families;
    // The candidate offered now is readable and has other bytes, so a replacement would show as
    // "ucuncu".
    yazitipi::simge_yazitiplerini_ekle(d, {(k / "uc.ttf").string()});
    EXPECT_EQ(d.families, once);
    EXPECT_EQ(bytes(d, "qor-simge"), "ikinci");
    // Here the font data holds the name but the family does not. The existing entry alone stops
    // the call, and the family is left as it was.
    FontDefinitions hazir;
    hazir.font_data["qor-simge"] = FontData{std::make_shared<std::vector<std::uint8_t>>(1, 7), 0, {}};
    hazir.families[kProportional] = {"a"};
    yazitipi::simge_yazitiplerini_ekle(hazir, adaylar);
    EXPECT_EQ(hazir.families[kProportional], std::vector<std::string>{"a"});

    // Nothing readable: unchanged.
    FontDefinitions bos;
    bos.families[kProportional] = {"a"};
    yazitipi::simge_yazitiplerini_ekle(bos, {(k / "yok.ttf").string()});
    EXPECT_TRUE(bos.font_data.empty());
    EXPECT_EQ(bos.families[kProportional], std::vector<std::string>{"a"});

    // On this system the list's third candidate, DejaVu Sans, is the one.
    FontDefinitions sistem;
    // An empty family is enough here, since the check is on the font data. The call without a list
    // uses the built-in candidates, so the result depends on the fonts installed on the machine.
    sistem.families[kProportional] = {};
    yazitipi::simge_yazitiplerini_ekle(sistem);
    ASSERT_TRUE(sistem.font_data.count("qor-simge"));
    EXPECT_EQ(bytes(sistem, "qor-simge"), shell_test::oku("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
}

}  // namespace
