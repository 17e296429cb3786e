// The CPU renderer of the immediate-mode UI: rasterises a frame's clipped
// meshes with exact fixed-point edge functions, keeps each primitive's raster
// between frames and recomposes only the 64 × 64 tiles that changed, at the
// Scalar, SSE4.1 or AVX2 level with identical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qor-cizici/arayuz_tipleri.hpp"

namespace software_backend {

using qor_cizici::ClippedPrimitive;
using qor_cizici::Mesh;
using qor_cizici::TextureId;
using qor_cizici::TextureOptions;
using qor_cizici::TexturesDelta;
using qor_cizici::Vertex;

// Byte order of every pixel the renderer writes. `Bgra` puts red in the third
// byte, so a little-endian 32-bit pixel reads 0xAARRGGBB.
enum class OutputOrder : std::uint8_t { Rgba = 0, Bgra = 1 };

// Any value other than Scalar and Sse41 runs the AVX2 code.
enum class SimdLevel : std::uint8_t { Scalar = 0, Sse41 = 1, Avx2 = 2 };

// The best level this processor runs.
SimdLevel best_simd_level();
// Whether this processor can run `level`.
bool simd_level_supported(SimdLevel level);

// A pixel buffer: `len` ≥ width × height pixels, rows top to bottom.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    std::size_t len = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t max_x = 0;  // width − 1
    std::size_t max_y = 0;  // height − 1
};

// A caller error no input from the toolkit produces: prints `message` and
// aborts, also in release builds.
[[noreturn]] void stop(const char* message);
inline void check(bool ok, const char* message) {
    if (!ok) stop(message);
}

// ---- Pixel arithmetic on premultiplied 8-bit colours --------------------

// Rounded division of a product of two bytes by 255.
constexpr std::uint32_t div255(std::uint32_t x) {
    const std::uint32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}
// Per byte div255(s × t).
inline std::uint32_t tint(std::uint32_t s, std::uint32_t t) {
    std::uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) out |= div255(((s >> k) & 0xFF) * ((t >> k) & 0xFF)) << k;
    return out;
}
// Premultiplied source-over, per byte, saturating.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t inv = 255 - (src >> 24);
    std::uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        const std::uint32_t c = ((src >> k) & 0xFF) + div255(((dst >> k) & 0xFF) * inv);
        out |= (c > 255 ? 255 : c) << k;
    }
    return out;
}
inline std::uint32_t tinted_over(std::uint32_t s, std::uint32_t t, std::uint32_t d) { return over(tint(s, t), d); }
// An interpolated channel to a byte: 0 for NaN and ≤ 0, 255 from 1.
inline std::uint32_t to_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return std::uint32_t(__builtin_floorf(v * 255.0f + 0.5f));
}

// Saturating float conversions (NaN gives 0).
std::int64_t sat_i64(float v);
std::uint64_t sat_u64(float v);
std::int32_t sat_i32(float v);
std::uint32_t sat_u32(float v);

// Run kernels at a level; every level gives the bytes of the formulas above.
// dst[i] = over(src[i], dst[i])
void over_run(SimdLevel level, const std::uint32_t* src, std::uint32_t* dst, std::size_t n);
// dst[i] = tinted_over(src[i], tint, dst[i])
void tinted_over_run(SimdLevel level, const std::uint32_t* src, std::uint32_t tint, std::uint32_t* dst,
                     std::size_t n);
// dst[i] = over(colour, dst[i]); alpha 0 adds.
void colour_over_run(SimdLevel level, std::uint32_t colour, std::uint32_t* dst, std::size_t n);

namespace color::avx2 {
struct Avx2Impl {
    // Runs of unequal length stop the program.
    static void blend_u8_slice_tinted_avx2(std::span<const std::uint32_t> src, std::uint32_t tint,
                                           std::span<std::uint32_t> dst);
    static void blend_u8_slice_avx2(std::span<const std::uint32_t> src, std::span<std::uint32_t> dst);
};
}  // namespace color::avx2

// ---- Textures --------------------------------------------------------------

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

using TextureMap = std::map<TextureId, texture::SoftwareTexture>;

// ---- Triangle set-up -------------------------------------------------------

struct ClipRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The working record of one triangle or rectangle.
struct PreparedTriangle {
    std::int64_t clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
    float colour0[4] = {}, colour1[4] = {}, colour2[4] = {};
    float tint[4] = {1, 1, 1, 1};
    float multiplier[4] = {1, 1, 1, 1};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float uv0[2] = {}, uv1[2] = {}, uv2[2] = {};
    float box_min_x = 0, box_min_y = 0, box_max_x = 0, box_max_y = 0;
    std::uint32_t texel = 0xFFFFFFFFu;
    std::uint32_t raw_colour = 0xFFFFFFFFu;
    std::uint32_t constant_colour = 0xFFFFFFFFu;
};

