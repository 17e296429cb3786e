// The textured-quad path: an image drawn as one axis-aligned rectangle of two
// white triangles is written through two per-axis lookup tables (or copied
// row by row at one texel per pixel) into a fresh, transparent raster.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend::hizli {

namespace {

// Draws an upright textured rectangle without a general rasteriser. draw_textured_quad first
// proves that four vertices and six corner indices form two halves of one box with matching
// texture coordinates, and returns false before writing anything if they do not. It then cuts the
// box to the clip and the target, has axis_samples work out texels and weights once for the
// columns and once for the rows, and fills bands of rows in parallel from these two tables. Pixels
// are overwritten, not blended, so the quad must be the first thing drawn into its raster.
constexpr float kTolerance = 0.001f;

// Half the absolute cross product, so the winding of the corners does not matter.
float triangle_area(const Vertex& a, const Vertex& b, const Vertex& c) {
    return std::fabs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (b.pos.y - a.pos.y) * (c.pos.x - a.pos.x)) * 0.5f;
}

// Gives the first pixel whose centre is at or past f: 10.5 gives 10, 10.6 gives 11. Serving both
// as start and as exclusive end, it lets two boxes that share an edge split the pixels without
// overlap. Negative values and NaN become 0.
std::size_t cv(float f) { return std::size_t(sat_u64(std::fmaxf(std::ceil(f - 0.5f), 0.0f))); }

// Per byte (x·(256 − w) + y·w) >> 8, two bytes at a time in 16-bit lanes:
// a lane's sum is at most 255·256, so nothing carries into the next one.
inline std::uint32_t lerp(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    constexpr std::uint32_t kLanes = 0x00FF00FFu;
    // w must not exceed 256, or this wraps. At w = 128, bytes 100 and 200 give (12800 + 25600) >>
    // 8 = 150.
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & kLanes) * v + (b & kLanes) * w) >> 8) & kLanes;
    const std::uint32_t ga = ((((a >> 8) & kLanes) * v + ((b >> 8) & kLanes) * w) >> 8) & kLanes;
    return rb | (ga << 8);
}

}  // namespace

std::vector<AxisSample> axis_samples(std::size_t start, std::size_t end, float edge0, float edge1, float tex0,
                                     float tex1, std::size_t size, bool nearest) {
    std::vector<AxisSample> out;
    // A size of 0 would make last -1 and the clamps below invalid.
    if (end <= start || size == 0) return out;
    out.reserve(end - start);
    const std::int64_t last = std::int64_t(size) - 1;
    for (std::size_t i = start; i < end; ++i) {
        const float c = float(i) + 0.5f;
        // Maps a pixel centre to texel units in which whole numbers are texel centres. Two texels
        // stretched over four pixels give s = -0.25 for pixel 0 and 0.25 for pixel 1, so pixel 1
        // mixes texels 0 and 1 with weight 64.
        const float s = ((tex1 - tex0) * ((c - edge0) / (edge1 - edge0)) + tex0) * float(size) - 0.5f;
        if (nearest) {
            const auto k = std::uint32_t(std::clamp<std::int64_t>(sat_i64(std::floor(s + 0.5f)), 0, last));
            out.push_back({k, k, 0});
            continue;
        }
        const float f = std::floor(s);
        std::uint32_t w = sat_u32((s - f) * 256.0f + 0.5f);
        std::int64_t k = sat_i64(f);
        // A weight that rounds up to 256 is the next texel exactly: s = 2.999 becomes texel 3 with
        // weight 0. Weights thus stay at 255 or less, and a weight of 0 lets the drawing loop skip
        // the mixing.
        if (w >= 256) {
            k = k == INT64_MAX ? k : k + 1;
            w = 0;
        }
        const std::int64_t k1 = k == INT64_MAX ? k : k + 1;
        // Clamping comes last, so past the border both indexes name the edge texel and the weight
        // has no effect.
        out.push_back({std::uint32_t(std::clamp<std::int64_t>(k, 0, last)),
                       std::uint32_t(std::clamp<std::int64_t>(k1, 0, last)), w});
    }
    return out;
}

