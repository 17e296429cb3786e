// The real overlay process on the CPU renderer under a private Xvfb, started
// through the launcher's record as the main window starts it: its size for
// each status, its colours in a screenshot, its place on the screen, its
// empty input region and window-manager state, and its end with its input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/ortak/brand.hpp"
#include "app/ana_pencere/overlay.hpp"
#include "app/overlay/overlay_window.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "Zeltrix — Uzak oturum";

std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    return out;
}

// The exit code once the process ends within `limit` (128 + signal).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> code;
    shell_test::bekle(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        limit);
    return code;
}

class OverlayWindow : public testx::XServerTest {
protected:
    void SetUp() override {
        testx::XServerTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        png_ = dir_.yol() / "overlay.png";
        // The child inherits this environment, as it does from the main window.
        ::setenv("QOR_CIZICI", "Yazilim", 1);
        ::setenv("QOR_CIZICI_GORUNTU", png_.c_str(), 1);
        ::setenv("QOR_CIZICI_GORUNTU_SN", "1.5", 1);
        ::setenv("ZELTRIX_HOME", dir_.yol().c_str(), 1);
        o_.executable = [] { return std::optional<std::string>(ZELTRIX_BIN); };
    }
    void TearDown() override {
        for (const char* v :
             {"QOR_CIZICI", "QOR_CIZICI_GORUNTU", "QOR_CIZICI_GORUNTU_SN", "ZELTRIX_HOME", "ZELTRIX_TEST_KUTULAR"})
            ::unsetenv(v);
    }

    // Waits for the screenshot and returns it.
    std::optional<shell_test::Resim> screenshot() {
        EXPECT_TRUE(shell_test::bekle([&] { return fs::exists(png_) && fs::file_size(png_) > 0; }, 30s))
            << "no screenshot";
        std::optional<shell_test::Resim> img;
        shell_test::bekle([&] { return bool(img = shell_test::png_oku(png_)); }, 5s);
        return img;
    }

    // Closes the child's input the way the record does and checks it ends
    // within a second, successfully; `running`: and that it ran until then.
    void close_and_expect_exit(bool running = false) {
        ASSERT_TRUE(o_.child);
        const main_::ChildProcess c = *o_.child;
        o_.child.reset();
        int status = 0;
        if (running) {
            ASSERT_EQ(::waitpid(c.pid, &status, WNOHANG), 0)
                << "the overlay ended before its input did: status " << status << ", " << std::strerror(errno);
        }
        ::close(c.stdin_fd);
        const auto code = wait_exit(c.pid, 1s);
        EXPECT_EQ(code, std::optional<int>(0)) << "the overlay did not end within 1 s of its input: " << (code ? *code : -1);
        if (!code) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, nullptr, 0);
        }
    }

    testsupport::GeciciKlasor dir_;
    fs::path png_;
    overlay::OverlayChild o_;
};

TEST_F(OverlayWindow, BeforeAnyLineOnlyTheBannerShows) {
    // Started by hand: the record always writes its first line at once.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, fds[0], 0);
    char exe[] = ZELTRIX_BIN;
    char flag[] = "--dosya-uyari";
    char* argv[] = {exe, flag, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe, &a, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&a);
    ::close(fds[0]);
    o_.child = main_::ChildProcess{pid, fds[1]};
    const auto img = screenshot();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 470);
    EXPECT_EQ(img->h, 58);
    close_and_expect_exit();
}

