// The viewer window's cost of showing the remote screen, per renderer
// (OpenGL on Mesa's llvmpipe, the CPU renderer) on a private Xvfb: a new
// 1920×1080 RGBA picture waits in the frame slot every frame, as the decode
// thread leaves it, and the window takes it (copy out of the slot, texture
// update), draws its toolbar and the letterboxed picture and presents. The
// figure is the time from one frame to the next while frames run back to
// back, p50 and p95, at a 1280×780 and a 1920×1080 window.
//
//   viewer_present                  every case, each in a process of its own
//   viewer_present --tek W H        one case on QOR_CIZICI's renderer
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/viewer_ui.hpp"
#include "bench/tek_calistir.hpp"
#include "bench/xvfb_server.hpp"
#include "core/base/sync.hpp"
#include "qor-cizici/secim.hpp"

namespace {

using namespace qor_cizici;
using Clock = std::chrono::steady_clock;

constexpr int kIsinma = 30;
constexpr int kOlcum = 300;

// The viewer window with a session that is a slot refilled every frame.
class Olcer final : public Uygulama {
public:
    explicit Olcer(Context& ctx) : ctx_(ctx) {
        viewer_ui::Seams s;
        s.connect = [this](const config::Config&, const viewer::Target&, viewer::ConnectOptions, viewer::Repaint) {
            auto [etx, erx] = core::channel<viewer::ViewerEvent>();
            auto [ctx_tx, crx] = core::channel<viewer::ViewerCmd>();
            events_ = std::move(etx);
            commands_ = std::move(crx);
            slot_ = std::make_shared<viewer::FrameSlot>();
            return viewer::Session{viewer::ViewerHandle(std::move(ctx_tx)), slot_, std::move(erx), core::TaskGroup{}};
        };
        s.sleep = [](std::chrono::milliseconds) {};
        s.load_config = []() -> core::Result<config::Config> { return core::fail("bench"); };
        viewer_ui::ViewerStart start;
        start.target = viewer::Target::parse("127.0.0.1:1");
        start.settings = viewer_ui::initial_settings(start.config);
        app_ = viewer_ui::create_viewer_app(std::move(start), ctx, std::move(s));
        events_->send(viewer::ViewerEvent{viewer::ViewerEvent::Connected{{"olcum", proto::Platform::Linux, {}, ""}, "doğrudan"}});
        fill(next_, 0);
    }
    static void fill(viewer::FrameSlot::Picture& p, int k) {
        p.width = 1920, p.height = 1080;
        p.rgba.resize(std::size_t(1920) * 1080 * 4);
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            p.rgba[i] = std::uint8_t(i / 4 + std::size_t(k) * 40), p.rgba[i + 1] = std::uint8_t(k * 90);
            p.rgba[i + 2] = std::uint8_t(i / 7680), p.rgba[i + 3] = 255;
        }
    }
    void ui(Ui& ui) override {
        const auto now = Clock::now();
        if (n_ > kIsinma) ms_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        ++n_;
        // The decode thread's part costs nothing here: two prepared pictures
        // take turns in the slot (publishing hands the older buffer back).
        slot_->publish(next_);
        if (next_.rgba.empty()) fill(next_, 1);
        app_->ui(ui);
        (void)commands_->drain();
        if (ms_.size() == std::size_t(kOlcum)) {
            std::sort(ms_.begin(), ms_.end());
            std::printf("p50 %.2f ms  p95 %.2f ms  (%zu frames)\n", ms_[ms_.size() / 2],
                        ms_[ms_.size() * 95 / 100], ms_.size());
            std::fflush(stdout);
            ctx_.send_viewport_cmd(ViewportCommand{ViewportCommand::Close{}});
        } else {
            ctx_.request_repaint();
        }
    }
    void raw_input_hook(Context& c, RawInput& in) override { app_->raw_input_hook(c, in); }

private:
    Context ctx_;
    std::unique_ptr<Uygulama> app_;
    std::optional<core::Sender<viewer::ViewerEvent>> events_;
    std::optional<core::Receiver<viewer::ViewerCmd>> commands_;
    std::shared_ptr<viewer::FrameSlot> slot_;
    viewer::FrameSlot::Picture next_;
    std::vector<double> ms_;
    Clock::time_point last_;
    int n_ = 0;
};

int tek(float w, float h) {
    Secenekler s;
    s.pencere.with_title("viewer_present").with_inner_size(Vec2{w, h});
    s.ad = "viewer_present";
    auto r = secim::calistir(std::move(s), [](Context& ctx) -> std::unique_ptr<Uygulama> {
        return std::make_unique<Olcer>(ctx);
    });
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().metin().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--tek") return tek(std::stof(argv[2]), std::stof(argv[3]));
    bench::XvfbServer server;
    if (!server.start()) return 1;
    std::printf("viewer_present: Xvfb 1920x1080x24, a 1920x1080 picture every frame, %u hardware threads\n",
                std::thread::hardware_concurrency());
    for (const char* cizici : {"OpenGL", "Yazilim"}) {
        std::printf("%s:\n", std::string(cizici) == "OpenGL" ? "OpenGL (llvmpipe)" : "CPU renderer");
        for (auto [w, h] : {std::pair{"1280", "780"}, std::pair{"1920", "1080"}})
            std::printf("  window %sx%s  %s\n", w, h, bench::tek_calistir("/proc/self/exe", cizici, {"--tek", w, h}).c_str());
    }
    return 0;
}
