// The per-primitive rasteriser: exact fixed-point edge functions with a
// top-left style fill rule, one covered interval per row found by exact
// division, and fast paths for flat shapes, rectangles, text and images.
// Every level runs the same float arithmetic in the same order; only the
// byte blending is grouped into vectors, so the levels agree bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

namespace {

// Edge arithmetic wraps instead of overflowing: far-off coordinates give
// meaningless values, but the pixel box is clamped to the clip regardless.
inline std::int64_t wadd(std::int64_t a, std::int64_t b) { return std::int64_t(std::uint64_t(a) + std::uint64_t(b)); }
inline std::int64_t wsub(std::int64_t a, std::int64_t b) { return std::int64_t(std::uint64_t(a) - std::uint64_t(b)); }
inline std::int64_t wmul(std::int64_t a, std::int64_t b) { return std::int64_t(std::uint64_t(a) * std::uint64_t(b)); }
// Negating in unsigned arithmetic gives the right magnitude even for the lowest 64-bit value,
// whose positive counterpart does not fit in the signed type.
inline std::uint64_t uabs(std::int64_t a) { return a < 0 ? 0 - std::uint64_t(a) : std::uint64_t(a); }

// Pixels handled per batch; it is also the size of the buffer in draw_triangle, so each batch
// length is capped by it.
constexpr std::size_t kChunk = 64;

// Packs red into the low byte and alpha into the top one. The word lambda in raster_body uses the
// same order, and the opacity tests read alpha with a shift by 24.
std::uint32_t quantise(const float c[4]) {
    return to_byte(c[0]) | to_byte(c[1]) << 8 | to_byte(c[2]) << 16 | to_byte(c[3]) << 24;
}

// Bounds-checked start of a run of n pixels. Checking against the width as well as the length
// stops a run from continuing into the following row.
std::uint32_t* row_slice(PixelTarget& target, std::int64_t y, std::int64_t x, std::uint64_t n) {
    const std::size_t begin = std::size_t(y) * target.width + std::size_t(x);
    check(x >= 0 && y >= 0 && std::size_t(x) + n <= target.width && begin + n <= target.len,
          "range end index out of range for slice");
    return target.pixels + begin;
}

// Walks the rows of a valid set-up triangle, calling
// on_span(y, first column, pixel count, columns from the box start), and
// after_row() after every row, with or without a span.
template <class F, class G>
void walk_rows(TriangleEdges& t, F&& on_span, G&& after_row) {
    EdgeDivisor div[3];
    std::int64_t steps[3];
    for (int j = 0; j < 3; ++j) {
        // A horizontal edge has a zero step_x, so its divisor is replaced by 1. triangle_span does
        // not divide for such an edge, and the others need one divisor for the whole triangle
        // because the step is the same on each row.
        div[j] = EdgeDivisor(std::max<std::uint64_t>(uabs(t.edges[j].step_x), 1));
        steps[j] = t.edges[j].step_x;
    }
    std::int64_t values[3] = {t.edges[0].value, t.edges[1].value, t.edges[2].value};
    const std::int64_t width = t.px_max_x - t.px_min_x;
    for (std::int64_t y = t.px_min_y; y < t.px_max_y; ++y) {
        // The bias goes into a per-row copy. Adding it to values itself would make it pile up row
        // after row.
        for (int j = 0; j < 3; ++j) t.row_values[j] = wadd(values[j], t.bias[j]);
        if (auto span = triangle_span(t.row_values, steps, div, width))
            on_span(y, t.px_min_x + std::int64_t(span->first), span->second - span->first, span->first);
        for (int j = 0; j < 3; ++j) values[j] = wadd(values[j], t.edges[j].step_y);
        // Runs even when the row had no span, otherwise the row starts of the interpolated
        // attributes would fall behind y.
        after_row();
    }
}

void advance_row(AttributeSteps& a) {
    for (int c = 0; c < 4; ++c) a.row_start[c] += a.step_y[c];
}

// Jumps straight to the span's first column from the row start, so step_pixel has to walk over
// covered pixels only. Both use the row start that advance_row last moved, which ties them to the
// row order of walk_rows.
void start_span(AttributeSteps& a, std::uint64_t start) {
    for (int c = 0; c < 4; ++c) a.current[c] = a.row_start[c] + float(start) * a.step_x[c];
}

void step_pixel(AttributeSteps& a) {
    for (int c = 0; c < 4; ++c) a.current[c] += a.step_x[c];
}

// The paths of a triangle whose pixels share one source or need one
// interpolated attribute, over the row walk.
enum class Path { Constant, GouraudOpaque, GouraudBlended, TexturedOneColour, General };

// Sets the triangle up, then shades its spans by the chosen path. The caller must have filled what
// the path reads from job: constant_colour for Constant, texel and the vertex colours for the two
// Gouraud paths, the coordinates and raw_colour for TexturedOneColour, the coordinates and vertex
// colours for General.
template <int Bits>
void draw_triangle(SimdLevel level, PixelTarget& target, const texture::SoftwareTexture& tex,
                   const PreparedTriangle& job, Path path) {
    TriangleEdges t = triangle_setup<Bits>(job.clip_x0, job.clip_y0, job.clip_x1, job.clip_y1, job.x0, job.y0,
                                           job.x1, job.y1, job.x2, job.y2);
    // Setup leaves valid unset for a non-positive area or an empty pixel box, and the edges are
    // not usable then.
    if (!t.valid) return;
    std::uint32_t buf[kChunk];
    switch (path) {
        case Path::Constant: {
            const std::uint32_t k = job.constant_colour;
            walk_rows(t, [&](std::int64_t y, std::int64_t x, std::uint64_t n, std::uint64_t) {
                std::uint32_t* row = row_slice(target, y, x, n);
                // Full alpha hides what is below, so a plain store replaces the blend.
                if ((k >> 24) == 255)
                    std::fill(row, row + n, k);
                else
                    colour_over_run(level, k, row, n);
            }, [] {});
            return;
        }
        case Path::GouraudOpaque:
        case Path::GouraudBlended: {
            AttributeSteps c = colour_gradients(t, job.colour0, job.colour1, job.colour2);
            const bool opaque = path == Path::GouraudOpaque;
            walk_rows(t, [&](std::int64_t y, std::int64_t x, std::uint64_t n, std::uint64_t start) {
                std::uint32_t* row = row_slice(target, y, x, n);
                start_span(c, start);
                for (std::uint64_t done = 0; done < n;) {
                    const std::size_t m = std::size_t(std::min<std::uint64_t>(kChunk, n - done));
                    // Opaque pixels are written directly into the row; the others are gathered in
                    // buf first and blended as one batch afterwards.
                    std::uint32_t* out = opaque ? row + done : buf;
                    for (std::size_t k = 0; k < m; ++k) {
                        // The texel is the same for the whole triangle here, so it needs no
                        // sampling; the colour changes from pixel to pixel.
                        out[k] = tint(job.texel, quantise(c.current));
                        step_pixel(c);
                    }
                    if (!opaque) over_run(level, buf, row + done, m);
                    done += m;
                }
            }, [&] { advance_row(c); });
            return;
        }
        // The two textured paths carry on below the switch.
        default: break;
    }
    // Texture coordinates are padded to four channels so that colour_gradients can serve them too;
    // the two zero channels stay zero and are not read.
    const float uv0[4] = {job.uv0[0], job.uv0[1], 0, 0}, uv1[4] = {job.uv1[0], job.uv1[1], 0, 0},
                uv2[4] = {job.uv2[0], job.uv2[1], 0, 0};
    AttributeSteps uv = colour_gradients(t, uv0, uv1, uv2);
    const bool general = path == Path::General;
    // Outside the General path the colour steps stay at their defaults, and each later use of c is
    // guarded by the same flag.
    AttributeSteps c = general ? colour_gradients(t, job.colour0, job.colour1, job.colour2) : AttributeSteps{};
    walk_rows(t, [&](std::int64_t y, std::int64_t x, std::uint64_t n, std::uint64_t start) {
        std::uint32_t* row = row_slice(target, y, x, n);
        start_span(uv, start);
        if (general) start_span(c, start);
        for (std::uint64_t done = 0; done < n;) {
            const std::size_t m = std::size_t(std::min<std::uint64_t>(kChunk, n - done));
            for (std::size_t k = 0; k < m; ++k) {
                const std::uint32_t texel = tex.sample(uv.current[0], uv.current[1]);
                // General multiplies in the interpolated colour pixel by pixel. With a single
                // vertex colour the plain texel is stored, and tinted_over_run applies raw_colour
                // to the batch instead.
                buf[k] = general ? tint(texel, quantise(c.current)) : texel;
                step_pixel(uv);
                if (general) step_pixel(c);
            }
            if (general)
                over_run(level, buf, row + done, m);
            else
                tinted_over_run(level, buf, job.raw_colour, row + done, m);
            done += m;
        }
    }, [&] {
        // Both attribute sets must move down together, or colours and texels would come from
        // different rows.
        advance_row(uv);
        if (general) advance_row(c);
    });
}

}  // namespace

