// The viewer window's cost of showing the remote screen, per renderer
// (OpenGL on Mesa's llvmpipe, the CPU renderer) on a private Xvfb: a new
// 1920×1080 picture (blue first) waits in the frame slot every frame, as the
// decode thread leaves it, and the window takes it (copy out of the slot,
// texture update), draws its toolbar and the letterboxed picture and presents. The
// figure is the time from one frame to the next while frames run back to
// back, p50 and p95, at a 1280×780 and a 1920×1080 window.
//
//   viewer_present                  every case, each in a process of its own
//   viewer_present --opengl         the window's cases on OpenGL only
//   viewer_present --tek W H        one case on QOR_CIZICI's renderer
//   viewer_present --taban W H U    the bare OpenGL floor, one upload form U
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

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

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
        s.exit_wait = std::chrono::milliseconds(0);
        s.load_config = []() -> core::Result<config::Config> { return core::fail("bench"); };
        viewer_ui::ViewerStart start;
        start.target = viewer::Target::parse("127.0.0.1:1").value();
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
        // The last frame's GPU work is done (a no-op on the CPU path).
        glFinish();
        const auto now = Clock::now();
        if (n_ > kIsinma) {
            ms_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
            painter_ms_.push_back(std::chrono::duration<double, std::milli>(now - ui_end_).count());
        }
        last_ = now;
        ++n_;
        // The decode thread's part costs nothing here: two prepared pictures
        // take turns in the slot (publishing hands the older buffer back).
        slot_->publish(next_);
        if (next_.rgba.empty()) fill(next_, 1);
        const auto ui_start = Clock::now();
        app_->ui(ui);
        ui_end_ = Clock::now();
        if (n_ > kIsinma) ui_ms_.push_back(std::chrono::duration<double, std::milli>(ui_end_ - ui_start).count());
        (void)commands_->drain();
        if (ms_.size() == std::size_t(kOlcum)) {
            std::sort(ms_.begin(), ms_.end());
            std::sort(ui_ms_.begin(), ui_ms_.end());
            std::sort(painter_ms_.begin(), painter_ms_.end());
            // The window's frame code: the copy out of the slot, the texture
            // hand-over and the ImGui pass; the rest is the painter (texture
            // upload, draw, present) and the event loop.
            std::printf("p50 %.2f ms  p95 %.2f ms  (%zu frames; frame code p50 %.2f, painter+present p50 %.2f)\n",
                        ms_[ms_.size() / 2], ms_[ms_.size() * 95 / 100], ms_.size(), ui_ms_[ui_ms_.size() / 2],
                        painter_ms_[painter_ms_.size() / 2]);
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
    std::vector<double> ms_, ui_ms_, painter_ms_;
    Clock::time_point last_, ui_end_;
    int n_ = 0;
};

// ---- the floor: the same work in bare OpenGL, one stage at a time ----------
//
// An SDL window with the shell's context attributes, one 1920×1080 texture
// and one textured quad in the picture's letterboxed place; each stage ends
// with glFinish so that llvmpipe's deferred work lands in the stage that
// caused it. The empty frame (clear and swap) is what presenting alone costs.
// Upload forms: rgba, bgra (pixels blue first), pbo, storage, nearest, and
// "bgra-imgui": blue first, drawn as ImGui's painter draws an image (vertex
// colour times texel, alpha blending on).

constexpr int kTabanIsinma = 10;
constexpr int kTabanOlcum = 100;

struct Sure {
    std::vector<double> ms;
    void ekle(Clock::time_point a, Clock::time_point b) { ms.push_back(std::chrono::duration<double, std::milli>(b - a).count()); }
    double p50() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
};

GLuint golgelendirici(GLenum tur, const char* kaynak) {
    const GLuint s = glCreateShader(tur);
    glShaderSource(s, 1, &kaynak, nullptr);
    glCompileShader(s);
    return s;
}