TEST_F(OverlayWindow, SizesFollowTheStatus) {
    const brand::Brand& b = brand::BRAND();
    main_ui::OverlayTransfer t1;
    t1.name = "Belgeler/rapor.pdf";
    t1.done = 999'999'999;
    t1.total = 2'000'000'000;
    t1.outgoing = true;
    main_ui::OverlayTransfer t2;
    t2.name = "3 öğe";
    t2.current = "fotoğraflar/çok-uzun-bir-dosya-adı-ki-satıra-sığmaz-ve-üç-nokta-ile-kesilir.jpg";
    t2.done = 5;
    o_.transfers[9] = t2;
    o_.transfers[4] = t1;
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    const auto img = screenshot();
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, 470);
    ASSERT_EQ(img->h, 262);
    const std::array<int, 3> primary{b.primary.r, b.primary.g, b.primary.b};
    for (auto [x, y] : {std::pair{0, 0}, {469, 0}, {0, 261}, {469, 261}})
        EXPECT_TRUE(shell_test::yakin(img->px(x, y), primary)) << x << "," << y;
    // The banner's dot: a 12-point cell at the panel's margins, its centre in accent.
    EXPECT_TRUE(shell_test::yakin(img->px(16 + 6, 12 + 6), {b.accent.r, b.accent.g, b.accent.b}, 8))
        << img->px(22, 18)[0] << "," << img->px(22, 18)[1] << "," << img->px(22, 18)[2];

    close_and_expect_exit();
}

TEST_F(OverlayWindow, SitsAtTheTopCentreAboveOthersAndLetsClicksThrough) {
    // No screenshot: its hook would end the overlay while the window is looked at.
    ::unsetenv("QOR_CIZICI_GORUNTU");
    main_ui::OverlayTransfer t;
    t.name = "a";
    o_.transfers[1] = t;
    o_.transfers[2] = t;
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    unsigned long w = 0;
    ASSERT_TRUE(shell_test::bekle([&] { return (w = shell_test::pencere_bul(kTitle)) != 0; }, 20s))
        << command_output("xwininfo -root -tree");
    std::optional<std::pair<int, int>> at;
    EXPECT_TRUE(shell_test::bekle([&] { return (at = shell_test::pencere_konumu(w)) == std::pair{725, 34}; }, 5s))
        << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "-");
    EXPECT_EQ(shell_test::girdi_dikdortgenleri(w), 0) << "clicks do not pass through";
    const std::string state = command_output("xprop -id " + std::to_string(w) + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    std::string geometry;
    EXPECT_TRUE(shell_test::bekle(
        [&] { return (geometry = command_output("xwininfo -id " + std::to_string(w))).find("Height: 262") != std::string::npos; },
        5s));
    EXPECT_NE(geometry.find("Absolute upper-left X:  725"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Absolute upper-left Y:  34"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 262"), std::string::npos) << geometry;
    close_and_expect_exit(true);
}

TEST_F(OverlayWindow, MicrophoneOnlyAddsTheSoundRow) {
    o_.mikrofon = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    const auto img = screenshot();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 470);
    EXPECT_EQ(img->h, 84);
    close_and_expect_exit();
}

TEST(OverlayHeight, ByItemsAndSoundRow) {
    EXPECT_EQ(overlay::window_height(0, false), 58);
    EXPECT_EQ(overlay::window_height(0, true), 84);
    EXPECT_EQ(overlay::window_height(2, true), 262);
    EXPECT_EQ(overlay::window_height(1, false), 140);
    EXPECT_EQ(overlay::window_height(3, false), 332);
    EXPECT_EQ(overlay::window_height(4, false), 358);
    EXPECT_EQ(overlay::window_height(2000, true), 384);
}

// Kilobytes of a process's resident memory at its peak.
std::size_t peak_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

