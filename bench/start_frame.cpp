// The main window's start: the real `zeltrix` (no role) on a private
// 1920x1080 Xvfb with a throwaway ZELTRIX_HOME, in one language, on both
// renderers; the time from starting the process to its first drawn frame
// (the window's pixels no longer all of one colour), the process's CPU time
// up to then (which a loaded machine stretches less) and its resident memory
// SECONDS after the start. Every run is a fresh process and folder; with
// several programs (an older build beside this one) each run starts them in
// turn, so that they share the machine's load alike, and the ratio of the
// later ones to the first is given per run. Min / median / max per case.
// Pin it, e.g. taskset -c 6,7.
//
//   start_frame [RUNS] [LANGUAGE] [SECONDS] [PROGRAM[@LANGUAGE]...]
//     (default 5 runs, tr, 10 s, the zeltrix of this build; a program given
//     with @LANGUAGE runs in that language instead)
//
// START_FRAME_CIZICI=Yazilim or OpenGL measures that renderer only.
// START_FRAME_GORUNTU=FILE writes the window as each run found its first
// frame to FILE (a PNG), the last run's staying.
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
#include <fstream>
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

struct Run {
    double first_frame_ms = -1;  // negative: no frame came
    double cpu_ms = -1;          // the process's CPU time up to then
    double rss_mib = -1;
};

// VmRSS of a process, in MiB; negative when it is gone.
double resident_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream f(line.substr(6));
            double kib = 0;
            f >> kib;
            return kib / 1024.0;
        }
    return -1;
}

// Whether the window shows a frame: three rows across it hold more than one
// colour (before its first frame the window is one plain colour).
bool drawn(bench::XGirdi& x, unsigned long w) {
    int width = 0, height = 0;
    if (!x.size(w, width, height) || width < 8 || height < 8) return false;
    std::vector<std::uint32_t> seen;
    for (int y : {height / 3, height / 2, height * 2 / 3}) {
        const auto px = x.pixels(w, 0, y, width, y + 1);
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
            const std::uint32_t c = std::uint32_t(px[i]) << 16 | std::uint32_t(px[i + 1]) << 8 | px[i + 2];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() > 1) return true;
        }
    }
    return false;
}

Run one_run(bench::XGirdi& x, const std::string& program, const std::string& renderer, const std::string& language,
            int seconds) {
    Run r;
    char home[] = "/tmp/start-frame-XXXXXX";
    if (!mkdtemp(home)) return r;
    setenv("QOR_CIZICI", renderer.c_str(), 1);
    setenv("LANGUAGE", language.c_str(), 1);
    setenv("ZELTRIX_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/xdg").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + home + "/yok-bus").c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {program.c_str(), nullptr};
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) {
        unsigned long w = 0;
        const bool up = bench::wait_until(
            [&] {
                if (w == 0) w = x.window("Zeltrix");
                return w != 0 && drawn(x, w);
            },
            60s, 2ms);
        if (up) {
            r.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            r.cpu_ms = 1000.0 * bench::process_cpu_seconds(pid);
            // The frame as it was found, to see what the figure stands for.
            if (const char* png = std::getenv("START_FRAME_GORUNTU"); png && *png) {
                int width = 0, height = 0;
                if (x.size(w, width, height)) bench::write_png(png, width, height, x.pixels(w, 0, 0, width, height));
            }
            std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
            r.rss_mib = resident_mib(pid);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string language = argc > 2 ? argv[2] : "tr";
    const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    std::vector<std::string> programs;
    for (int i = 4; i < argc; ++i) programs.push_back(argv[i]);
    if (programs.empty()) programs.push_back(ZELTRIX_BIN);
    bench::XvfbServer server;
    if (!server.start()) return 1;
    bench::XGirdi x;
    if (!x.ok()) return 1;
    std::printf("start_frame: the main window in %s, start to first drawn frame and resident memory %d s after the "
                "start, %d runs per case; load average %s\n",
                language.c_str(), seconds, runs, bench::load_average().c_str());
    bool all = true;
    const char* only = std::getenv("START_FRAME_CIZICI");
    for (const char* renderer : {"Yazilim", "OpenGL"}) {
        if (only != nullptr && *only != '\0' && std::string(only) != renderer) continue;
        std::printf("%s:\n", std::string(renderer) == "OpenGL" ? "OpenGL (llvmpipe, QOR_CIZICI=OpenGL)"
                                                               : "CPU renderer (QOR_CIZICI=Yazilim)");
        std::vector<std::vector<Run>> got(programs.size());
        for (int i = 0; i < runs; ++i)
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const auto at = programs[p].rfind('@');
                const std::string program = at == std::string::npos ? programs[p] : programs[p].substr(0, at);
                const std::string lang = at == std::string::npos ? language : programs[p].substr(at + 1);
                got[p].push_back(one_run(x, program, renderer, lang, seconds));
            }
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::vector<double> ms, cpu, mib;
            for (const Run& r : got[p]) ms.push_back(r.first_frame_ms), cpu.push_back(r.cpu_ms), mib.push_back(r.rss_mib);
            std::printf(" %s\n", programs[p].c_str());
            all &= bench::print_spread("first frame", ms, "ms");
            all &= bench::print_spread("CPU time to it", cpu, "ms");
            all &= bench::print_spread("resident", mib, "MiB");
            if (p == 0) continue;
            std::vector<double> ms_ratio, cpu_ratio, mib_ratio;
            for (int i = 0; i < runs; ++i) {
                const Run &a = got[0][std::size_t(i)], &b = got[p][std::size_t(i)];
                const bool ok = a.first_frame_ms > 0 && b.first_frame_ms > 0 && a.rss_mib > 0 && b.rss_mib > 0;
                ms_ratio.push_back(ok ? b.first_frame_ms / a.first_frame_ms : -1);
                cpu_ratio.push_back(ok && a.cpu_ms > 0 ? b.cpu_ms / a.cpu_ms : -1);
                mib_ratio.push_back(ok ? b.rss_mib / a.rss_mib : -1);
            }
            bench::print_spread("first frame, to the first", ms_ratio, "");
            bench::print_spread("CPU time, to the first", cpu_ratio, "");
            bench::print_spread("resident, to the first", mib_ratio, "");
        }
    }
    std::printf("load average at the end %s\n", bench::load_average().c_str());
    return all ? 0 : 1;
}
