// The kit gallery's scene: every widget and glyph of the kit at the places
// kit_galeri.hpp gives. The gallery program and the kit benchmark draw it.
#include "app/kit/tests/kit_galeri_sahne.hpp"

#include <fstream>
#include <map>
#include <string>

#include "app/ortak/brand.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/theme.hpp"
#include "app/kit/tests/kit_galeri.hpp"

namespace galeri {

namespace {

using qor_cizici::Rect;

constexpr const char* kUzunHata =
    "Bağlantı kurulamadı: karşı taraf yanıt vermedi, ağ ayarlarınızı ve güvenlik duvarınızı denetleyip yeniden "
    "deneyin.";

class Galeri final : public qor_cizici::Uygulama {
public:
    explicit Galeri(std::string rapor) : rapor_(std::move(rapor)) {}

    void ui(qor_cizici::Ui& ui) override {
        const brand::Brand& b = brand::BRAND();
        ++kare_;
        if (kare_ == 3) acik_ = true;  // the switch animates on from here
        // Its animation goes by frame time, from this frame on: once that
        // adds up to the whole animation, the switch rests on the right from
        // the next frame on, however few frames a loaded machine drew.
        const bool yerlesti = acik_sure_ >= kit::kToggleSecs;
        if (acik_) acik_sure_ += ImGui::GetIO().DeltaTime;
        // The first frames follow each other at once, so the switch's
        // animation starts at the beginning, not when something else happens
        // to ask for a frame.
        if (kare_ < 3) ui.ctx().request_repaint();

        at(kDolguX, kDugmeY);
        kayit("dolgu", kit::solid_button(b.primary, b.primary_text, "Bağlan").with_size({kDolguG, kDolguY}).add(ui).rect);
        at(kCerceveX, kDugmeY);
        kayit("cerceve", kit::outline_button(b.panel, b.text, "Vazgeç").add(ui).rect);
        at(kTehlikeX, kDugmeY);
        kayit("tehlike", kit::danger_button(b, "Sil").add(ui).rect);
        at(kKapaliX, kDugmeY);
        kit::solid_button(b.primary, b.primary_text, "Kapalı").disabled().add(ui);

        at(kAnahtarKapaliX, kAnahtarY);
        kayit("anahtar_kapali", kit::toggle_switch(ui, kapali_).rect);
        at(kAnahtarAcikX, kAnahtarY);
        kayit("anahtar_acik", kit::toggle_switch(ui, acik_).rect);

        const float kesirler[] = {0.0f, 0.5f, 1.5f};
        for (int i = 0; i < 3; ++i) {
            bolge("cubuk" + std::to_string(i), kCubukX, kCubukY + 20 * float(i), kCubukG, 10,
                  [&] { kit::progress_bar(ui, b.primary, b.border, kesirler[i]); });
        }
        bolge("hata_bolge", kHataX, kHataY, kHataG, kHataH, [&] {
            kit::error_box(b, ui, kUzunHata);
            kayit("hata_kutu", son());
        });

        at(360, 80);
        kit::caption(b.label, "giriş adresi").add(ui);
        bolge("baslik", 360, 100, 500, 300, [&] {
            kit::heading(ui, "Kayıtlı cihazlar");
            kit::full_width_row(b, ui, "Dosya aktarımı");
            kit::panel_frame(ui, [&](qor_cizici::Ui&) {
                ImGui::TextUnformatted("Bu cihaz");
                kit::outline_button(b.panel, b.text, "Kopyala").add(ui);
            });
            ImGui::Dummy(ImVec2(0, 10));
            viewer_ui::toolbar_row(ui, b, [&](qor_cizici::Ui&) {
                kit::outline_button(b.panel, b.text, "Ekran").add(ui);
                ImGui::SameLine();
                kit::outline_button(b.panel, b.text, "Dosyalar").add(ui);
            });
        });

        ImDrawList* dl = ImGui::GetWindowDrawList();
        kit::DrawListPainter p(dl);
        p.rect({20, 420}, {kGenislik - 20, 520}, 12, b.primary);
        const float y = 470, s = 18;
        float x = 50;
        auto next = [&] { return x += 57, x - 57; };
        kit::paint_arrow(p, true, b.accent, next(), y);
        kit::paint_arrow(p, false, b.accent, next(), y);
        kit::paint_os_glyph(p, "macos", next(), y, 40);
        kit::paint_os_glyph(p, "linux", next(), y, 40);
        kit::paint_shield(p, b.accent, next(), y, s);
        kit::paint_refresh(p, b.accent, next(), y, s);
        kit::paint_loudspeaker(p, b.accent, true, next(), y, s * 0.8f);
        kit::paint_loudspeaker(p, b.accent, false, next(), y, s * 0.8f);
        kit::paint_broadcast(p, b.accent, next(), y, s);
        kit::paint_halo(p, next(), y, 28);
        kit::paint_microphone(p, b.accent, true, next(), y);
        kit::paint_microphone(p, b.accent, false, next(), y);
        kit::paint_document(p, b.accent, next(), y, s);
        kit::paint_star(p, true, b.accent, next(), y, s);
        kit::paint_star(p, false, b.accent, next(), y, s);

        kit::paint_gradient_card(p, {20, 540}, {300, 621}, b.primary, b.primary_2, 14, 0);
        kit::paint_gradient_card(p, {kKartX0, kKartY0}, {kKartX1, kKartY1}, {255, 0, 0, 255}, {0, 0, 255, 255}, 10, 10);

        if (kare_ >= 5 && yerlesti && !yazildi_ && !rapor_.empty()) {
            yazildi_ = true;
            std::ofstream out(rapor_);
            for (const auto& [ad, r] : kutular_)
                out << "rect " << ad << ' ' << r.min.x << ' ' << r.min.y << ' ' << r.max.x << ' ' << r.max.y << '\n';
        }
    }

private:
    static void at(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }
    static Rect son() {
        const ImVec2 a = ImGui::GetItemRectMin(), z = ImGui::GetItemRectMax();
        return Rect{{a.x, a.y}, {z.x, z.y}};
    }
    void kayit(const std::string& ad, Rect r) { kutular_[ad] = r; }

    // A region of its own width, so that full-width widgets stay inside it.
    template <class F>
    void bolge(const std::string& ad, float x, float y, float w, float h, F&& body) {
        at(x, y);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild(ad.c_str(), ImVec2(w, h), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar();
        body();
        ImGui::EndChild();
        kayit(ad, Rect{{x, y}, {x + w, y + h}});
    }

    std::string rapor_;
    int kare_ = 0;
    bool kapali_ = false;
    bool acik_ = false;
    float acik_sure_ = 0;  // frame time since the switch went on
    bool yazildi_ = false;
    std::map<std::string, Rect> kutular_;
};

}  // namespace

std::unique_ptr<qor_cizici::Uygulama> sahne(std::string rapor) { return std::make_unique<Galeri>(std::move(rapor)); }

}  // namespace galeri
