// The file browser window: its frame and body, the sort bar, the two panes
// and the four dialogs. Everything the user asks for is appended to the
// frame's command list or set in the browser record; nothing here talks to
// the session.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/kit/dosya_satiri.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "app/viewer/dosya_kuyruk.hpp"
#include "app/viewer/dosyalar.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"

namespace dosyalar {

namespace {

using qor_cizici::Ui;

// A plain toolkit button, recorded under `etiket` for tests.
bool dugme(const std::string& metin, bool etkin, std::string_view etiket) {
    if (!etkin) ImGui::BeginDisabled();
    const bool c = ImGui::Button(metin.c_str());
    if (!etkin) ImGui::EndDisabled();
    kit::kutular::son_oge(etiket);
    return c && etkin;
}

// The 24 × 24 refresh button of both panes.
bool yenile_dugmesi(const brand::Brand& b, std::string_view etiket) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool c = ImGui::InvisibleButton("##yenile", ImVec2(24, 24));
    const bool ustunde = ImGui::IsItemHovered();
    kit::kutular::son_oge(etiket);
    if (ustunde) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ipucu(std::string(dil::t("Yenile")));
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    const brand::Colour zemin = ustunde ? brand::mix(b.panel, b.primary, 0.08f) : brand::mix(b.label, b.primary, 0.3f);
    p.rect({at.x, at.y}, {at.x + 24, at.y + 24}, 8, zemin);
    kit::paint_refresh(p, b.primary, at.x + 12, at.y + 12, 8);
    return c;
}

// A header row: the bold title left, "Üst klasör" and the refresh button at
// the right end. Results: up, refresh.
std::pair<bool, bool> baslik(Ui& ui, const brand::Brand& b, std::string_view baslik_metni, bool ust_etkin,
                             std::string_view yan) {
    const float genislik = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    yazi(ui, baslik_metni, 14, b.primary, kit::kBold);
    const std::string ust = std::string(dil::t("Üst klasör"));
    const ImGuiStyle& st = ImGui::GetStyle();
    const float ust_w = ImGui::CalcTextSize(ust.c_str()).x + 2 * st.FramePadding.x;
    ImGui::SameLine(std::max(x0 + genislik - 24 - st.ItemSpacing.x - ust_w, ImGui::GetCursorPosX()));
    const bool yukari = dugme(ust, ust_etkin, std::string(ust) + " (" + std::string(yan) + ")");
    ImGui::SameLine();
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + std::max(0.0f, (ImGui::GetFrameHeight() - 24) / 2));
    const bool yenile = yenile_dugmesi(b, "Yenile (" + std::string(yan) + ")");
    return {yukari, yenile};
}

// The drop area's look: active while a payload of `kabul` is over it,
// dimmed while another kind is dragged, inactive otherwise.
void birakma_zemini(ImDrawList* dl, ImVec2 a, ImVec2 z, const char* kabul) {
    const kit::Theme& th = kit::current();
    const ImGuiPayload* yuk = ImGui::GetDragDropPayload();
    const kit::WidgetVisuals* v = &th.inactive;
    float alfa = 1;
    if (yuk) {
        if (yuk->IsDataType(kabul)) {
            if (ImGui::IsMouseHoveringRect(a, z, false)) v = &th.active;
        } else {
            alfa = ImGui::GetStyle().DisabledAlpha;
        }
    }
    kit::DrawListPainter p(dl);
    const float r = v->rounding;
    p.rect({a.x, a.y}, {z.x, z.y}, r, kit::scaled(v->bg_fill, alfa));
    if (v->bg_stroke.width > 0)
        p.rect_outline({a.x, a.y}, {z.x, z.y}, r, {v->bg_stroke.width, kit::scaled(v->bg_stroke.colour, alfa)});
}

