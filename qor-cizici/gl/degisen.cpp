#include "qor-cizici/gl/degisen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor_cizici::gl {

namespace {

static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32), "ImDrawVert without padding");

// The framebuffer rectangle a triangle can touch: its box within its clip,
// in pixels, a pixel wider on every side for the smoothing fringe.
void degisen_kutuya_kat(const ImVec2 (&p)[3], const ImVec4& kesim, ImVec2 konum, ImVec2 olcek, float (&kutu)[4]) {
    float x0 = std::min({p[0].x, p[1].x, p[2].x}), x1 = std::max({p[0].x, p[1].x, p[2].x});
    float y0 = std::min({p[0].y, p[1].y, p[2].y}), y1 = std::max({p[0].y, p[1].y, p[2].y});
    x0 = std::max(x0, kesim.x), y0 = std::max(y0, kesim.y), x1 = std::min(x1, kesim.z), y1 = std::min(y1, kesim.w);
    if (!(x1 >= x0 && y1 >= y0)) return;
    kutu[0] = std::min(kutu[0], (x0 - konum.x) * olcek.x - 1);
    kutu[1] = std::min(kutu[1], (y0 - konum.y) * olcek.y - 1);
    kutu[2] = std::max(kutu[2], (x1 - konum.x) * olcek.x + 1);
    kutu[3] = std::max(kutu[3], (y1 - konum.y) * olcek.y + 1);
}

}  // namespace

bool DegisenAlan::Ucgen::operator==(const Ucgen& o) const {
    return std::memcmp(v, o.v, sizeof v) == 0 && kesim.x == o.kesim.x && kesim.y == o.kesim.y &&
           kesim.z == o.kesim.z && kesim.w == o.kesim.w && doku == o.doku && geri == o.geri &&
           geri_verisi == o.geri_verisi && yalniz_geri == o.yalniz_geri;
}

void DegisenAlan::topla(const ImDrawList& l, std::vector<Ucgen>& out) {
    out.clear();
    ImDrawCallback geri = nullptr;
    void* veri = nullptr;
    for (const ImDrawCmd& c : l.CmdBuffer) {
        if (c.UserCallback != nullptr) {
            geri = c.UserCallback, veri = c.UserCallbackData;
            continue;
        }
        for (unsigned i = 0; i + 2 < c.ElemCount; i += 3) {
            Ucgen u;
            for (int k = 0; k < 3; ++k) {
                const unsigned at = c.IdxOffset + i + unsigned(k);
                const unsigned vi = c.VtxOffset + (at < unsigned(l.IdxBuffer.Size) ? l.IdxBuffer[int(at)] : 0u);
                u.v[k] = vi < unsigned(l.VtxBuffer.Size) ? l.VtxBuffer[int(vi)] : ImDrawVert{};
            }
            u.kesim = c.ClipRect, u.doku = c.TextureId, u.geri = geri, u.geri_verisi = veri;
            out.push_back(u);
        }
        geri = nullptr, veri = nullptr;
    }
    // A callback that ends a list still counts, as an entry that covers
    // nothing: what a callback changes is drawn by the triangles after it.
    if (geri != nullptr) {
        Ucgen u{};
        u.geri = geri, u.geri_verisi = veri, u.yalniz_geri = true;
        out.push_back(u);
    }
}

