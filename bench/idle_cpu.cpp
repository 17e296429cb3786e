// The main window left alone: the real `zeltrix` (no role) on a private
// 1920x1080 Xvfb with a throwaway ZELTRIX_HOME, on each page and with each of
// its dialogs that opens with a focused field (its text cursor blinking: the
// add-device dialog, and the connect dialog a typed ID opens), on both
// renderers; its CPU time per wall second after it settled. Every case runs
// RUNS times (a fresh process and folder each); min / median / max per case.
// Pin it, e.g. taskset -c 6.
//
//   idle_cpu [SECONDS] [RUNS] [PROGRAM] [CASE]
//
// Defaults: 10 s measured, 3 runs, the zeltrix of this build (also for an
// empty PROGRAM), every case; CASE keeps the cases whose name holds it
// ("dialog").
//
// The window runs without a session bus (DBUS_SESSION_BUS_ADDRESS points to
// a socket that does not exist), so the figure is the window's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pencere_olcumu.hpp"
#include "bench/processes.hpp"
#include "bench/x_girdi.hpp"
#include "bench/xvfb_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* g_program = ZELTRIX_BIN;

enum class Dialog { None, AddDevice, Connect };

// Opens `d` as a person would, by its buttons: false when it did not open.
bool open_dialog(Dialog d, const fs::path& boxes) {
    if (d == Dialog::None) return true;
    bench::XGirdi x;
    unsigned long w = 0;
    if (!x.ok() || !bench::wait_until([&] { return (w = x.window("Zeltrix")) != 0; }, 20s)) return false;
    if (d == Dialog::AddDevice) {
        const auto at = bench::box(boxes, "Cihaz ekle");
        if (!at || !x.click(w, at->cx(), at->cy())) return false;
    } else {
        // An ID typed into the connect bar, then its button.
        const auto field = bench::box(boxes, "baglan-hedef");
        if (!field || !x.click(w, field->cx(), field->cy())) return false;
        x.focus(w);
        for (char c : std::string("123456789"))
            if (!x.type(c)) return false;
        if (!bench::wait_until([&] { return bench::field_text(boxes, "baglan-hedef") == "123456789"; }, 20s))
            return false;
        const auto button = bench::box(boxes, "Bağlan");
        if (!button || !x.click(w, button->cx(), button->cy())) return false;
    }
    return bench::wait_until([&] { return bench::box(boxes, "Vazgeç").has_value(); }, 20s);
}

// One run: the window on `page` (with `dialog` open), its CPU share of one
// core over `seconds`; negative when it did not come up.
double one_run(const std::string& renderer, const std::string& page, Dialog dialog, int seconds) {
    char home[] = "/tmp/idle-cpu-XXXXXX";
    if (!mkdtemp(home)) return -1;
    const fs::path boxes = fs::path(home) / "kutular.txt";
    setenv("QOR_CIZICI", renderer.c_str(), 1);
    setenv("ZELTRIX_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/xdg").c_str(), 1);
    setenv("ZELTRIX_SECTION", page.c_str(), 1);
    setenv("ZELTRIX_TEST_KUTULAR", boxes.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + home + "/yok-bus").c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {g_program, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, g_program, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    double share = -1;
    if (rc == 0) {
        // Up once its page reported its boxes; then the dialog.
        bool up = bench::wait_until([&] { return bench::box(boxes, "Cihazlar").has_value(); }, 30s);
        up = up && open_dialog(dialog, boxes);
        if (up) {
            // Two seconds to settle (fonts, the host's start, the first
            // passes), then the measured stretch.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double cpu0 = bench::process_cpu_seconds(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double cpu1 = bench::process_cpu_seconds(pid);
            share = 100.0 * (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (argc > 3 && *argv[3] != 0) g_program = argv[3];
    const std::string only = argc > 4 ? argv[4] : "";
    bench::XvfbServer x;
    if (!x.start()) return 1;
    std::printf("idle_cpu: the main window alone, %d s measured after it settled, %d runs per case; load average %s\n",
                seconds, runs, bench::load_average().c_str());
    struct Case {
        const char* page;
        Dialog dialog;
    };
    const Case cases[] = {{"cihazlar", Dialog::None},      {"favoriler", Dialog::None}, {"ortak", Dialog::None},
                          {"bu-cihaz", Dialog::None},      {"gecmis", Dialog::None},    {"ayarlar", Dialog::None},
                          {"cihazlar", Dialog::AddDevice}, {"cihazlar", Dialog::Connect}};
    bool all = true;
    for (const char* renderer : {"OpenGL", "Yazilim"}) {
        std::printf("%s:\n", std::string(renderer) == "OpenGL" ? "OpenGL (llvmpipe, QOR_CIZICI=OpenGL)"
                                                               : "CPU renderer (QOR_CIZICI=Yazilim)");
        for (const Case& c : cases) {
            const std::string what = std::string(c.page) + (c.dialog == Dialog::AddDevice ? " + add-device dialog"
                                                            : c.dialog == Dialog::Connect ? " + connect dialog"
                                                                                          : "");
            if (what.find(only) == std::string::npos) continue;
            std::vector<double> v;
            for (int i = 0; i < runs; ++i) v.push_back(one_run(renderer, c.page, c.dialog, seconds));
            all &= bench::print_spread(what, v, "% of one core", 30);
        }
    }
    std::printf("load average at the end %s\n", bench::load_average().c_str());
    return all ? 0 : 1;
}