// Prepares exact division by a fixed value. A zero divisor becomes 1. Powers of two use a shift,
// with m = 0 as the marker that quotient tests; a divisor of 1 needs this, since its multiplier
// would be 2^128, which does not fit.
EdgeDivisor::EdgeDivisor(std::uint64_t divisor) : d(divisor == 0 ? 1 : divisor) {
    if (std::has_single_bit(d)) {
        m = 0;
        shift = unsigned(std::countr_zero(d));
    } else {
        // This is 2^128 / d rounded up, because a d that is not a power of two does not divide
        // 2^128. The excess adds less than 1/d to the quotient of a 64-bit n, too little to reach
        // the next integer, so the result needs no correction.
        m = ~static_cast<unsigned __int128>(0) / d + 1;
    }
}

std::uint64_t EdgeDivisor::quotient(std::uint64_t n) const {
    if (m == 0) return n >> shift;
    // Bits 128 and up of the 192-bit product n × m.
    const auto lo = static_cast<std::uint64_t>(m), hi = static_cast<std::uint64_t>(m >> 64);
    // The product is built from two 64-bit halves of m. The upper half of p0 is carried into p1,
    // and that sum still fits in 128 bits.
    const unsigned __int128 p0 = static_cast<unsigned __int128>(n) * lo;
    const unsigned __int128 p1 = static_cast<unsigned __int128>(n) * hi;
    return static_cast<std::uint64_t>((p1 + (p0 >> 64)) >> 64);
}

