// The cost of a key typed into a text field, as a window pays it: the kit's
// fonts, a 1280 × 800 window of labels, a wrapped paragraph and one field
// with the keyboard, each key one frame from the toolkit pass to the CPU
// renderer's changed tiles. A run types a whole text into a new, empty
// field of the window, one character a frame; its figure is the process's CPU time per key (the
// renderer's workers included). Turkish and Arabic texts, each in a window of
// its language; min / median / max of the runs. Pin it, e.g.
// taskset -c 4-5, and compare builds in alternated pairs on the same cores.
//
//   field_typing [RUNS] [PIXELS_PER_POINT] [LANGUAGE]
//     (default 9 runs, 1, both languages; LANGUAGE tr or ar: that one only)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/theme.hpp"
#include "app/ortak/brand.hpp"
#include "core/base/dil.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace {

constexpr int kW = 1280, kH = 800;

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The code points of a text, each as its UTF-8 bytes: what a keyboard
// sends, one at a time.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// A page as the main window's are: labels, a paragraph, the field.
struct Page {
    std::vector<std::string> labels;
    std::string paragraph;
    std::string hint;
    std::string id = "##alan";
    std::string value;
    bool focus = true;

    void draw(qor_cizici::Ui&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)));
        ImGui::Begin("##sayfa", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            ImGui::TextUnformatted(labels[i].c_str());
            if (i % 3 != 2) ImGui::SameLine(0, 24);
        }
        ImGui::Spacing();
        ImGui::PushTextWrapPos(700);
        ImGui::TextUnformatted(paragraph.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        ImGui::SetNextItemWidth(600);
        if (focus) {
            ImGui::SetKeyboardFocusHere();
            focus = false;
        }
        kit::hint_field(id.c_str(), hint, value);
        ImGui::End();
    }
};

struct Language {
    const char* code;
    const char* typed;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    const float ppp = argc > 2 ? std::max(1.0f, float(std::atof(argv[2]))) : 1.0f;
    const std::string only = argc > 3 ? argv[3] : "";
    (void)brand::BRAND();
    std::printf("field_typing: %d runs per language, %d x %d points at %.1fx; load average %s\n", runs, kW, kH, ppp,
                load_average().c_str());
    const Language languages[] = {
        {"tr", "Toplant\u0131 odas\u0131ndaki bilgisayar \u0131\u015f\u0131k \u00e7a\u011fr\u0131 g\u00fcn\u00fc"},
        {"ar", "\u0645\u0643\u062a\u0628 \u0627\u0644\u0645\u062f\u064a\u0631 \u0641\u064a \u0627\u0644\u0637\u0627"
               "\u0628\u0642 \u0627\u0644\u062b\u0627\u0646\u064a \u0642\u0631\u0628 \u0627\u0644\u0642\u0627\u0639"
               "\u0629"},
    };
    const char* const label_texts[] = {
        "Cihazlar", "Favoriler", "Ortak Defter", "Oturum geçmişi", "Ayarlar", "Bu Cihaz", "Cihaz ekle", "Yenile",
        "Bağlanmak için tıkla", "Henüz bağlanılmadı", "çevrimiçi", "çevrimdışı", "Parola anahtar zincirinde kayıtlı",
        "Eşleşen cihaz yok", "Ad ya da adresle aramayı dene.", "Tüm gruplar", "Ad ya da adresle ara", "Hepsi",
        "Bana bağlananlar", "Benim bağlandıklarım", "Kayıt yok", "Gruplanmamış", "Ortak defter boş", "dün",
        "az önce", "Henüz favorin yok", "İlk cihazını ekle",
    };
    bool all = true;
    for (const Language& lang : languages) {
        if (!only.empty() && only != lang.code) continue;
        dil::baslat(lang.code);
        const std::vector<std::string> keys = keys_of(lang.typed);
        std::vector<double> per_key;
        // One window per language; each run types into a new field of it.
        qor_cizici::Context ctx = qor_cizici::Context::create();
        kit::install_fonts(ctx);
        brand::apply_theme(ctx);
        software_backend::SoftwareRender renderer{software_backend::OutputOrder::Bgra};
        const std::size_t pw = std::size_t(float(kW) * ppp), ph = std::size_t(float(kH) * ppp);
        std::vector<std::uint32_t> px(pw * ph, 0xFF000000u);
        const software_backend::PixelTarget target{px.data(), px.size(), pw, ph, pw - 1, ph - 1};
        Page page;
        for (const char* l : label_texts) page.labels.emplace_back(dil::t(l));
        page.paragraph = std::string(dil::t("Bağlanmak istediğin Mac ya da Windows bilgisayarın ID'sini ya da "
                                            "adresini gir. Sonraki seferde tek tıkla bağlanırsın."));
        page.hint = std::string(dil::t("Ad ya da adresle ara"));
        double t = 0;
        for (int r = 0; r < runs; ++r) {
            page.id = "##alan" + std::to_string(r);
            page.value.clear();
            page.focus = true;
            const auto frame = [&](std::vector<qor_cizici::Event> events) {
                qor_cizici::RawInput in;
                in.screen_rect = qor_cizici::Rect{{0, 0}, {float(kW), float(kH)}};
                in.viewports[qor_cizici::kRootViewport].native_pixels_per_point = ppp;
                in.time = t += 0.1;
                in.focused = true;
                in.events = std::move(events);
                qor_cizici::FrameOutput out = ctx.run(in, [&](qor_cizici::Ui& ui) { page.draw(ui); });
                const auto delta = qor_cizici::premultiplied(std::move(out.textures_delta));
                (void)renderer.render_changes(target, qor_cizici::tessellate(out.draw_data), delta,
                                              out.pixels_per_point, 0xFF000000u);
            };
            // The atlas and the layout (first run), the new field's focus.
            for (int i = 0; i < 4; ++i) frame({});
            const double c0 = process_cpu_ms();
            for (const std::string& k : keys) frame({qor_cizici::Event{qor_cizici::Event::Text{k}}});
            per_key.push_back((process_cpu_ms() - c0) / double(keys.size()));
            if (page.value != lang.typed) {
                std::fprintf(stderr, "%s: the field holds \"%s\"\n", lang.code, page.value.c_str());
                all = false;
                break;
            }
        }
        if (per_key.empty()) continue;
        std::sort(per_key.begin(), per_key.end());
        std::printf("  %s, %zu keys: CPU per key  min %.3f  median %.3f  max %.3f ms\n", lang.code, keys.size(),
                    per_key.front(), per_key[per_key.size() / 2], per_key.back());
    }
    std::printf("load average at the end %s\n", load_average().c_str());
    return all ? 0 : 1;
}