int taban(int w, int h, const std::string& yukleme) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* win = SDL_CreateWindow("taban", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (win == nullptr) return 1;
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    if (gl == nullptr) return 1;
    SDL_GL_SetSwapInterval(1);
    constexpr int kW = 1920, kH = 1080;
    std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7 / 5);

    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint suzgec = yukleme == "nearest" ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, suzgec);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, suzgec);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool storage = yukleme == "storage";
    const bool imgui = yukleme == "bgra-imgui";
    const GLenum bicim = yukleme == "bgra" || imgui ? GL_BGRA : GL_RGBA;
    if (storage)
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, bicim, GL_UNSIGNED_BYTE, px.data());
    GLuint pbo = 0;
    if (yukleme == "pbo") {
        glGenBuffers(1, &pbo);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(px.size()), nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }

    const GLuint prog = glCreateProgram();
    glAttachShader(prog, golgelendirici(GL_VERTEX_SHADER,
                                        "#version 330 core\nlayout(location=0) in vec2 p; layout(location=1) in vec2 t;"
                                        "out vec2 uv; void main(){ uv=t; gl_Position=vec4(p,0,1); }"));
    glAttachShader(prog, golgelendirici(GL_FRAGMENT_SHADER,
                                        imgui ? "#version 330 core\nin vec2 uv; uniform sampler2D s; uniform vec4 k;"
                                                "out vec4 c; void main(){ c=k*texture(s,uv); }"
                                              : "#version 330 core\nin vec2 uv; uniform sampler2D s; out vec4 c;"
                                                "void main(){ c=texture(s,uv); }"));
    glLinkProgram(prog);
    // The picture letterboxed under a 56-point toolbar.
    const float top = 56, aw = float(w), ah = float(h) - top;
    const float s = std::fmin(aw / kW, ah / kH), pw = kW * s, ph = kH * s;
    const float x0 = (aw - pw) / 2, y0 = top + (ah - ph) / 2;
    auto nx = [&](float x) { return x / w * 2 - 1; };
    auto ny = [&](float y) { return 1 - y / h * 2; };
    const float quad[] = {nx(x0), ny(y0), 0, 0, nx(x0 + pw), ny(y0), 1, 0, nx(x0), ny(y0 + ph), 0, 1,
                          nx(x0 + pw), ny(y0 + ph), 1, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glUseProgram(prog);
    if (imgui) {
        glUniform4f(glGetUniformLocation(prog, "k"), 1, 1, 1, 1);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1);

    auto olay = [] {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    };
    Sure bos, yukle, ciz, sun, toplam;
    for (int i = 0; i < kTabanIsinma + kTabanOlcum; ++i) {
        olay();
        const auto a = Clock::now();
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(win);
        glFinish();
        if (i >= kTabanIsinma) bos.ekle(a, Clock::now());
    }
    for (int i = 0; i < kTabanIsinma + kTabanOlcum; ++i) {
        olay();
        px[std::size_t(i) * 4] ^= 1;
        const auto a = Clock::now();
        if (pbo != 0) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(px.size()), nullptr, GL_STREAM_DRAW);
            glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(px.size()), px.data());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, bicim, GL_UNSIGNED_BYTE, px.data());
        }
        glFinish();
        const auto b = Clock::now();
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        const auto c = Clock::now();
        SDL_GL_SwapWindow(win);
        glFinish();
        const auto d = Clock::now();
        if (i >= kTabanIsinma) yukle.ekle(a, b), ciz.ekle(b, c), sun.ekle(c, d), toplam.ekle(a, d);
    }
    std::printf("empty frame %.2f  upload(%s) %.2f  clear+draw %.2f  swap %.2f  sum %.2f ms p50\n", bos.p50(),
                yukleme.c_str(), yukle.p50(), ciz.p50(), sun.p50(), toplam.p50());
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}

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
    if (argc == 5 && std::string(argv[1]) == "--taban") return taban(std::stoi(argv[2]), std::stoi(argv[3]), argv[4]);
    const bool yalniz_gl = argc == 2 && std::string(argv[1]) == "--opengl";
    if (argc != 1 && !yalniz_gl) {
        std::fprintf(stderr, "kullanım: viewer_present [--opengl | --tek W H | --taban W H U]\n");
        return 2;
    }
    bench::XvfbServer server;
    if (!server.start()) return 1;
    std::printf("viewer_present: Xvfb 1920x1080x24, a 1920x1080 picture every frame, %u hardware threads\n",
                std::thread::hardware_concurrency());
    for (const char* cizici : {"OpenGL", "Yazilim"}) {
        if (yalniz_gl && std::string(cizici) != "OpenGL") continue;
        std::printf("%s:\n", std::string(cizici) == "OpenGL" ? "OpenGL (llvmpipe)" : "CPU renderer");
        for (auto [w, h] : {std::pair{"1280", "780"}, std::pair{"1920", "1080"}})
            std::printf("  window %sx%s  %s\n", w, h, bench::tek_calistir("/proc/self/exe", cizici, {"--tek", w, h}).c_str());
    }
    if (yalniz_gl) return 0;
    std::printf("bare OpenGL, one stage at a time (glFinish after each):\n");
    for (auto [w, h] : {std::pair{"1280", "780"}, std::pair{"1920", "1080"}})
        for (const char* yukleme : {"rgba", "bgra", "bgra-imgui", "pbo", "storage", "nearest"})
            std::printf("  window %sx%s  %s\n", w, h,
                        bench::tek_calistir("/proc/self/exe", "OpenGL", {"--taban", w, h, yukleme}).c_str());
    return 0;
}