struct Edge {
    std::int64_t step_x = 0, step_y = 0, value = 0;
};

struct TriangleEdges {
    std::uint64_t valid = 0;
    std::int64_t px_min_x = 0, px_min_y = 0, px_max_x = 0, px_max_y = 0;
    float inv_area = 0;
    Edge edges[3];
    std::int64_t row_values[3] = {};
    std::int8_t bias[3] = {};
};

// ⌊n / d⌋ by a multiplication with a 128-bit reciprocal, or a shift.
struct EdgeDivisor {
    std::uint64_t d = 1;
    unsigned __int128 m = 0;  // 0: d is a power of two
    unsigned shift = 0;
    explicit EdgeDivisor(std::uint64_t divisor = 1);
    std::uint64_t quotient(std::uint64_t n) const;
};

struct AttributeSteps {
    float step_x[4] = {}, step_y[4] = {}, row_start[4] = {}, current[4] = {};
};

// Bits fractional bits: 8 (fine) or 2 (coarse, for primitives over 4096 px).
template <int Bits>
TriangleEdges triangle_setup(std::int64_t clip_x0, std::int64_t clip_y0, std::int64_t clip_x1, std::int64_t clip_y1,
                             float x0, float y0, float x1, float y1, float x2, float y2);
AttributeSteps colour_gradients(const TriangleEdges& t, const float a0[4], const float a1[4], const float a2[4]);

// Covered columns [start, end) of a row from the biased edge values.
std::optional<std::pair<std::uint64_t, std::uint64_t>> triangle_span(const std::int64_t values[3],
                                                                     const std::int64_t steps[3],
                                                                     const EdgeDivisor divisors[3], std::int64_t limit);

// ---- Fills -------------------------------------------------------------------

template <int Bits>
void fill_triangle(SimdLevel level, PixelTarget& target, const texture::SoftwareTexture& tex,
                   const PreparedTriangle& job);
void fill_rect_opaque(PixelTarget& target, const PreparedTriangle& job);
void fill_rect_blend(SimdLevel level, PixelTarget& target, const PreparedTriangle& job);
void fill_rect_textured(SimdLevel level, PixelTarget& target, const texture::SoftwareTexture& tex,
                        const PreparedTriangle& job);

// Draws a prepared mesh (positions in target pixels, colours in output order,
// triangles clockwise) into `target`, in index order.
void raster_primitive(SimdLevel level, const TextureMap& textures, PixelTarget target, ClipRect clip,
                      const Mesh& mesh, bool fast_paths, float offset_x, float offset_y, bool rect_detection);
// The same with 2 fractional bits, for primitives over 4096 px.
void raster_primitive_large(SimdLevel level, const TextureMap& textures, PixelTarget target, ClipRect clip,
                            const Mesh& mesh, bool fast_paths, float offset_x, float offset_y, bool rect_detection);

// The AVX2 bodies of the two, entered for any level other than Scalar and
// Sse41: the same walk with the AVX2 kernels.
void raster_primitive_avx2(const TextureMap& textures, PixelTarget target, ClipRect clip, const Mesh& mesh,
                           bool fast_paths, float offset_x, float offset_y, bool rect_detection);
void raster_primitive_large_avx2(const TextureMap& textures, PixelTarget target, ClipRect clip, const Mesh& mesh,
                                 bool fast_paths, float offset_x, float offset_y, bool rect_detection);

// ---- Textured-quad path ------------------------------------------------------

namespace hizli {

struct AxisSample {
    std::uint32_t first = 0, second = 0, weight = 0;
};

std::vector<AxisSample> axis_samples(std::size_t start, std::size_t end, float edge0, float edge1, float tex0,
                                     float tex1, std::size_t size, bool nearest);

// Draws two triangles over four vertices as one axis-aligned textured
// rectangle into a fresh (transparent) buffer; false when it is not one.
bool draw_textured_quad(const texture::SoftwareTexture& tex, PixelTarget target, ClipRect clip,
                        const Vertex vertices[4], const std::uint8_t corners[6], float offset_x, float offset_y);

}  // namespace hizli

// ---- The renderer --------------------------------------------------------------

// Pixel storage that comes zeroed from calloc and is not written again on
// resize: fresh pages are zero already, so a large raster or canvas costs
// page faults only where something is drawn.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    // Value-initialisation is left to calloc; explicit values are stored.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    bool operator==(const ZeroedAllocator&) const = default;
};
// Only for buffers created zeroed and grown once: a vector that shrinks and
// grows again keeps stale values in its tail.
using PixelVector = std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>>;

struct CachedPrimitive {
    PixelVector pixels;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles;
    std::size_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::size_t order = 0;
    bool seen = false;
    bool changed = false;
};

