#include "qor-cizici/ornek/sahneler.hpp"

#include <imgui_stdlib.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "qor-cizici/pencere.hpp"
#include "qor-cizici/yazitipi.hpp"

namespace qor_cizici::ornek {

namespace {

std::atomic<std::uint64_t> g_kareler{0};

const FontId kNormal{kProportional, 15};
const FontId kKucuk{kProportional, 11};
const FontId kBuyuk{kProportional, 22};
const FontId kBaslik{"Kalin", 24};

std::string kacisli(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string rect_satiri(const char* ad, ImVec2 a, ImVec2 b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "rect %s %.0f %.0f %.0f %.0f", ad, a.x, a.y, b.x, b.y);
    return buf;
}

// A colour blended over the panel as the renderers do it.
std::string renk_satiri(const char* ad, ImVec4 c, Color32 panel) {
    auto kanal = [&](float v, std::uint8_t alt) {
        return int(std::lround(v * c.w * 255.0f + alt * (1.0f - c.w)));
    };
    char buf[96];
    std::snprintf(buf, sizeof buf, "renk %s %d %d %d", ad, kanal(c.x, panel.r), kanal(c.y, panel.g),
                  kanal(c.z, panel.b));
    return buf;
}

ColorImage dortlu(const std::uint8_t renk[4][3], PixelOrder sira = PixelOrder::Rgba, std::uint32_t kenar = 64) {
    ColorImage img{kenar, kenar, std::vector<std::uint8_t>(std::size_t(kenar) * kenar * 4), sira};
    const int ri = sira == PixelOrder::Bgra ? 2 : 0;
    const std::uint32_t yari = kenar / 2;
    for (std::uint32_t y = 0; y < kenar; ++y)
        for (std::uint32_t x = 0; x < kenar; ++x) {
            const auto* c = renk[(y >= yari ? 2 : 0) + (x >= yari ? 1 : 0)];
            std::uint8_t* p = &img.rgba[(std::size_t(y) * kenar + x) * 4];
            p[ri] = c[0], p[1] = c[1], p[2 - ri] = c[2], p[3] = 255;
        }
    return img;
}

ColorImage manzara(std::uint32_t w, std::uint32_t h) {
    ColorImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.rgba[(std::size_t(y) * w + x) * 4];
            const float fx = float(x) / float(w), fy = float(y) / float(h);
            const bool dag = fy > 0.55f + 0.15f * std::sin(fx * 9.0f);
            p[0] = std::uint8_t(dag ? 40 + 60 * fx : 90 + 120 * fy);
            p[1] = std::uint8_t(dag ? 110 + 50 * fy : 150 + 80 * fy);
            p[2] = std::uint8_t(dag ? 60 : 230);
            p[3] = 255;
        }
    return img;
}

// Texel for pixel: the picture's colours stay exact.
TextureOptions keskin() {
    TextureOptions o;
    o.magnification = o.minification = TextureFilter::Nearest;
    return o;
}

void push(ImFont* f) { ImGui::PushFont(f ? f : ImGui::GetFont()); }

class Sahne : public Uygulama {
public:
    Sahne(Context& ctx, Secimler s) : ctx_(ctx), s_(std::move(s)) {}

    void raw_input_hook(Context& ctx, RawInput& input) override {
        for (const auto& e : input.events)
            if (auto* p = std::get_if<Event::Paste>(&e.v)) yaz("yapistir=" + kacisli(p->text));
        auto it = input.viewports.find(kRootViewport);
        if (it != input.viewports.end() && it->second.close_requested() && s_.ilk_kapatmayi_iptal && !iptal_edildi_) {
            iptal_edildi_ = true;
            ctx.send_viewport_cmd(ViewportCommand{ViewportCommand::CancelClose{}});
            yaz("kapatma_iptal");
        }
    }