// Builds the three edge functions of a triangle in fixed point with Bits fractional bits,
// evaluated at the centre of the first pixel of its clipped box. Edge function j is zero along its
// edge, positive inside and equal to the area at vertex j, so the three add up to the area. The
// clip must have its minimum no greater than its maximum, as std::clamp requires.
template <int Bits>
TriangleEdges triangle_setup(std::int64_t clip_x0, std::int64_t clip_y0, std::int64_t clip_x1, std::int64_t clip_y1,
                             float x0, float y0, float x1, float y1, float x2, float y2) {
    constexpr std::int64_t one = std::int64_t(1) << Bits, half = one >> 1;
    constexpr float onef = float(one);
    TriangleEdges t;
    const std::int64_t X[3] = {sat_i64(x0 * onef), sat_i64(x1 * onef), sat_i64(x2 * onef)};
    const std::int64_t Y[3] = {sat_i64(y0 * onef), sat_i64(y1 * onef), sat_i64(y2 * onef)};
    // Twice the triangle's area in squared subpixel units. The sign gives the winding: (0,0),
    // (4,0), (0,4) is positive, and swapping its last two vertices makes it negative, which
    // returns without drawing.
    const std::int64_t area =
        wsub(wmul(wsub(X[1], X[0]), wsub(Y[2], Y[0])), wmul(wsub(X[2], X[0]), wsub(Y[1], Y[0])));
    if (area <= 0) return t;
    // The box may hold one column or row too many, but not too few. At 8 bits, x from 10.0 to 12.5
    // gives (2560 - 128) >> 8 = 9 and (3200 + 128) >> 8 = 13, so columns 9 to 12; the edge tests
    // then reject column 9.
    t.px_min_x = std::clamp(wsub(std::min({X[0], X[1], X[2]}), half) >> Bits, clip_x0, clip_x1);
    t.px_max_x = std::clamp(wadd(std::max({X[0], X[1], X[2]}), half) >> Bits, clip_x0, clip_x1);
    t.px_min_y = std::clamp(wsub(std::min({Y[0], Y[1], Y[2]}), half) >> Bits, clip_y0, clip_y1);
    t.px_max_y = std::clamp(wadd(std::max({Y[0], Y[1], Y[2]}), half) >> Bits, clip_y0, clip_y1);
    if (t.px_max_x - t.px_min_x <= 0 || t.px_max_y - t.px_min_y <= 0) return t;
    // Centre of the box's first pixel in subpixel units: pixel 9 at 8 bits is 9 * 256 + 128 =
    // 2432, that is 9.5.
    const std::int64_t cx = wadd(wmul(t.px_min_x, one), half), cy = wadd(wmul(t.px_min_y, one), half);
    for (int j = 0; j < 3; ++j) {
        // Edge j runs between the two other vertices and weighs vertex j.
        const int a = (j + 1) % 3, b = (j + 2) % 3;
        Edge& e = t.edges[j];
        const std::int64_t dy = wsub(Y[a], Y[b]), dx = wsub(X[b], X[a]);
        // Moving one pixel is a move of 2^Bits subpixel units, hence the factor; later steps are
        // then plain integer additions without drift.
        e.step_x = wmul(dy, one);
        e.step_y = wmul(dx, one);
        e.value = wadd(wadd(wmul(dy, cx), wmul(dx, cy)), wsub(wmul(X[a], Y[b]), wmul(X[b], Y[a])));
        // Decides pixels whose centre lies exactly on the edge. The span test keeps values of zero
        // and above, so a bias of -1 drops just the zero. Two triangles sharing an edge run along
        // it in opposite directions, and exactly one of them gets bias 0, so the pixel is drawn
        // once. Right and bottom edges are kept, which agrees with the (min, max] coverage of the
        // rectangle fills.
        t.bias[j] = (Y[b] > Y[a] || (Y[b] == Y[a] && X[b] < X[a])) ? 0 : -1;
    }
    t.inv_area = 1.0f / float(area);
    t.valid = 1;
    return t;
}