bool draw_textured_quad(const texture::SoftwareTexture& tex, PixelTarget target, ClipRect clip,
                        const Vertex vertices[4], const std::uint8_t corners[6], float offset_x, float offset_y) {
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        min_x = std::fminf(min_x, vertices[k].pos.x), max_x = std::fmaxf(max_x, vertices[k].pos.x);
        min_y = std::fminf(min_y, vertices[k].pos.y), max_y = std::fmaxf(max_y, vertices[k].pos.y);
    }
    const float area = (max_x - min_x) * (max_y - min_y);
    // The negated test turns a NaN area away too.
    if (!(area >= 9216.0f)) return false;
    std::optional<float> u_left, u_right, v_top, v_bottom;
    bool tl = false, tr = false, bl = false, br = false;
    auto agree = [](std::optional<float>& slot, float value) {
        if (!slot) return slot = value, true;
        return std::fabs(*slot - value) <= kTolerance;
    };
    for (int k = 0; k < 4; ++k) {
        const Vertex& v = vertices[k];
        const bool left = std::fabs(v.pos.x - min_x) <= kTolerance, right = std::fabs(v.pos.x - max_x) <= kTolerance;
        const bool top = std::fabs(v.pos.y - min_y) <= kTolerance, bottom = std::fabs(v.pos.y - max_y) <= kTolerance;
        if ((!left && !right) || (!top && !bottom)) return false;
        if (left && !agree(u_left, v.uv.x)) return false;
        if (right && !agree(u_right, v.uv.x)) return false;
        if (top && !agree(v_top, v.uv.y)) return false;
        if (bottom && !agree(v_bottom, v.uv.y)) return false;
        if (left) (top ? tl : bl) = true;
        if (right) (top ? tr : br) = true;
    }
    if (!(tl && tr && bl && br)) return false;
    // The triangles must meet along a diagonal: two that overlap can have
    // the right areas and still leave part of the box uncovered.
    int shared[2], n_shared = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 3; b < 6; ++b)
            if (corners[a] == corners[b] && n_shared < 2) shared[n_shared++] = corners[a];
    if (n_shared != 2) return false;
    const Vertex& d0 = vertices[shared[0]];
    const Vertex& d1 = vertices[shared[1]];
    // The shared edge must cross the box; if it ran along a side, the triangles would overlap.
    if (std::fabs(d0.pos.x - d1.pos.x) <= kTolerance || std::fabs(d0.pos.y - d1.pos.y) <= kTolerance) return false;
    const float a0 = triangle_area(vertices[corners[0]], vertices[corners[1]], vertices[corners[2]]);
    const float a1 = triangle_area(vertices[corners[3]], vertices[corners[4]], vertices[corners[5]]);
    // The two areas must add up to the box and be equal, within a thousandth of its area.
    if (!(std::fabs(a0 + a1 - area) <= area * kTolerance) || !(std::fabs(a0 - a1) <= area * kTolerance)) return false;

    const float left = min_x + offset_x, right = max_x + offset_x, top = min_y + offset_y, bottom = max_y + offset_y;
    const std::size_t xs = std::max(cv(left), cv(clip.min_x));
    const std::size_t xe = std::min({cv(right), cv(clip.max_x), target.width});
    const std::size_t ys = std::max(cv(top), cv(clip.min_y));
    const std::size_t ye = std::min({cv(bottom), cv(clip.max_y), target.height});
    // The quad was recognised but has no pixel to show, so true keeps the caller from drawing it
    // again.
    if (xe <= xs || ye <= ys) return true;
    const bool nearest = tex.options.magnification == qor_cizici::TextureFilter::Nearest;
    const auto cols = axis_samples(xs, xe, left, right, *u_left, *u_right, tex.width, nearest);
    const auto rows = axis_samples(ys, ye, top, bottom, *v_top, *v_bottom, tex.height, nearest);
    bool straight = true;
    // Clamped neighbours repeat an index and break the run, so such columns go through the table.
    for (std::size_t k = 0; k < cols.size() && straight; ++k)
        straight = cols[k].weight == 0 && (k == 0 || cols[k].first == cols[k - 1].first + 1);
    const std::size_t n = xe - xs;
    // Tested once here because the loops below write through a raw pointer.
    check(ye * target.width <= target.len, "range end index out of range for slice");
    const std::uint32_t* texels = tex.pixels.data();
    // Bands write separate output rows and just read the tables and texels, so no lock is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(ys, ye, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t y = r.begin(); y < r.end(); ++y) {
            const AxisSample& rs = rows[y - ys];
            const std::uint32_t* r0 = texels + std::size_t(rs.first) * tex.width;
            const std::uint32_t* r1 = texels + std::size_t(rs.second) * tex.width;
            std::uint32_t* out = target.pixels + y * target.width + xs;
            if (straight) {
                const std::size_t c = cols[0].first;
                // A run past the row's end means the table is not one texel per pixel.
                if (c + n <= tex.width) {
                    if (rs.weight == 0)
                        std::copy(r0 + c, r0 + c + n, out);
                    else
                        for (std::size_t k = 0; k < n; ++k) out[k] = lerp(r0[c + k], r1[c + k], rs.weight);
                    continue;
                }
            }
            for (std::size_t k = 0; k < n; ++k) {
                const AxisSample& cs = cols[k];
                if (rs.weight > 0)
                    out[k] = lerp(lerp(r0[cs.first], r0[cs.second], cs.weight),
                                  lerp(r1[cs.first], r1[cs.second], cs.weight), rs.weight);
                else if (cs.weight > 0)
                    out[k] = lerp(r0[cs.first], r0[cs.second], cs.weight);
                else
                    out[k] = r0[cs.first];
            }
        }
    });
    return true;
}

}  // namespace software_backend::hizli
