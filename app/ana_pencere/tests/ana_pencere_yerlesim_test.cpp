// The main window at its smallest, 820 × 580 and 820 × 600, in a language of
// each script and the longest Latin and Cyrillic ones: every page, the
// sidebar and the approval prompt drawn by the window's own frame and read
// back from the kit's record. Every control must come wholly into view,
// at once or by the scrolling of the area it stands in; no two may share a
// point; a text recorded beside its control must lie inside it. The frames
// go through the CPU renderer, which also writes the screenshots when
// ZELTRIX_YERLESIM_GORUNTU names a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <imgui_internal.h>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_kenar.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/stores/gunluk.hpp"
#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/yazilim/render.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/yerlesim.hpp"

namespace {

using main_ui::Page;
using qor_cizici::Event;
using qor_cizici::Rect;
using Kareler = std::map<std::string, Rect>;

constexpr float kWidth = 820;
constexpr float kSidebar = 226;

config::SavedDevice saved(std::string key, std::string name, std::string target, std::string group, bool fav) {
    config::SavedDevice d;
    d.key = std::move(key);
    d.name = std::move(name);
    d.target = std::move(target);
    d.grup = std::move(group);
    d.favorite = fav;
    d.os = "linux";
    return d;
}

struct Sahne {
    const char* ad;
    Page page;
    bool server;
    bool approval;
    bool notice;
    // Signed in to the organisation, with team book rows.
    bool signed_in = false;
    // The settings and the identity both set aside in this start: two long
    // notices.
    bool set_aside = false;
};

// Where a label's rectangle belongs: the sidebar, or the central panel.
enum class Bolge { Kenar, Orta };

class SmallestWindow : public ::testing::Test {
protected:
    SmallestWindow() {
        ::setenv("ZELTRIX_HOME", dir_.yol().c_str(), 1);
        kit::kutular::bellekte_ac();
        if (const char* g = std::getenv("ZELTRIX_YERLESIM_GORUNTU"); g && *g) shots_ = g;
    }
    ~SmallestWindow() override {
        app.reset();
        dil::baslat("tr");
        ::unsetenv("ZELTRIX_HOME");
    }

    void start(const char* lang, const Sahne& s, float height) {
        app.reset();
        dil::baslat(lang);
        height_ = height;
        ctx = qor_cizici::Context::create();
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx.imgui());
        brand::apply_theme(ctx);
        ImGui::SetCurrentContext(prev);
        kit::install_fonts(ctx);
        render_ = std::make_unique<software_backend::SoftwareRender>(software_backend::OutputOrder::Rgba);

        config::Config cfg;
        cfg.id = "123456789";
        if (s.server) cfg.server = "sunucu.example";
        cfg.devices = {saved("a", "Oda bilgisayarı", "123456789", "Laboratuvar", true),
                       saved("b", "Muhasebe", "10.0.0.5", "Ofis", true), saved("c", "Yazıcı sunucusu", "987654321", "", false)};
        gunluk::Kayit k;
        k.id = 1;
        k.rol = "izleyici";
        k.baslangic = 1'800'000'000;
        k.sure = 95;
        k.cihaz = "Oda bilgisayarı";
        k.hedef = "123456789";
        k.yol = "doğrudan IP (10.0.0.5:21118)";
        k.ozellikler = {"ekran", "pano"};
        k.sonuc = "tamam";
        std::vector<gunluk::Kayit> history{k};
        k.id = 2, k.rol = "host", k.cihaz = "Muhasebe";
        history.push_back(k);
        ASSERT_TRUE(gunluk::kaydet(history));