// The template body lives in this file, so the precisions used elsewhere must be instantiated
// here: 8 bits, and 2 bits below.
template TriangleEdges triangle_setup<8>(std::int64_t, std::int64_t, std::int64_t, std::int64_t, float, float,
                                         float, float, float, float);
template TriangleEdges triangle_setup<2>(std::int64_t, std::int64_t, std::int64_t, std::int64_t, float, float,
                                         float, float, float, float);

// Turns three vertex attributes into a start value and steps per column and row. It evaluates the
// attribute at the box's first pixel, one pixel to the right and one pixel down, and takes the
// differences, which hold for the whole triangle because the attribute is linear. It needs a valid
// set-up, since inv_area is not set otherwise, and reads the edge values without the fill-rule
// bias.
AttributeSteps colour_gradients(const TriangleEdges& t, const float a0[4], const float a1[4], const float a2[4]) {
    auto at = [&](std::int64_t v0, std::int64_t v1, float out[4]) {
        // An edge value divided by the area is the weight of the vertex opposite that edge. The
        // third weight is what remains to 1, so the third edge is not needed.
        const float w0 = float(v0) * t.inv_area, w1 = float(v1) * t.inv_area, w2 = 1 - w0 - w1;
        for (int c = 0; c < 4; ++c) out[c] = w0 * a0[c] + w1 * a1[c] + w2 * a2[c];
    };
    AttributeSteps s;
    float x[4], y[4];
    const Edge* e = t.edges;
    at(e[0].value, e[1].value, s.row_start);
    at(wadd(e[0].value, e[0].step_x), wadd(e[1].value, e[1].step_x), x);
    at(wadd(e[0].value, e[0].step_y), wadd(e[1].value, e[1].step_y), y);
    for (int c = 0; c < 4; ++c) {
        s.current[c] = s.row_start[c];
        s.step_x[c] = x[c] - s.row_start[c];
        s.step_y[c] = y[c] - s.row_start[c];
    }
    return s;
}