    void save() override {
        const double t = std::chrono::duration<double>(pencere::simdi() - baslangic_).count();
        char buf[64];
        std::snprintf(buf, sizeof buf, "save t=%.0f", t);
        yaz(buf);
    }

    void on_exit() override { yaz("on_exit"); }

protected:
    // Frame bookkeeping shared by both scenes; true on the frame the layout is reported.
    bool kare_basi() {
        const std::uint64_t n = ++g_kareler;
        if (s_.istisna_karesi && n == *s_.istisna_karesi) throw std::runtime_error("deneme: device lost (--istisna)");
        if (s_.kapat_karesi && n == *s_.kapat_karesi) ctx_.send_viewport_cmd(ViewportCommand{ViewportCommand::Close{}});
        if (s_.surekli) ctx_.request_repaint();
        if (s_.aralik_ms) {
            ctx_.request_repaint_after(std::chrono::milliseconds(*s_.aralik_ms));
            yaz("gecis=" + std::to_string(n) + " sunulan=" + std::to_string(pencere::sunulan_kareler()));
        }
        return n == 1;
    }

    void yaz(const std::string& satir) {
        if (s_.dokum) s_.dokum->yaz(satir);
    }

    Context ctx_;
    Secimler s_;
    bool iptal_edildi_ = false;
    pencere::Clock::time_point baslangic_ = pencere::simdi();
};

class Basit final : public Sahne {
public:
    Basit(Context& ctx, Secimler s) : Sahne(ctx, std::move(s)) {
        if (auto t = ctx.load_texture("dortlu", dortlu(kResimRenkleri), keskin()))
            resim_ = std::move(*t);
        // Blue first, linear and a little larger than drawn, as the viewer's
        // picture of a remote screen.
        if (auto t = ctx.load_texture("dortlu-buyuk", dortlu(kResimRenkleri, PixelOrder::Bgra, 270), TextureOptions{}))
            buyuk_ = std::move(*t);
    }

    void ui(Ui&) override {
        const bool bildir = kare_basi();
        const std::uint64_t n = g_kareler.load();
        if (s_.gizle && n == 1) ctx_.send_viewport_cmd(ViewportCommand{ViewportCommand::Visible{false}});
        // The new pictures come blue first as patches covering the old ones
        // (the small one over a red-first picture): both renderers must
        // follow the order change.
        if (s_.gizle && n == 3) {
            (void)resim_.set_partial(0, 0, dortlu(kDegisikRenkler, PixelOrder::Bgra), keskin());
            (void)buyuk_.set_partial(0, 0, dortlu(kDegisikRenkler, PixelOrder::Bgra, 270), TextureOptions{});
        }

        push(ctx_.font(kBaslik));
        ImGui::TextUnformatted("Qor örnek → basit");
        ImGui::PopFont();
        ImGui::Separator();
        // The large quadrants at 256 × 256 as an opaque image at the right
        // of the usual 640-wide window, as the viewer draws the remote
        // screen: each quadrant covers whole tiles of a tiling renderer. The
        // items on the left stay clear of it.
        const float sag = std::floor(ImGui::GetWindowPos().x + 640 - 8 - 256);
        const ImVec2 b0(sag, std::floor(ImGui::GetCursorScreenPos().y)), b1(b0.x + 256, b0.y + 256);
        if (buyuk_) add_opaque_image(ImGui::GetWindowDrawList(), buyuk_.imgui_id(), b0, b1);
        ImGui::PushItemWidth(std::min(ImGui::CalcItemWidth(), sag - ImGui::GetCursorScreenPos().x - 80));

        if (ImGui::Button("Tıkla", ImVec2(120, 0))) {
            ++sayac_;
            yaz("sayac=" + std::to_string(sayac_));
            if (s_.ic_dongu) ic_dongu();
        }
        const ImVec2 d0 = ImGui::GetItemRectMin(), d1 = ImGui::GetItemRectMax();
        ImGui::SameLine();
        ImGui::Text("Tıklama sayısı: %d", sayac_);
        const ImVec2 e0 = ImGui::GetItemRectMin(), e1 = ImGui::GetItemRectMax();
        ImGui::SameLine();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float r = ImGui::GetTextLineHeight() * 0.35f;
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + r + 2, p.y + ImGui::GetTextLineHeight() * 0.5f), r,
                                                    sayac_ > 0 ? IM_COL32(30, 170, 60, 255) : IM_COL32(200, 40, 40, 255));
        ImGui::Dummy(ImVec2(2 * r + 4, ImGui::GetTextLineHeight()));