// The list area: a frame that takes drops of `kabul`, around a scroll area.
// Result: the dropped name, when one was released on it in this frame.
std::optional<std::string> liste_alani(const char* id, float yukseklik, const char* kabul,
                                       const std::function<void()>& icerik, std::string_view etiket) {
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 z(a.x + w, a.y + yukseklik);
    birakma_zemini(ImGui::GetWindowDrawList(), a, z, kabul);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
    ImGui::BeginChild(id, ImVec2(w, yukseklik), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    icerik();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    kit::kutular::kaydet(etiket, {{a.x, a.y}, {z.x, z.y}});
    std::optional<std::string> birakilan;
    if (ImGui::BeginDragDropTargetCustom(ImRect(a, z), ImGui::GetID(id))) {
        if (const ImGuiPayload* yuk = ImGui::AcceptDragDropPayload(kabul))
            birakilan = std::string(static_cast<const char*>(yuk->Data), std::size_t(yuk->DataSize));
        ImGui::EndDragDropTarget();
    }
    return birakilan;
}

// One entry row of a pane: clicks toggle the name in `secim`, a double
// click reports itself, a drag carries the name under `tur`.
struct SatirSonucu {
    bool cift_tik = false;
};

SatirSonucu girdi_satiri(Ui& ui, const char* tur, const std::string& ad, bool klasor, std::uint64_t boyut,
                         std::uint64_t zaman, std::vector<std::string>& secim) {
    SatirSonucu s;
    const bool secili = std::find(secim.begin(), secim.end(), ad) != secim.end();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(tur);
    ImGui::PushID(ad.data(), ad.data() + ad.size());
    const bool tik = ImGui::InvisibleButton("##satir", ImVec2(std::max(1.0f, w), 26));
    const bool ustunde = ImGui::IsItemHovered();
    if (ustunde) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ustunde && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) s.cift_tik = true;
    kit::kutular::kaydet(std::string(tur) + ":" + ad, {{at.x, at.y}, {at.x + w, at.y + 26}});
    bool suruklenen = false;
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        ImGui::SetDragDropPayload(tur, ad.data(), ad.size());
        suruklenen = true;
        ImGui::EndDragDropSource();
    }
    ImGui::PopID();
    ImGui::PopID();
    if (tik) {
        if (secili)
            secim.erase(std::remove(secim.begin(), secim.end(), ad), secim.end());
        else
            secim.push_back(ad);
    }
    if (suruklenen) {
        // The row follows the pointer on the top layer, centred on it.
        const ImVec2 m = ImGui::GetMousePos();
        ImGui::SetNextWindowPos(ImVec2(m.x - w / 2, m.y - 13));
        ImGui::SetNextWindowSize(ImVec2(w, 26));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##suruklenen-satir", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_NoBackground);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        main_ui::file_entry_row(ui, ad, klasor, boyut, zaman, true);
        ImGui::End();
        ImGui::PopStyleVar(2);
        kit::kutular::kaydet("surukleniyor", {{m.x - w / 2, m.y - 13}, {m.x + w / 2, m.y + 13}});
    } else {
        ImGui::SetCursorScreenPos(at);
        main_ui::file_entry_row(ui, ad, klasor, boyut, zaman, secili);
    }
    return s;
}

// Rows of a long list: only the visible ones are drawn.
template <class Satir>
void kirpilmis(std::size_t n, Satir satir) {
    ImGuiListClipper c;
    c.Begin(int(n), 26 + ImGui::GetStyle().ItemSpacing.y);
    while (c.Step())
        for (int i = c.DisplayStart; i < c.DisplayEnd; ++i) satir(std::size_t(i));
    c.End();
}

void bos_yazi(Ui& ui, const brand::Brand& b, std::string_view bolme, std::string_view metin) {
    ImGui::PushTextWrapPos(0);
    yazi(ui, metin, 12, b.label);
    ImGui::PopTextWrapPos();
    kit::kutular::son_oge(std::string(bolme) + " boş: " + std::string(metin));
}

// The height an error box will take below a list of width `w`.
float hata_yuksekligi(const std::optional<std::string>& hata, float w) {
    if (!hata) return 0;
    const float metin = ImGui::CalcTextSize(hata->c_str(), nullptr, false, std::max(1.0f, w - 24 - 18 - 8)).y;
    return std::max(18.0f, metin) + 18 + 2 * ImGui::GetStyle().ItemSpacing.y;
}

