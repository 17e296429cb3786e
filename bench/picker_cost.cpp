// The viewer window's in-window file picker, as a person meets it: a
// `--headless` host on one private Xvfb, `zeltrix --connect` to it on a
// second one (no session bus and an empty PATH, so neither the desktop portal
// nor zenity answers and the picker opens inside the window), "Dosya gönder"
// clicked through XTest. Per renderer and run (a fresh viewer each):
//   - the viewer's CPU share of one core over IDLE seconds with the picker
//     open and nothing happening;
//   - 20 characters typed into the picker's field through XTest, KEY_GAP ms
//     apart: the CPU share from the first key until the field shows all 20,
//     how many it showed when the last key went out, and the time from the
//     last key until a frame drew all 20 (the text each frame drew, from the
//     window's record of its items) and until the screen showed them (the
//     field's pixels on the X server: where its text ends), both every 2 ms.
// min / median / max of the runs. Pin it, e.g. taskset -c 4-7.
//
//   picker_cost [IDLE_SECONDS] [RUNS] [KEY_GAP_MS] [PNG_FOLDER]
//     (default 10 s, 3 runs, 12 ms; PNG_FOLDER: the window's pixels after
//      the first run's typing, one PNG per renderer)
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/console_roles.hpp"
#include "bench/pencere_olcumu.hpp"
#include "bench/processes.hpp"
#include "bench/x_girdi.hpp"
#include "bench/xvfb_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTyped = "abcdefghijklmnopqrst";  // 20 characters

// CPU time of every live thread of the process, in seconds, to the
// nanosecond (schedstat): a second of typing is too short for clock ticks.
double threads_cpu_seconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            unsigned long long ns = 0;
            if (in >> ns) total += double(ns) / 1e9;
        }
        closedir(d);
    }
    return total;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An environment: this process's, with each of `set` replacing its name.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& set) {
    for (const std::string& kv : set) {
        const std::string name = kv.substr(0, kv.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(kv);
    }
    return env;
}

struct Run {
    double idle = -1;         // % of one core
    double typing = -1;       // % of one core
    double lag_ms = -1;       // last key to a frame drawing all 20 (the record)
    double screen_ms = -1;    // last key to the screen showing all 20
    double shown_at_last = -1;  // characters shown when the last key went out
    std::string renderer_line;
};

struct Bench {
    std::string bin;
    fs::path root;
    std::string display_b;
    std::uint16_t port = 0;
    std::string password;
    int idle_seconds = 10;
    int key_gap_ms = 12;
    int count = 0;

    Run one(const std::string& renderer, const fs::path& png) {
        Run r;
        const fs::path home = root / ("viewer-" + std::to_string(count++));
        const fs::path boxes = home / "kutular.txt", empty_path = home / "bos-path";
        for (const auto& d : {home / "zeltrix", empty_path}) fs::create_directories(d);
        std::ofstream(home / "zeltrix" / "config.json")
            << R"({"viewer_audio": false, "server": "", "session_log": false})" << "\n";
        // What the picker lists in HOME.
        for (const char* name : {"rapor.pdf", "notlar.txt", "resim.png"}) std::ofstream(home / name) << name << "\n";
        fs::create_directories(home / "Belgeler");
        const auto env = with(bench::role_env(home, false),
                              {"ZELTRIX_HOME=" + (home / "zeltrix").string(), "DISPLAY=" + display_b,
                               "QOR_CIZICI=" + renderer, "PATH=" + empty_path.string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "yok-bus").string(),
                               "ZELTRIX_TEST_KUTULAR=" + boxes.string(), "PULSE_SERVER=unix:/nonexistent"});
        bench::Child viewer;
        if (!viewer.start({bin, "--connect", "127.0.0.1:" + std::to_string(port), "--password-stdin"}, env, false,
                          password + "\n"))
            return r;
        bench::XGirdi x;
        unsigned long w = 0;
        if (!x.ok() || !bench::wait_until([&] { return (w = x.window("Zeltrix")) != 0; }, 30s)) {
            std::fprintf(stderr, "%s: no viewer window\n", renderer.c_str());
            return r;
        }
        // No window manager gives the window the keys.
        x.focus(w);
        const auto send = [&] { return bench::box(boxes, "Dosya gönder"); };
        const auto picker_open = [&] { return bench::box(boxes, "secici-yol").has_value(); };
        if (!bench::wait_until([&] { return send().has_value(); }, 30s)) {
            std::fprintf(stderr, "%s: no \"Dosya gönder\"\n", renderer.c_str());
            return r;
        }
        // The button works once the host's permissions have arrived; until
        // then a click does nothing and is made again.
        for (int i = 0; i < 20 && !picker_open(); ++i) {
            const auto b = send();
            if (b) x.click(w, b->cx(), b->cy());
            bench::wait_until(picker_open, 2s);
        }
        if (!picker_open() || bench::field_text(boxes, "secici-yol").value_or("?") != "") {
            std::fprintf(stderr, "%s: the picker did not open empty\n%s", renderer.c_str(),
                         bench::read_text(boxes).c_str());
            return r;
        }
        const std::string log = bench::read_text(home / "zeltrix" / "zeltrix.log");
        if (auto at = log.rfind("Çizici"); at != std::string::npos)
            r.renderer_line = log.substr(at, log.find('\n', at) - at);

