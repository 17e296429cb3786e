// What the overlay costs: the real `zeltrix --dosya-uyari` on a private
// 1920x1080 Xvfb, fed two transfers at the launcher's fastest rate (a status
// line every 120 ms), its CPU time per wall second on each renderer; and the
// announcement feed's decode-and-resize of a 3000x2000 PNG and JPEG.
//
// Usage: overlay_cost [SECONDS] (default 20). Pin it, e.g. taskset -c 4-7.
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "app/ads/feed.hpp"
#include "app/ortak/overlay_feed.hpp"
#include "bench/processes.hpp"
#include "bench/xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The overlay on one renderer for `seconds`; its CPU share of one core.
double overlay_share(const std::string& renderer, int seconds, const std::string& home) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    setenv("QOR_CIZICI", renderer.c_str(), 1);
    setenv("ZELTRIX_HOME", home.c_str(), 1);
    const char* argv[] = {ZELTRIX_BIN, "--dosya-uyari", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ZELTRIX_BIN, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return -1;
    }
    overlay::Durum d;
    d.items = {{true, "rapor-2024.pdf", "rapor-2024.pdf", 0, 48'000'000},
               {false, "Fotoğraflar", "IMG_0042.jpg", 0, 2'400'000'000ull}};
    d.ses = true;
    auto write_line = [&](std::uint64_t step) {
        d.items[0].done = std::min<std::uint64_t>(step * 300'000, d.items[0].total);
        d.items[1].done = std::min<std::uint64_t>(step * 9'000'000, d.items[1].total);
        const std::string line = overlay::write_status_line(d);
        return write(fds[1], line.data(), line.size()) == ssize_t(line.size());
    };
    // One second to open the window and settle, then the measured run; the
    // pauses set the feed's rate, they synchronise nothing.
    std::uint64_t step = 0;
    const auto warm = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < warm && write_line(step++)) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const double cpu0 = bench::process_cpu_seconds(pid);
    const auto t0 = Clock::now();
    auto next = t0;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        if (!write_line(step++)) break;
        next += std::chrono::milliseconds(120);
        std::this_thread::sleep_until(next);
    }
    const double cpu1 = bench::process_cpu_seconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return 100.0 * (cpu1 - cpu0) / wall;
}

std::vector<std::uint8_t> picture(bool jpeg) {
    const int w = 3000, h = 2000;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((x ^ y) & 0xff);
            p[3] = 255;
        }
    std::vector<std::uint8_t> out;
    auto put = [](void* ctx, void* data, int n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(ctx);
        o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
    };
    if (jpeg)
        stbi_write_jpg_to_func(put, &out, w, h, 4, px.data(), 90);
    else
        stbi_write_png_to_func(put, &out, w, h, 4, px.data(), w * 4);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char home[] = "/tmp/overlay-cost-XXXXXX";
    if (!mkdtemp(home)) return 1;
    {
        bench::XvfbServer x;
        if (!x.start()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        for (const char* r : {"Yazilim", "OpenGL"}) {
            const double share = overlay_share(r, seconds, home);
            std::printf("overlay %-7s %d s, a line every 120 ms: %.2f %% of one core\n", r, seconds, share);
        }
    }
    for (bool jpeg : {false, true}) {
        const auto bytes = picture(jpeg);
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto t = Clock::now();
            auto p = ads::prepare_picture(bytes);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            if (!p || p->width != 1599 || p->height != 1066) {
                std::fprintf(stderr, "unexpected picture\n");
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("decode and resize 3000x2000 %s (%zu bytes) to 1599x1066: min %.1f ms, median %.1f ms, max %.1f ms\n",
                    jpeg ? "JPEG" : "PNG", bytes.size(), ms.front(), ms[ms.size() / 2], ms.back());
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