        ImGui::Checkbox("Seçenek ✓", &secenek_);
        ImGui::SliderFloat("Değer", &deger_, 0.0f, 100.0f);
        if (ImGui::InputTextMultiline("Metin", &metin_, ImVec2(0, ImGui::GetTextLineHeight() * 2.6f)))
            yaz("metin=" + kacisli(metin_));
        const ImVec2 m0 = ImGui::GetItemRectMin(), m1 = ImGui::GetItemRectMax();
        ImGui::Spacing();
        if (resim_) ImGui::Image(resim_.imgui_id(), ImVec2(64, 64));
        const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
        push(ctx_.font(kKucuk));
        ImGui::TextUnformatted("Küçük yazı: ← ↑ → ↓ ● ○ …");
        ImGui::PopFont();
        ImGui::PopItemWidth();

        if (bildir) {
            const Color32 panel = ctx_.panel_fill();
            yaz(rect_satiri("dugme", d0, d1));
            yaz(rect_satiri("etiket", e0, e1));
            yaz(rect_satiri("metin", m0, m1));
            yaz(rect_satiri("resim", r0, r1));
            yaz(rect_satiri("buyuk", b0, b1));
            char buf[64];
            std::snprintf(buf, sizeof buf, "renk panel %d %d %d", panel.r, panel.g, panel.b);
            yaz(buf);
            yaz(renk_satiri("dugme", ImGui::GetStyle().Colors[ImGuiCol_Button], panel));
        }
    }

private:
    // A text field in a modal loop over the window, as a picker drawn inside
    // it; Enter ends it.
    void ic_dongu() {
        std::string metin;
        std::uint64_t gecis = 0;
        qor_cizici::modal_dongu([&](Ui&) {
            ++gecis;
            yaz("ic_gecis=" + std::to_string(gecis) + " sunulan=" + std::to_string(pencere::sunulan_kareler()));
            if (gecis < 4) ImGui::SetKeyboardFocusHere();
            const bool bitti = ImGui::InputText("İç", &metin, ImGuiInputTextFlags_EnterReturnsTrue);
            if (ImGui::IsItemEdited()) yaz("ic_metin=" + kacisli(metin));
            return !bitti;
        });
        yaz("ic_bitti");
    }

    TextureHandle resim_, buyuk_;
    int sayac_ = 0;
    bool secenek_ = true;
    float deger_ = 42.0f;
    std::string metin_;
};

class Yogun final : public Sahne {
public:
    Yogun(Context& ctx, Secimler s) : Sahne(ctx, std::move(s)) {
        if (auto t = ctx.load_texture("manzara", manzara(320, 180))) resim_ = std::move(*t);
    }