// Finds the columns, counted from the box start, where all three edge values are at least zero, as
// a half-open range. The values are linear in the column, so the solution is one interval. The
// divisors must hold the magnitudes of the matching steps, and the bias must already be in the
// values.
std::optional<std::pair<std::uint64_t, std::uint64_t>> triangle_span(const std::int64_t values[3],
                                                                     const std::int64_t steps[3],
                                                                     const EdgeDivisor divisors[3], std::int64_t limit) {
    std::uint64_t start = 0, end = limit > 0 ? std::uint64_t(limit) : 0;
    for (int k = 0; k < 3; ++k) {
        const std::int64_t v = values[k], a = steps[k];
        if (v >= 0) {
            // A falling edge limits the end. With v = 700 and a step of -256 the quotient is 2, so
            // the end is 3: column 2 still has 188, column 3 has -68. An edge that starts inside
            // and does not fall sets no limit.
            if (a < 0) end = std::min(end, divisors[k].quotient(std::uint64_t(v)) + 1);
        } else {
            // Starting outside and not rising, the edge stays negative along the whole row.
            if (a <= 0) return std::nullopt;
            const std::uint64_t n = uabs(v), q = divisors[k].quotient(n);
            // Rounds up to the first column that reaches zero. For v = -700 and step 256 the
            // quotient 2 is inexact and the start is 3; for v = -512 it is exact, and column 2, at
            // zero, is included.
            start = std::max(start, q + (q * divisors[k].d != n ? 1 : 0));
        }
    }
    if (start >= end) return std::nullopt;
    return std::pair{start, end};
}

// Draws one prepared triangle by the General path, so it depends on the vertex positions,
// coordinates and colours in job and not on texel, constant_colour or raw_colour.
template <int Bits>
void fill_triangle(SimdLevel level, PixelTarget& target, const texture::SoftwareTexture& tex,
                   const PreparedTriangle& job) {
    draw_triangle<Bits>(level, target, tex, job, Path::General);
}

template void fill_triangle<8>(SimdLevel, PixelTarget&, const texture::SoftwareTexture&, const PreparedTriangle&);
template void fill_triangle<2>(SimdLevel, PixelTarget&, const texture::SoftwareTexture&, const PreparedTriangle&);

