// The kit's cost without a window: building the font set and its atlas for
// Latin, Cyrillic and Arabic script, and one frame of the kit gallery from
// the new frame to its draw data. Min, median and max of several runs.
//
//   kit_frame [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/theme.hpp"
#include "app/kit/tests/kit_galeri.hpp"
#include "app/kit/tests/kit_galeri_sahne.hpp"
#include "core/base/dil.hpp"
#include "qor-cizici/arayuz.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    void print(const char* what) {
        std::sort(v.begin(), v.end());
        std::printf("  %-34s min %8.3f  median %8.3f  max %8.3f ms\n", what, v.front(), v[v.size() / 2], v.back());
    }
};

qor_cizici::RawInput input(double t) {
    qor_cizici::RawInput in;
    in.screen_rect = qor_cizici::Rect{{0, 0}, {galeri::kGenislik, galeri::kYukseklik}};
    in.time = t;
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    (void)brand::BRAND();
    std::printf("kit_frame: %d runs each\n", runs);
    const std::pair<const char*, const char*> scripts[] = {{"tr", "latin"}, {"ru", "kiril"}, {"ar", "arap"}};
    for (auto [lang, script] : scripts) {
        dil::baslat(lang);
        Stats set, atlas;
        int w = 0, h = 0;
        for (int i = 0; i < runs; ++i) {
            qor_cizici::Context ctx = qor_cizici::Context::create();
            const auto t0 = Clock::now();
            kit::install_fonts(ctx);
            const auto t1 = Clock::now();
            // The first pass builds the atlas; an empty body keeps the frame's
            // own cost out of the figure.
            auto in = input(0);
            auto out = ctx.run(in, [](qor_cizici::Ui&) {});
            const auto t2 = Clock::now();
            set.add(ms(t1 - t0));
            atlas.add(ms(t2 - t1));
            for (const auto& [id, d] : out.textures_delta.set)
                if (id == qor_cizici::kFontAtlas) w = int(d.image.width), h = int(d.image.height);
        }
        std::printf("%s (%s): atlas %dx%d\n", script, lang, w, h);
        set.print("font set (files read)");
        atlas.print("atlas build (first pass)");
    }

    dil::baslat("tr");
    qor_cizici::Context ctx = qor_cizici::Context::create();
    brand::apply_theme(ctx);
    auto scene = galeri::sahne();
    auto body = [&](qor_cizici::Ui& ui) { scene->ui(ui); };
    double t = 0;
    for (int i = 0; i < 10; ++i) {
        auto in = input(t += 1.0 / 60);
        ctx.run(in, body);
    }
    Stats frame;
    int vertices = 0;
    for (int i = 0; i < runs * 30; ++i) {
        auto in = input(t += 1.0 / 60);
        const auto t0 = Clock::now();
        auto out = ctx.run(in, body);
        frame.add(ms(Clock::now() - t0));
        if (!out.draw_data) return 1;
        vertices = out.draw_data->TotalVtxCount;
    }
    std::printf("gallery frame (%d frames, %d vertices):\n", runs * 30, vertices);
    frame.print("new frame to draw data");
    return 0;
}