        // Two seconds to settle (its first passes lay it out), then idle.
        std::this_thread::sleep_for(2s);
        {
            const double c0 = bench::process_cpu_seconds(viewer.pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
            r.idle = 100.0 * (bench::process_cpu_seconds(viewer.pid) - c0) / seconds_since(t0);
        }

        const std::string want = kTyped;
        const auto shown = [&] { return bench::field_text(boxes, "secici-yol").value_or(""); };
        // Where the field's text ends on the screen: the rightmost dark
        // column inside the field (the text and the text cursor).
        const auto field = bench::box(boxes, "secici-yol");
        if (!field) return r;
        const auto text_end = [&] {
            const int x0 = field->x0 + 4, x1 = field->x1 - 4, y0 = field->y0 + 4, y1 = field->y1 - 4;
            const auto px = x.pixels(w, x0, y0, x1, y1);
            int end = -1;
            for (int y = 0; y < y1 - y0 && !px.empty(); ++y)
                for (int c = 0; c < x1 - x0; ++c) {
                    const std::uint8_t* p = &px[(std::size_t(y) * std::size_t(x1 - x0) + std::size_t(c)) * 4];
                    if (p[0] + p[1] + p[2] < 3 * 128) end = std::max(end, c);
                }
            return end;
        };
        const double c0 = threads_cpu_seconds(viewer.pid);
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(key_gap_ms));  // the typing pace
            if (!x.type(want[i])) return r;
        }
        const auto last_key = Clock::now();
        r.shown_at_last = double(shown().size());
        // The record and the screen, every 2 ms, until the record has held
        // all 20 for a while.
        std::vector<std::pair<Clock::time_point, int>> ends;
        std::optional<Clock::time_point> drawn;
        double cpu_at_drawn = 0;
        for (const auto limit = last_key + 20s; Clock::now() < limit;) {
            const auto now = Clock::now();
            ends.emplace_back(now, text_end());
            if (!drawn && shown() == want) drawn = now, cpu_at_drawn = threads_cpu_seconds(viewer.pid);
            if (drawn && now - *drawn > 300ms) break;
            std::this_thread::sleep_for(2ms);
        }
        if (!drawn) {
            std::fprintf(stderr, "%s: the field shows \"%s\"\n", renderer.c_str(), shown().c_str());
            return r;
        }
        r.typing = 100.0 * (cpu_at_drawn - c0) / std::chrono::duration<double>(*drawn - t0).count();
        r.lag_ms = std::chrono::duration<double, std::milli>(*drawn - last_key).count();
        // On the screen once the text reaches as far as it does at the end,
        // with the cursor after the last letter or without it (a letter
        // short ends a letter's width earlier).
        int last = -1;
        for (const auto& [t, e] : ends) last = std::max(last, e);
        for (const auto& [t, e] : ends)
            if (e >= last - 2) {
                r.screen_ms = std::chrono::duration<double, std::milli>(t - last_key).count();
                break;
            }

        if (!png.empty()) {
            int pw = 0, ph = 0;
            if (x.size(w, pw, ph) && bench::write_png(png.string(), pw, ph, x.pixels(w, 0, 0, pw, ph)))
                std::printf("  (the window after typing: %s)\n", png.c_str());
        }
        return r;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    b.idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    b.key_gap_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 12;
    const fs::path png_folder = argc > 4 ? fs::path(argv[4]) : fs::path();
    const char* env_bin = std::getenv("ZELTRIX_BIN");
    b.bin = env_bin && *env_bin ? env_bin : ZELTRIX_BIN;

    bench::Folders folders;
    if (folders.root.empty()) return 1;
    b.root = folders.root;
    bench::XvfbServer host_x, viewer_x;
    if (!host_x.start()) return 1;
    const std::string display_a = std::getenv("DISPLAY");
    if (!viewer_x.start()) return 1;
    b.display_b = std::getenv("DISPLAY");  // this process drives the viewer's display

    b.port = bench::free_udp_port();
    const fs::path host_home = b.root / "host";
    fs::create_directories(host_home / "zeltrix");
    std::ofstream(host_home / "zeltrix" / "config.json")
        << "{\"direct_port\": " << b.port << ", \"server\": \"\", \"session_log\": false}\n";
    bench::Child host;
    if (b.port == 0 || !host.start({b.bin, "--headless"},
                                   with(bench::role_env(host_home, false),
                                        {"DISPLAY=" + display_a, "PULSE_SERVER=unix:/nonexistent"}),
                                   false)) {
        std::fprintf(stderr, "host başlatılamadı\n");
        return 1;
    }
    bench::HostLines lines(host.out);
    const auto pw = lines.wait_for("  Parola : ", 1, 30s);
    if (!pw) {
        std::fprintf(stderr, "host parolasını yazmadı\n");
        kill(host.pid, SIGTERM);
        host.wait();
        return 1;
    }
    b.password = pw->substr(std::string("  Parola : ").size());

    std::printf("picker_cost: the viewer's in-window picker, %d s idle, 20 characters %d ms apart, %d runs per "
                "renderer; load average %s\n",
                b.idle_seconds, b.key_gap_ms, runs, bench::load_average().c_str());
    bool all = true;
    for (const char* renderer : {"OpenGL", "Yazilim"}) {
        std::vector<double> idle, typing, lag, screen, at_last;
        std::string line;
        for (int i = 0; i < runs; ++i) {
            const fs::path png = i == 0 && !png_folder.empty()
                                     ? png_folder / (std::string("picker-") + renderer + ".png")
                                     : fs::path();
            const Run r = b.one(renderer, png);
            idle.push_back(r.idle), typing.push_back(r.typing), lag.push_back(r.lag_ms);
            screen.push_back(r.screen_ms);
            at_last.push_back(r.shown_at_last);
            if (line.empty()) line = r.renderer_line;
        }
        std::printf("%s (QOR_CIZICI=%s; its log: %s):\n",
                    std::string(renderer) == "OpenGL" ? "OpenGL (llvmpipe)" : "CPU renderer", renderer, line.c_str());
        all &= bench::print_spread("idle, picker open", idle, "% of one core", 34);
        all &= bench::print_spread("typing 20 characters", typing, "% of one core", 34);
        all &= bench::print_spread("characters shown at the last key", at_last, "", 34);
        all &= bench::print_spread("last key to all 20 drawn (record)", lag, "ms", 34);
        all &= bench::print_spread("last key to all 20 on the screen", screen, "ms", 34);
    }
    std::printf("load average at the end %s\n", bench::load_average().c_str());
    // The host goes first: its output's reader ends when the host has ended.
    kill(host.pid, SIGTERM);
    host.wait();
    return all ? 0 : 1;
}