// ---- sort bar ---------------------------------------------------------------------

void siralama_cubugu(const brand::Brand& b, Tarayici& t, Komutlar& out, Ui& ui) {
    ImGui::AlignTextToFramePadding();
    yazi(ui, dil::t("Sırala"), 12, b.label);
    const std::tuple<Siralama, const char*, std::string_view> anahtarlar[] = {
        {Siralama::Ad, "Ad", dil::t("Ad")}, {Siralama::Boyut, "Boyut", dil::t("Boyut")},
        {Siralama::Tarih, "Tarih", dil::t("Tarih")}};
    for (const auto& [s, metin, ceviri] : anahtarlar) {
        ImGui::SameLine();
        const std::string m(ceviri);
        const ImVec2 boy(ImGui::CalcTextSize(m.c_str()).x + 12, ImGui::GetFrameHeight());
        // Evaluated after the buttons to its left took their clicks.
        if (ImGui::Selectable((m + "##sira").c_str(), t.siralama == s, 0, boy)) siralama_sec(t, s);
        kit::kutular::son_oge("sira " + std::string(metin));
    }
    ImGui::SameLine();
    const char* ok = t.ters ? "\u25BC" : "\u25B2";
    if (ImGui::Selectable((std::string(ok) + "##ters").c_str(), t.ters, 0,
                          ImVec2(ImGui::CalcTextSize(ok).x + 12, ImGui::GetFrameHeight())))
        t.ters = !t.ters;
    kit::kutular::son_oge(std::string("yön ") + ok);
    ipucu(std::string(dil::t("Sıralamayı ters çevir")));
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    const bool indir = indirilebilir(t);
    if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("← İndir"))).disabled(!indir).add(ui).clicked)
        secilenleri_indir(t, out);
    ipucu(indir ? std::string(dil::t("Seçili uzak öğeleri bu klasöre indir")) : std::string(dil::t("Sağ bölmeden öğe seçin")), !indir);
    ImGui::SameLine();
    const bool yukle = yuklenebilir(t);
    if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Yükle →"))).disabled(!yukle).add(ui).clicked)
        secilenleri_yukle(t, out);
    ipucu(yukle ? std::string(dil::t("Seçili yerel öğeleri uzak klasöre yükle"))
                : std::string(dil::t("Sol bölmeden öğe seçin ve sağda yazılabilir bir klasör açın")),
          !yukle);
    // The hint at the right end of the row.
    const std::string ipucu_metni = std::string(dil::t("Dosyalar iki bölme arasında sürüklenebilir"));
    ImGui::PushFont(kit::font(ui.ctx(), qor_cizici::kProportional, 11.5f));
    const float w = ImGui::CalcTextSize(ipucu_metni.c_str()).x;
    ImGui::PopFont();
    ImGui::SameLine();
    const float kalan = ImGui::GetContentRegionAvail().x;
    if (kalan > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kalan - w);
    yazi(ui, ipucu_metni, 11.5f, b.label);
}

// ---- remote pane ------------------------------------------------------------------

