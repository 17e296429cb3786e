// The rectangle fills: solid opaque, solid blended and textured with a tint.
#include <algorithm>
#include <cmath>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

namespace {

// Half-open pixel rectangle: columns xs to xe - 1 and rows ys to ye - 1. The three fills get one
// from coverage, return at once when it is empty, and otherwise walk its rows through row_at, so
// the subtraction xe - xs is positive by the time it becomes an unsigned count.
struct Span {
    std::int64_t xs, xe, ys, ye;
    bool empty() const { return xe <= xs || ye <= ys; }
};

// A pixel is covered when its centre lies in (min, max] on both axes.
Span coverage(const PreparedTriangle& job) {
    // Adding a half before the integer conversion turns an edge into a pixel index. An edge at
    // exactly 10.5 gives 11: as a minimum it leaves out pixel 10, as an exclusive maximum it keeps
    // it.
    auto tr = [](float f) { return sat_i64(f + 0.5f); };
    return Span{std::max(tr(job.box_min_x), job.clip_x0), std::min(tr(job.box_max_x), job.clip_x1),
                std::max(tr(job.box_min_y), job.clip_y0), std::min(tr(job.box_max_y), job.clip_y1)};
}

std::uint32_t* row_at(PixelTarget& target, std::int64_t y, std::int64_t xs, std::int64_t xe) {
    const std::size_t begin = std::size_t(y) * target.width + std::size_t(xs);
    // The test of xe against the width matters apart from the length test: a run past the right
    // edge could still fit in the buffer and would spill into the next row.
    check(xs >= 0 && y >= 0 && std::size_t(xe) <= target.width && begin + std::size_t(xe - xs) <= target.len,
          "range end index out of range for slice");
    return target.pixels + begin;
}

}  // namespace

void fill_rect_opaque(PixelTarget& target, const PreparedTriangle& job) {
    const Span s = coverage(job);
    if (s.empty()) return;
    for (std::int64_t y = s.ys; y < s.ye; ++y) {
        std::uint32_t* row = row_at(target, y, s.xs, s.xe);
        std::fill(row, row + (s.xe - s.xs), job.constant_colour);
    }
}

void fill_rect_blend(SimdLevel level, PixelTarget& target, const PreparedTriangle& job) {
    const Span s = coverage(job);
    if (s.empty()) return;
    for (std::int64_t y = s.ys; y < s.ye; ++y)
        colour_over_run(level, job.constant_colour, row_at(target, y, s.xs, s.xe), std::size_t(s.xe - s.xs));
}

void fill_rect_textured(SimdLevel level, PixelTarget& target, const texture::SoftwareTexture& tex,
                        const PreparedTriangle& job) {
    const Span s = coverage(job);
    if (s.empty()) return;
    const float umin = std::fminf(std::fminf(job.uv0[0], job.uv1[0]), job.uv2[0]);
    const float umax = std::fmaxf(std::fmaxf(job.uv0[0], job.uv1[0]), job.uv2[0]);
    const float vmin = std::fminf(std::fminf(job.uv0[1], job.uv1[1]), job.uv2[1]);
    const float vmax = std::fmaxf(std::fmaxf(job.uv0[1], job.uv1[1]), job.uv2[1]);
    // Texture distance per screen pixel. The division relies on the caller having dropped boxes
    // whose width or height is not positive.
    const float du = (umax - umin) / (job.box_max_x - job.box_min_x);
    const float dv = (vmax - vmin) / (job.box_max_y - job.box_min_y);
    // The first covered pixel's centre, measured from the rectangle's own
    // minimum, so that a clip does not shift the texture.
    const float u_start = umin + (std::fmaxf(float(s.xs) - job.box_min_x, 0.0f) + 0.5f) * du;
    // The clamp to zero covers a box starting inside a pixel: a minimum of 10.3 gives first row
    // 10, and the offset of -0.3 becomes 0, so sampling starts half a step in.
    const float v_start = vmin + (std::fmaxf(float(s.ys) - job.box_min_y, 0.0f) + 0.5f) * dv;
    const std::size_t n = std::size_t(s.xe - s.xs);
    const std::uint32_t tint_colour = job.raw_colour;

    const float X = tex.width_f * u_start, Y = tex.height_f * v_start;
    // True when a pixel step is one texel within 0.01 and the start falls on a texel centre.
    // Sixteen pixels over u 0 to 0.25 of a 64-wide texture give du * 64 = 1 and X = 0.5, which
    // passes; a umax of 1 gives 64, which is not below the width, and goes to the sampling loop.
    const bool aligned = std::fabs(du * tex.width_f - 1) < 0.01f && std::fabs(X - std::floor(X) - 0.5f) < 0.01f &&
                         std::fabs(dv * tex.height_f - 1) < 0.01f &&
                         sat_u64(umax * tex.width_f) < tex.width && std::fabs(Y - std::floor(Y) - 0.5f) < 0.01f &&
                         sat_u64(vmax * tex.height_f) < tex.height;
    if (aligned) {
        const std::int64_t c0 = sat_i32(X), r0 = sat_i32(Y);
        const std::int64_t rows = s.ye - s.ys;
        // One texel per pixel only when every texel of the run lies in the texture.
        if (c0 >= 0 && std::uint64_t(c0) + n <= tex.width && r0 >= 0 && std::uint64_t(r0 + rows) <= tex.height) {
            for (std::int64_t k = 0; k < rows; ++k) {
                const std::size_t at = std::size_t(r0 + k) * tex.width + std::size_t(c0);
                check(at + n <= tex.pixels.size(), "range end index out of range for slice");
                // Texture rows are blended straight from the texture's own storage, without the
                // copy into texels that the loop below needs.
                tinted_over_run(level, tex.pixels.data() + at, tint_colour, row_at(target, s.ys + k, s.xs, s.xe), n);
            }
            return;
        }
    }
    std::uint32_t texels[64];
    float v = v_start;
    for (std::int64_t y = s.ys; y < s.ye; ++y) {
        std::uint32_t* row = row_at(target, y, s.xs, s.xe);
        // u restarts from the same value on each row and then carries on across the batches of
        // that row, so a run of 150 pixels in batches of 64, 64 and 22 has no seam.
        float u = u_start;
        for (std::size_t done = 0; done < n;) {
            const std::size_t m = std::min<std::size_t>(64, n - done);
            for (std::size_t k = 0; k < m; ++k) {
                texels[k] = tex.sample(u, v);
                u += du;
            }
            tinted_over_run(level, texels, tint_colour, row + done, m);
            done += m;
        }
        v += dv;
    }
}

}  // namespace software_backend
