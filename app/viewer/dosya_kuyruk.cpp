#include "app/viewer/dosya_kuyruk.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/dosya_satiri.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"

namespace dosyalar {

void yazi(qor_cizici::Ui& ui, std::string_view metin, float boy, brand::Colour renk, const std::string& aile) {
    ImGui::PushFont(kit::font(ui.ctx(), aile, boy));
    ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(renk));
    ImGui::TextUnformatted(metin.data(), metin.data() + metin.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

viewer::ViewerCmd kuyruga(kuyruk::Komut k) { return viewer::ViewerCmd{viewer::ViewerCmd::Queue{std::move(k)}}; }

void ipucu(const std::string& metin, bool devre_disi) {
    if (ImGui::IsItemHovered(devre_disi ? ImGuiHoveredFlags_AllowWhenDisabled : 0))
        ImGui::SetTooltip("%s", metin.c_str());
}

namespace {

using qor_cizici::Ui;

// Header: the count and the figures on the start side, "Duraklat"/"Devam
// et" and "Temizle" at the far end; the buttons go to a line of their own
// when the figures leave them no room, and the figures are cut with "…".
void kuyruk_basligi(const kuyruk::Ozet& o, const brand::Brand& b, Komutlar& out, Ui& ui) {
    const bool rtl = kit::right_to_left();
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float genislik = ImGui::GetContentRegionAvail().x;
    const auto bas_x = [&](float dolu, float w) { return rtl ? at.x + genislik - dolu - w : at.x + dolu; };

    const std::string temizle = std::string(dil::t("Temizle"));
    const std::string durdur = o.duraklatildi ? std::string(dil::t("Devam et")) : std::string(dil::t("Duraklat"));
    const kit::Button durdur_d = kit::outline_button(b.panel, b.text, durdur);
    const qor_cizici::Vec2 durdur_boy = durdur_d.measure(ui);
    const float temizle_w = kit::imgui_button_width(temizle);
    const float dugmeler = durdur_boy.x + st.ItemSpacing.x + temizle_w;
    const float satir_h = std::max(durdur_boy.y, ImGui::GetFrameHeight());

    const std::string sayi = dil::sayili("Kuyruk: {n} öğe", std::int64_t(o.ogeler.size()));
    const float sayi_w = std::min(kit::text_width(ui, kit::kBold, 14, sayi), genislik);
    const std::vector<std::string> parcalar = kuyruk_istatistigi_parcalari(o);
    const std::string ayrac = "  \u00B7  ";
    float rakam_w = 0;
    for (std::size_t i = 0; i < parcalar.size(); ++i)
        rakam_w += kit::text_width(ui, qor_cizici::kProportional, 12, parcalar[i]) +
                   (i ? kit::text_width(ui, qor_cizici::kProportional, 12, ayrac) : 0);
    const bool ayri = sayi_w + st.ItemSpacing.x + rakam_w + st.ItemSpacing.x + dugmeler > genislik;

    // The count, then the figures, each a piece of its own, so that a
    // right-to-left line never turns a "0 B / 3 B" round.
    ImFont* kalin = kit::font(ui.ctx(), kit::kBold, 14);
    ImFont* kucuk = kit::font(ui.ctx(), qor_cizici::kProportional, 12);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string sayi_g = kit::cut_to_width(kalin, 14, sayi, genislik);
    kit::kutular::yazi("kuyruk sayısı", sayi_g);
    dl->AddText(kalin, 14, ImVec2(bas_x(0, sayi_w), at.y + (satir_h - 14) / 2), kit::to_imu32(b.text), sayi_g.c_str());
    float dolu = sayi_w + st.ItemSpacing.x;
    const float rakam_sonu = genislik - (ayri ? 0 : dugmeler + st.ItemSpacing.x);
    const ImVec2 rakam_a(rtl ? at.x + genislik - rakam_sonu : at.x + dolu, at.y);
    bool kesildi = false;
    // The separators are pieces of their own too: one without a letter
    // would not turn with its neighbour.
    std::vector<std::string> sira;
    for (std::size_t i = 0; i < parcalar.size(); ++i) {
        if (i) sira.push_back(ayrac);
        sira.push_back(parcalar[i]);
    }
    for (const std::string& parca : sira) {
        const float tam = kit::text_width(ui, qor_cizici::kProportional, 12, parca);
        std::string g = parca;
        if (dolu + tam > rakam_sonu) {
            g = kit::cut_to_width(kucuk, 12, parca, std::max(0.0f, rakam_sonu - dolu));
            kesildi = true;
        }
        const float w = kit::text_width(ui, qor_cizici::kProportional, 12, g);
        if (w > 0 && w <= rakam_sonu - dolu)
            dl->AddText(kucuk, 12, ImVec2(bas_x(dolu, w), at.y + (satir_h - 12) / 2), kit::to_imu32(b.label), g.c_str());
        dolu += std::min(w, std::max(0.0f, rakam_sonu - dolu));
        if (g != parca) break;
    }
    const float rakam_w_gercek = std::max(1.0f, dolu - (sayi_w + st.ItemSpacing.x));
    kit::kutular::kaydet("kuyruk istatistiği",
                         {{rtl ? at.x + genislik - dolu : rakam_a.x, at.y},
                          {rtl ? at.x + genislik - dolu + rakam_w_gercek : rakam_a.x + rakam_w_gercek, at.y + satir_h}});
    if (kesildi && ImGui::IsMouseHoveringRect(at, ImVec2(at.x + genislik, at.y + satir_h)) && ImGui::IsWindowHovered())
        ImGui::SetTooltip("%s", kuyruk_istatistigi(o).c_str());

    // The buttons from the far end: "Temizle" outermost.
    const float y = ayri ? at.y + satir_h + st.ItemSpacing.y : at.y;
    const float temizle_x = rtl ? at.x : at.x + genislik - temizle_w;
    const float durdur_x = rtl ? at.x + temizle_w + st.ItemSpacing.x : temizle_x - st.ItemSpacing.x - durdur_boy.x;
    ImGui::SetCursorScreenPos(ImVec2(durdur_x, y + (satir_h - durdur_boy.y) / 2));
    if (durdur_d.add(ui).clicked) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Duraklat{!o.duraklatildi}}));
    ipucu(std::string(dil::t("Duraklatılan aktarım, devam edildiğinde kaldığı yerden sürer")));
    ImGui::SetCursorScreenPos(ImVec2(temizle_x, y + (satir_h - ImGui::GetFrameHeight()) / 2));
    if (ImGui::Button(temizle.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Temizle{}}));
    kit::kutular::son_oge(temizle);
    ipucu(std::string(dil::t("Biten öğeleri listeden çıkar")));
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(genislik, y + satir_h - at.y));
}

