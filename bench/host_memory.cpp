// Resident memory of a `zeltrix --headless` host on a private 1920x1080 Xvfb:
// idle, then while one `zeltrix --test-connect` viewer watches it over
// loopback for SECONDS, and once the session has ended. During the session
// the host's VmRSS is read from /proc every 100 ms; the report gives the
// median of the session's second half (steady), the peak (VmHWM), RSS right
// after the session and 12 s later (an idle host gives its allocator's free
// pages back after 10 s), and, from /proc/PID/smaps at the steady point,
// where the resident pages lie: the main heap, the other malloc arenas, thread
// stacks, the shared-memory grab image, other anonymous mappings (large
// allocations) and the libraries.
//
//   host_memory [seconds=8] [static|busy] [runs=1] [maps]
//
// maps: also list the median run's twenty largest mappings.
//
// busy: a text-filled window moves across the screen every 16 ms, so the
// encoder and the frame path are at work; static: nothing changes after the
// first picture. The host gets the bench's environment (so MALLOC_ARENA_MAX
// and the like can be tried from outside); ZELTRIX_BIN names another build.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/console_roles.hpp"
#include "bench/xvfb_server.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

#include "bench/text_window.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One field of /proc/PID/status in kB, or -1.
long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string want = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    return -1;
}

int thread_count(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Resident kB by kind of mapping.
struct Breakdown {
    std::map<std::string, long> kb;
    std::map<std::string, int> count;
    long total = 0;
    std::vector<std::pair<long, std::string>> largest;  // resident kB, "kind: size path"
    std::map<std::string, long> by_file;                 // resident kB of each mapped file
};

struct Mapping {
    std::uint64_t start = 0, end = 0;
    std::string perms, path;
    long rss = 0;
};

Breakdown breakdown(pid_t pid) {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            Mapping m;
            std::istringstream s(line);
            std::string range, offset, dev, inode;
            s >> range >> m.perms >> offset >> dev >> inode;
            std::getline(s, m.path);
            m.path.erase(0, m.path.find_first_not_of(' '));
            m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
            m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
            maps.push_back(std::move(m));
        } else if (line.rfind("Rss:", 0) == 0 && !maps.empty()) {
            maps.back().rss = std::atol(line.c_str() + 4);
        }
    }
    constexpr std::uint64_t kArena = 64ull << 20;  // glibc's heap size for threads' arenas
    Breakdown b;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Mapping& m = maps[i];
        std::string kind;
        const bool anon = m.path.empty();
        const bool guard_before = i > 0 && maps[i - 1].end == m.start && maps[i - 1].perms.rfind("---", 0) == 0;
        const bool reserve_after = i + 1 < maps.size() && maps[i + 1].start == m.end &&
                                   maps[i + 1].perms.rfind("---", 0) == 0;
        if (m.path == "[heap]")
            kind = "main heap (brk)";
        else if (m.path.rfind("/SYSV", 0) == 0)
            kind = "shared memory (grab image)";
        else if (m.path == "[stack]" || (anon && guard_before && m.end - m.start == (8ull << 20)))
            kind = "thread stacks";
        else if (anon && m.start % kArena == 0 && reserve_after && maps[i + 1].end - m.start == kArena)
            kind = "thread malloc arenas";
        else if (anon)
            kind = "other anonymous (large allocations)";
        else if (m.path.find("openh264") != std::string::npos)
            kind = "libopenh264 (code, data)";
        else if (m.path.find(".so") != std::string::npos || m.path.find("zeltrix") != std::string::npos)
            kind = "program and libraries";
        else
            kind = "other";
        b.kb[kind] += m.rss;
        if (!anon && m.path[0] == '/') b.by_file[m.path.substr(m.path.rfind('/') + 1)] += m.rss;
        b.largest.emplace_back(m.rss, kind + ": " + std::to_string((m.end - m.start) >> 10) + " kB mapped " + m.path);
        if (m.rss > 0) b.count[kind] += 1;
        b.total += m.rss;
    }
    return b;
}