    void ui(Ui&) override {
        const bool bildir = kare_basi();
        ImGui::BeginChild("kenar", ImVec2(220, 0), true);
        push(ctx_.font(kBaslik));
        ImGui::TextUnformatted("Zeltrix");
        ImGui::PopFont();
        ImGui::Separator();
        const char* sayfalar[] = {"Cihazlar", "Sık kullanılanlar", "Ortak defter", "Bu cihaz", "Oturum geçmişi",
                                  "Ayarlar"};
        for (int i = 0; i < 6; ++i)
            if (ImGui::Selectable(sayfalar[i], secili_ == i, 0, ImVec2(0, 28))) secili_ = i;
        ImGui::EndChild();
        ImGui::SameLine();

        ImGui::BeginGroup();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##ara", "Cihaz ara… (ad ya da kimlik)", &arama_);
        ImGui::Spacing();
        kartlar();
        ImGui::Spacing();
        if (resim_) ImGui::Image(resim_.imgui_id(), ImVec2(320, 180));
        ImGui::SameLine();
        tablo(bildir);
        for (float f : {0.25f, 0.6f, 0.9f}) {
            char etiket[32];
            std::snprintf(etiket, sizeof etiket, "aktarım %%%d", int(f * 100));
            ImGui::ProgressBar(f, ImVec2(-1, 0), etiket);
        }
        push(ctx_.font(kKucuk));
        ImGui::TextUnformatted("Küçük: son görülme 3 dakika önce");
        ImGui::PopFont();
        ImGui::TextUnformatted("Normal: 12 cihazdan 7'si çevrimiçi");
        push(ctx_.font(kBuyuk));
        ImGui::TextUnformatted("Büyük: Bağlantı hazır ●");
        ImGui::PopFont();
        ImGui::EndGroup();
    }

private:
    void kartlar() {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 boyut(244, 92);
        const char* durumlar[] = {"Çevrimiçi", "Çevrimdışı", "Meşgul"};
        const ImU32 noktalar[] = {IM_COL32(40, 180, 80, 255), IM_COL32(150, 150, 150, 255), IM_COL32(230, 150, 30, 255)};
        for (int i = 0; i < 12; ++i) {
            if (i % 4) ImGui::SameLine(0, 12);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const ImVec2 q(p.x + boyut.x, p.y + boyut.y);
            for (int k = 4; k >= 1; --k)
                dl->AddRectFilled(ImVec2(p.x + k * 0.5f, p.y + k), ImVec2(q.x + k * 0.5f, q.y + k),
                                  IM_COL32(0, 0, 0, 10), 10.0f);
            dl->AddRectFilled(p, q, IM_COL32(255, 255, 255, 255), 10.0f);
            dl->AddRect(p, q, IM_COL32(200, 205, 215, 255), 10.0f, 0, 1.0f);
            dl->AddCircleFilled(ImVec2(q.x - 18, p.y + 18), 6.0f, noktalar[i % 3]);
            char ad[48], kimlik[32];
            std::snprintf(ad, sizeof ad, "Bilgisayar %02d", i + 1);
            std::snprintf(kimlik, sizeof kimlik, "%03d %03d %03d", 100 + i * 37, 200 + i * 11, 300 + i * 53);
            ImFont* kalin = ctx_.font(kBaslik);
            ImFont* kucuk = ctx_.font(kKucuk);
            dl->AddText(kalin, 17.0f, ImVec2(p.x + 14, p.y + 10), IM_COL32(30, 30, 40, 255), ad);
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 14, p.y + 36), IM_COL32(70, 70, 90, 255),
                        kimlik);
            dl->AddText(kucuk, 12.0f, ImVec2(p.x + 14, p.y + 62), IM_COL32(110, 110, 120, 255), durumlar[i % 3]);
            ImGui::Dummy(boyut);
        }
    }

    void tablo(bool bildir) {
        const ImGuiTableFlags f = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter |
                                  ImGuiTableFlags_BordersV;
        if (ImGui::BeginTable("oturumlar", 3, f, ImVec2(0, 180))) {
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableSetupColumn("Cihaz");
            ImGui::TableSetupColumn("Süre");
            ImGui::TableSetupColumn("Durum");
            ImGui::TableHeadersRow();
            for (int r = 0; r < 40; ++r) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::Text("Oturum %02d", r + 1);
                ImGui::TableSetColumnIndex(1);
                ImGui::Text("%d dk", 3 + r * 7 % 50);
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted(r % 3 ? "bitti" : "sürüyor");
            }
            const float y = ImGui::GetScrollY();
            if (y != kaydirma_) {
                kaydirma_ = y;
                char buf[48];
                std::snprintf(buf, sizeof buf, "tablo_kaydirma=%.0f", y);
                yaz(buf);
            }
            ImGui::EndTable();
        }
        if (bildir) yaz(rect_satiri("tablo", ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    }

    TextureHandle resim_;
    int secili_ = 0;
    std::string arama_;
    float kaydirma_ = 0;
};

}  // namespace

