// The shell's frame cost on a private Xvfb, per renderer (OpenGL on Mesa's
// llvmpipe, the CPU renderer): frame time (pass, paint, present) of the
// demo's two scenes at 1280×800, of a 1920×1080 picture replaced and drawn
// every frame, and an idle window's frames and CPU time over 5 s.
//
//   shell_frame            runs every case, each in a process of its own
//                          (one event loop per process)
//   shell_frame --tek CIZICI DURUM   one case; prints one line of figures
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/tek_calistir.hpp"
#include "bench/xvfb_server.hpp"
#include "qor-cizici/ornek/sahneler.hpp"
#include "qor-cizici/secim.hpp"

namespace {

using namespace qor_cizici;
using Clock = std::chrono::steady_clock;

constexpr int kIsinma = 20;    // frames before measuring (fonts, first layout)
constexpr int kOlcum = 200;    // frames measured

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report_times(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double p50 = ms[ms.size() / 2], p95 = ms[ms.size() * 95 / 100];
    std::printf("p50 %.2f ms  p95 %.2f ms  (%zu frames)\n", p50, p95, ms.size());
    std::fflush(stdout);
}

// Times a scene, or a picture replaced every frame, drawn continuously.
class Olcer final : public Uygulama {
public:
    Olcer(Context& ctx, const std::string& durum) : ctx_(ctx), durum_(durum) {
        if (durum == "resim") {
            resim_.width = 1920, resim_.height = 1080;
            resim_.rgba.resize(std::size_t(1920) * 1080 * 4);
            if (auto t = ctx.load_texture("resim", resim_)) tex_ = std::move(*t);
        } else {
            ornek::Secimler s;
            s.sahne = durum;
            sahne_ = ornek::sahne_olustur(ctx, s);
        }
    }
    void ui(Ui& ui) override {
        const auto now = Clock::now();
        if (n_ > kIsinma) ms_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        ++n_;
        if (sahne_) {
            sahne_->ui(ui);
        } else {
            // A new picture every frame, as a viewer shows a remote screen.
            for (std::size_t i = 0; i < resim_.rgba.size(); i += 4) {
                resim_.rgba[i] = std::uint8_t(i / 4 + n_), resim_.rgba[i + 1] = std::uint8_t(n_ * 3);
                resim_.rgba[i + 2] = std::uint8_t(i / 7680), resim_.rgba[i + 3] = 255;
            }
            (void)tex_.set(resim_);
            ImGui::Image(tex_.imgui_id(), ImGui::GetContentRegionAvail());
        }
        if (ms_.size() == std::size_t(kOlcum)) {
            report_times(ms_);
            ctx_.send_viewport_cmd(ViewportCommand{ViewportCommand::Close{}});
        } else {
            ctx_.request_repaint();
        }
    }

private:
    Context ctx_;
    std::string durum_;
    std::unique_ptr<Uygulama> sahne_;
    TextureHandle tex_;
    ColorImage resim_;
    std::vector<double> ms_;
    Clock::time_point last_;
    int n_ = 0;
};

// The basit scene left alone: frames and CPU time over 5 s once it settled.
class Bosta final : public Uygulama {
public:
    explicit Bosta(Context& ctx) : ctx_(ctx) {
        ornek::Secimler s;
        sahne_ = ornek::sahne_olustur(ctx, s);
        saat_ = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            kare_ = n_.load();
            cpu_ = cpu_seconds();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::printf("%d frames, %.3f CPU s in 5 s (%.2f %%)\n", n_.load() - kare_, cpu_seconds() - cpu_,
                        (cpu_seconds() - cpu_) / 5 * 100);
            std::fflush(stdout);
            ctx_.send_viewport_cmd(ViewportCommand{ViewportCommand::Close{}});
        });
    }
    ~Bosta() override { saat_.join(); }
    void ui(Ui& ui) override {
        ++n_;
        sahne_->ui(ui);
    }

private:
    Context ctx_;
    std::unique_ptr<Uygulama> sahne_;
    std::atomic<int> n_{0};
    int kare_ = 0;
    double cpu_ = 0;
    std::thread saat_;
};

int tek(const std::string& durum) {
    Secenekler s;
    s.pencere.with_title("shell_frame").with_inner_size(Vec2{1280, 800});
    s.ad = "shell_frame";
    auto r = secim::calistir(std::move(s), [durum](Context& ctx) -> std::unique_ptr<Uygulama> {
        if (durum == "bosta") return std::make_unique<Bosta>(ctx);
        return std::make_unique<Olcer>(ctx, durum);
    });
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().metin().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--tek") return tek(argv[2]);
    bench::XvfbServer server;
    if (!server.start()) return 1;
    std::printf("shell_frame: Xvfb 1920x1080x24, window 1280x800, %u hardware threads\n",
                std::thread::hardware_concurrency());
    const char* durumlar[][2] = {{"basit", "scene basit"},
                                 {"yogun", "scene yogun"},
                                 {"resim", "1920x1080 picture replaced every frame"},
                                 {"bosta", "idle window"}};
    for (const char* cizici : {"OpenGL", "Yazilim"}) {
        std::printf("%s:\n", std::string(cizici) == "OpenGL" ? "OpenGL (llvmpipe)" : "CPU renderer");
        for (auto& d : durumlar) std::printf("  %-40s %s\n", d[1], bench::tek_calistir("/proc/self/exe", cizici, {"--tek", d[0]}).c_str());
    }
    return 0;
}
