// The OpenGL painter and context of the GPU window: a 3.3 core context on an
// SDL window, ImGui's OpenGL painter for the meshes, textures kept from the
// toolkit's deltas.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <tl/expected.hpp>

#include "qor-cizici/arayuz.hpp"
#include "qor-cizici/gl/degisen.hpp"

namespace qor_cizici::gl {

class Boyayici {
public:
    // Makes the context current on `w`, with vsync; `ctx` is the ImGui
    // context the painter serves.
    static tl::expected<std::unique_ptr<Boyayici>, std::string> olustur(SDL_Window* w, const Context& ctx);
    ~Boyayici();
    Boyayici(const Boyayici&) = delete;
    Boyayici& operator=(const Boyayici&) = delete;

    // Applies the delta, clears with `zemin`, draws, hands every screenshot
    // the back buffer's picture, frees, then shows it. On a processor-only
    // OpenGL that can show part of its back buffer, only what changed since
    // the last frame drawn is drawn and shown, unless `tumu` (the window's
    // pixels were lost) or the textures changed.
    void ciz(ImDrawData* draw_data, const TexturesDelta& delta, Color32 zemin, int w, int h,
             const std::vector<ScreenshotCallback>& ekranlar, bool tumu);
    // Whether frames are drawn and shown in part (see ciz).
    bool parcali() const { return parcali_; }
    // A frame that draws nothing still keeps the textures in step.
    void dokulari_uygula(const TexturesDelta& delta);

private:
    Boyayici(SDL_Window* w, SDL_GLContext gl, Context ctx) : w_(w), gl_(gl), ctx_(std::move(ctx)) {}
    void guncelle(const TexturesDelta& delta);
    // Limits every command of `dd` to the scissor box `alan` (from the
    // bottom), as ImGui's painter will compute it; false, with `dd` as it
    // was, when a clip rectangle for that cannot be found.
    static bool alana_sinirla(ImDrawData* dd, const Makas& alan, int fb_h);
    void serbest_birak(const TexturesDelta& delta);
    void kayip_denetle();
    bool resim_programi_kur();
    // Marks the textures this frame draws only as opaque pictures, and
    // points their marker commands at resim_ciz.
    void resimleri_isaretle(ImDrawData* dd);
    // The opaque picture's draw-list callback: no blending, our program.
    static void resim_ciz(const ImDrawList* list, const ImDrawCmd* cmd);

    SDL_Window* w_;
    SDL_GLContext gl_;
    Context ctx_;
    // A GL texture with the order its storage has. Textures are stored red
    // first (a sized internal format), blue-first pixels swapped on their
    // way in: llvmpipe samples a blue-first storage on its whole-tile fast
    // path, which mixes up the colour and the texture coordinate of ImGui's
    // shader (tiles the picture covers entirely came out wrong). An opaque
    // picture drawn only through our own program (plain texture(), no
    // vertex colour) is stored blue first when its pixels come blue first:
    // an unsized internal format lets the driver keep them as they are, so
    // the upload is a copy and the sampling the cheaper one.
    struct Doku {
        unsigned ad = 0;
        PixelOrder sira = PixelOrder::Rgba;
        std::uint32_t en = 0, boy = 0;
        // Drawn only as an opaque picture in the last frame that drew it.
        bool resim = false;
    };
    // The storage a whole upload of `img` gets for `t`.
    static PixelOrder depo_sirasi(const Doku& t, PixelOrder gelen) {
        return t.resim && gelen == PixelOrder::Bgra ? PixelOrder::Bgra : PixelOrder::Rgba;
    }
    std::map<TextureId, Doku> dokular_;
    // Whether the textures this frame creates are drawn only as pictures.
    std::map<TextureId, bool> yeni_resimler_;
    bool imgui_hazir_ = false;
    using ResetStatus = unsigned (*)();
    ResetStatus sifirlama_durumu_ = nullptr;
    // The picture program and the projection of the frame being drawn.
    unsigned resim_programi_ = 0;
    int resim_izdusum_yeri_ = -1;
    float izdusum_[4][4] = {};
    // The back buffer is kept between frames and shown in part: never
    // swapped, it always holds the last frame drawn.
    bool parcali_ = false;
    DegisenAlan degisen_;
    Color32 son_zemin_{};
};

}  // namespace qor_cizici::gl