void kok_satiri(Ui& ui, const brand::Brand& b, const proto::DirRoot& kok, std::optional<std::string>& git) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(kok.path.data(), kok.path.data() + kok.path.size());
    if (ImGui::InvisibleButton("##kok", ImVec2(std::max(1.0f, w), 30))) git = kok.path;
    ImGui::PopID();
    const bool ustunde = ImGui::IsItemHovered();
    kit::kutular::kaydet("kök:" + kok.path, {{at.x, at.y}, {at.x + w, at.y + 30}});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::DrawListPainter p(dl);
    const float orta = at.y + 15;
    if (ustunde) p.rect({at.x, at.y}, {at.x + w, at.y + 30}, 6, brand::mix(b.panel, b.primary, 0.07f));
    const float gx = at.x + 14;
    p.polyline({{gx - 7.5f, orta - 5.5f}, {gx - 0.5f, orta - 5.5f}, {gx + 1.5f, orta - 3.5f}, {gx + 7.5f, orta - 3.5f},
                {gx + 7.5f, orta + 5.5f}, {gx - 7.5f, orta + 5.5f}},
               true, {1.5f, b.primary});
    const std::string ad = core::one_line(dil::t_tel(kok.name), kit::kFileNameChars);
    // The atlas holds bold at 14; drawn at 13.5.
    ImFont* kalin = kit::font(ui.ctx(), kit::kBold, 14);
    const ImVec2 as = kalin->CalcTextSizeA(13.5f, FLT_MAX, 0, ad.c_str());
    dl->AddText(kalin, 13.5f, ImVec2(at.x + 30, orta - as.y / 2), kit::to_imu32(b.text), ad.c_str());
    ImFont* kucuk = kit::font(ui.ctx(), qor_cizici::kProportional, 11);
    const std::string yol = core::one_line(kok.path, kit::kFileNameChars);
    const ImVec2 ys = kucuk->CalcTextSizeA(11, FLT_MAX, 0, yol.c_str());
    const float yx = std::max(at.x + 30 + as.x + 8, at.x + w - 6 - ys.x);
    dl->PushClipRect(ImVec2(yx, at.y), ImVec2(at.x + w - 6, at.y + 30), true);
    dl->AddText(kucuk, 11, ImVec2(yx, orta - ys.y / 2), kit::to_imu32(b.label), yol.c_str());
    dl->PopClipRect();
}

void uzak_bolme(Ui& ui, const brand::Brand& b, Tarayici& t, Komutlar& out) {
    // Every decision of the frame reads this copy.
    const std::string yol = t.uzak_liste ? t.uzak_liste->path : std::string();
    const std::string ust = t.uzak_liste ? t.uzak_liste->parent : std::string();
    const std::vector<proto::DirRoot> kokler = t.uzak_liste ? t.uzak_liste->roots : std::vector<proto::DirRoot>{};
    const bool yazilabilir = t.uzak_liste && t.uzak_liste->writable;
    std::optional<std::string> git;

    ImGui::PushID("uzak");
    const auto [yukari, yenile] = baslik(ui, b, dil::t("Uzak bilgisayar"), !yol.empty(), "uzak");
    if (yenile) {
        out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Listele{yol}}));
        t.liste_bekleniyor = true;
    }
    if (yukari) {
        out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Listele{ust}}));
        t.liste_bekleniyor = true;
    }
    yazi(ui, yol.empty() ? dil::t("Açılabilen klasörler") : std::string_view(yol), 11, b.label);

    // Toolbar.
    const float satir = ImGui::GetContentRegionAvail().x;
    ImGui::SetNextItemWidth(std::min(240.0f, std::max(90.0f, satir - 250)));
    ImGui::InputTextWithHint("##ara", std::string(dil::t("Ara")).c_str(), &t.uzak_suzgec);
    kit::kutular::son_oge("Ara (uzak)");
    ImGui::SameLine();
    if (dugme(std::string(dil::t("Yeni klasör")), yazilabilir, "Yeni klasör")) t.yeni_klasor = std::string();
    if (!yazilabilir) ipucu(std::string(dil::t("Bu klasöre yazılamıyor")), true);
    const bool tek = t.uzak_secim.size() == 1 && yazilabilir;
    ImGui::SameLine();
    if (dugme(std::string(dil::t("Ad değiştir")), tek, "Ad değiştir"))
        t.ad_degistir = AdDegistir{yol + "/" + t.uzak_secim.front(), t.uzak_secim.front()};
    ImGui::SameLine();
    if (dugme(std::string(dil::t("Sil")), tek, "Sil")) t.cop_onayi = CopOnayi{yol + "/" + t.uzak_secim.front(), t.uzak_secim.front()};
    if (tek) ipucu(std::string(dil::t("Öğe çöp kutusuna taşınır, kalıcı olarak silinmez")));
    ImGui::Dummy(ImVec2(0, 4));

    if (t.liste_bekleniyor && !t.uzak_liste) {
        kit::spinner(ui);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        yazi(ui, dil::t("Klasör listesi alınıyor…"), 14, b.label);
        kit::kutular::son_oge("yükleniyor");
        ImGui::PopID();
        return;
    }

    const float w = ImGui::GetContentRegionAvail().x;
    const float h = std::max(40.0f, ImGui::GetContentRegionAvail().y - hata_yuksekligi(t.uzak_hata, w));
    auto birakilan = liste_alani("##uzak-liste", h, kYerelSurukleme, [&] {
        if (yol.empty()) {
            if (kokler.empty()) {
                bos_yazi(ui, b, "uzak", dil::t("Uzak bilgisayarda göz atılabilecek klasör tanımlı değil."));
                return;
            }
            for (const auto& k : kokler) kok_satiri(ui, b, k, git);
            return;
        }
        const auto sira = uzak_sirasi(t);
        if (sira.empty()) {
            bos_yazi(ui, b, "uzak", dil::t("Bu klasörde gösterilecek öğe yok"));
            return;
        }
        const auto& girdiler = t.uzak_liste->entries;
        kirpilmis(sira.size(), [&](std::size_t i) {
            const auto& e = girdiler[sira[i]];
            if (girdi_satiri(ui, kUzakSurukleme, e.name, e.is_dir, e.size, e.modified, t.uzak_secim).cift_tik &&
                e.is_dir)
                git = yol + "/" + e.name;
        });
    }, "uzak-liste");
    if (birakilan) {
        t.yerel_secim = {*birakilan};
        secilenleri_yukle(t, out);
    }
    if (git) {
        out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Listele{*git}}));
        t.liste_bekleniyor = true;
    }
    if (t.uzak_hata) {
        kit::error_box(b, ui, dil::t_tel(*t.uzak_hata));
        kit::kutular::son_oge("uzak hata");
    }
    ImGui::PopID();
}

