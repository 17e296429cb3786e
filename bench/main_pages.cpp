// The main window's page pieces, headless, without rasterising: UI-thread
// time of one frame (ImGui pass to draw data) for
//   devices   the devices page with 1,000 saved devices and a two-letter query
//   sidebar   the side column with a 2,000-entry team book merged every frame
//   history   the history filter over 5,000 records (matching only: the list
//             itself is drawn by the history page)
// Microseconds per frame: median, 95th percentile, max.
//
//   main_pages [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/ana_pencere.hpp"
#include "app/ana_pencere_cihazlar.hpp"
#include "app/ana_pencere_kenar.hpp"
#include "app/brand.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "tests/support/ortam.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-10s n %5zu  median %9.1f  p95 %9.1f  max %9.1f us\n", what, v.size(), v[v.size() / 2],
                v[v.size() * 95 / 100], v.back());
}

std::string nine(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%09d", 100000000 + i * 7919 % 899999999);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 500;
    testsupport::GeciciKlasor home("zx-bench-pages");
    ::setenv("ZELTRIX_HOME", home.yol().c_str(), 1);
    dil::baslat("tr");
    (void)brand::BRAND();

    config::Config cfg;
    cfg.server = "sunucu.example";
    for (int i = 0; i < 1000; ++i) {
        config::SavedDevice d;
        d.key = "k" + std::to_string(i);
        d.name = "Bilgisayar " + std::to_string(i) + (i % 3 ? " Ofis" : " Laboratuvar");
        d.target = i % 5 == 0 ? "10.0.0." + std::to_string(i % 250) : nine(i);
        d.grup = "Grup " + std::to_string(i % 12);
        d.etiketler = {"kat-" + std::to_string(i % 4), "bina"};
        d.tint = std::uint8_t(i);
        d.favorite = i % 7 == 0;
        d.os = i % 2 ? "windows" : "macos";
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
        (i % 10 ? app.team_book.kayitlar : app.team_book.bekleyen).push_back(e);
        if (i % 50 == 0) app.team_book.silinen.push_back(e.anahtar);
    }
    app.sign_in_methods = {proto::GirisYontemi::Parola};
    for (int i = 0; i < 5000; ++i) {
        gunluk::Kayit k;
        k.id = std::uint64_t(i);
        k.rol = i % 2 ? "host" : "izleyici";
        k.cihaz = "İstasyon " + std::to_string(i);
        k.hedef = nine(i);
        k.fp = "AB12CD34EF" + std::to_string(i);
        k.baslangic = 1'700'000'000 - std::uint64_t(i) * 600;
        app.history.push_back(k);
    }
    app.device_search = "la";
    app.history_search = "asyon 12";
    app.online_ids = {nine(1), nine(2), nine(3)};
    app.presence_queried_at = Clock::now();

    qor_cizici::Context ctx = qor_cizici::Context::create();
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    brand::apply_theme(ctx);
    ImGui::SetCurrentContext(prev);
    auto frame = [&](float w, const std::function<void(qor_cizici::Ui&)>& body) {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {1000, 700}};
        (void)ctx.run(in, [&](qor_cizici::Ui& ui) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(w, 700));
            ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            body(ui);
            ImGui::End();
        });
    };
    frame(1000, [](qor_cizici::Ui&) {});  // the font atlas

    auto measure = [&](const char* what, float w, const std::function<void(qor_cizici::Ui&)>& body) {
        std::vector<double> v;
        for (int f = 0; f < frames; ++f) {
            const auto t0 = Clock::now();
            frame(w, body);
            v.push_back(us(Clock::now() - t0));
        }
        report(what, v);
    };
    std::size_t shown = 0;
    {
        const std::string q = main_ui::device_query(app.device_search);
        main_ui::DeviceFilter run{app.config.devices, false, app.group_filter, q};
        while (main_ui::device_in_group(run)) ++shown;
    }
    std::printf("main_pages: %d frames each; devices %zu (query \"%s\" keeps %zu), book %zu+%zu, history %zu\n", frames,
                app.config.devices.size(), app.device_search.c_str(), shown, app.team_book.kayitlar.size(),
                app.team_book.bekleyen.size(), app.history.size());
    measure("devices", 774, [&](qor_cizici::Ui& ui) { main_ui::devices_page(app, ui, false); });
    measure("sidebar", 226,
            [&](qor_cizici::Ui& ui) { main_ui::sidebar(ui, false, brand::BRAND(), app, std::nullopt); });
    std::size_t matched = 0;
    measure("history", 774, [&](qor_cizici::Ui& ui) {
        main_ui::history_filters(ui, app.history_filter, app.history_search);
        matched = main_ui::history_matches(app).size();
    });
    std::printf("history: \"%s\" keeps %zu records\n", app.history_search.c_str(), matched);
    ::unsetenv("ZELTRIX_HOME");
    return 0;
}
