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
    // the back buffer's picture, frees, then swaps.
    void ciz(ImDrawData* draw_data, const TexturesDelta& delta, Color32 zemin, int w, int h,
             const std::vector<ScreenshotCallback>& ekranlar);
    // A frame that draws nothing still keeps the textures in step.
    void dokulari_uygula(const TexturesDelta& delta);

private:
    Boyayici(SDL_Window* w, SDL_GLContext gl, Context ctx) : w_(w), gl_(gl), ctx_(std::move(ctx)) {}
    void guncelle(const TexturesDelta& delta);
    void serbest_birak(const TexturesDelta& delta);
    void kayip_denetle();

    SDL_Window* w_;
    SDL_GLContext gl_;
    Context ctx_;
    // A GL texture with the order its pixels were specified in. The storage
    // is always red first (a sized internal format): with an unsized one
    // llvmpipe would keep a blue-first picture as it is and sample it on its
    // whole-tile fast path, which mixes up the colour and the texture
    // coordinate of ImGui's shader (tiles the picture covers entirely came
    // out wrong). Blue-first pixels are swapped on their way in.
    struct Doku {
        unsigned ad = 0;
        PixelOrder sira = PixelOrder::Rgba;
        std::uint32_t en = 0, boy = 0;
    };
    std::map<TextureId, Doku> dokular_;
    bool imgui_hazir_ = false;
    using ResetStatus = unsigned (*)();
    ResetStatus sifirlama_durumu_ = nullptr;
};

}  // namespace qor_cizici::gl
