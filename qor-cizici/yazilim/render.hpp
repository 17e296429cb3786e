// The CPU renderer of the immediate-mode UI: draws a frame's clipped meshes
// into a 32-bit pixel buffer and keeps a CPU copy of every texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "qor-cizici/arayuz_tipleri.hpp"

namespace software_backend {

using qor_cizici::ClippedPrimitive;
using qor_cizici::Mesh;
using qor_cizici::TextureId;
using qor_cizici::TextureOptions;
using qor_cizici::TexturesDelta;

// Byte order of every pixel the renderer writes. `Bgra` puts red in the third
// byte, so a little-endian 32-bit pixel reads 0xAARRGGBB.
enum class OutputOrder : std::uint8_t { Rgba = 0, Bgra = 1 };

enum class SimdLevel : std::uint8_t { Scalar = 0, Sse41 = 1, Avx2 = 2 };

// A pixel buffer: `len` = width × height pixels, rows top to bottom.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    std::size_t len = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t max_x = 0;  // width − 1
    std::size_t max_y = 0;  // height − 1
};

namespace texture {

// The renderer's copy of one texture: premultiplied texels in output order.
struct SoftwareTexture {
    std::vector<std::uint32_t> pixels;
    std::size_t width = 0;
    std::size_t height = 0;
    float width_f = 0;
    float height_f = 0;
    TextureOptions options;
    std::uint32_t first_texel = 0;
    std::int32_t max_x = 0;
    std::int32_t max_y = 0;

    // The texel at (u, v) through the wrap mode, nearest or bilinear.
    std::uint32_t sample(float u, float v) const;
};

}  // namespace texture

class SoftwareRender {
public:
    explicit SoftwareRender(OutputOrder output_order);

    // Applies `delta`'s updates, draws every primitive over what `target`
    // already holds (the caller filled the background), then frees.
    void render(PixelTarget target, const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta,
                float pixels_per_point);

    // The two halves of the texture step, for frames that draw nothing.
    void set_textures(const TexturesDelta& delta);
    void free_textures(const TexturesDelta& delta);

    const std::map<TextureId, texture::SoftwareTexture>& textures() const { return textures_; }
    OutputOrder output_order() const { return output_order_; }
    SimdLevel simd() const { return simd_; }

private:
    std::map<TextureId, texture::SoftwareTexture> textures_;
    std::map<TextureId, std::uint32_t> texture_versions_;
    OutputOrder output_order_;
    SimdLevel simd_;
};

// Rounded division of a product of two bytes by 255.
constexpr std::uint32_t div255(std::uint32_t x) {
    const std::uint32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}

// Premultiplied source-over, per byte.
std::uint32_t over(std::uint32_t src, std::uint32_t dst);

}  // namespace software_backend
