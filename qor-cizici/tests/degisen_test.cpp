// The part of a frame the OpenGL window draws again: every pixel that differs
// between two frames (both drawn whole by the CPU renderer) lies in the
// rectangle found for the second, and the rectangle stays near what changed;
// the scissor boxes it is drawn through are exactly those asked for.
#include <gtest/gtest.h>

#include <functional>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "qor-cizici/arayuz.hpp"
#include "qor-cizici/gl/degisen.hpp"
#include "qor-cizici/tests/tuval.hpp"

namespace {

using namespace qor_cizici;
using qor_cizici::gl::DegisenAlan;
using qor_cizici::gl::PikselAlani;

constexpr float kDegisenW = 400, kDegisenH = 300;  // points

struct DegisenSahne {
    bool focus = true;
    bool cursor_field = false;
    int counter = 7;
    float shape_x = 40;
    bool popup = false;
    std::string text = "alan";
};

void degisen_ciz(DegisenSahne& s) {
    ImGui::TextUnformatted("Başlık satırı");
    ImGui::Button("Vazgeç");
    if (s.cursor_field) {
        if (s.focus) ImGui::SetKeyboardFocusHere();
        s.focus = false;
        ImGui::InputText("##alan", &s.text);
    }
    ImGui::Text("Sayaç %d", s.counter);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(ImVec2(o.x + s.shape_x, o.y + 200), ImVec2(o.x + s.shape_x + 20, o.y + 220),
                      IM_COL32(200, 40, 40, 255));
    ImGui::Button("Bağlan");
    if (s.popup) ImGui::SetTooltip("Bir ipucu");
}

struct DegisenKare {
    tuval::Canvas canvas;
    PikselAlani alan;
};

// One pass of `s` at `ppp`, drawn whole, and what `d` found changed in it.
struct DegisenKosu {
    Context ctx = Context::create();
    software_backend::SoftwareRender renderer{software_backend::OutputOrder::Rgba};
    DegisenAlan d;
    float ppp;
    explicit DegisenKosu(float p) : ppp(p) {}
    DegisenKare gecis(DegisenSahne& s, double t, std::optional<std::chrono::nanoseconds>* delay = nullptr) {
        RawInput in;
        in.time = t;
        in.screen_rect = Rect{{0, 0}, {kDegisenW, kDegisenH}};
        in.viewports[kRootViewport].native_pixels_per_point = ppp;
        FrameOutput out = ctx.run(in, [&](Ui&) { degisen_ciz(s); });
        if (delay) *delay = out.repaint_delay;
        const int w = int(kDegisenW * ppp), h = int(kDegisenH * ppp);
        DegisenKare k{tuval::Canvas(std::size_t(w), std::size_t(h)), d.karsilastir(out.draw_data, w, h)};
        renderer.render(k.canvas.target(), tessellate(out.draw_data), premultiplied(std::move(out.textures_delta)),
                        ppp);
        return k;
    }
};

TEST(DegisenAlan, EveryPixelThatChangesLiesInTheRectangleAndTheRectangleStaysNearTheChange) {
    struct Case {
        const char* what;
        std::function<void(DegisenSahne&)> change;  // none: the cursor's next turn
        float most;                          // the largest share of the window the rectangle may take
    };
    const Case cases[] = {
        {"a blinking text cursor", nullptr, 0.02f},
        {"a number in the middle of the window's list", [](DegisenSahne& s) { s.counter = 8; }, 0.05f},
        {"a shape that moves", [](DegisenSahne& s) { s.shape_x = 120; }, 0.05f},
        {"a tooltip that opens (a list of its own)", [](DegisenSahne& s) { s.popup = true; }, 0.25f},
        {"nothing", [](DegisenSahne&) {}, 0.0f},
    };
    for (float ppp : {1.0f, 1.5f, 2.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ppp));
            DegisenKosu k(ppp);
            DegisenSahne s;
            s.cursor_field = c.change == nullptr;
            std::optional<std::chrono::nanoseconds> delay;
            double t = 0;
            for (int i = 0; i < 4; ++i, t += 0.02) k.gecis(s, t, &delay);
            const DegisenKare a = k.gecis(s, t, &delay);
            if (c.change) {
                c.change(s);
                t += 0.02;
            } else {
                ASSERT_TRUE(delay);
                t += std::chrono::duration<double>(*delay).count();
            }
            // A tooltip takes a pass to place itself.
            DegisenKare b = k.gecis(s, t);
            if (s.popup) b = k.gecis(s, t + 0.02);
            int farkli = 0;
            bool disarida = false;
            for (std::size_t y = 0; y < b.canvas.h && !disarida; ++y)
                for (std::size_t x = 0; x < b.canvas.w && !disarida; ++x) {
                    if (a.canvas.at(x, y) == b.canvas.at(x, y)) continue;
                    ++farkli;
                    disarida = !(int(x) >= b.alan.x0 && int(x) < b.alan.x1 && int(y) >= b.alan.y0 && int(y) < b.alan.y1);
                    EXPECT_FALSE(disarida) << "pixel " << x << "," << y << " outside " << b.alan.x0 << ","
                                           << b.alan.y0 << " " << b.alan.x1 << "," << b.alan.y1;
                }
            if (c.most > 0) {
                EXPECT_GT(farkli, 0) << "the change shows";
            } else {
                EXPECT_TRUE(b.alan.bos());
            }
            const double pay = double(b.alan.x1 - b.alan.x0) * (b.alan.y1 - b.alan.y0) / double(b.canvas.w * b.canvas.h);
            EXPECT_LE(pay, c.most) << b.alan.x0 << "," << b.alan.y0 << " " << b.alan.x1 << "," << b.alan.y1;
        }
    }
}

