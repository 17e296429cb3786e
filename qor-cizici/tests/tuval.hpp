// A pixel buffer the CPU renderer draws into, and the 1×1 white font atlas
// that solid shapes sample, for the renderer's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qor-cizici/yazilim/render.hpp"

namespace tuval {

struct Canvas {
    std::size_t w, h;
    std::vector<std::uint32_t> px;
    Canvas(std::size_t w_, std::size_t h_, std::uint32_t fill = 0) : w(w_), h(h_), px(w_ * h_, fill) {}
    software_backend::PixelTarget target() {
        return software_backend::PixelTarget{px.data(), px.size(), w, h, w - 1, h - 1};
    }
    std::uint32_t at(std::size_t x, std::size_t y) const { return px[y * w + x]; }
};

// Solid shapes sample the atlas at uv (0, 0).
inline qor_cizici::TexturesDelta white_atlas() {
    qor_cizici::TexturesDelta d;
    d.set.push_back({qor_cizici::kFontAtlas,
                     qor_cizici::ImageDelta{qor_cizici::ColorImage{1, 1, {255, 255, 255, 255}}, {}, std::nullopt}});
    return d;
}

}  // namespace tuval
