// The part of the framebuffer a frame changes from the one before it, for an
// OpenGL that keeps its back buffer between frames: a blinking text cursor
// then costs the rectangle around it, not the window. On a processor-only
// OpenGL (llvmpipe) every pixel of a full frame is rasterised on the CPU.
//
// Two frames are compared list by list as runs of triangles (each with its
// three vertices, its clip rectangle, texture and the callback before it):
// what both share at the start and at the end is unchanged, and the
// rectangle is what the rest covers, in either frame, within its clip. A
// shape added or dropped in the middle of a list shifts the vertices after
// it but not the triangles they make. A list in one frame only changes all
// it covers.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace qor_cizici::gl {

// Framebuffer pixels [x0, x1) × [y0, y1), rows counted from the top.
struct PikselAlani {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool bos() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PikselAlani&) const = default;
};

class DegisenAlan {
public:
    // What drawing `dd` into a w × h framebuffer changes from the frame given
    // last: empty when nothing, the whole framebuffer when that cannot be
    // told (no frame before, another size or scale, lists in another order). `dd`
    // becomes the frame given last.
    PikselAlani karsilastir(const ImDrawData* dd, int w, int h);
    // The next comparison has no frame before it.
    void unut() { bilinen_ = false; }

private:
    struct Ucgen {
        ImDrawVert v[3];
        ImVec4 kesim;
        ImTextureID doku;
        ImDrawCallback geri;  // the callback command just before, if any
        void* geri_verisi;
        bool yalniz_geri = false;  // a callback that ends its list
        bool operator==(const Ucgen& o) const;
    };
    static void topla(const ImDrawList& l, std::vector<Ucgen>& out);

    std::vector<std::vector<Ucgen>> onceki_, yeni_;
    // Which list each is: ImGui keeps a window's list from frame to frame.
    std::vector<const ImDrawList*> onceki_listeler_, yeni_listeler_;
    ImVec2 konum_{}, boyut_{}, olcek_{};
    int w_ = 0, h_ = 0;
    bool bilinen_ = false;
};

// The scissor box ImGui's OpenGL painter sets for a clip rectangle: x, y
// (from the bottom), width, height, by its own arithmetic.
struct Makas {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Makas&) const = default;
};
Makas painter_makasi(const ImVec4& kesim, ImVec2 konum, ImVec2 olcek, int fb_h);
// A clip rectangle for which that arithmetic gives exactly `m`; false when
// it would not.
bool makas_kesimi(const Makas& m, ImVec2 konum, ImVec2 olcek, int fb_h, ImVec4& kesim);

}  // namespace qor_cizici::gl