TEST(DegisenAlan, TheWholeWhenTheFrameBeforeIsUnknownOrOfAnotherSize) {
    DegisenKosu k(1.0f);
    DegisenSahne s;
    const PikselAlani tum{0, 0, int(kDegisenW), int(kDegisenH)};
    EXPECT_EQ(k.gecis(s, 0).alan, tum) << "no frame before";
    EXPECT_TRUE(k.gecis(s, 0.02).alan.bos());
    k.d.unut();
    EXPECT_EQ(k.gecis(s, 0.04).alan, tum) << "forgotten";
    RawInput in;
    in.time = 0.06;
    in.screen_rect = Rect{{0, 0}, {kDegisenW, kDegisenH}};
    FrameOutput out = k.ctx.run(in, [&](Ui&) { degisen_ciz(s); });
    EXPECT_EQ(k.d.karsilastir(out.draw_data, int(kDegisenW) + 10, int(kDegisenH)), (PikselAlani{0, 0, int(kDegisenW) + 10, int(kDegisenH)}))
        << "another size";
}

// ImGui's painter turns each clip rectangle into a scissor box by its own
// float arithmetic; the box a part is drawn through comes out exact at the
// usual scales and display offsets.
TEST(DegisenAlan, TheScissorBoxOfAPartIsExactlyTheOneAskedFor) {
    for (float olcek : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f})
        for (float konum : {0.0f, 37.5f}) {
            const int fb_h = 1080;
            int yanlis = 0;
            for (int x = 0; x < 1920; x += 37)
                for (int y = 0; y < fb_h; y += 41) {
                    const gl::Makas m{x, y, 1 + (x * 7) % 300, 1 + (y * 3) % 200};
                    ImVec4 k;
                    if (!gl::makas_kesimi(m, ImVec2(konum, konum), ImVec2(olcek, olcek), fb_h, k) ||
                        !(gl::painter_makasi(k, ImVec2(konum, konum), ImVec2(olcek, olcek), fb_h) == m))
                        ++yanlis;
                }
            EXPECT_EQ(yanlis, 0) << "scale " << olcek << ", offset " << konum;
        }
}

}  // namespace