// Draws the busy scene until told to stop.
void painter(const std::atomic<bool>& run, bool busy) {
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    constexpr unsigned long kGround = 0x808080;
    XSetForeground(d, gc, kGround);
    XFillRectangle(d, root, gc, 0, 0, 1920, 1080);
    XSync(d, False);
    std::vector<XRectangle> text;
    for (int n = 0; run.load(); ++n) {
        if (busy) {
            bench::draw_text_window(d, root, gc, 100 + (n * 9) % 1100, 200 + (n * 5) % 380, n, kGround, text);
            XSync(d, False);
        }
        std::this_thread::sleep_for(16ms);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

double mb(long kb) { return double(kb) / 1024.0; }

struct Run {
    long idle = -1, steady = -1, peak = -1, after = -1, after_idle = -1;
    int threads = 0;
    Breakdown where;
};

std::optional<Run> one_run(const std::string& bin, int seconds, bool busy, std::string& failure) {
    bench::Folders folders;
    if (folders.root.empty()) {
        failure = "geçici klasör açılamadı";
        return std::nullopt;
    }
    const std::uint16_t port = bench::free_udp_port();
    const auto host_home = folders.root / "host", viewer_home = folders.root / "viewer";
    for (const auto& home : {host_home, viewer_home}) std::filesystem::create_directories(home / "zeltrix");
    std::ofstream(host_home / "zeltrix" / "config.json")
        << "{\"direct_port\": " << port << ", \"server\": \"\", \"session_log\": false}\n";
    std::ofstream(viewer_home / "zeltrix" / "config.json") << "{\"server\": \"\", \"session_log\": false}\n";

    std::atomic<bool> painting{true};
    std::thread paint(painter, std::cref(painting), busy);
    struct Join {
        std::atomic<bool>& flag;
        std::thread& t;
        ~Join() {
            flag = false;
            t.join();
        }
    } join{painting, paint};

    bench::Child host;
    if (port == 0 || !host.start({bin, "--headless"}, bench::role_env(host_home, false), false)) {
        failure = "host başlatılamadı";
        return std::nullopt;
    }
    // From here on a failure also stops the host.
    auto fail = [&](const char* why) {
        failure = why;
        kill(host.pid, SIGTERM);
        return std::nullopt;
    };
    Run r;
    bench::HostLines lines(host.out);
    auto password = lines.wait_for("  Parola : ", 1, 20s);
    if (!password) {
        return fail("host parolasını yazmadı");
    }
    r.idle = status_kb(host.pid, "VmRSS");

    bench::Child viewer;
    const std::vector<std::string> args = {bin,        "--test-connect", "127.0.0.1:" + std::to_string(port),
                                           "--password", password->substr(std::strlen("  Parola : ")),
                                           "--seconds",  std::to_string(seconds)};
    if (!viewer.start(args, bench::role_env(viewer_home, false), false)) {
        return fail("izleyici başlatılamadı");
    }
    if (!lines.wait_for("[oturum] ", 1, 20s)) {
        return fail("host oturumu başlatmadı");
    }
    // Sampled until the viewer ends; the viewer's output is not needed.
    std::vector<long> samples;
    const auto begin = Clock::now();
    pollfd p{viewer.out, POLLIN, 0};
    bool where_taken = false;
    for (char buf[4096]; Clock::now() - begin < std::chrono::seconds(seconds + 20);) {
        if (poll(&p, 1, 100) > 0 && read(viewer.out, buf, sizeof buf) <= 0) break;
        samples.push_back(status_kb(host.pid, "VmRSS"));
        if (!where_taken && Clock::now() - begin >= std::chrono::milliseconds(seconds * 750)) {
            r.where = breakdown(host.pid);
            r.threads = thread_count(host.pid);
            where_taken = true;
        }
    }
    // The kernel updates the high-water mark lazily; a sample may lie above it.
    r.peak = std::max(status_kb(host.pid, "VmHWM"), samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()));
    if (viewer.wait() != 0) {
        return fail("izleyici hatayla bitti");
    }
    if (!lines.wait_for("[oturum] bitti", 1, 20s)) {
        return fail("host oturumu bitirmedi");
    }
    r.after = status_kb(host.pid, "VmRSS");
    // A host left idle gives its allocator's free pages back after 10 s.
    std::this_thread::sleep_for(12s);
    r.after_idle = status_kb(host.pid, "VmRSS");
    if (samples.size() < 4 || !where_taken) {
        return fail("oturum ölçülemeyecek kadar kısa sürdü");
    }
    std::vector<long> second_half(samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    std::sort(second_half.begin(), second_half.end());
    r.steady = second_half[second_half.size() / 2];
    kill(host.pid, SIGTERM);
    host.wait();
    host.pid = -1;
    return r;
}

void summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-36s min %7.1f   median %7.1f   max %7.1f MB\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    const bool busy = argc > 2 && std::strcmp(argv[2], "busy") == 0;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const char* const env_bin = std::getenv("ZELTRIX_BIN");
    const std::string bin = env_bin != nullptr && *env_bin != '\0' ? env_bin : ZELTRIX_BIN;
    XInitThreads();
    bench::XvfbServer server;
    if (!server.start()) return 1;
    std::vector<double> idle, steady, peak, after, after_idle;
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        std::string failure;
        auto r = one_run(bin, seconds, busy, failure);
        if (!r) {
            std::fprintf(stderr, "ölçüm %d: %s\n", i + 1, failure.c_str());
            return 1;
        }
        idle.push_back(mb(r->idle));
        steady.push_back(mb(r->steady));
        peak.push_back(mb(r->peak));
        after.push_back(mb(r->after));
        after_idle.push_back(mb(r->after_idle));
        all.push_back(std::move(*r));
    }
    std::printf("host_memory: --headless host, one --test-connect viewer for %d s over loopback, Xvfb 1920x1080x24, "
                "%s scene, %d run(s)\n",
                seconds, busy ? "busy" : "static", runs);
    summary("idle host, before the viewer", idle);
    summary("with one viewer, steady (VmRSS)", steady);
    summary("with one viewer, peak (VmHWM)", peak);
    summary("after the session ended", after);
    summary("12 s after the session ended", after_idle);
    // Where the pages of the median run lie.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return all[a].steady < all[b].steady; });
    const Run& mid = all[order[order.size() / 2]];
    std::printf("  resident pages at the session's three-quarter mark (median run, %d threads, %.1f MB):\n",
                mid.threads, mb(mid.where.total));
    std::vector<std::pair<long, std::string>> rows;
    for (const auto& [kind, kb] : mid.where.kb) rows.emplace_back(kb, kind);
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [kb, kind] : rows)
        std::printf("    %-40s %7.1f MB  (%d mappings)\n", kind.c_str(), mb(kb), mid.where.count.at(kind));
    if (argc > 4 && std::strcmp(argv[4], "maps") == 0) {
        auto largest = mid.where.largest;
        std::sort(largest.rbegin(), largest.rend());
        largest.resize(std::min<std::size_t>(largest.size(), 20));
        std::printf("  largest mappings:\n");
        for (const auto& [kb, what] : largest) std::printf("    %7.1f MB resident  %s\n", mb(kb), what.c_str());
        std::vector<std::pair<long, std::string>> files;
        for (const auto& [file, kb] : mid.where.by_file) files.emplace_back(kb, file);
        std::sort(files.rbegin(), files.rend());
        std::printf("  mapped files, resident (%zu files):\n", files.size());
        for (std::size_t i = 0; i < files.size() && i < 25; ++i)
            std::printf("    %7.1f MB  %s\n", mb(files[i].first), files[i].second.c_str());
    }
    return 0;
}
