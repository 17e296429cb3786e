// A direct, scalar first renderer: exact fixed-point edge functions with a
// top-left style fill rule, one covered interval per row, affine colours and
// texture coordinates, premultiplied source-over.
#include "qor-cizici/yazilim/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace software_backend {

namespace {

std::uint32_t swap_rb(std::uint32_t p) {
    return (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
}

std::uint32_t pack(const std::uint8_t* rgba) {
    return std::uint32_t(rgba[0]) | std::uint32_t(rgba[1]) << 8 | std::uint32_t(rgba[2]) << 16 |
           std::uint32_t(rgba[3]) << 24;
}

std::uint8_t channel(std::uint32_t p, int c) { return std::uint8_t(p >> (8 * c)); }

// Float to byte: 0 at or below 0 (and NaN), 255 at or above 1.
std::uint32_t q(float c) {
    if (!(c > 0)) return 0;
    if (c >= 1) return 255;
    return std::uint32_t(std::floor(c * 255.0f + 0.5f));
}

std::int64_t sat_trunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

struct Edge {
    std::int64_t step_x, step_y, value, bias;
};

struct Setup {
    Edge e[3];
    std::int64_t x0, x1, y0, y1;  // pixel box, ends exclusive
    float inv_area;
};

// Edge j runs between the two other vertices and weighs vertex j.
bool setup(const qor_cizici::Pos2 p[3], int bits, std::int64_t cx0, std::int64_t cy0, std::int64_t cx1,
           std::int64_t cy1, Setup& s) {
    const std::int64_t one = std::int64_t(1) << bits, half = one >> 1;
    std::int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = sat_trunc(double(p[i].x) * double(one));
        Y[i] = sat_trunc(double(p[i].y) * double(one));
    }
    const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area <= 0) return false;
    s.x0 = std::clamp((std::min({X[0], X[1], X[2]}) - half) >> bits, cx0, cx1);
    s.x1 = std::clamp((std::max({X[0], X[1], X[2]}) + half) >> bits, cx0, cx1);
    s.y0 = std::clamp((std::min({Y[0], Y[1], Y[2]}) - half) >> bits, cy0, cy1);
    s.y1 = std::clamp((std::max({Y[0], Y[1], Y[2]}) + half) >> bits, cy0, cy1);
    if (s.x1 <= s.x0 || s.y1 <= s.y0) return false;
    const std::int64_t cx = s.x0 * one + half, cy = s.y0 * one + half;
    for (int j = 0; j < 3; ++j) {
        const int a = (j + 1) % 3, b = (j + 2) % 3;
        Edge& e = s.e[j];
        e.step_x = (Y[a] - Y[b]) * one;
        e.step_y = (X[b] - X[a]) * one;
        e.value = (Y[a] - Y[b]) * cx + (X[b] - X[a]) * cy + (X[a] * Y[b] - X[b] * Y[a]);
        e.bias = (Y[b] > Y[a] || (Y[b] == Y[a] && X[b] < X[a])) ? 0 : -1;
    }
    s.inv_area = 1.0f / float(area);
    return true;
}

// The columns k in [0, w) where every biased edge value v + k·step ≥ 0.
bool row_span(const std::int64_t v[3], const Edge e[3], std::int64_t w, std::int64_t& start, std::int64_t& end) {
    start = 0;
    end = w;
    for (int j = 0; j < 3; ++j) {
        const std::int64_t sx = e[j].step_x;
        if (v[j] < 0) {
            if (sx <= 0) return false;
            start = std::max(start, (-v[j] + sx - 1) / sx);
        } else if (sx < 0) {
            end = std::min(end, v[j] / -sx + 1);
        }
    }
    return start < end;
}

// Affine interpolation of four floats over the pixel grid.
struct Steps {
    float row[4], dx[4], dy[4];
};

