// The CPU renderer against Mesa's llvmpipe on the demo's busy 1280×800 frame,
// captured once from the toolkit layer (draw data, atlas, picture).
//
//   raster                 every case: the CPU renderer in this process for
//                          1, 2, 4 and all threads (cold frame, cache hit,
//                          one change, direct path; per level at all threads;
//                          the adapter's piece size), then llvmpipe per thread
//                          count in a fresh process on a private Xvfb
//   raster --cpu           the CPU cases at all threads only (for a profiler)
//   raster --gl THREADS    llvmpipe only, LP_NUM_THREADS already set; prints
//                          one line, exits 3 when its picture is not the CPU's
//
// Each case: 3 runs of 50 frames; p50 and p95 over all frames and the
// min / median / max of the runs' medians. Pin it with taskset.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/xvfb_server.hpp"
#include "qor-cizici/gl/boyayici.hpp"
#include "qor-cizici/ornek/sahneler.hpp"
#include "qor-cizici/yazilim/render.hpp"

extern char** environ;

namespace {

using namespace qor_cizici;
using namespace software_backend;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3, kFrames = 50;
constexpr int W = 1280, H = 800;
// The demo's cards do not react to the pointer; its menu items light up.
const Pos2 kOverCard{100, 87};  // the pointer over the second menu item

struct Stats {
    double p50, p95, run_min, run_med, run_max;
};

Stats measure(const std::function<void()>& before, const std::function<void()>& frame) {
    std::vector<double> all, medians;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<double> ms;
        for (int i = 0; i < kFrames; ++i) {
            before();
            const auto t0 = Clock::now();
            frame();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        all.insert(all.end(), ms.begin(), ms.end());
        std::sort(ms.begin(), ms.end());
        medians.push_back(ms[ms.size() / 2]);
    }
    std::sort(all.begin(), all.end());
    std::sort(medians.begin(), medians.end());
    return {all[all.size() / 2], all[all.size() * 95 / 100], medians.front(), medians[medians.size() / 2],
            medians.back()};
}

void print(const char* what, int threads, const Stats& s) {
    std::printf("%-34s threads %2d  p50 %7.3f ms  p95 %7.3f ms  runs min/med/max %.3f / %.3f / %.3f\n", what,
                threads, s.p50, s.p95, s.run_min, s.run_med, s.run_max);
    std::fflush(stdout);
}

// Pixels of the primitives' clipped boxes: what the tiled path rasterises,
// scans and composes in a cold frame.
double raster_megapixels(const std::vector<ClippedPrimitive>& prims) {
    double sum = 0;
    for (const auto& p : prims) {
        float lx = 3e38f, ly = 3e38f, hx = -3e38f, hy = -3e38f;
        for (const auto& v : p.mesh.vertices) {
            lx = std::fmin(lx, v.pos.x), ly = std::fmin(ly, v.pos.y);
            hx = std::fmax(hx, v.pos.x), hy = std::fmax(hy, v.pos.y);
        }
        lx = std::fmax(std::fmax(lx, p.clip_rect.min.x), 0.0f), ly = std::fmax(std::fmax(ly, p.clip_rect.min.y), 0.0f);
        hx = std::fmin(hx, p.clip_rect.max.x), hy = std::fmin(hy, p.clip_rect.max.y);
        if (hx > lx && hy > ly) sum += double(hx - lx) * double(hy - ly);
    }
    return sum / 1e6;
}

std::uint32_t fill_of(Color32 c) { return 0xFF000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

struct Scene {
    std::unique_ptr<ornek::YakalananKare> kare;
    TexturesDelta textures;  // premultiplied
    std::vector<ClippedPrimitive> plain, hovered;
    std::uint32_t fill;
};

Scene capture() {
    Scene s;
    s.kare = ornek::kare_yakala("yogun");
    s.textures = premultiplied(s.kare->dokular);
    s.fill = fill_of(s.kare->zemin);
    s.plain = s.kare->primitives;
    TexturesDelta more;
    s.kare->gecis(kOverCard, &more);
    s.kare->gecis(kOverCard, &more);
    s.hovered = s.kare->primitives;
    for (auto& d : premultiplied(more).set) s.textures.set.push_back(d);
    // Leave the context on the plain frame for the GL painter.
    s.kare->gecis(std::nullopt, &more);
    s.kare->gecis(std::nullopt, &more);
    return s;
}

std::vector<std::uint32_t> cpu_picture(const Scene& s, const std::vector<ClippedPrimitive>& prims) {
    SoftwareRender r(OutputOrder::Bgra);
    std::vector<std::uint32_t> buf(std::size_t(W) * H, s.fill);
    r.render({buf.data(), buf.size(), W, H, W - 1, H - 1}, prims, s.textures, 1.0f);
    return buf;
}

void run_cpu(const Scene& s, int threads, bool per_level) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
        std::vector<std::uint32_t> buf(std::size_t(W) * H);
        const PixelTarget target{buf.data(), buf.size(), W, H, W - 1, H - 1};
        auto refill = [&] { std::fill(buf.begin(), buf.end(), s.fill); };
        auto cases = [&](std::optional<SimdLevel> level, const char* suffix) {
            SoftwareRender::Seam seam;
            seam.simd = level;
            std::unique_ptr<SoftwareRender> cold;
            print((std::string("cold frame") + suffix).c_str(), threads,
                  measure(
                      [&] {
                          refill();
                          cold = std::make_unique<SoftwareRender>(OutputOrder::Bgra);
                          cold->apply_seam(seam);
                          cold->set_textures(s.textures);
                      },
                      [&] { cold->render(target, s.plain, {}, 1.0f); }));
            SoftwareRender warm(OutputOrder::Bgra);
            warm.apply_seam(seam);
            refill();
            warm.render(target, s.plain, s.textures, 1.0f);
            print((std::string("second frame (cache hit)") + suffix).c_str(), threads,
                  measure(refill, [&] { warm.render(target, s.plain, {}, 1.0f); }));
            if (level) return;
            bool flip = false;
            std::size_t changed = 0, tiles = 0;
            print("one change (pointer over an item)", threads, measure(refill, [&] {
                      flip = !flip;
                      warm.render(target, flip ? s.hovered : s.plain, {}, 1.0f);
                      changed = warm.new_rasters(), tiles = warm.composed_tiles();
                  }));
            std::printf("    (that frame: %zu pieces rasterised, %zu tiles composed)\n", changed, tiles);
            SoftwareRender direct(OutputOrder::Bgra);
            SoftwareRender::Seam d;
            d.tiled = false;
            direct.apply_seam(d);
            direct.set_textures(s.textures);
            print("direct path", threads, measure(refill, [&] { direct.render(target, s.plain, {}, 1.0f); }));
        };
        cases(std::nullopt, "");
        if (!per_level) return;
        for (SimdLevel l : {SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2}) {
            if (!simd_level_supported(l)) {
                std::printf("level %d: not on this processor\n", int(l));
                continue;
            }
            cases(l, l == SimdLevel::Scalar ? " [Scalar]" : l == SimdLevel::Sse41 ? " [Sse41]" : " [Avx2]");
        }
        // The adapter's piece size: cold frame and one change by N.
        for (std::size_t n : {std::size_t(64), std::size_t(128), std::size_t(256), std::size_t(512),
                              std::size_t(1024), std::size_t(1) << 30}) {
            const auto plain = tessellate(s.kare->cikti.draw_data, n);
            std::unique_ptr<SoftwareRender> r;
            const Stats c = measure(
                [&] {
                    refill();
                    r = std::make_unique<SoftwareRender>(OutputOrder::Bgra);
                    r->set_textures(s.textures);
                },
                [&] { r->render(target, plain, {}, 1.0f); });
            std::printf("piece %-10zu (%4zu primitives, %5.2f Mpx)  threads %2d  cold p50 %7.3f ms  p95 %7.3f ms\n", n,
                        plain.size(), raster_megapixels(plain), threads, c.p50, c.p95);
        }
    });
}

