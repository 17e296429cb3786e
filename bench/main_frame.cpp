// The main window's frame without a window and without rasterising: the
// record holds 500 saved devices, a team book of 2000 entries, 20 running
// sessions and 50 host transfers, and 200 host events arrive before every
// frame. Microseconds per frame (median, 95th percentile, max) from event
// intake to draw data, and the presence list's build over devices and book.
//
//   main_frame [FRAMES] [LANGUAGE]   (default 2000 frames, tr)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "bench/kare_olcumu.hpp"
#include "tests/support/ortam.hpp"

namespace {

using bench::Clock;
using bench::nine;
using bench::us;

using bench::report;

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
    testsupport::GeciciKlasor home("zx-bench-main");
    ::setenv("ZELTRIX_HOME", home.yol().c_str(), 1);
    dil::baslat(argc > 2 ? argv[2] : "tr");
    (void)brand::BRAND();

    config::Config cfg;
    cfg.server = "sunucu.example";
    for (int i = 0; i < 500; ++i) {
        config::SavedDevice d;
        d.key = std::to_string(i);
        d.name = "Cihaz " + std::to_string(i);
        d.target = i % 5 == 0 ? "10.0.0." + std::to_string(i % 250) : nine(i);
        cfg.devices.push_back(d);
    }
    auto [tx, rx] = core::channel<host::HostEvent>();
    main_ui::MainApp app(host::HostHandle(nullptr), std::move(rx), cfg);
    for (int i = 0; i < 2000; ++i) {
        proto::DefterKaydi e;
        e.anahtar = "e" + std::to_string(i);
        e.ad = "Kayıt " + std::to_string(i);
        e.hedef = nine(i * 3 + 1);
        e.grup = "Grup " + std::to_string(i % 40);
        e.ekip = "BT";
        app.team_book.kayitlar.push_back(e);
    }
    for (int i = 0; i < 20; ++i) {
        host::HostEvent::SessionStarted s{"İzleyici " + std::to_string(i), "doğrudan", "fp", "cihaz", "", {}, std::uint64_t(i),
                                          proto::Platform::Linux};
        app.sessions.push_back({s, Clock::now(), false, false});
    }
    // The query itself needs a runtime: without one the timer runs, no task.
    app.presence_queried_at = Clock::now();

    qor_cizici::Context ctx = qor_cizici::Context::create();
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    brand::apply_theme(ctx);
    ImGui::SetCurrentContext(prev);
    auto frame = [&] {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {1000, 700}};
        app.raw_input_hook(ctx, in);
        (void)ctx.run(in, [&](qor_cizici::Ui& ui) { app.ui(ui); });
    };
    frame();  // the font atlas

    std::vector<double> per_frame;
    std::uint64_t tick = 0;
    for (int f = 0; f < frames; ++f) {
        for (int e = 0; e < 200; ++e) {
            ++tick;
            if (e < 150) {
                const std::uint64_t id = std::uint64_t(e % 50);
                (void)tx.send({host::HostEvent::FileProgress{id, "klasör " + std::to_string(id), "a/b/dosya.bin",
                                                             tick % 1000, 1000, id % 2 == 0}});
            } else if (e < 190) {
                (void)tx.send({host::HostEvent::Status{"Çevrimiçi", true}});
            } else {
                (void)tx.send({host::HostEvent::PermsChanged{std::uint64_t(e % 20), {}}});
            }
        }
        const auto t0 = Clock::now();
        frame();
        per_frame.push_back(us(Clock::now() - t0));
    }
    std::printf("main_frame: %d frames, 200 events each, %zu transfers, %zu sessions\n", frames, app.transfers.size(),
                app.sessions.size());
    report("frame", per_frame);

    std::vector<double> presence;
    std::size_t ids = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        ids = main_ui::presence_ids(app).size();
        presence.push_back(us(Clock::now() - t0));
    }
    std::printf("presence list: %zu IDs from %zu devices and %zu entries\n", ids, app.config.devices.size(),
                app.team_book.kayitlar.size());
    report("presence_ids", presence);
    ::unsetenv("ZELTRIX_HOME");
    return 0;
}