namespace {

// Exact comparison works because the caller forms each position with the same addition of the
// offset that produced the box limits.
bool is_rect_coordinate(float v, float lo, float hi) { return v == lo || v == hi; }

// Walks the mesh's indices three at a time and picks the cheapest path that fits: one coordinate,
// one colour, both, or neither. Two triangles forming a rectangle are taken together as six
// indices. A mesh whose texture is not in the map draws nothing.
template <int Bits>
void raster_body(SimdLevel level, const TextureMap& textures, PixelTarget target, ClipRect clip, const Mesh& mesh,
                 bool fast_paths, float offset_x, float offset_y, bool rect_detection) {
    if (mesh.vertices.empty() || mesh.indices.empty() || textures.empty()) return;
    const auto found = textures.find(mesh.texture_id);
    if (found == textures.end()) return;
    const texture::SoftwareTexture& tex = found->second;
    check(target.len >= target.width * target.height, "assertion failed: canvas.len() >= width * height");
    const std::int64_t w = std::int64_t(target.width), h = std::int64_t(target.height);
    PreparedTriangle base;
    base.clip_x0 = std::clamp<std::int64_t>(sat_i64(clip.min_x), 0, w);
    base.clip_y0 = std::clamp<std::int64_t>(sat_i64(clip.min_y), 0, h);
    // Rounding the maximum up keeps a partly covered last column: a clip ending at 10.2 gives the
    // exclusive end 11. Clamping to the target keeps later row accesses in range.
    base.clip_x1 = std::clamp<std::int64_t>(sat_i64(std::ceil(clip.max_x)), 0, w);
    base.clip_y1 = std::clamp<std::int64_t>(sat_i64(std::ceil(clip.max_y)), 0, h);
    // Also guarantees ordered limits for the std::clamp calls in triangle_setup.
    if (base.clip_x1 <= base.clip_x0 || base.clip_y1 <= base.clip_y0) return;

    const std::size_t count = mesh.indices.size();
    auto vertex = [&](std::size_t i) -> const Vertex& {
        const std::uint32_t idx = mesh.indices[i];
        check(idx < mesh.vertices.size(), "index out of bounds: the len is smaller than the index");
        return mesh.vertices[idx];
    };
    auto word = [](const qor_cizici::Color32& c) {
        return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
    };
    std::size_t i = 0;
    // One or two indices left over at the end are ignored.
    while (i + 3 <= count) {
        const Vertex& v0 = vertex(i);
        const Vertex& v1 = vertex(i + 1);
        const Vertex& v2 = vertex(i + 2);
        PreparedTriangle job = base;
        job.x0 = v0.pos.x + offset_x, job.y0 = v0.pos.y + offset_y;
        job.x1 = v1.pos.x + offset_x, job.y1 = v1.pos.y + offset_y;
        job.x2 = v2.pos.x + offset_x, job.y2 = v2.pos.y + offset_y;
        job.box_min_x = std::fminf(std::fminf(job.x0, job.x1), job.x2);
        job.box_max_x = std::fmaxf(std::fmaxf(job.x0, job.x1), job.x2);
        job.box_min_y = std::fminf(std::fminf(job.y0, job.y1), job.y2);
        job.box_max_y = std::fmaxf(std::fmaxf(job.y0, job.y1), job.y2);
        const float bw = job.box_max_x - job.box_min_x, bh = job.box_max_y - job.box_min_y;
        // Written as a negated comparison so that NaN sizes are skipped along with flat ones.
        // Later code divides by these sizes.
        if (!(bw > 0) || !(bh > 0)) {
            i += 3;
            continue;
        }
        const Vertex* vs[3] = {&v0, &v1, &v2};
        float* colours[3] = {job.colour0, job.colour1, job.colour2};
        float* uvs[3] = {job.uv0, job.uv1, job.uv2};
        for (int k = 0; k < 3; ++k) {
            const auto& c = vs[k]->color;
            colours[k][0] = float(c.r) / 255.0f, colours[k][1] = float(c.g) / 255.0f;
            colours[k][2] = float(c.b) / 255.0f, colours[k][3] = float(c.a) / 255.0f;
            uvs[k][0] = vs[k]->uv.x, uvs[k][1] = vs[k]->uv.y;
        }
        // With equal coordinates at the three corners, a single sample serves the whole triangle.
        const bool one_uv = v1.uv.x == v0.uv.x && v1.uv.y == v0.uv.y && v2.uv.x == v0.uv.x && v2.uv.y == v0.uv.y;
        const std::uint32_t c0 = word(v0.color);
        const bool one_colour = word(v1.color) == c0 && word(v2.color) == c0;

        if (!fast_paths || (!one_uv && !one_colour)) {
            draw_triangle<Bits>(level, target, tex, job, Path::General);
            i += 3;
            continue;
        }
        if (one_uv && !one_colour) {
            job.texel = tex.sample(v0.uv.x, v0.uv.y);
            for (int k = 0; k < 4; ++k) job.tint[k] = float((job.texel >> (8 * k)) & 0xFF) / 255.0f;
            // Interpolating between alphas of 255 stays opaque, so blending can be dropped when
            // the texel is opaque too.
            const bool opaque = (job.texel >> 24) == 255 && v0.color.a == 255 && v1.color.a == 255 && v2.color.a == 255;
            draw_triangle<Bits>(level, target, tex, job, opaque ? Path::GouraudOpaque : Path::GouraudBlended);
            i += 3;
            continue;
        }
        // From here on the three vertices share one colour, since the other cases have moved on,
        // so the first vertex can stand for the triangle.
        for (int k = 0; k < 4; ++k) job.multiplier[k] = job.colour0[k];
        job.raw_colour = c0;
        if (one_uv) {
            job.texel = tex.sample(v0.uv.x, v0.uv.y);
            float product[4];
            for (int k = 0; k < 4; ++k) {
                job.tint[k] = float((job.texel >> (8 * k)) & 0xFF) / 255.0f;
                product[k] = job.tint[k] * job.multiplier[k];
            }
            // With one texel and one colour the product is the same for each pixel. Channels of
            // 128 and 128 give 0.502 * 0.502 = 0.252 before quantising.
            job.constant_colour = quantise(product);
        }
        // Looking ahead needs a complete second triangle in the index list.
        if (rect_detection && i + 6 <= count) {
            const Vertex* next[3] = {&vertex(i + 3), &vertex(i + 4), &vertex(i + 5)};
            bool rect = true;
            for (const Vertex* v : {&v0, &v1, &v2, next[0], next[1], next[2]}) {
                rect = rect && is_rect_coordinate(v->pos.x + offset_x, job.box_min_x, job.box_max_x) &&
                       is_rect_coordinate(v->pos.y + offset_y, job.box_min_y, job.box_max_y);
            }
            const float cross = (job.x1 - job.x0) * (job.y2 - job.y0) - (job.y1 - job.y0) * (job.x2 - job.x0);
            const float area = bw * bh;
            // Three different corners of a box give a cross product as large as the box area, for
            // example 12 for 4 by 3. Corners that repeat, such as both ends of a diagonal with one
            // doubled, give 0 and are refused. The absolute value accepts either winding.
            if (rect && std::fabs(std::fabs(cross) - area) < 0.5f) {
                // Steps over both triangles before the size test, so a rectangle below a quarter
                // pixel in area is skipped as a whole.
                i += 6;
                if (area < 0.25f) continue;
                if (!one_uv)
                    fill_rect_textured(level, target, tex, job);
                else if ((job.constant_colour >> 24) == 255)
                    fill_rect_opaque(target, job);
                else
                    fill_rect_blend(level, target, job);
                continue;
            }
        }
        // One colour is certain here, so the choice rests on the coordinates alone.
        draw_triangle<Bits>(level, target, tex, job, one_uv ? Path::Constant : Path::TexturedOneColour);
        i += 3;
    }
}

}  // namespace