        auto [tx, rx] = core::channel<host::HostEvent>();
        events_ = std::move(tx);
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), cfg);
        app->now = [this] { return t_; };
        app->wall_clock = [] { return std::uint64_t(1'800'000'100); };
        app->started_at = app->perms_checked_at = t_;
        app->sign_in_methods = {proto::GirisYontemi::Parola};
        main_ui::choose_page(*app, s.page);
        if (s.notice) app->notify(std::string(dil::t("Bağlantıya hazır")));
        if (s.set_aside)
            for (const char* name : {"config.json", "host.kimlik"}) {
                const std::string path = "/home/ayse.yilmaz/.config/zeltrix/" + std::string(name);
                app->notify(dil::bicimle(dil::t("{} size ait değildi; kullanılmadı, {} olarak kenara alındı"),
                                         {path, path + ".yabanci"}));
            }
        if (s.signed_in) {
            kurum::Oturum o;
            o.kullanici = "ayse";
            o.ad = "Ayşe Yılmaz";
            o.jeton = "j";
            o.bitis = 1'900'000'000;
            app->org_session = o;
            app->team_book.ekipler = {"Bilgi İşlem"};
            app->team_book.son_esitleme = 1'800'000'000;
            auto entry = [](std::string key, std::string name, std::string target, std::string group) {
                proto::DefterKaydi e;
                e.anahtar = std::move(key);
                e.ad = std::move(name);
                e.hedef = std::move(target);
                e.grup = std::move(group);
                return e;
            };
            app->team_book.kayitlar = {entry("e1", "Laboratuvar sunucusu (yedek)", "155555556", "Sunucular"),
                                       entry("e2", "Muhasebe", "10.0.0.5", "")};
        }
        pending_.reset();
        if (s.approval) {
            main_ui::PendingApproval r;
            r.name = "Ayşe Yılmaz";
            r.detail = "ayse-dizustu";
            r.fingerprint = "SHA256:3f9a 77c1 0b2e 9d44";
            r.arrived = t_;
            r.id = 7;
            r.platform = proto::Platform::Linux;
            for (std::string_view key : {"input", "clipboard", "files", "audio", "mic", "restart", "lock"})
                r.proposed.set(key, true);
            r.perms = r.proposed;
            pending_ = r;
        }
    }

    // One frame through the window's own ui; rasterised on the CPU when a
    // picture is wanted, the textures kept up to date either way.
    void frame(std::vector<Event> input = {}, const std::string& picture = {}) {
        qor_cizici::RawInput in;
        in.screen_rect = Rect{{0, 0}, {kWidth, height_}};
        in.events = std::move(input);
        in.focused = true;
        in.time = seconds_ += 1.0 / 60;
        qor_cizici::FrameOutput out = ctx.run(in, [&](qor_cizici::Ui& ui) { app->ui(ui); });
        // The renderer takes premultiplied texels, as the window path hands them.
        const qor_cizici::TexturesDelta delta = qor_cizici::premultiplied(std::move(out.textures_delta));
        if (picture.empty()) {
            render_->set_textures(delta);
            render_->free_textures(delta);
            return;
        }
        const auto w = std::size_t(kWidth), h = std::size_t(height_);
        std::vector<std::uint32_t> px(w * h, 0xFFFFFFFFu);
        render_->render({px.data(), px.size(), w, h, w - 1, h - 1}, qor_cizici::tessellate(out.draw_data),
                       delta, out.pixels_per_point);
        qor_cizici::ColorImage img;
        img.width = std::uint32_t(w);
        img.height = std::uint32_t(h);
        img.rgba.resize(px.size() * 4);
        std::memcpy(img.rgba.data(), px.data(), img.rgba.size());
        const std::vector<std::uint8_t> png = qor_cizici::gelistirici::png_kodla(img);
        std::filesystem::create_directories(shots_);
        std::ofstream(shots_ / picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }

    Rect side() const {
        return kit::right_to_left() ? Rect{{kWidth - kSidebar, 0}, {kWidth, height_}}
                                                    : Rect{{0, 0}, {kSidebar, height_}};
    }
    Rect centre() const {
        return kit::right_to_left() ? Rect{{0, 0}, {kWidth - kSidebar, height_}}
                                                    : Rect{{kSidebar, 0}, {kWidth, height_}};
    }
    // What each panel shows, within its margins; a selectable's highlight
    // reaches half an item spacing past its cell, into the margin.
    Rect in_view(Bolge b) const {
        const Rect r = b == Bolge::Kenar ? side() : centre();
        const float reach = 4;
        return b == Bolge::Kenar ? Rect{{r.min.x + 14 - reach, 16}, {r.max.x - 14 + reach, height_ - 12}}
                                 : Rect{{r.min.x + 26 - reach, 22}, {r.max.x - 26 + reach, height_ - 8}};
    }
    Bolge region_of(const Rect& r) const {
        const float cx = (r.min.x + r.max.x) / 2;
        return cx >= side().min.x && cx < side().max.x ? Bolge::Kenar : Bolge::Orta;
    }

    // The records of each frame while the wheel turns over `at` until the
    // area stops moving.
    std::vector<Kareler> scroll_through(qor_cizici::Pos2 at) {
        std::vector<Kareler> seen{kit::kutular::son_kareler()};
        frame({Event{Event::PointerMoved{at}}});
        for (int i = 0; i < 80; ++i) {
            frame({Event{Event::MouseWheel{qor_cizici::MouseWheelUnit::Point, {0, -40}, {}}}});
            frame();
            if (kit::kutular::son_kareler() == seen.back()) break;
            seen.push_back(kit::kutular::son_kareler());
        }
        return seen;
    }

    testsupport::GeciciKlasor dir_;
    main_ui::Clock::time_point t_ = main_ui::Clock::now();
    double seconds_ = 0;
    float height_ = 580;
    core::Sender<host::HostEvent> events_;
    std::unique_ptr<main_ui::MainApp> app;
    qor_cizici::Context ctx;
    std::unique_ptr<software_backend::SoftwareRender> render_;
    std::filesystem::path shots_;
    std::optional<main_ui::PendingApproval> pending_;
};

// A text recorded for a control (its label, a count beside it) is part of
// it, not a control lying on it.
bool is_text_of(const std::string& text, const std::string& control) {
    return text.starts_with(kit::kutular::kMetin) && text.substr(kit::kutular::kMetin.size()).starts_with(control);
}

// Every pair of `ogeler` that overlaps, a control's own texts left out.
void overlaps(const std::vector<testsupport::Oge>& ogeler, const std::set<std::string>& floating,
              const std::function<void(std::string)>& say) {
    for (std::size_t i = 0; i < ogeler.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const auto& [a, ra] = ogeler[i];
            const auto& [b, rb] = ogeler[j];
            if (is_text_of(a, b) || is_text_of(b, a) || floating.count(a) || floating.count(b)) continue;
            // One item recorded under two names (a row's text and its field).
            if (ra.min.x == rb.min.x && ra.min.y == rb.min.y && ra.max.x == rb.max.x && ra.max.y == rb.max.y) continue;
            if (testsupport::ortusur(ra, rb))
                say(a + " at " + testsupport::kutu_yazisi(ra) + " lies on " + b + " at " + testsupport::kutu_yazisi(rb));
        }
}

// A fault without its coordinates: the same one seen while scrolling is
// said once.
std::string names_of(const std::string& fault) {
    std::string out;
    bool digits = false;
    for (char c : fault) {
        const bool d = (c >= '0' && c <= '9') || c == ',' || c == '-';
        if (!d) out += c;
        else if (!digits) out += '#';
        digits = d;
    }
    return out;
}

void report(const std::vector<std::string>& faults) {
    if (faults.empty()) return;
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    ADD_FAILURE() << faults.size() << " faults:" << all;
}

}  // namespace

