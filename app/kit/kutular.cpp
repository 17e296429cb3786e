#include "app/kit/kutular.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace kit::kutular {

namespace {

struct Kayit {
    std::optional<std::filesystem::path> yol;
    bool bellek = false;
    std::map<std::string, qor_cizici::Rect> kare, son;
    std::map<std::string, std::string> yazilar, son_yazilar;
    std::string son_yazilan;
};

Kayit& kayit() {
    static Kayit k = [] {
        Kayit r;
        if (const char* v = std::getenv("ZELTRIX_TEST_KUTULAR"); v && *v) r.yol = v;
        return r;
    }();
    return k;
}

}  // namespace

bool acik() { return kayit().yol.has_value() || kayit().bellek; }

void bellekte_ac() { kayit().bellek = true; }

std::optional<qor_cizici::Rect> son_kare(std::string_view ad) {
    const auto& m = kayit().son;
    auto it = m.find(std::string(ad));
    if (it == m.end()) return std::nullopt;
    return it->second;
}

const std::map<std::string, qor_cizici::Rect>& son_kareler() { return kayit().son; }

std::optional<std::string> son_yazi(std::string_view ad) {
    const auto& m = kayit().son_yazilar;
    auto it = m.find(std::string(ad));
    if (it == m.end()) return std::nullopt;
    return it->second;
}

void kaydet(std::string_view ad, qor_cizici::Rect r) {
    Kayit& k = kayit();
    if ((!k.yol && !k.bellek) || ad.empty()) return;
    // The label a person reads: ImGui's hidden "##" part is not part of it.
    if (auto at = ad.find("##"); at != std::string_view::npos) ad = ad.substr(0, at);
    if (ad.empty()) return;
    k.kare[std::string(ad)] = r;
}

void metin(std::string_view ad, qor_cizici::Rect r) {
    if (!acik() || ad.empty()) return;
    kaydet(std::string(kMetin) + std::string(ad), r);
}

void son_oge(std::string_view ad) {
    if (!acik()) return;
    // Where a click reaches the item: a window that skips its items
    // (scrolled or folded away) leaves another window's last item in place,
    // and a row scrolled past its list's edge takes no click at its centre.
    // Such an item is not in the record in this frame; one whose centre
    // shows keeps its whole rectangle, as it is laid out.
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (w == nullptr || w->SkipItems) return;
    const ImRect& oge = GImGui->LastItemData.Rect;
    const ImVec2 orta = oge.GetCenter();
    const ImRect& kirp = w->ClipRect;
    if (orta.x < kirp.Min.x || orta.x > kirp.Max.x || orta.y < kirp.Min.y || orta.y > kirp.Max.y) return;
    kaydet(ad, {{oge.Min.x, oge.Min.y}, {oge.Max.x, oge.Max.y}});
}

void yazi(std::string_view ad, std::string_view metin) {
    Kayit& k = kayit();
    if ((!k.yol && !k.bellek) || ad.empty()) return;
    std::string tek(metin);
    for (char& c : tek)
        if (c == '\n' || c == '\r') c = ' ';
    k.yazilar[std::string(ad)] = std::move(tek);
}

void kare_bitti() {
    Kayit& k = kayit();
    if (k.bellek) k.son = k.kare, k.son_yazilar = k.yazilar;
    if (!k.yol) {
        k.kare.clear();
        k.yazilar.clear();
        return;
    }
    std::string metin;
    char satir[64];
    for (const auto& [ad, r] : k.kare) {
        std::snprintf(satir, sizeof satir, " %.0f %.0f %.0f %.0f\n", std::floor(r.min.x), std::floor(r.min.y),
                      std::ceil(r.max.x), std::ceil(r.max.y));
        metin += "rect " + ad + satir;
    }
    for (const auto& [ad, y] : k.yazilar) metin += "yazi " + ad + " " + y + "\n";
    k.kare.clear();
    k.yazilar.clear();
    if (metin == k.son_yazilan) return;
    // Whole or not at all: written beside it, then renamed over it.
    const std::filesystem::path gecici = k.yol->string() + ".yeni";
    if (FILE* f = std::fopen(gecici.c_str(), "w")) {
        const bool ok = std::fwrite(metin.data(), 1, metin.size(), f) == metin.size();
        if (std::fclose(f) == 0 && ok) {
            std::error_code ec;
            std::filesystem::rename(gecici, *k.yol, ec);
            if (!ec) k.son_yazilan = std::move(metin);
        }
    }
}

}  // namespace kit::kutular