// Runs the shared body with 8 fractional bits, a grid of 1/256 pixel.
void raster_primitive_avx2(const TextureMap& textures, PixelTarget target, ClipRect clip, const Mesh& mesh,
                           bool fast_paths, float offset_x, float offset_y, bool rect_detection) {
    raster_body<8>(SimdLevel::Avx2, textures, target, clip, mesh, fast_paths, offset_x, offset_y, rect_detection);
}

// Same body with 2 fractional bits. Edge products grow with the square of the scale, by 16 here
// instead of 65536, which leaves far more room in 64 bits for large coordinates at the cost of a
// grid of 1/4 pixel.
void raster_primitive_large_avx2(const TextureMap& textures, PixelTarget target, ClipRect clip, const Mesh& mesh,
                                 bool fast_paths, float offset_x, float offset_y, bool rect_detection) {
    raster_body<2>(SimdLevel::Avx2, textures, target, clip, mesh, fast_paths, offset_x, offset_y, rect_detection);
}

void raster_primitive(SimdLevel level, const TextureMap& textures, PixelTarget target, ClipRect clip,
                      const Mesh& mesh, bool fast_paths, float offset_x, float offset_y, bool rect_detection) {
    // Levels other than Scalar and Sse41 share the AVX2 entry, so a level added to the enum would
    // land there too.
    if (level != SimdLevel::Scalar && level != SimdLevel::Sse41)
        return raster_primitive_avx2(textures, target, clip, mesh, fast_paths, offset_x, offset_y, rect_detection);
    raster_body<8>(level, textures, target, clip, mesh, fast_paths, offset_x, offset_y, rect_detection);
}

// Chooses the level as raster_primitive does, but for the 2-bit grid.
void raster_primitive_large(SimdLevel level, const TextureMap& textures, PixelTarget target, ClipRect clip,
                            const Mesh& mesh, bool fast_paths, float offset_x, float offset_y, bool rect_detection) {
    if (level != SimdLevel::Scalar && level != SimdLevel::Sse41)
        return raster_primitive_large_avx2(textures, target, clip, mesh, fast_paths, offset_x, offset_y,
                                           rect_detection);
    raster_body<2>(level, textures, target, clip, mesh, fast_paths, offset_x, offset_y, rect_detection);
}

}  // namespace software_backend