TEST_F(SmallestWindow, EveryControlComesIntoViewAndNoneLiesOnAnother) {
    const Sahne scenes[] = {
        {"cihazlar", Page::Cihazlar, true, false, false}, {"favoriler", Page::Favoriler, true, false, false},
        {"ortak", Page::Ortak, true, false, true},         {"bu-cihaz", Page::BuCihaz, false, false, false},
        {"gecmis", Page::Gecmis, true, false, false},      {"ayarlar", Page::Ayarlar, true, false, false},
        {"onay", Page::Cihazlar, true, true, false},       {"ortak-defter", Page::Ortak, true, false, false, true},
        {"kenara-alindi", Page::Cihazlar, true, false, false, false, true},
    };
    for (const char* lang : {"tr", "de", "ru", "ar"})
        for (float height : {580.0f, 600.0f})
            for (const Sahne& s : scenes) {
                const std::string where = std::string(lang) + " " + s.ad + " at 820×" + std::to_string(int(height));
                SCOPED_TRACE(where);
                start(lang, s, height);
                if (HasFatalFailure()) return;
                // The fonts, the first measures, the heights kept from the
                // last frame.
                for (int i = 0; i < 3; ++i) frame();
                // The prompt comes over a page drawn before it.
                std::set<std::string> page_labels;
                if (pending_) {
                    for (const auto& [ad, r] : kit::kutular::son_kareler()) page_labels.insert(ad);
                    app->approvals.push_back(*pending_);
                    frame();
                    frame();
                }
                const bool picture = !shots_.empty() && height == 580;
                frame({}, picture ? std::string(lang) + "-" + s.ad + ".png" : std::string());
                std::vector<std::string> faults;

                if (s.approval) {
                    // The prompt as it appears: its two decisions in view, in
                    // the prompt's frame and in the window, before any scroll.
                    ImGuiContext* prev = ImGui::GetCurrentContext();
                    ImGui::SetCurrentContext(ctx.imgui());
                    const ImGuiWindow* w = ImGui::FindWindowByName("##modal-approval7");
                    ImGui::SetCurrentContext(prev);
                    ASSERT_TRUE(w) << "the prompt was not drawn";
                    const Rect frame_rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
                    EXPECT_TRUE(testsupport::icinde(frame_rect, Rect{{0, 0}, {kWidth, height_}}))
                        << "the prompt at " << testsupport::kutu_yazisi(frame_rect);
                    const Kareler first = kit::kutular::son_kareler();
                    const std::string refuse(dil::t("Reddet")), accept(dil::t("Kabul et"));
                    // The part that scrolls; the whole frame where there is none.
                    auto body_of = [&](const Kareler& k) {
                        auto it = k.find("istek-govde");
                        return it == k.end() ? frame_rect : it->second;
                    };
                    for (const std::string& d : {refuse, accept}) {
                        auto it = first.find(d);
                        if (it == first.end())
                            faults.push_back(d + " was not drawn");
                        else if (!testsupport::icinde(it->second, frame_rect))
                            faults.push_back(d + " at " + testsupport::kutu_yazisi(it->second) +
                                             " is not in view in the prompt at " +
                                             testsupport::kutu_yazisi(frame_rect));
                    }
                    std::set<std::string> said;
                    auto say = [&](std::string f) {
                        if (said.insert(names_of(f)).second) faults.push_back(std::move(f));
                    };
                    const auto prompt_view = scroll_through({frame_rect.min.x + 100, frame_rect.min.y + 150});
                    std::set<std::string> whole;
                    for (const Kareler& k : prompt_view) {
                        // What the prompt shows: the decisions below the part
                        // that scrolls, and what of that part is in view.
                        const Rect body = body_of(k);
                        std::vector<testsupport::Oge> ogeler;
                        for (const auto& [ad, r] : k) {
                            if (page_labels.count(ad) || ad == "istek-govde") continue;
                            const bool decision = ad == refuse || ad == accept || is_text_of(ad, refuse) ||
                                                  is_text_of(ad, accept);
                            if (!testsupport::icinde(r, decision ? frame_rect : body)) continue;
                            whole.insert(ad);
                            ogeler.emplace_back(ad, r);
                        }
                        overlaps(ogeler, {}, say);
                        for (const std::string& d : {refuse, accept})
                            if (auto it = k.find(d); it != k.end() && body != frame_rect &&
                                                     testsupport::ortusur(it->second, body))
                                say(d + " at " + testsupport::kutu_yazisi(it->second) + " lies on the part that scrolls");
                    }
                    for (const std::string& d : {refuse, accept, std::string(dil::t("Yalnız izlesin"))})
                        if (!whole.count(d)) faults.push_back(d + " never came into view");
                    report(faults);
                    continue;
                }

                // Every frame while each panel scrolls to its end.
                std::vector<Kareler> views{kit::kutular::son_kareler()};
                const Rect c = in_view(Bolge::Orta), k = in_view(Bolge::Kenar);
                for (const auto& v : scroll_through({(c.min.x + c.max.x) / 2, (c.min.y + c.max.y) / 2}))
                    views.push_back(v);
                for (const auto& v : scroll_through({(k.min.x + k.max.x) / 2, (k.min.y + k.max.y) / 2}))
                    views.push_back(v);

                // The notice floats over the page for its few seconds.
                std::set<std::string> floating;
                for (const auto& n : app->notices) floating.insert(n.text);
                if (s.page == Page::Cihazlar) {
                    // The field shows a whole nine-digit ID.
                    ImGuiContext* prev = ImGui::GetCurrentContext();
                    ImGui::SetCurrentContext(ctx.imgui());
                    ImFont* f = kit::font(ctx, kit::kBold, 17);
                    const float id_w = f->CalcTextSizeA(17, FLT_MAX, 0, "888 888 888").x + 2 * 10;
                    ImGui::SetCurrentContext(prev);
                    const auto field = kit::kutular::son_kare("baglan-hedef");
                    ASSERT_TRUE(field);
                    EXPECT_GE(field->width(), id_w) << "the ID field";
                }
                std::map<std::string, bool> in_view_once;
                std::set<std::string> said;
                auto say = [&](std::string f) {
                    if (said.insert(names_of(f)).second) faults.push_back(std::move(f));
                };
                for (const Kareler& v : views) {
                    std::map<Bolge, std::vector<testsupport::Oge>> by_region;
                    for (const auto& [ad, r] : v) {
                        const Bolge b = region_of(r);
                        in_view_once[ad] = in_view_once[ad] || testsupport::icinde(r, in_view(b));
                        by_region[b].emplace_back(ad, r);
                        // A text recorded beside its control lies inside it.
                        if (ad.starts_with(kit::kutular::kMetin)) {
                            auto it = v.find(ad.substr(kit::kutular::kMetin.size()));
                            if (it != v.end() && region_of(it->second) == b && !testsupport::icinde(r, it->second))
                                say(ad + " at " + testsupport::kutu_yazisi(r) + " runs past its control at " +
                                    testsupport::kutu_yazisi(it->second));
                        }
                    }
                    for (auto& [b, ogeler] : by_region) {
                        // Across, whatever the scroll.
                        const Rect area = in_view(b);
                        const Rect across{{area.min.x, -1e9f}, {area.max.x, 1e9f}};
                        for (const auto& [ad, r] : ogeler)
                            if (!testsupport::icinde(r, across))
                                say(ad + " at " + testsupport::kutu_yazisi(r) + " runs past its panel");
                        overlaps(ogeler, floating, say);
                    }
                }
                for (const auto& [ad, ok] : in_view_once)
                    if (!ok) say(ad + " never comes wholly into view");
                report(faults);
            }
}