// ---- local pane -------------------------------------------------------------------

void yerel_bolme(Ui& ui, const brand::Brand& b, Tarayici& t, Komutlar& out) {
    std::optional<std::filesystem::path> git;
    ImGui::PushID("yerel");
    const auto [yukari, yenile] = baslik(ui, b, dil::t("Bu bilgisayar"), true, "yerel");
    if (yukari)
        if (auto u = ust_klasor(t.yerel_klasor)) git = *u;
    yazi(ui, core::utf8_lossy(t.yerel_klasor.string()), 11, b.label);
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##ara", std::string(dil::t("Ara")).c_str(), &t.yerel_suzgec);
    kit::kutular::son_oge("Ara (yerel)");
    ImGui::Dummy(ImVec2(0, 4));

    const float w = ImGui::GetContentRegionAvail().x;
    const float h = std::max(40.0f, ImGui::GetContentRegionAvail().y - hata_yuksekligi(t.yerel_hata, w));
    auto birakilan = liste_alani("##yerel-liste", h, kUzakSurukleme, [&] {
        const auto sira = yerel_sirasi(t);
        if (sira.empty()) {
            bos_yazi(ui, b, "yerel", dil::t("Bu klasörde gösterilecek öğe yok"));
            return;
        }
        kirpilmis(sira.size(), [&](std::size_t i) {
            const auto& g = t.yerel_girdiler[sira[i]];
            if (girdi_satiri(ui, kYerelSurukleme, g.ad, g.klasor, g.boyut, g.degistirilme, t.yerel_secim).cift_tik &&
                g.klasor)
                git = g.yol;
        });
    }, "yerel-liste");
    if (birakilan) {
        t.uzak_secim = {*birakilan};
        secilenleri_indir(t, out);
    }
    if (yenile) yerel_klasoru_oku(t);
    if (git) {
        t.yerel_klasor = *git;
        yerel_klasoru_oku(t);
    }
    if (t.yerel_hata) {
        kit::error_box(b, ui, *t.yerel_hata);
        kit::kutular::son_oge("yerel hata");
    }
    ImGui::PopID();
}

// ---- body ---------------------------------------------------------------------------

