// The renderer's texture store: texels premultiplied and in output order on
// entry, a version counter per texture for the raster cache, and sampling.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

namespace {

std::uint32_t pack(const std::uint8_t* rgba, bool swap) {
    const std::uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    return swap ? (b | g << 8 | r << 16 | a << 24) : (r | g << 8 | b << 16 | a << 24);
}

// Converts `n` texels from `src` into `dst`, in pieces of at least `grain`.
void convert(const std::uint8_t* src, std::uint32_t* dst, std::size_t n, bool swap, std::size_t grain) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) dst[i] = pack(src + i * 4, swap);
    });
}

float fract(float t) { return t - std::trunc(t); }

float wrap(float t, qor_cizici::TextureWrapMode mode) {
    switch (mode) {
        case qor_cizici::TextureWrapMode::Repeat: return fract(t);
        case qor_cizici::TextureWrapMode::MirroredRepeat: return std::fabs(2 * (fract(t * 0.5f + 0.5f) - 0.5f));
        default: return t;
    }
}

std::int32_t clamp_index(std::int64_t a, std::int32_t hi) {
    return std::int32_t(std::min<std::int64_t>(std::max<std::int64_t>(a, 0), hi));
}

}  // namespace

std::uint32_t texture::SoftwareTexture::sample(float u, float v) const {
    if (u == 0 && v == 0) return first_texel;
    u = wrap(u, options.wrap_mode);
    v = wrap(v, options.wrap_mode);
    const float gx = width_f * u - 0.5f, gy = height_f * v - 0.5f;
    const std::int32_t x0 = sat_i32(std::floor(gx)), y0 = sat_i32(std::floor(gy));
    const std::int32_t xa = clamp_index(x0, max_x), xb = clamp_index(std::int64_t(x0) + 1, max_x);
    const std::int32_t ya = clamp_index(y0, max_y), yb = clamp_index(std::int64_t(y0) + 1, max_y);
    auto texel = [&](std::int32_t x, std::int32_t y) { return pixels[std::size_t(y) * width + std::size_t(x)]; };
    const std::uint32_t p00 = texel(xa, ya);
    if (options.magnification == qor_cizici::TextureFilter::Nearest) return p00;
    const float fx = gx - float(x0), fy = gy - float(y0);
    if (fx == 0 && fy == 0) return p00;
    const std::uint32_t p10 = texel(xb, ya), p01 = texel(xa, yb), p11 = texel(xb, yb);
    const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
    std::uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        constexpr float kInv = 1.0f / 255.0f;
        float r = w00 * (float((p00 >> k) & 0xFF) * kInv) + w01 * (float((p01 >> k) & 0xFF) * kInv) +
                  w10 * (float((p10 >> k) & 0xFF) * kInv) + w11 * (float((p11 >> k) & 0xFF) * kInv);
        r = std::clamp(r, 0.0f, 1.0f);
        out |= std::uint32_t(std::trunc(std::min(255.0f, std::max(0.0f, r * 255.0f + 0.5f)))) << k;
    }
    return out;
}

void SoftwareRender::set_textures(const TexturesDelta& delta) {
    const bool swap = output_order_ == OutputOrder::Bgra;
    for (const auto& [id, d] : delta.set) {
        const auto& img = d.image;
        const std::size_t n = std::size_t(img.width) * img.height;
        check(img.rgba.size() == n * 4, "assertion failed: image.pixels.len() == image.width() * image.height()");
        // Atlas patches keep the version so cached text survives the atlas growing.
        if (!d.pos || id != qor_cizici::kFontAtlas) ++texture_versions_[id];
        if (d.pos) {
            auto it = textures_.find(id);
            if (it == textures_.end() || n == 0) continue;
            auto& t = it->second;
            const auto [px, py] = *d.pos;
            if (px >= t.width || py >= t.height) continue;
            // A patch reaching beyond the texture is cut at its edges.
            const std::size_t cols = std::min<std::size_t>(img.width, t.width - px);
            const std::size_t rows = std::min<std::size_t>(img.height, t.height - py);
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < cols; ++c)
                    t.pixels[(py + r) * t.width + px + c] = pack(&img.rgba[(r * img.width + c) * 4], swap);
            continue;
        }
        if (n == 0) {
            textures_.erase(id);  // nothing to sample: the texture draws nothing
            continue;
        }
        auto it = textures_.find(id);
        if (it != textures_.end() && it->second.width == img.width && it->second.height == img.height) {
            auto& t = it->second;
            convert(img.rgba.data(), t.pixels.data(), n, swap, 4096);
            t.first_texel = t.pixels[0];
            t.options = d.options;
            continue;
        }
        texture::SoftwareTexture t;
        t.pixels.resize(n);
        convert(img.rgba.data(), t.pixels.data(), n, swap, n > 65535 ? 16384 : n);
        t.width = img.width, t.height = img.height;
        t.width_f = float(img.width), t.height_f = float(img.height);
        t.options = d.options;
        t.first_texel = t.pixels[0];
        t.max_x = std::int32_t(img.width - 1), t.max_y = std::int32_t(img.height - 1);
        textures_[id] = std::move(t);
    }
}

void SoftwareRender::free_textures(const TexturesDelta& delta) {
    for (const auto& id : delta.free) {
        textures_.erase(id);
        texture_versions_.erase(id);
    }
}

}  // namespace software_backend
