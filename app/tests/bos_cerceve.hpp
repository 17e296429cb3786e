// Frames of a themed toolkit context without a window, for tests that drive
// the kit's widgets and controls: a 400×300 screen, a clock moved by each
// frame, and a click as press and release over two frames.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/kit/theme.hpp"
#include "qor-cizici/arayuz.hpp"

namespace kittest {

struct Headless {
    qor_cizici::Context ctx = qor_cizici::Context::create();
    double t = 0;
    Headless() {
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx.imgui());
        brand::apply_theme(ctx);
        ImGui::SetCurrentContext(prev);
    }
    qor_cizici::FrameOutput frame(const std::function<void(qor_cizici::Ui&)>& body,
                                  std::vector<qor_cizici::Event> events = {}, double dt = 1.0 / 60) {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {400, 300}};
        in.events = std::move(events);
        in.time = t += dt;
        return ctx.run(in, body);
    }
    // Presses and releases at `at` over two frames.
    void click(const std::function<void(qor_cizici::Ui&)>& body, qor_cizici::Pos2 at) {
        frame(body, {qor_cizici::Event{qor_cizici::Event::PointerMoved{at}},
                     qor_cizici::Event{qor_cizici::Event::PointerButton{at, 0, true, {}}}});
        frame(body, {qor_cizici::Event{qor_cizici::Event::PointerButton{at, 0, false, {}}}});
    }
};

}  // namespace kittest