// One pane's frame: W × H, `panel` fill, `border` stroke, margin 10, radius 10.
void bolme_cercevesi(const char* id, std::string_view etiket, float W, float H, const std::function<void()>& bolme) {
    const brand::Brand& b = brand::BRAND();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    kit::kutular::kaydet(etiket, {{at.x, at.y}, {at.x + W, at.y + H}});
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    p.rect({at.x, at.y}, {at.x + W, at.y + H}, 10, b.panel);
    p.rect_outline({at.x, at.y}, {at.x + W, at.y + H}, 10, {1.0f, b.border});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::BeginChild(id, ImVec2(W, H), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    bolme();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void bolmeler(float H, Ui& ui, const brand::Brand& b, Tarayici& t, Komutlar& out) {
    const float W = std::max((ImGui::GetContentRegionAvail().x - 12) * 0.5f, 180.0f);
    bolme_cercevesi("##yerel-bolme", "yerel bölme", W, H, [&] { yerel_bolme(ui, b, t, out); });
    ImGui::SameLine(0, 12);
    bolme_cercevesi("##uzak-bolme", "uzak bölme", W, H, [&] { uzak_bolme(ui, b, t, out); });
}

void govde(Tarayici& t, const brand::Brand& b, Komutlar& out, Ui& ui) {
    if (!t.izin) {
        kit::error_box(b, ui,
                       dil::t("Uzak bilgisayar dosyalara göz atmaya izin vermiyor. İzin, karşı taraftaki bağlantı "
                              "penceresinden ya da Ayarlar › İzinler'den verilir."));
        return;
    }
    siralama_cubugu(b, t, out, ui);
    ImGui::Dummy(ImVec2(0, 8));
    const float H = std::max(ImGui::GetContentRegionAvail().y - 132, 180.0f);
    bolmeler(H, ui, b, t, out);
    ImGui::Dummy(ImVec2(0, 8));
    if (t.ozet.ogeler.empty()) {
        yazi(ui, dil::t("Aktarım kuyruğu boş."), 12, b.label);
        kit::kutular::son_oge("kuyruk boş");
        return;
    }
    const kuyruk::Ozet ozet = t.ozet;  // the panel acts on the summary as shown
    kit::card_frame(12, 9, 10, b.panel, {1.0f, b.border}, [&] { kuyruk_paneli(ozet, b, out, ui); });
}

// ---- dialogs --------------------------------------------------------------------------

constexpr float kDiyalogKenari = 22;

// One dialog in the window's stack. A dialog that has just come up is only
// measured in its first frame; the next frame, which places it, is asked
// for at once. Once placed it is recorded under "diyalog ID".
void diyalog(Ui& ui, const brand::Brand& b, Tarayici& t, const char* id, float genislik,
             const std::function<void(Ui&)>& icerik) {
    t.diyaloglar.show(ui, b, id, genislik, kDiyalogKenari, [&](Ui& u) {
        icerik(u);
        if (ImGui::IsWindowAppearing()) {
            u.ctx().request_repaint();
        } else {
            const ImGuiWindow* w = ImGui::GetCurrentWindow();
            kit::kutular::kaydet(std::string("diyalog ") + id,
                                 {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}});
        }
    });
}

// Confirm and cancel in a row; the confirm button only while `etkin`.
std::pair<bool, bool> onay_dugmeleri(Ui& ui, const brand::Brand& b, const std::string& onay, bool etkin) {
    const bool o = kit::solid_button(b.primary, b.primary_text, onay).disabled(!etkin).add(ui).clicked;
    ImGui::SameLine();
    const bool v = kit::outline_button(b.panel, b.text, std::string(dil::t("Vazgeç"))).add(ui).clicked;
    return {o, v};
}

void ad_alani(const char* id, std::string& ad, const std::string& ipucu_metni, std::string_view etiket) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    // No Enter flag: Enter edits, it never confirms.
    ImGui::InputTextWithHint(id, ipucu_metni.c_str(), &ad);
    kit::kutular::son_oge(etiket);
}

