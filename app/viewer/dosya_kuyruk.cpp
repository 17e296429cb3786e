#include "app/viewer/dosya_kuyruk.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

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

float yazi_genisligi(Ui& ui, const std::string& aile, float boy, std::string_view s) {
    return kit::font(ui.ctx(), aile, boy)->CalcTextSizeA(boy, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

float kucuk_dugme_genisligi(const std::string& s) {
    return ImGui::CalcTextSize(s.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Header: count and figures on the left, "Duraklat"/"Devam et" and
// "Temizle" at the right end.
void kuyruk_basligi(const kuyruk::Ozet& o, const brand::Brand& b, Komutlar& out, Ui& ui) {
    const float x0 = ImGui::GetCursorPosX();
    const float genislik = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    yazi(ui, dil::bicimle(dil::t("Kuyruk: {} öğe"), {std::to_string(o.ogeler.size())}), 14, b.text, kit::kBold);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    yazi(ui, kuyruk_istatistigi(o), 12, b.label);
    kit::kutular::son_oge("kuyruk istatistiği");

    const std::string temizle = std::string(dil::t("Temizle"));
    const std::string durdur = o.duraklatildi ? std::string(dil::t("Devam et")) : std::string(dil::t("Duraklat"));
    const ImGuiStyle& st = ImGui::GetStyle();
    const float temizle_w = kucuk_dugme_genisligi(temizle);
    const float durdur_w = yazi_genisligi(ui, kit::kBold, 14, durdur) + 2 * kit::current().button_padding.x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), x0 + genislik - temizle_w - st.ItemSpacing.x - durdur_w));
    if (kit::outline_button(b.panel, b.text, durdur).add(ui).clicked)
        out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Duraklat{!o.duraklatildi}}));
    ipucu(std::string(dil::t("Duraklatılan aktarım, devam edildiğinde kaldığı yerden sürer")));
    ImGui::SameLine();
    if (ImGui::Button(temizle.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Temizle{}}));
    kit::kutular::son_oge(temizle);
    ipucu(std::string(dil::t("Biten öğeleri listeden çıkar")));
}

void kuyruk_satiri(const kuyruk::Oge& o, const brand::Brand& b, Komutlar& out, Ui& ui) {
    ImGui::PushID(std::to_string(o.id).c_str());
    const float x0 = ImGui::GetCursorPosX();
    const float genislik = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle& st = ImGui::GetStyle();
    yazi(ui, oge_imi(o), 14, oge_rengi(b, o), kit::kBold);
    kit::kutular::son_oge("im " + o.ad);
    ImGui::SameLine();

    // The right-hand part, measured first: status, "Yeniden dene", "✕".
    const bool hata = o.durum == kuyruk::OgeDurumu::Hata;
    const std::string durum = oge_durum_yazisi(o);
    const std::string tekrar = std::string(dil::t("Yeniden dene"));
    const std::string cikar = "\u2715";
    float sag = yazi_genisligi(ui, qor_cizici::kProportional, 11.5f, durum) + st.ItemSpacing.x + kucuk_dugme_genisligi(cikar);
    if (hata) sag += kucuk_dugme_genisligi(tekrar) + st.ItemSpacing.x;
    const float sag_x = std::max(ImGui::GetCursorPosX() + 40, x0 + genislik - sag);

    // The name, cut with an ellipsis where the right part begins.
    ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 12.5f);
    ImGui::PushFont(f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float ad_sonu = ImGui::GetWindowPos().x + sag_x - ImGui::GetScrollX() - st.ItemSpacing.x;
    const ImVec2 tam = ImGui::CalcTextSize(o.ad.c_str());
    const bool kesik = at.x + tam.x > ad_sonu;
    ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.text));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(ad_sonu, at.y + tam.y), ad_sonu, ad_sonu,
                              o.ad.c_str(), nullptr, &tam);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(std::max(1.0f, std::min(tam.x, ad_sonu - at.x)), tam.y));
    ImGui::PopFont();
    if (kesik) ipucu(o.ad);

    ImGui::SameLine(sag_x);
    yazi(ui, durum, 11.5f, hata ? b.error : b.label);
    if (hata) {
        ImGui::SameLine();
        if (ImGui::SmallButton(tekrar.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::YenidenDene{o.id}}));
        kit::kutular::son_oge(tekrar + " " + o.ad);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(cikar.c_str())) out.push_back(kuyruga(kuyruk::Komut{kuyruk::Komut::Kaldir{o.id}}));
    kit::kutular::son_oge(cikar + " " + o.ad);
    ipucu(std::string(dil::t("Kuyruktan çıkar")));
    ImGui::PopID();
}

}  // namespace

void kuyruk_paneli(const kuyruk::Ozet& o, const brand::Brand& b, Komutlar& out, qor_cizici::Ui& ui) {
    kuyruk_basligi(o, b, out, ui);
    const brand::Colour iz = brand::mix(b.background, b.primary, 0.12f);
    kit::progress_bar(ui, b.primary, iz, kit::transfer_fraction(o.aktarilan, o.toplam));
    ImGui::Dummy(ImVec2(0, 4));
    const float satir = std::max(ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.y, 18.0f) +
                        ImGui::GetStyle().ItemSpacing.y;
    const float h = std::min(110.0f, satir * float(o.ogeler.size()) + 4);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##kuyruk-satirlari", ImVec2(ImGui::GetContentRegionAvail().x, h), false);
    for (const auto& oge : o.ogeler) kuyruk_satiri(oge, b, out, ui);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    kit::kutular::kaydet("kuyruk satırları", {{at.x, at.y}, {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
}

}  // namespace dosyalar