Dokum::Dokum(const std::filesystem::path& yol) : f_(std::fopen(yol.c_str(), "a")) {}

Dokum::~Dokum() {
    if (f_) std::fclose(f_);
}

void Dokum::yaz(const std::string& satir) {
    if (!f_) return;
    std::fputs(satir.c_str(), f_);
    std::fputc('\n', f_);
    std::fflush(f_);
}

ViewportBuilder pencere_tarifi(const std::string& sahne) {
    ViewportBuilder b;
    const bool yogun = sahne == "yogun";
    b.with_title(yogun ? "Qor örnek — yoğun" : "Qor örnek — basit")
        .with_inner_size(yogun ? Vec2{1280, 800} : Vec2{640, 400})
        .with_min_inner_size(Vec2{320, 200});
    return b;
}

void yazitiplerini_kur(Context& ctx) {
    auto oku = [](const char* yol) {
        std::ifstream in(yol, std::ios::binary);
        return std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                           std::istreambuf_iterator<char>());
    };
    FontDefinitions tanim;
    tanim.font_data["DejaVuSans"] = FontData{oku("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 0, {}};
    tanim.font_data["DejaVuSans-Bold"] = FontData{oku("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), 0, {}};
    tanim.families[kProportional] = {"DejaVuSans"};
    tanim.families["Kalin"] = {"DejaVuSans-Bold"};
    yazitipi::simge_yazitiplerini_ekle(tanim);
    ctx.set_fonts(std::move(tanim), {kNormal, kKucuk, kBuyuk, kBaslik});
}

std::unique_ptr<Uygulama> sahne_olustur(Context& ctx, const Secimler& s) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    ImGui::StyleColorsLight();
    ImGui::GetStyle().FrameRounding = 4.0f;
    ImGui::SetCurrentContext(previous ? previous : ctx.imgui());
    yazitiplerini_kur(ctx);
    if (s.sahne == "yogun") return std::make_unique<Yogun>(ctx, s);
    return std::make_unique<Basit>(ctx, s);
}

std::uint64_t kare_sayisi() { return g_kareler.load(); }

void YakalananKare::gecis(std::optional<Pos2> imlec, TexturesDelta* yeni_dokular) {
    RawInput in;
    in.screen_rect = Rect{{0, 0}, {float(genislik), float(yukseklik)}};
    if (imlec)
        in.events.push_back(Event{Event::PointerMoved{*imlec}});
    else
        in.events.push_back(Event{Event::PointerGone{}});
    cikti = ctx.run(in, [&](Ui& ui) { sahne->ui(ui); });
    for (auto& d : cikti.textures_delta.set) (yeni_dokular ? *yeni_dokular : dokular).set.push_back(d);
    primitives = tessellate(cikti.draw_data);
}

std::unique_ptr<YakalananKare> kare_yakala(const std::string& sahne, int gecisler) {
    auto k = std::make_unique<YakalananKare>(YakalananKare{Context::create(), {}, {}, {}, {}, {}});
    Secimler s;
    s.sahne = sahne;
    k->sahne = sahne_olustur(k->ctx, s);
    const Vec2 boyut = pencere_tarifi(sahne).inner_size.value_or(Vec2{1280, 800});
    k->genislik = int(boyut.x), k->yukseklik = int(boyut.y);
    for (int i = 0; i < gecisler; ++i) k->gecis(std::nullopt);
    k->zemin = k->ctx.panel_fill();
    return k;
}

}  // namespace qor_cizici::ornek