double mean_difference(const std::vector<std::uint32_t>& cpu, const ColorImage& gl) {
    double sum = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        const std::uint32_t p = cpu[i];
        sum += std::abs(int(p >> 16 & 0xFF) - gl.rgba[i * 4]) + std::abs(int(p >> 8 & 0xFF) - gl.rgba[i * 4 + 1]) +
               std::abs(int(p & 0xFF) - gl.rgba[i * 4 + 2]);
    }
    return sum / double(cpu.size() * 3);
}

int run_gl(int threads) {
    Scene s = capture();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::fprintf(stderr, "SDL: %s\n", SDL_GetError()), 2;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* w = SDL_CreateWindow("raster", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) return std::fprintf(stderr, "SDL window: %s\n", SDL_GetError()), 2;
    auto painter = gl::Boyayici::olustur(w, s.kare->ctx);
    if (!painter) return std::fprintf(stderr, "GL: %s\n", painter.error().c_str()), 2;
    SDL_GL_SetSwapInterval(0);
    // The painter writes GL names into the commands it draws (a pass's draw
    // data is drawn once in the shell): every frame starts from the captured
    // commands again, outside the timing.
    std::vector<std::pair<ImTextureID, unsigned>> commands;
    ImDrawData* dd = s.kare->cikti.draw_data;
    for (int n = 0; n < dd->CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) commands.push_back({cmd.TextureId, cmd.ElemCount});
    auto restore = [&] {
        std::size_t k = 0;
        for (int n = 0; n < dd->CmdListsCount; ++n)
            for (ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) {
                cmd.TextureId = commands[k].first;
                cmd.ElemCount = commands[k++].second;
            }
    };
    // The textures go in once, outside the timing; the screenshot of the
    // first frame is compared with the CPU's picture.
    std::shared_ptr<const ColorImage> shot;
    (*painter)->ciz(s.kare->cikti.draw_data, s.kare->dokular, s.kare->zemin, W, H,
                    {[&](std::shared_ptr<const ColorImage> img) { shot = std::move(img); }}, true);
    glFinish();
    const double diff = shot && shot->width == W ? mean_difference(cpu_picture(s, s.plain), *shot) : 999;
    const Stats st = measure(restore, [&] {
        // Whole frames, as a frame whose pixels were lost draws: the painter's
        // cost, not what a partial frame saves.
        (*painter)->ciz(s.kare->cikti.draw_data, {}, s.kare->zemin, W, H, {}, true);
        glFinish();
    });
    // The timed frames drew too: a last one's picture is compared as well.
    restore();
    shot.reset();
    (*painter)->ciz(s.kare->cikti.draw_data, {}, s.kare->zemin, W, H,
                    {[&](std::shared_ptr<const ColorImage> img) { shot = std::move(img); }}, true);
    glFinish();
    const double last = shot && shot->width == W ? mean_difference(cpu_picture(s, s.plain), *shot) : 999;
    print("llvmpipe frame (glFinish)", threads, st);
    std::printf("    picture difference CPU vs llvmpipe: %.3f / 255 per channel (after the timing: %.3f)\n", diff, last);
    painter->reset();
    SDL_DestroyWindow(w);
    SDL_Quit();
    return diff > 2.0 || last > 2.0 ? 3 : 0;
}