Steps attribute_steps(const Setup& s, const float a[3][4]) {
    auto at = [&](std::int64_t v0, std::int64_t v1, float out[4]) {
        const float w0 = float(v0) * s.inv_area, w1 = float(v1) * s.inv_area, w2 = 1 - w0 - w1;
        for (int c = 0; c < 4; ++c) out[c] = w0 * a[0][c] + w1 * a[1][c] + w2 * a[2][c];
    };
    Steps st{};
    float x[4], y[4];
    at(s.e[0].value, s.e[1].value, st.row);
    at(s.e[0].value + s.e[0].step_x, s.e[1].value + s.e[1].step_x, x);
    at(s.e[0].value + s.e[0].step_y, s.e[1].value + s.e[1].step_y, y);
    for (int c = 0; c < 4; ++c) {
        st.dx[c] = x[c] - st.row[c];
        st.dy[c] = y[c] - st.row[c];
    }
    return st;
}

std::uint32_t modulate(std::uint32_t t, std::uint32_t c) {
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= div255(std::uint32_t(channel(t, k)) * channel(c, k)) << (8 * k);
    return out;
}

void fill_triangle(PixelTarget& target, const texture::SoftwareTexture& tex, const qor_cizici::Vertex* v[3],
                   int bits, const std::int64_t clip[4]) {
    const qor_cizici::Pos2 p[3] = {v[0]->pos, v[1]->pos, v[2]->pos};
    Setup s;
    if (!setup(p, bits, clip[0], clip[1], clip[2], clip[3], s)) return;
    // Solid shapes have one texture coordinate and often one colour: their
    // texel and colour are the same at every pixel, so they are taken once.
    const bool one_uv = v[0]->uv == v[1]->uv && v[0]->uv == v[2]->uv;
    const bool one_colour = v[0]->color == v[1]->color && v[0]->color == v[2]->color;
    float colour[3][4], uv[3][4];
    for (int i = 0; i < 3; ++i) {
        const auto& c = v[i]->color;
        colour[i][0] = c.r / 255.0f, colour[i][1] = c.g / 255.0f, colour[i][2] = c.b / 255.0f;
        colour[i][3] = c.a / 255.0f;
        uv[i][0] = v[i]->uv.x, uv[i][1] = v[i]->uv.y, uv[i][2] = uv[i][3] = 0;
    }
    const std::uint32_t texel0 = one_uv ? tex.sample(v[0]->uv.x, v[0]->uv.y) : 0;
    const auto& c0 = v[0]->color;
    const std::uint32_t colour0 = std::uint32_t(c0.r) | std::uint32_t(c0.g) << 8 | std::uint32_t(c0.b) << 16 |
                                  std::uint32_t(c0.a) << 24;
    const std::uint32_t constant = modulate(texel0, colour0);
    Steps cs = attribute_steps(s, colour), us = attribute_steps(s, uv);
    std::int64_t rows[3] = {s.e[0].value, s.e[1].value, s.e[2].value};
    for (std::int64_t y = s.y0; y < s.y1; ++y) {
        const std::int64_t biased[3] = {rows[0] + s.e[0].bias, rows[1] + s.e[1].bias, rows[2] + s.e[2].bias};
        std::int64_t start, end;
        if (row_span(biased, s.e, s.x1 - s.x0, start, end)) {
            std::uint32_t* row = target.pixels + std::size_t(y) * target.width + std::size_t(s.x0);
            if (one_uv && one_colour) {
                if ((constant >> 24) == 255)
                    std::fill(row + start, row + end, constant);
                else
                    for (std::int64_t k = start; k < end; ++k) row[k] = over(constant, row[k]);
            } else {
                float c[4], t[2];
                for (int k = 0; k < 4; ++k) c[k] = cs.row[k] + float(start) * cs.dx[k];
                for (int k = 0; k < 2; ++k) t[k] = us.row[k] + float(start) * us.dx[k];
                for (std::int64_t k = start; k < end; ++k) {
                    const std::uint32_t col =
                        one_colour ? colour0 : q(c[0]) | q(c[1]) << 8 | q(c[2]) << 16 | q(c[3]) << 24;
                    const std::uint32_t texel = one_uv ? texel0 : tex.sample(t[0], t[1]);
                    row[k] = over(modulate(texel, col), row[k]);
                    for (int i = 0; i < 4; ++i) c[i] += cs.dx[i];
                    for (int i = 0; i < 2; ++i) t[i] += us.dx[i];
                }
            }
        }
        for (int j = 0; j < 3; ++j) rows[j] += s.e[j].step_y;
        for (int k = 0; k < 4; ++k) cs.row[k] += cs.dy[k], us.row[k] += us.dy[k];
    }
}