void yeni_klasor_penceresi(Ui& ui, const brand::Brand& b, Tarayici& t, std::string& ad, Komutlar& out,
                           const std::string& klasor, bool& kapat) {
    diyalog(ui, b, t, "dosyalar-yeni-klasor", 320, [&](Ui& u) {
        kit::accent_title(b, u, dil::t("Yeni klasör"));
        ad_alani("##yeni-klasor", ad, std::string(dil::t("Klasör adı")), "Klasör adı");
        ImGui::Dummy(ImVec2(0, 8));
        const std::string temiz = kirp(ad);
        const auto [olustur, vazgec] = onay_dugmeleri(u, b, std::string(dil::t("Oluştur")), !temiz.empty());
        if (olustur) {
            out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::YeniKlasor{klasor, temiz}}));
            kapat = true;
        }
        if (vazgec) kapat = true;
    });
}

void ad_degistir_penceresi(Ui& ui, const brand::Brand& b, Tarayici& t, AdDegistir& d, Komutlar& out, bool& kapat) {
    diyalog(ui, b, t, "dosyalar-ad-degistir", 340, [&](Ui& u) {
        kit::accent_title(b, u, dil::t("Yeniden adlandır"));
        ad_alani("##yeni-ad", d.yeni_ad, std::string(), "Yeni ad");
        ImGui::Dummy(ImVec2(0, 8));
        const std::string temiz = kirp(d.yeni_ad);
        const auto [kaydet, vazgec] = onay_dugmeleri(u, b, std::string(dil::t("Kaydet")), !temiz.empty());
        if (kaydet) {
            out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::YenidenAdlandir{d.yol, temiz}}));
            kapat = true;
        }
        if (vazgec) kapat = true;
    });
}

void cop_onayi_penceresi(Ui& ui, const brand::Brand& b, Tarayici& t, Komutlar& out) {
    const CopOnayi c = *t.cop_onayi;
    bool bitti = false, tasi = false;
    diyalog(ui, b, t, "dosyalar-cop", 380, [&](Ui& u) {
        kit::accent_title(b, u, dil::t("Çöp kutusuna taşı"));
        ImGui::PushTextWrapPos(0);
        yazi(u,
             dil::bicimle(dil::t("\"{}\" uzak bilgisayarın çöp kutusuna taşınacak. Kalıcı olarak silinmez; karşı "
                                 "taraf geri alabilir."),
                          {c.ad}),
             14, b.text);
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 10));
        if (kit::danger_button(b, std::string(dil::t("Çöp kutusuna taşı"))).add(u).clicked) tasi = bitti = true;
        ImGui::SameLine();
        if (kit::outline_button(b.panel, b.text, std::string(dil::t("Vazgeç"))).add(u).clicked) bitti = true;
    });
    if (tasi) {
        out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::CopeTasi{c.yol}}));
        t.uzak_secim.clear();
    }
    if (bitti) t.cop_onayi.reset();
}

void cakisma_penceresi(Ui& ui, const brand::Brand& b, Tarayici& t, const std::string& ad, bool& hepsi, Komutlar& out) {
    diyalog(ui, b, t, "dosyalar-cakisma", 420, [&](Ui& u) {
        kit::accent_title(b, u, dil::t("Aynı adlı dosya var"));
        ImGui::PushTextWrapPos(0);
        yazi(u, dil::bicimle(dil::t("Hedefte \"{}\" adlı bir dosya zaten var. Ne yapılsın?"), {ad}), 14, b.text);
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::Checkbox(std::string(dil::t("Kalan dosyalara da uygula")).c_str(), &hepsi);
        kit::kutular::son_oge("Kalan dosyalara da uygula");
        ImGui::Dummy(ImVec2(0, 10));
        std::optional<proto::CakismaKipi> karar;
        if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Üzerine yaz"))).add(u).clicked)
            karar = proto::CakismaKipi::UzerineYaz;
        ImGui::SameLine();
        if (kit::outline_button(b.panel, b.text, std::string(dil::t("Atla"))).add(u).clicked) karar = proto::CakismaKipi::Atla;
        ImGui::SameLine();
        if (kit::outline_button(b.panel, b.text, std::string(dil::t("Yeniden adlandır"))).add(u).clicked)
            karar = proto::CakismaKipi::YenidenAdlandir;
        ipucu(std::string(dil::t("Dosya \"ad (1).uzantı\" olarak kaydedilir")));
        if (karar) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Cevapla{*karar, hepsi}}));
    });
}

}  // namespace