int threads_given() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--gl") return run_gl(std::atoi(argv[2]));
    if (argc == 2 && std::string(argv[1]) == "--cpu") {
        Scene s = capture();
        std::printf("rasters of %.2f Mpx\n", raster_megapixels(s.plain));
        run_cpu(s, threads_given(), false);
        return 0;
    }
    bench::XvfbServer x;
    if (!x.start()) return std::fprintf(stderr, "Xvfb did not start\n"), 2;
    const int all = threads_given();
    std::vector<int> counts = {1, 2, 4, all};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int t) { return t > all; }), counts.end());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::printf("CPU renderer, %d threads given, level %d, piece size %zu triangles\n", all, int(best_simd_level()),
                kPieceTriangles);
    {
        Scene s = capture();
        std::printf("frame: %zu primitives (%zu with the pointer over a menu item), rasters of %.2f Mpx\n",
                    s.plain.size(), s.hovered.size(), raster_megapixels(s.plain));
        for (int t : counts) run_cpu(s, t, t == all);
    }
    int rc = 0;
    for (int t : counts) {
        const std::string env = "LP_NUM_THREADS=" + std::to_string(t);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LP_NUM_THREADS=", 0) != 0) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        const std::string ts = std::to_string(t);
        char* args[] = {argv[0], const_cast<char*>("--gl"), const_cast<char*>(ts.c_str()), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, envp.data()) != 0) return 2;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("llvmpipe run with %d threads failed (status %d)\n", t, status);
            rc = 1;
        }
    }
    return rc;
}