float fract(float t) { return t - std::trunc(t); }

float wrap(float t, qor_cizici::TextureWrapMode mode) {
    switch (mode) {
        case qor_cizici::TextureWrapMode::Repeat: return fract(t);
        case qor_cizici::TextureWrapMode::MirroredRepeat: return std::fabs(2 * (fract(t * 0.5f + 0.5f) - 0.5f));
        default: return t;
    }
}

std::int32_t sat_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

}  // namespace

std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t inv = 255 - channel(src, 3);
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= std::min<std::uint32_t>(255, channel(src, k) + div255(std::uint32_t(channel(dst, k)) * inv)) << (8 * k);
    return out;
}

std::uint32_t texture::SoftwareTexture::sample(float u, float v) const {
    if (u == 0 && v == 0) return first_texel;
    u = wrap(u, options.wrap_mode);
    v = wrap(v, options.wrap_mode);
    const float gx = width_f * u - 0.5f, gy = height_f * v - 0.5f;
    const std::int32_t x0 = sat_i32(std::floor(gx)), y0 = sat_i32(std::floor(gy));
    auto clampi = [](std::int64_t a, std::int32_t hi) { return std::int32_t(std::min<std::int64_t>(std::max<std::int64_t>(a, 0), hi)); };
    const std::int32_t xa = clampi(x0, max_x), xb = clampi(std::int64_t(x0) + 1, max_x);
    const std::int32_t ya = clampi(y0, max_y), yb = clampi(std::int64_t(y0) + 1, max_y);
    auto texel = [&](std::int32_t x, std::int32_t y) { return pixels[std::size_t(y) * width + std::size_t(x)]; };
    const std::uint32_t p00 = texel(xa, ya);
    if (options.magnification == qor_cizici::TextureFilter::Nearest) return p00;
    const float fx = gx - float(x0), fy = gy - float(y0);
    if (fx == 0 && fy == 0) return p00;
    const std::uint32_t p10 = texel(xb, ya), p01 = texel(xa, yb), p11 = texel(xb, yb);
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        constexpr float kInv = 1.0f / 255.0f;
        float r = (1 - fx) * (1 - fy) * (channel(p00, k) * kInv) + (1 - fx) * fy * (channel(p01, k) * kInv) +
                  fx * (1 - fy) * (channel(p10, k) * kInv) + fx * fy * (channel(p11, k) * kInv);
        r = std::clamp(r, 0.0f, 1.0f);
        out |= std::uint32_t(std::trunc(std::min(255.0f, std::max(0.0f, r * 255.0f + 0.5f)))) << (8 * k);
    }
    return out;
}

SoftwareRender::SoftwareRender(OutputOrder output_order)
    : output_order_(output_order), simd_(__builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse41) {}

