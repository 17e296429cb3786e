// Sampling a texture of the renderer's store: wrap, clamp, nearest or
// bilinear in single precision.
#include <algorithm>
#include <cmath>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

namespace {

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

}  // namespace software_backend