// One row: the mark, the name (cut with "…"), the state, "Yeniden dene"
// for a failed item and "✕", from the start side; the state is cut where
// the name would get less than 40 points.
void kuyruk_satiri(const kuyruk::Oge& o, const brand::Brand& b, Komutlar& out, Ui& ui) {
    ImGui::PushID(std::to_string(o.id).c_str());
    const bool rtl = kit::right_to_left();
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float genislik = ImGui::GetContentRegionAvail().x;
    const float satir_h = std::max(ImGui::GetFrameHeight() - 2 * st.FramePadding.y, 18.0f);
    const auto x_of = [&](float dolu, float w) { return rtl ? at.x + genislik - dolu - w : at.x + dolu; };

    const std::string im(oge_imi(o));
    const float im_w = kit::text_width(ui, kit::kBold, 14, im);
    ImGui::SetCursorScreenPos(ImVec2(x_of(0, im_w), at.y));
    yazi(ui, im, 14, oge_rengi(b, o), kit::kBold);
    kit::kutular::son_oge("im " + o.ad);

    // The far-end part, measured first: state, "Yeniden dene", "✕".
    const bool hata = o.durum == kuyruk::OgeDurumu::Hata;
    const std::string durum = oge_durum_yazisi(o);
    const std::string tekrar = std::string(dil::t("Yeniden dene"));
    const std::string cikar = "\u2715";
    const float cikar_w = kit::imgui_button_width(cikar);
    const float tekrar_w = hata ? kit::imgui_button_width(tekrar) : 0;
    const float ad_bas = im_w + st.ItemSpacing.x;
    const float dugmeler = cikar_w + (hata ? tekrar_w + st.ItemSpacing.x : 0);
    const float durum_yer = std::max(0.0f, genislik - ad_bas - 40 - st.ItemSpacing.x - dugmeler - st.ItemSpacing.x);
    ImFont* kf = kit::font(ui.ctx(), qor_cizici::kProportional, 11.5f);
    const std::string durum_g = kit::cut_to_width(kf, 11.5f, durum, durum_yer);
    const float durum_w = kit::text_width(ui, qor_cizici::kProportional, 11.5f, durum_g);
    const float sag = durum_w + st.ItemSpacing.x + dugmeler;
    const float ad_sonu = std::max(ad_bas + 1, genislik - sag - st.ItemSpacing.x);

    // The name, cut with an ellipsis where the far part begins.
    ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 12.5f);
    const std::string ad_g = kit::cut_to_width(f, 12.5f, o.ad, ad_sonu - ad_bas);
    const float ad_w = kit::text_width(ui, qor_cizici::kProportional, 12.5f, ad_g);
    ImGui::SetCursorScreenPos(ImVec2(x_of(ad_bas, ad_w), at.y + (satir_h - 12.5f) / 2));
    yazi(ui, ad_g, 12.5f, b.text);
    if (ad_g != o.ad) ipucu(o.ad);

    float dolu = genislik - sag;
    ImGui::SetCursorScreenPos(ImVec2(x_of(dolu, durum_w), at.y + (satir_h - 11.5f) / 2));
    yazi(ui, durum_g, 11.5f, hata ? b.error : b.label);
    kit::kutular::son_oge("durum " + o.ad);
    if (durum_g != durum) ipucu(durum);
    dolu += durum_w + st.ItemSpacing.x;
    if (hata) {
        ImGui::SetCursorScreenPos(ImVec2(x_of(dolu, tekrar_w), at.y));
        if (ImGui::SmallButton(tekrar.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::YenidenDene{o.id}}));
        kit::kutular::son_oge(tekrar + " " + o.ad);
        dolu += tekrar_w + st.ItemSpacing.x;
    }
    ImGui::SetCursorScreenPos(ImVec2(x_of(dolu, cikar_w), at.y));
    if (ImGui::SmallButton(cikar.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Kaldir{o.id}}));
    kit::kutular::son_oge(cikar + " " + o.ad);
    ipucu(std::string(o.durum == kuyruk::OgeDurumu::Aktariliyor && !o.klasor ? dil::t("Aktarımı iptal et")
                                                                               : dil::t("Kuyruktan çıkar")));
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(genislik, satir_h));
    ImGui::PopID();
}

}  // namespace

void kuyruk_paneli(const kuyruk::Ozet& o, const brand::Brand& b, Komutlar& out, qor_cizici::Ui& ui,
                   float satir_siniri) {
    kuyruk_basligi(o, b, out, ui);
    const brand::Colour iz = brand::mix(b.background, b.primary, 0.12f);
    kit::progress_bar(ui, b.primary, iz, kit::transfer_fraction(o.aktarilan, o.toplam));
    ImGui::Dummy(ImVec2(0, 4));
    const float satir = std::max(ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.y, 18.0f) +
                        ImGui::GetStyle().ItemSpacing.y;
    const float h = std::min(std::max(satir_siniri, satir + 4), satir * float(o.ogeler.size()) + 4);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##kuyruk-satirlari", ImVec2(ImGui::GetContentRegionAvail().x, h), false);
    for (const auto& oge : o.ogeler) kuyruk_satiri(oge, b, out, ui);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    kit::kutular::kaydet("kuyruk satırları", {{at.x, at.y}, {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
}

}  // namespace dosyalar