void SoftwareRender::set_textures(const TexturesDelta& delta) {
    const bool swap = output_order_ == OutputOrder::Bgra;
    auto texel_of = [&](const std::uint8_t* p) { return swap ? swap_rb(pack(p)) : pack(p); };
    for (const auto& [id, d] : delta.set) {
        const auto& img = d.image;
        // The toolkit never sends an image whose bytes disagree with its size.
        if (img.rgba.size() != std::size_t(img.width) * img.height * 4) continue;
        if (!d.pos || id.kind != TextureId::Kind::Managed || id.value != 0) ++texture_versions_[id];
        if (d.pos) {
            auto it = textures_.find(id);
            if (it == textures_.end() || img.width == 0 || img.height == 0) continue;
            auto& t = it->second;
            const auto [px, py] = *d.pos;
            if (px + img.width > t.width || py + img.height > t.height) continue;
            for (std::uint32_t r = 0; r < img.height; ++r)
                for (std::uint32_t c = 0; c < img.width; ++c)
                    t.pixels[(py + r) * t.width + px + c] = texel_of(&img.rgba[(std::size_t(r) * img.width + c) * 4]);
            continue;
        }
        if (img.width == 0 || img.height == 0) continue;
        texture::SoftwareTexture t;
        t.pixels.resize(std::size_t(img.width) * img.height);
        for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = texel_of(&img.rgba[i * 4]);
        t.width = img.width, t.height = img.height;
        t.width_f = float(img.width), t.height_f = float(img.height);
        t.options = d.options;
        t.first_texel = t.pixels[0];
        t.max_x = std::int32_t(img.width) - 1, t.max_y = std::int32_t(img.height) - 1;
        textures_[id] = std::move(t);
    }
}

void SoftwareRender::free_textures(const TexturesDelta& delta) {
    for (const auto& id : delta.free) {
        textures_.erase(id);
        texture_versions_.erase(id);
    }
}

void SoftwareRender::render(PixelTarget target, const std::vector<ClippedPrimitive>& primitives,
                            const TexturesDelta& delta, float pixels_per_point) {
    set_textures(delta);
    const bool swap = output_order_ == OutputOrder::Bgra;
    std::vector<qor_cizici::Vertex> verts;
    for (const auto& prim : primitives) {
        const Mesh& mesh = prim.mesh;
        if (mesh.vertices.empty() || mesh.indices.empty()) continue;
        auto tex = textures_.find(mesh.texture_id);
        if (tex == textures_.end()) continue;
        // Whole-pixel clip: start truncated, end rounded up, both inside the target.
        const auto& cr = prim.clip_rect;
        const std::int64_t w = std::int64_t(target.width), h = std::int64_t(target.height);
        const std::int64_t clip[4] = {
            std::clamp(sat_trunc(cr.min.x * pixels_per_point), std::int64_t(0), w),
            std::clamp(sat_trunc(cr.min.y * pixels_per_point), std::int64_t(0), h),
            std::clamp(sat_trunc(std::ceil(cr.max.x * pixels_per_point)), std::int64_t(0), w),
            std::clamp(sat_trunc(std::ceil(cr.max.y * pixels_per_point)), std::int64_t(0), h)};
        if (clip[2] <= clip[0] || clip[3] <= clip[1]) continue;
        verts = mesh.vertices;
        float lo[2] = {3.4028235e38f, 3.4028235e38f}, hi[2] = {-3.4028235e38f, -3.4028235e38f};
        for (auto& v : verts) {
            v.pos.x *= pixels_per_point;
            v.pos.y *= pixels_per_point;
            if (swap) std::swap(v.color.r, v.color.b);
            if (!std::isnan(v.pos.x)) lo[0] = std::min(lo[0], v.pos.x), hi[0] = std::max(hi[0], v.pos.x);
            if (!std::isnan(v.pos.y)) lo[1] = std::min(lo[1], v.pos.y), hi[1] = std::max(hi[1], v.pos.y);
        }
        const float span = std::max(hi[0] - lo[0], hi[1] - lo[1]);
        if (span > 8192) continue;
        const int bits = span > 4096 ? 2 : 8;
        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            const qor_cizici::Vertex* v[3] = {&verts[mesh.indices[i]], &verts[mesh.indices[i + 1]],
                                              &verts[mesh.indices[i + 2]]};
            // One winding for the rasteriser: clockwise on screen (y down).
            const float ex = v[2]->pos.x - v[0]->pos.x, ey = v[2]->pos.y - v[0]->pos.y;
            const float fx = v[1]->pos.x - v[0]->pos.x, fy = v[1]->pos.y - v[0]->pos.y;
            if (ex * fy > ey * fx) std::swap(v[1], v[2]);
            fill_triangle(target, tex->second, v, bits, clip);
        }
    }
    free_textures(delta);
}

}  // namespace software_backend