struct CacheUpdate {
    enum class Kind : std::uint8_t { New, Reuse, Skip };
    Kind kind = Kind::Skip;
    std::uint64_t key = 0;
    CachedPrimitive entry;  // New: the whole entry; Reuse: order, x0, y0
};

// Pixels [x0, x1) × [y0, y1) of a target.
struct PixelRect {
    std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelRect&) const = default;
};

class SoftwareRender {
public:
    explicit SoftwareRender(OutputOrder output_order);

    // Applies `delta`'s updates, draws every primitive over what `target`
    // already holds (the caller filled the background), then frees.
    void render(PixelTarget target, const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta,
                float pixels_per_point);
    // As render(), onto a target that still holds the last frame drawn into
    // it by render() or render_changes() over `background`: only the tiles
    // whose pixels change are filled with `background` and drawn again, and
    // their rectangles returned (whole tile rows joined), so that only they
    // need showing. After a size change, or off the tiled path, the whole
    // target is filled and drawn and returned as one rectangle.
    std::vector<PixelRect> render_changes(PixelTarget target, const std::vector<ClippedPrimitive>& primitives,
                                          const TexturesDelta& delta, float pixels_per_point,
                                          std::uint32_t background);
    void render_to_canvas(std::size_t width, std::size_t height, const std::vector<ClippedPrimitive>& primitives,
                          const TexturesDelta& delta, float pixels_per_point);
    void blit_canvas_to_buffer(PixelTarget target) const;

    // The two halves of the texture step, for frames that draw nothing.
    void set_textures(const TexturesDelta& delta);
    void free_textures(const TexturesDelta& delta);

    // A copy of `mesh` in pixels, in output order, clockwise; widens the box.
    Mesh prepare_mesh(const Mesh& mesh, float pixels_per_point, float box_min[2], float box_max[2]) const;

    const TextureMap& textures() const { return textures_; }
    const std::map<TextureId, std::uint32_t>& texture_versions() const { return texture_versions_; }
    OutputOrder output_order() const { return output_order_; }
    SimdLevel simd() const { return simd_; }
    std::size_t new_rasters() const { return new_rasters_; }
    std::size_t cached_count() const { return cached_.size(); }
    // Tiles composed again by the last frame.
    std::size_t composed_tiles() const { return composed_tiles_; }
    const PixelVector& canvas() const { return canvas_; }
    std::size_t pooled_buffers() const;

    // Test and benchmark seam: the level (only one this processor runs) and
    // the drawing path. The program never calls it.
    struct Seam {
        std::optional<SimdLevel> simd;
        std::optional<bool> tiled;
        std::optional<bool> fast_paths;
        std::optional<bool> rect_detection;
    };
    void apply_seam(const Seam& seam);
    // Test seam: a pixel vector for the pool, as a dropped raster leaves one.
    void pool_buffer_for_test(PixelVector v);

    // The AVX2 row kernels of composition and blit: a cached raster's rows
    // [r0, r1) × columns [c0, c1) over the canvas, and a canvas tile's rows
    // [y0, y1) × columns [x0, x1) over the output; every slice checked.
    static void compose_cached_rows_avx2(const CachedPrimitive& e, std::uint32_t* canvas, std::size_t canvas_len,
                                         std::size_t width, std::size_t r0, std::size_t r1, std::size_t c0,
                                         std::size_t c1);
    static void blit_tile_rows_avx2(const std::uint32_t* canvas, std::size_t canvas_len, std::size_t width,
                                    PixelTarget out, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1);

private:
    CacheUpdate cache_primitive(std::size_t index, const ClippedPrimitive& prim, float pixels_per_point);
    void update_canvas_from_cached();
    PixelVector take_buffer(std::size_t n);

    TextureMap textures_;
    std::map<TextureId, std::uint32_t> texture_versions_;
    std::unordered_map<std::uint64_t, CachedPrimitive> cached_;
    PixelVector canvas_;
    std::size_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> tile_flags_;
    std::size_t tiles_x_ = 0, tiles_y_ = 0;
    std::size_t new_rasters_ = 0;
    std::size_t composed_tiles_ = 0;
    mutable std::mutex pool_mutex_;
    std::vector<PixelVector> buffer_pool_;
    OutputOrder output_order_;
    bool full_redraw_ = false;
    bool rect_detection_ = true;
    bool fast_paths_ = true;
    bool tiled_ = true;
    SimdLevel simd_;
};

// The cache key of a prepared primitive: everything that decides its pixels.
std::uint64_t primitive_key(const Mesh& mesh, float size_x, float size_y, float offset_x, float offset_y,
                            std::uint32_t texture_word, std::uint32_t texture_version);

}  // namespace software_backend