TEST_F(OverlayWindow, TwoThousandTransfersShowThreeAndACountWithinTheScreen) {
    // The child's peak memory once its window has the height the status
    // asks for; no screenshot, as its hook would end the child.
    ::unsetenv("QOR_CIZICI_GORUNTU");
    const auto peak_at = [&](const std::string& height) -> std::size_t {
        overlay::spawn_overlay_process(o_, true);
        if (!o_.child) return 0;
        unsigned long w = 0;
        EXPECT_TRUE(shell_test::bekle([&] { return (w = shell_test::pencere_bul(kTitle)) != 0; }, 20s));
        std::string geometry;
        EXPECT_TRUE(shell_test::bekle(
            [&] {
                return (geometry = command_output("xwininfo -id " + std::to_string(w))).find("Height: " + height) !=
                       std::string::npos;
            },
            10s))
            << geometry;
        const std::size_t kb = peak_kb(o_.child->pid);
        close_and_expect_exit(true);
        return kb;
    };
    main_ui::OverlayTransfer t;
    t.current = "a.bin";
    t.done = 1;
    t.total = 2;
    const auto fill = [&](std::uint64_t n) {
        o_.transfers.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            t.name = "dosya-" + std::to_string(i) + "\n\u202e" + std::string(300, 'n');
            o_.transfers[i * 7919] = t;
        }
    };
    // The baseline: the same strip with one transfer more than it lists.
    fill(overlay::kShownItems + 1);
    const std::size_t few = peak_at("358");
    fill(2000);
    const std::size_t many = peak_at("358");
    EXPECT_GT(few, 0u);
    EXPECT_LT(many - std::min(many, few), 32u * 1024) << "kB more than with four transfers";
    std::printf("strip peak: 4 transfers %zu kB, 2000 transfers %zu kB\n", few, many);

    // The picture, for a person to look at: three transfers and "+1997".
    ::setenv("QOR_CIZICI_GORUNTU", png_.c_str(), 1);
    overlay::spawn_overlay_process(o_, true);
    ASSERT_TRUE(o_.child);
    const auto img = screenshot();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 470);
    EXPECT_EQ(img->h, 358);
    if (const char* keep = std::getenv("ZELTRIX_TEST_RESIM")) fs::copy_file(png_, keep, fs::copy_options::overwrite_existing);
    close_and_expect_exit();
}

// The labelled rectangles the strip wrote, by the start of their label.
std::optional<std::array<float, 4>> strip_box(const fs::path& record, const std::string& prefix) {
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("rect " + prefix, 0) != 0) continue;
        std::array<float, 4> r{};
        std::size_t end = line.size();
        for (int k = 3; k >= 0; --k) {
            const std::size_t sp = line.rfind(' ', end - 1);
            r[std::size_t(k)] = std::stof(line.substr(sp + 1, end - sp - 1));
            end = sp;
        }
        return r;
    }
    return std::nullopt;
}

// Each row's mark on the side the language reads from, its text beside it
// towards the other: the banner's dot, the sound row's speaker, a
// transfer's glyph cell.
TEST_F(OverlayWindow, RowsFollowTheLanguagesDirection) {
    ::unsetenv("QOR_CIZICI_GORUNTU");
    const fs::path record = dir_.yol() / "kutular.txt";
    ::setenv("ZELTRIX_TEST_KUTULAR", record.c_str(), 1);
    main_ui::OverlayTransfer t;
    t.name = "rapor.pdf";
    t.done = 10;
    t.total = 100;
    o_.transfers[3] = t;
    o_.ses = true;
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "ar" : "tr");
        std::ofstream(dir_.yol() / "config.json") << "{\"language\": \"" << (rtl ? "ar" : "tr") << "\"}";
        fs::remove(record);
        overlay::spawn_overlay_process(o_, false);
        ASSERT_TRUE(o_.child);
        std::optional<std::array<float, 4>> banner_mark, sound_mark, cell, file;
        EXPECT_TRUE(shell_test::bekle(
            [&] {
                banner_mark = strip_box(record, "isaret:baslik ");
                sound_mark = strip_box(record, "isaret:ses ");
                cell = strip_box(record, "aktarim-simgesi rapor.pdf");
                file = strip_box(record, "yazı:aktarim rapor.pdf");
                return banner_mark && sound_mark && cell && file;
            },
            20s))
            << "the strip wrote its rows";
        close_and_expect_exit(true);
        ASSERT_TRUE(banner_mark && sound_mark && cell && file);
        // Marks at the panel's start edge, 16 pt in from the window's.
        if (rtl) {
            EXPECT_EQ((*banner_mark)[2], 470 - 16);
            EXPECT_EQ((*sound_mark)[2], 470 - 16);
            EXPECT_EQ((*cell)[2], 470 - 16);
            EXPECT_LE((*file)[2], (*cell)[0]) << "the file line ends before the glyph cell";
        } else {
            EXPECT_EQ((*banner_mark)[0], 16);
            EXPECT_EQ((*sound_mark)[0], 16);
            EXPECT_EQ((*cell)[0], 16);
            EXPECT_GE((*file)[0], (*cell)[2]) << "the file line starts after the glyph cell";
        }
    }
}

}  // namespace