std::vector<viewer::ViewerCmd> pencere(Tarayici& t, qor_cizici::Ui& ui) {
    if (!t.acik) return {};
    Komutlar out;
    const brand::Brand& b = brand::BRAND();
    // The translated title is the window's identity.
    const std::string baslik_metni = std::string(dil::t("Dosyalar"));
    // The browser keeps inside the viewer window however small that is made,
    // so that its title bar and its close button stay within reach.
    const ImGuiViewport* alan = ImGui::GetMainViewport();
    const ImVec2 sol_ust = alan->WorkPos, yer = alan->WorkSize;
    const ImVec2 en_az(std::min(560.0f, yer.x), std::min(380.0f, yer.y));
    ImGui::SetNextWindowSize(ImVec2(std::min(880.0f, yer.x), std::min(560.0f, yer.y)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(en_az, ImVec2(std::max(en_az.x, yer.x), std::max(en_az.y, yer.y)));
    if (const ImGuiWindow* onceki = ImGui::FindWindowByName(baslik_metni.c_str())) {
        const ImVec2 boyut(std::min(onceki->Size.x, yer.x), std::min(onceki->Size.y, yer.y));
        const ImVec2 konum(std::clamp(onceki->Pos.x, sol_ust.x, sol_ust.x + yer.x - boyut.x),
                           std::clamp(onceki->Pos.y, sol_ust.y, sol_ust.y + yer.y - boyut.y));
        if (konum.x != onceki->Pos.x || konum.y != onceki->Pos.y) ImGui::SetNextWindowPos(konum);
    } else {
        ImGui::SetNextWindowPos(ImVec2(sol_ust.x + yer.x / 2, sol_ust.y + yer.y / 2), ImGuiCond_FirstUseEver,
                                ImVec2(0.5f, 0.5f));
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kit::to_imvec4(b.background));
    ImGui::PushStyleColor(ImGuiCol_Border, kit::to_imvec4(b.border));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    bool acik = true;
    const bool gorunur = ImGui::Begin(baslik_metni.c_str(), &acik, ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    if (gorunur) {
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        kit::kutular::kaydet("dosya penceresi", {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}});
        // The toolkit's close button: the square at the title bar's right end.
        const ImRect cubuk = w->TitleBarRect();
        const ImVec2 dolgu = ImGui::GetStyle().FramePadding;
        const float kenar = ImGui::GetFontSize();
        kit::kutular::kaydet("dosya penceresi kapat", {{cubuk.Max.x - kenar - 2 * dolgu.x, cubuk.Min.y},
                                                       {cubuk.Max.x, cubuk.Min.y + kenar + 2 * dolgu.y}});
        govde(t, b, out, ui);
    }
    ImGui::End();
    if (!acik) t.acik = false;

    // The dialogs, still this frame when the window was just closed.
    const std::string klasor = t.uzak_liste ? t.uzak_liste->path : std::string();
    t.diyaloglar.begin_frame();
    if (t.yeni_klasor) {
        std::string ad = *t.yeni_klasor;
        bool kapat = false;
        yeni_klasor_penceresi(ui, b, t, ad, out, klasor, kapat);
        if (kapat)
            t.yeni_klasor.reset();
        else
            t.yeni_klasor = std::move(ad);
    }
    if (t.ad_degistir) {
        AdDegistir d = *t.ad_degistir;
        bool kapat = false;
        ad_degistir_penceresi(ui, b, t, d, out, kapat);
        if (kapat)
            t.ad_degistir.reset();
        else
            t.ad_degistir = std::move(d);
    }
    if (t.cop_onayi) cop_onayi_penceresi(ui, b, t, out);
    if (t.ozet.soru) {
        bool hepsi = t.kalanlara_uygula;
        cakisma_penceresi(ui, b, t, t.ozet.soru->second, hepsi, out);
        t.kalanlara_uygula = hepsi;
    }
    return out;
}

}  // namespace dosyalar