PikselAlani DegisenAlan::karsilastir(const ImDrawData* dd, int w, int h) {
    const PikselAlani tumu{0, 0, w, h};
    if (dd == nullptr) {
        bilinen_ = false;
        return tumu;
    }
    const int n = std::max(dd->CmdListsCount, 0);
    yeni_.resize(std::size_t(n));
    yeni_listeler_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        topla(*dd->CmdLists[i], yeni_[std::size_t(i)]);
        yeni_listeler_[std::size_t(i)] = dd->CmdLists[i];
    }
    bool ayni_cerceve = bilinen_ && w == w_ && h == h_ && dd->DisplayPos.x == konum_.x &&
                        dd->DisplayPos.y == konum_.y && dd->DisplaySize.x == boyut_.x &&
                        dd->DisplaySize.y == boyut_.y && dd->FramebufferScale.x == olcek_.x &&
                        dd->FramebufferScale.y == olcek_.y;
    PikselAlani sonuc = tumu;
    if (ayni_cerceve) {
        float kutu[4] = {float(w), float(h), 0, 0};
        const ImVec2 konum = dd->DisplayPos, olcek = dd->FramebufferScale;
        const auto hepsi = [&](const std::vector<Ucgen>& v, std::size_t bas, std::size_t son) {
            for (std::size_t k = bas; k < v.size() - son; ++k) {
                const Ucgen& u = v[k];
                if (u.yalniz_geri) continue;
                const ImVec2 p[3] = {u.v[0].pos, u.v[1].pos, u.v[2].pos};
                degisen_kutuya_kat(p, u.kesim, konum, olcek, kutu);
            }
        };
        // A window's list stays the same object from frame to frame; one
        // with nothing to draw is left out of a frame (a field's child
        // window holding only a blinking cursor), and counts as changed
        // wherever it draws. Lists in both frames keep their order, or
        // what overlaps may be drawn in another order: the whole then.
        std::vector<bool> eslesen(onceki_.size(), false);
        std::size_t son_eslesen = 0;
        bool sirali = true;
        for (std::size_t i = 0; i < yeni_.size() && sirali; ++i) {
            std::size_t j = 0;
            while (j < onceki_listeler_.size() && onceki_listeler_[j] != yeni_listeler_[i]) ++j;
            if (j == onceki_listeler_.size()) {
                hepsi(yeni_[i], 0, 0);
                continue;
            }
            if (j < son_eslesen || eslesen[j]) {
                sirali = false;
                break;
            }
            son_eslesen = j, eslesen[j] = true;
            const auto& a = onceki_[j];
            const auto& b = yeni_[i];
            const std::size_t en_az = std::min(a.size(), b.size());
            std::size_t bas = 0;
            while (bas < en_az && a[bas] == b[bas]) ++bas;
            std::size_t son = 0;
            while (son < en_az - bas && a[a.size() - 1 - son] == b[b.size() - 1 - son]) ++son;
            hepsi(a, bas, son);
            hepsi(b, bas, son);
        }
        for (std::size_t j = 0; j < onceki_.size() && sirali; ++j)
            if (!eslesen[j]) hepsi(onceki_[j], 0, 0);
        if (!sirali) {
            sonuc = tumu;
        } else if (kutu[2] <= kutu[0] || kutu[3] <= kutu[1]) {
            sonuc = PikselAlani{};
        } else {
            sonuc.x0 = std::clamp(int(std::floor(kutu[0])), 0, w);
            sonuc.y0 = std::clamp(int(std::floor(kutu[1])), 0, h);
            sonuc.x1 = std::clamp(int(std::ceil(kutu[2])), 0, w);
            sonuc.y1 = std::clamp(int(std::ceil(kutu[3])), 0, h);
            if (sonuc.bos()) sonuc = PikselAlani{};
        }
    }
    std::swap(onceki_, yeni_);
    std::swap(onceki_listeler_, yeni_listeler_);
    konum_ = dd->DisplayPos, boyut_ = dd->DisplaySize, olcek_ = dd->FramebufferScale;
    w_ = w, h_ = h;
    bilinen_ = true;
    return sonuc;
}

Makas painter_makasi(const ImVec4& k, ImVec2 konum, ImVec2 olcek, int fb_h) {
    const ImVec2 en_az((k.x - konum.x) * olcek.x, (k.y - konum.y) * olcek.y);
    const ImVec2 en_cok((k.z - konum.x) * olcek.x, (k.w - konum.y) * olcek.y);
    if (en_cok.x <= en_az.x || en_cok.y <= en_az.y) return {};
    return {int(en_az.x), int(float(fb_h) - en_cok.y), int(en_cok.x - en_az.x), int(en_cok.y - en_az.y)};
}

bool makas_kesimi(const Makas& m, ImVec2 konum, ImVec2 olcek, int fb_h, ImVec4& k) {
    if (m.w <= 0 || m.h <= 0) {
        k = ImVec4(0, 0, 0, 0);
        return true;
    }
    // The painter truncates each corner and each side: every edge is put a
    // fraction of a pixel inside the whole pixel it stands for, far more
    // than the rounding of the points in between.
    const float alt = float(fb_h) - float(m.y) - 0.5f;  // the box's lower edge, rows from the top
    k.x = konum.x + (float(m.x) + 0.25f) / olcek.x;
    k.z = konum.x + (float(m.x + m.w) + 0.5f) / olcek.x;
    k.w = konum.y + alt / olcek.y;
    k.y = konum.y + (alt - float(m.h) - 0.25f) / olcek.y;
    return painter_makasi(k, konum, olcek, fb_h) == m;
}

}  // namespace qor_cizici::gl
