// The renderer object: the texture store (texels premultiplied and in output
// order on entry, a version counter per texture for the raster cache), mesh
// preparation, the direct path, and the tiled path
// that keeps each primitive's raster between frames, recomposes only the
// 64 × 64 tiles that changed and blends the canvas onto the window buffer.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

namespace {

// Keeps textures and finished primitive rasters between frames and turns a list of clipped meshes
// into pixels. With tiling on, a frame passes through render_to_canvas: textures are updated,
// cache_primitive hashes the meshes in parallel and rasters those whose key is unknown, and a
// serial step merges the results into cached_ and flags the tiles they touch.
// update_canvas_from_cached then rebuilds the dirty tiles, and a blit blends the canvas over the
// target. With tiling off, render draws straight into the target. Textures are set before drawing
// and freed after it, so a mesh can still use a texture released in the same frame.
constexpr std::size_t kTile = 64;
// Bits of a tile flag. Occupied means that a cached raster has a non-zero pixel in the tile; dirty
// means that such a raster is new or was not used this frame, so the tile must be composed again.
constexpr std::uint8_t kOccupied = 2, kDirty = 1;
// In pixels. Smaller buffers are neither looked for in the pool nor returned to it when their
// raster is dropped.
constexpr std::size_t kPoolMin = 65536;
// The largest finite float, used to seed the bounding boxes so that the first real coordinate
// replaces it.
constexpr float kBig = 3.4028235e38f;

std::uint32_t pack(const std::uint8_t* rgba, bool swap) {
    const std::uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    return swap ? (b | g << 8 | r << 16 | a << 24) : (r | g << 8 | b << 16 | a << 24);
}

// Converts `n` texels from `src` into `dst`, in pieces of at least `grain`.
// In memory an RGBA texel already is its little-endian word, so the
// conversion is a copy, and swapping red and blue is three masks on that word
// (loops the compiler turns into vector code).
void convert(const std::uint8_t* src, std::uint32_t* dst, std::size_t n, bool swap, std::size_t grain) {
    // The plain copy below gives red in the low byte on a little-endian machine alone; elsewhere
    // the words would differ from those pack() builds.
    static_assert(std::endian::native == std::endian::little);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::uint32_t* out = dst + r.begin();
        const std::size_t count = r.end() - r.begin();
        std::memcpy(out, src + r.begin() * 4, count * 4);
        if (!swap) return;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t x = out[i];
            // Alpha and green stay in place while the outer two colours cross over: 0x44332211
            // becomes 0x44112233.
            out[i] = (x & 0xFF00FF00u) | ((x >> 16) & 0xFFu) | ((x & 0xFFu) << 16);
        }
    });
}

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

std::uint32_t word_of(const qor_cizici::Color32& c) {
    return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}

// The shifts and the multiplications by odd numbers can all be undone, so two different words
// never mix to the same value.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A second, independent hash lane that makes the key 64 bits wide.
std::uint32_t mix2(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x21F0AAADu;
    x ^= x >> 15;
    x *= 0x735A2D97u;
    x ^= x >> 15;
    return x;
}

// The multiplication after the xor makes the order of the words matter: the same values fed in
// another order generally end in another hash.
std::uint32_t step(std::uint32_t h, std::uint32_t v) { return (h ^ v) * 0x01000193u; }

// Two 32-bit hashes run side by side with different seeds and different mixers. A clash in one
// lane is thus unlikely to be a clash in the other.
struct Key {
    std::uint32_t a = 0x117697CDu, b = 0x6A09E667u;
    void add(std::uint32_t v) {
        a = step(a, mix(v));
        b = step(b, mix2(v));
    }
};

}  // namespace

// Names a raster by what went into it, and an equal key is taken as an equal raster with no
// further comparison. Anything new that can change the pixels of a raster therefore has to be
// added here. Vertex positions are hashed in canvas pixels, so a mesh that moves gets a new key
// and is drawn again. The indices must be in range; prepare_mesh sees to that by emptying a bad
// list.
std::uint64_t primitive_key(const Mesh& mesh, float size_x, float size_y, float offset_x, float offset_y,
                            std::uint32_t texture_word, std::uint32_t texture_version) {
    Key k;
    k.add(bits_of(size_x + 0.5f));
    k.add(bits_of(size_y + 0.5f));
    k.add(texture_word);
    // A texture whose version was raised gives new keys, so rasters made from its earlier texels
    // are not found again.
    k.add(texture_version);
    // Walking the indices rather than the vertex list hashes the corners in drawing order and
    // leaves out vertices that no triangle uses.
    for (std::uint32_t idx : mesh.indices) {
        const Vertex& v = mesh.vertices[idx];
        const std::uint32_t f[5] = {bits_of(v.pos.x), bits_of(v.pos.y), bits_of(v.uv.x), bits_of(v.uv.y),
                                    word_of(v.color)};
        k.a = step(k.a, mix(f[0]) ^ mix(f[1]) ^ mix(f[2]) ^ mix(f[3]) ^ mix(f[4]));
        // Rotations keep swapped fields (x for y, u for v) apart in this lane.
        k.b = step(k.b, mix2(f[0]) ^ std::rotl(mix2(f[1]), 7) ^ std::rotl(mix2(f[2]), 13) ^
                            std::rotl(mix2(f[3]), 19) ^ std::rotl(mix2(f[4]), 25));
    }
    k.add(std::uint32_t(mesh.indices.size()));
    // Where the clip cuts the mesh decides the raster's origin as well.
    k.add(bits_of(offset_x));
    k.add(bits_of(offset_y));
    // Lane b fills the upper half and lane a the lower.
    return std::uint64_t(k.b) << 32 | k.a;
}

// Applies new images and patches to the store. An entry with a position changes part of an
// existing texture; one without a position replaces the texture or creates it. first_texel mirrors
// pixels[0], so each branch that may write the first texel refreshes it.
void SoftwareRender::set_textures(const TexturesDelta& delta) {
    for (const auto& [id, d] : delta.set) {
        const auto& img = d.image;
        // Red and blue change places only when the image's order is not the output's.
        const bool swap = (output_order_ == OutputOrder::Bgra) != (img.order == qor_cizici::PixelOrder::Bgra);
        const std::size_t n = std::size_t(img.width) * img.height;
        // The conversions below read four bytes per texel without further bounds tests, so the
        // byte count is settled here.
        check(img.rgba.size() == n * 4, "assertion failed: image.pixels.len() == image.width() * image.height()");
        // Atlas patches keep the version so cached text survives the atlas growing.
        if (!d.pos || id != qor_cizici::kFontAtlas) ++texture_versions_[id];
        if (d.pos) {
            auto it = textures_.find(id);
            // A patch for an unknown texture has nothing to write into and is dropped, as is an
            // empty one.
            if (it == textures_.end() || n == 0) continue;
            auto& t = it->second;
            const auto [px, py] = *d.pos;
            // Also keeps the subtractions below from wrapping, since the sizes are unsigned.
            if (px >= t.width || py >= t.height) continue;
            // A patch covering the whole texture (a picture replaced every
            // frame) is converted like a new image, in parallel.
            if (px == 0 && py == 0 && img.width == t.width && img.height == t.height) {
                convert(img.rgba.data(), t.pixels.data(), n, swap, 4096);
                t.first_texel = t.pixels[0];
                continue;
            }
            // A patch reaching beyond the texture is cut at its edges.
            const std::size_t cols = std::min<std::size_t>(img.width, t.width - px);
            const std::size_t rows = std::min<std::size_t>(img.height, t.height - py);
            // The source still steps by the full image width after cutting. A patch 20 wide at
            // column 90 of a texture 100 wide writes 10 columns, yet its second row starts at
            // source texel 20.
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < cols; ++c)
                    t.pixels[(py + r) * t.width + px + c] = pack(&img.rgba[(r * img.width + c) * 4], swap);
            if (px == 0 && py == 0 && cols > 0 && rows > 0) t.first_texel = t.pixels[0];
            continue;
        }
        if (n == 0) {
            textures_.erase(id);  // nothing to sample: the texture draws nothing
            continue;
        }
        auto it = textures_.find(id);
        // A new image of the same size reuses the allocation; the sampling options are replaced as
        // well, which a patch does not do.
        if (it != textures_.end() && it->second.width == img.width && it->second.height == img.height) {
            auto& t = it->second;
            convert(img.rgba.data(), t.pixels.data(), n, swap, 4096);
            t.first_texel = t.pixels[0];
            t.options = d.options;
            continue;
        }
        texture::SoftwareTexture t;
        t.pixels.resize(n);
        // Up to 65535 texels the grain is the whole image, so a small texture is converted in one
        // piece without the cost of splitting.
        convert(img.rgba.data(), t.pixels.data(), n, swap, n > 65535 ? 16384 : n);
        t.width = img.width, t.height = img.height;
        t.width_f = float(img.width), t.height_f = float(img.height);
        t.options = d.options;
        t.first_texel = t.pixels[0];
        // The last valid texel index on each axis. Empty images were turned away above, so the
        // subtraction cannot wrap.
        t.max_x = std::int32_t(img.width - 1), t.max_y = std::int32_t(img.height - 1);
        textures_[id] = std::move(t);
    }
}

// Must run after drawing: the meshes of the current frame may still name these textures.
void SoftwareRender::free_textures(const TexturesDelta& delta) {
    for (const auto& id : delta.free) {
        textures_.erase(id);
        texture_versions_.erase(id);
    }
}

SoftwareRender::SoftwareRender(OutputOrder output_order) : output_order_(output_order), simd_(best_simd_level()) {}

// Changes just the settings that are present in the seam and leaves the others as they were.
void SoftwareRender::apply_seam(const Seam& seam) {
    if (seam.simd) {
        // The kernels do not test the processor, so an unsupported level has to stop here rather
        // than fault in the middle of a frame.
        check(simd_level_supported(*seam.simd), "assertion failed: the processor runs this level");
        simd_ = *seam.simd;
    }
    if (seam.tiled) tiled_ = *seam.tiled;
    if (seam.fast_paths) fast_paths_ = *seam.fast_paths;
    if (seam.rect_detection) rect_detection_ = *seam.rect_detection;
}

void SoftwareRender::pool_buffer_for_test(PixelVector v) {
    // take_buffer draws on the same pool from parallel tasks, hence the lock.
    std::lock_guard lock(pool_mutex_);
    buffer_pool_.push_back(std::move(v));
}

std::size_t SoftwareRender::pooled_buffers() const {
    std::lock_guard lock(pool_mutex_);
    return buffer_pool_.size();
}

// Returns a copy of the mesh in physical pixels, in the output's colour order and with uniform
// winding. The box is widened and never reset, so the caller must seed it with +kBig and -kBig. A
// mesh with a bad index list comes back with its vertices but no indices, which callers can test
// for.
Mesh SoftwareRender::prepare_mesh(const Mesh& mesh, float pixels_per_point, float box_min[2], float box_max[2]) const {
    Mesh out;
    out.texture_id = mesh.texture_id;
    out.vertices = mesh.vertices;
    const bool swap = output_order_ == OutputOrder::Bgra;
    for (Vertex& v : out.vertices) {
        v.pos.x *= pixels_per_point;
        v.pos.y *= pixels_per_point;
        // Texels are stored in output order, so vertex colours have to follow or red and blue
        // would be exchanged in the product.
        if (swap) std::swap(v.color.r, v.color.b);
        // A NaN coordinate is left out of the box but stays in the vertex.
        if (!std::isnan(v.pos.x)) box_min[0] = std::fminf(box_min[0], v.pos.x), box_max[0] = std::fmaxf(box_max[0], v.pos.x);
        if (!std::isnan(v.pos.y)) box_min[1] = std::fminf(box_min[1], v.pos.y), box_max[1] = std::fmaxf(box_max[1], v.pos.y);
    }
    // Broken index lists are not drawn: the toolkit never makes one.
    if (mesh.indices.size() % 3 != 0) return out;
    for (std::uint32_t idx : mesh.indices)
        if (idx >= mesh.vertices.size()) return out;
    // Copied once all indices are known to be in range, so the lookups here and in later stages
    // need no test.
    out.indices = mesh.indices;
    // For a = (0,0), b = (0,10), c = (10,0) the test reads 100 > 0, so b and c change places and
    // the corners run right and then down. Degenerate triangles compare equal and are left alone.
    for (std::size_t i = 0; i + 3 <= out.indices.size(); i += 3) {
        const auto& a = out.vertices[out.indices[i]].pos;
        const auto& b = out.vertices[out.indices[i + 1]].pos;
        const auto& c = out.vertices[out.indices[i + 2]].pos;
        // One winding for the rasteriser: clockwise on screen (y down).
        if ((c.x - a.x) * (b.y - a.y) > (c.y - a.y) * (b.x - a.x)) std::swap(out.indices[i + 1], out.indices[i + 2]);
    }
    return out;
}

void SoftwareRender::render(PixelTarget target, const std::vector<ClippedPrimitive>& primitives,
                            const TexturesDelta& delta, float pixels_per_point) {
    // The canvas is blended over whatever the target holds, so the caller supplies the background.
    if (tiled_) {
        render_to_canvas(target.width, target.height, primitives, delta, pixels_per_point);
        blit_canvas_to_buffer(target);
        return;
    }
    check(target.len == target.width * target.height, "assertion failed: target.len == width * height");
    set_textures(delta);
    for (const auto& prim : primitives) {
        if (prim.mesh.vertices.empty() || prim.mesh.indices.empty()) continue;
        const ClipRect clip{prim.clip_rect.min.x * pixels_per_point, prim.clip_rect.min.y * pixels_per_point,
                            prim.clip_rect.max.x * pixels_per_point, prim.clip_rect.max.y * pixels_per_point};
        float lo[2] = {kBig, kBig}, hi[2] = {-kBig, -kBig};
        const Mesh mesh = prepare_mesh(prim.mesh, pixels_per_point, lo, hi);
        const float sx = hi[0] - lo[0], sy = hi[1] - lo[1];
        // The box measured here is that of the whole mesh before clipping. More than 8192 pixels
        // on either axis is not drawn at all, and more than 4096 goes to the variant for large
        // primitives.
        if (sx > 8192 || sy > 8192) continue;
        if (sx > 4096 || sy > 4096)
            raster_primitive_large(simd_, textures_, target, clip, mesh, fast_paths_, 0, 0, rect_detection_);
        else
            raster_primitive(simd_, textures_, target, clip, mesh, fast_paths_, 0, 0, rect_detection_);
    }
    free_textures(delta);
}

// Returns n zeroed pixels, from the first pooled buffer with enough capacity or else from a new
// one. The zeros matter: the quad path may leave pixels unwritten, and the tile scan reads a
// non-zero pixel as drawn.
PixelVector SoftwareRender::take_buffer(std::size_t n) {
    if (n >= kPoolMin) {
        std::lock_guard lock(pool_mutex_);
        for (std::size_t k = 0; k < buffer_pool_.size(); ++k) {
            if (buffer_pool_[k].capacity() < n) continue;
            PixelVector v = std::move(buffer_pool_[k]);
            // The last buffer fills the gap, which avoids shifting the rest; the pool's order has
            // no meaning.
            buffer_pool_[k] = std::move(buffer_pool_.back());
            buffer_pool_.pop_back();
            v.assign(n, 0);
            return v;
        }
    }
    PixelVector fresh;
    fresh.resize(n);  // zero from calloc
    return fresh;
}

// Works out one primitive's key and, if no raster is stored under it, draws one. It runs in
// parallel with itself, so it just reads cached_, textures_ and texture_versions_, returns its
// result by value, and touches shared state in the buffer pool alone, under its lock. The caller
// applies the result later, on one thread.
CacheUpdate SoftwareRender::cache_primitive(std::size_t index, const ClippedPrimitive& prim, float pixels_per_point) {
    CacheUpdate out;
    if (prim.mesh.vertices.empty() || prim.mesh.indices.empty()) return out;
    float lo[2] = {kBig, kBig}, hi[2] = {-kBig, -kBig};
    const Mesh mesh = prepare_mesh(prim.mesh, pixels_per_point, lo, hi);
    if (mesh.indices.empty()) return out;
    const auto& cr = prim.clip_rect;
    // A NaN clip value leaves the box's; the canvas starts at 0.
    const float min_x = std::fmaxf(std::fmaxf(lo[0], cr.min.x * pixels_per_point), 0.0f);
    const float min_y = std::fmaxf(std::fmaxf(lo[1], cr.min.y * pixels_per_point), 0.0f);
    const float max_x = std::fminf(hi[0], cr.max.x * pixels_per_point);
    const float max_y = std::fminf(hi[1], cr.max.y * pixels_per_point);
    const float size_x = max_x - min_x, size_y = max_y - min_y;
    const TextureId id = mesh.texture_id;
    // The added constant keeps a managed id and another kind of id with the same number apart: 1
    // stays 1, while the other becomes 0x8ECC8D.
    const std::uint32_t texture_word =
        std::uint32_t(id.kind == TextureId::Kind::Managed ? id.value : id.value + 0x8ECC8Cu);
    const auto version = texture_versions_.find(id);
    const std::uint32_t texture_version = version == texture_versions_.end() ? 0 : version->second;
    // The last two offsets say how far the clip cuts into the mesh from the left and from the top.
    out.key = primitive_key(mesh, size_x, size_y, min_x - lo[0], min_y - lo[1], texture_word, texture_version);
    const std::size_t x0 = std::size_t(sat_u64(min_x)), y0 = std::size_t(sat_u64(min_y));
    // A hit returns before any pixel is touched; just the paint order and the position are handed
    // back to refresh the stored entry.
    if (cached_.count(out.key)) {
        out.kind = CacheUpdate::Kind::Reuse;
        out.entry.order = index, out.entry.x0 = x0, out.entry.y0 = y0;
        return out;
    }
    // The start was rounded down and the end is rounded up, so partly covered pixels are kept:
    // 10.3 to 20.2 becomes columns 10 to 20, a width of 11.
    const std::size_t x1 = std::size_t(sat_u64(std::ceil(max_x))), y1 = std::size_t(sat_u64(std::ceil(max_y)));
    const std::size_t w = x1 - x0, h = y1 - y0;  // an empty box wraps to a huge size
    if (w > 8192 || h > 8192 || w == 0 || h == 0) return out;
    const bool large = w > 4096 || h > 4096;
    CachedPrimitive& e = out.entry;
    e.pixels = take_buffer(w * h);
    PixelTarget target{e.pixels.data(), e.pixels.size(), w, h, w - 1, h - 1};
    const ClipRect local{0, 0, size_x + 0.5f, size_y + 0.5f};
    // Shifts by whole pixels, so the fraction survives: with min_x = 10.3 the offset is -10 and
    // that edge lands at 0.3 in the raster. Shifting by min_x itself would change which pixel
    // centres are covered.
    const float off_x = -std::floor(min_x), off_y = -std::floor(min_y);

    bool drawn = false;
    // Small image meshes are tried as one textured quad first. That path clamps at the texture's
    // edge and ignores vertex colours, so it needs ClampToEdge and two triangles that are plain
    // white.
    if (fast_paths_ && id != qor_cizici::kFontAtlas && mesh.indices.size() <= 64) {
        const auto tex = textures_.find(id);
        if (tex != textures_.end() && tex->second.options.wrap_mode == qor_cizici::TextureWrapMode::ClampToEdge &&
            tex->second.width > 0 && tex->second.height > 0) {
            std::uint32_t white[6];
            std::size_t whites = 0;
            Mesh rest;
            rest.texture_id = id;
            rest.vertices = mesh.vertices;
            for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
                const std::uint32_t* t = &mesh.indices[i];
                const bool is_white = word_of(mesh.vertices[t[0]].color) == 0xFFFFFFFFu &&
                                      word_of(mesh.vertices[t[1]].color) == 0xFFFFFFFFu &&
                                      word_of(mesh.vertices[t[2]].color) == 0xFFFFFFFFu;
                // Collects the first two white triangles. A third sets the count to 7, which fails
                // the test for 6 below, so the whole mesh goes to the general rasteriser.
                if (is_white && whites < 6) {
                    std::copy(t, t + 3, white + whites);
                    whites += 3;
                } else {
                    if (is_white) whites = 7;  // a third white triangle
                    rest.indices.insert(rest.indices.end(), t, t + 3);
                }
            }
            if (whites == 6) {
                std::uint32_t distinct[6];
                std::copy(white, white + 6, distinct);
                std::sort(distinct, distinct + 6);
                const auto end = std::unique(distinct, distinct + 6);
                // Two triangles that share an edge name four different vertices among their six
                // corners; more or fewer cannot be the quad looked for.
                if (end - distinct == 4) {
                    Vertex quad[4];
                    std::uint8_t corners[6];
                    for (int k = 0; k < 4; ++k) quad[k] = mesh.vertices[distinct[k]];
                    // Renumbers the corners to match quad: indices 8, 9, 10, 8, 10, 11 become 0,
                    // 1, 2, 0, 2, 3.
                    for (int k = 0; k < 6; ++k) corners[k] = std::uint8_t(std::find(distinct, end, white[k]) - distinct);
                    drawn = hizli::draw_textured_quad(tex->second, target, local, quad, corners, off_x, off_y);
                    // The quad overwrites its pixels, so it has to go into the empty raster before
                    // the remaining triangles are added.
                    if (drawn && !rest.indices.empty())
                        raster_primitive(simd_, textures_, target, local, rest, fast_paths_, off_x, off_y,
                                         rect_detection_);
                }
            }
        }
    }
    // A declined quad has written nothing, so the full mesh can still be drawn into the zeroed
    // raster.
    if (!drawn) {
        if (large)
            raster_primitive_large(simd_, textures_, target, local, mesh, fast_paths_, off_x, off_y, rect_detection_);
        else
            raster_primitive(simd_, textures_, target, local, mesh, fast_paths_, off_x, off_y, rect_detection_);
    }

    e.tiles.reserve(64);
    // Tile ends are rounded up and held to the canvas grid: columns 60 up to 130 touch tiles 0, 1
    // and 2.
    const std::size_t ty_end = std::min((y1 + kTile - 1) / kTile, tiles_y_);
    const std::size_t tx_begin = std::min(x0 / kTile, tiles_x_), tx_end = std::min((x1 + kTile - 1) / kTile, tiles_x_);
    // Rows outside, columns inside: this leaves e.tiles sorted by row and then column, the order
    // that the binary search in update_canvas_from_cached depends on.
    for (std::size_t ty = y0 / kTile; ty < ty_end; ++ty) {
        for (std::size_t tx = tx_begin; tx < tx_end; ++tx) {
            const std::size_t cx0 = std::max(tx * kTile, x0), cx1 = std::min(tx * kTile + kTile, x1);
            const std::size_t ry0 = std::max(ty * kTile, y0), ry1 = std::min(ty * kTile + kTile, y1);
            bool any = false;
            // Stops at the first pixel that is not zero. The whole word is tested, not just alpha,
            // because a colour with alpha 0 still adds light when blended. Tiles without such a
            // pixel are left out and cause no work later.
            for (std::size_t y = ry0; y < ry1 && !any; ++y) {
                const std::uint32_t* row = e.pixels.data() + (y - y0) * w;
                for (std::size_t x = cx0; x < cx1; ++x)
                    if (row[x - x0] != 0) {
                        any = true;
                        break;
                    }
            }
            if (any) e.tiles.push_back({std::uint16_t(tx), std::uint16_t(ty)});
        }
    }
    e.x0 = x0, e.y0 = y0, e.w = w, e.h = h;
    e.order = index;
    // Seen keeps the new entry through the sweep of this frame, and changed marks its tiles dirty.
    e.seen = e.changed = true;
    out.kind = CacheUpdate::Kind::New;
    return out;
}

// Brings the canvas up to date for one frame. The order is fixed: textures before keys, since keys
// contain texture versions; merging before flagging; flagging before the sweep, since entries
// about to be dropped must still mark their tiles; and composing after the sweep, so that dropped
// rasters are no longer drawn.
void SoftwareRender::render_to_canvas(std::size_t width, std::size_t height,
                                      const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta,
                                      float pixels_per_point) {
    check(width > 0, "assertion failed: width > 0");
    check(height > 0, "assertion failed: height > 0");
    // NaN fails this test as well.
    check(pixels_per_point > 0.0f, "assertion failed: pixels_per_point > 0.0");
    if (width == width_ && height == height_) {
        full_redraw_ = false;
        // Clears the marks; entries that no primitive claims again during this frame are swept out
        // below.
        for (auto& [key, e] : cached_) e.seen = false;
    } else {
        // A fresh zeroed vector: assign() onto a longer old one would write every pixel.
        canvas_ = PixelVector();
        canvas_.resize(width * height);
        width_ = width, height_ = height;
        full_redraw_ = true;
        // With the cache empty, all primitives are rastered again for the new size.
        cached_.clear();
    }
    tiles_x_ = (width + kTile - 1) / kTile;
    tiles_y_ = (height + kTile - 1) / kTile;
    set_textures(delta);
    new_rasters_ = 0;

    std::vector<CacheUpdate> results(primitives.size());
    // Tasks write to separate slots of results, and cached_ stays unchanged until the loop has
    // ended, so the lookups inside need no lock.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, primitives.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i)
                              results[i] = cache_primitive(i, primitives[i], pixels_per_point);
                      });
    for (CacheUpdate& u : results) {
        if (u.kind == CacheUpdate::Kind::New) {
            ++new_rasters_;
            cached_.insert_or_assign(u.key, std::move(u.entry));
        } else if (u.kind == CacheUpdate::Kind::Reuse) {
            auto it = cached_.find(u.key);
            if (it == cached_.end()) continue;
            it->second.order = u.entry.order, it->second.x0 = u.entry.x0, it->second.y0 = u.entry.y0;
            // A reused raster is already part of the canvas, so it marks its tiles occupied but
            // not dirty.
            it->second.seen = true, it->second.changed = false;
        }
    }
    results.clear();

    tile_flags_.assign(tiles_x_ * tiles_y_, 0);
    for (const auto& [key, e] : cached_) {
        // An entry not seen this frame counts as dirty, so the tiles it leaves are cleared and
        // composed without it.
        const std::uint8_t flag = kOccupied | (!e.seen || e.changed ? kDirty : 0);
        for (const auto& [tx, ty] : e.tiles)
            if (tx < tiles_x_ && ty < tiles_y_) tile_flags_[ty * tiles_x_ + tx] |= flag;
    }
    bool removed = false;
    {
        std::lock_guard lock(pool_mutex_);
        for (auto it = cached_.begin(); it != cached_.end();) {
            if (it->second.seen) {
                ++it;
                continue;
            }
            // The pool accepts a buffer while it holds three or fewer, so this loop never fills it
            // beyond four. The pixels are moved out before the entry is erased.
            if (it->second.pixels.size() >= kPoolMin && buffer_pool_.size() <= 3)
                buffer_pool_.push_back(std::move(it->second.pixels));
            it = cached_.erase(it);
            removed = true;
        }
    }
    composed_tiles_ = 0;
    // If nothing was added or removed and the size is the same, the canvas of the last frame
    // stands as it is.
    if (new_rasters_ > 0 || full_redraw_ || removed) update_canvas_from_cached();
    free_textures(delta);
}

namespace {

// The rows done are the intersection of the band, the tile and the raster.
void compose_rows(SimdLevel level, std::uint32_t* canvas, std::size_t canvas_len, std::size_t width,
                  const CachedPrimitive& e, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    const std::size_t n = c1 - c0;
    for (std::size_t y = r0; y < r1; ++y) {
        // Turns a canvas position into one inside the raster: with e.x0 = 60 and c0 = 64, reading
        // starts at raster column 4. The caller's intersection keeps r0 and c0 from falling below
        // the raster's origin, where the subtraction would wrap.
        const std::size_t src = (y - e.y0) * e.w + (c0 - e.x0), dst = y * width + c0;
        check(src + n <= e.pixels.size() && dst + n <= canvas_len, "range end index out of range for slice");
        over_run(level, e.pixels.data() + src, canvas + dst, n);
    }
}

void blit_rows(SimdLevel level, const std::uint32_t* canvas, std::size_t canvas_len, std::size_t width,
               PixelTarget out, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
    const std::size_t n = x1 - x0;
    for (std::size_t y = y0; y < y1; ++y) {
        // One index serves both buffers, so the target must have the canvas's width.
        const std::size_t at = y * width + x0;
        check(at + n <= canvas_len && at + n <= out.len, "range end index out of range for slice");
        over_run(level, canvas + at, out.pixels + at, n);
    }
}

}  // namespace

// Same row mapping as compose_rows, but it goes straight to the AVX2 kernel. Callers choose it
// when the level is neither Scalar nor Sse41.
void SoftwareRender::compose_cached_rows_avx2(const CachedPrimitive& e, std::uint32_t* canvas, std::size_t canvas_len,
                                              std::size_t width, std::size_t r0, std::size_t r1, std::size_t c0,
                                              std::size_t c1) {
    const std::size_t n = c1 - c0;
    for (std::size_t y = r0; y < r1; ++y) {
        const std::size_t src = (y - e.y0) * e.w + (c0 - e.x0), dst = y * width + c0;
        check(src + n <= e.pixels.size() && dst + n <= canvas_len, "range end index out of range for slice");
        color::avx2::Avx2Impl::blend_u8_slice_avx2({e.pixels.data() + src, n}, {canvas + dst, n});
    }
}

// The AVX2 counterpart of blit_rows, with the same shared index for canvas and target.
void SoftwareRender::blit_tile_rows_avx2(const std::uint32_t* canvas, std::size_t canvas_len, std::size_t width,
                                         PixelTarget out, std::size_t x0, std::size_t x1, std::size_t y0,
                                         std::size_t y1) {
    const std::size_t n = x1 - x0;
    for (std::size_t y = y0; y < y1; ++y) {
        const std::size_t at = y * width + x0;
        check(at + n <= canvas_len && at + n <= out.len, "range end index out of range for slice");
        color::avx2::Avx2Impl::blend_u8_slice_avx2({canvas + at, n}, {out.pixels + at, n});
    }
}

void SoftwareRender::update_canvas_from_cached() {
    std::vector<const CachedPrimitive*> sorted;
    sorted.reserve(cached_.size());
    for (const auto& [key, e] : cached_) sorted.push_back(&e);
    // The order is the index in the primitive list, so later primitives are blended over earlier
    // ones whatever order cached_ is walked in.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::size_t dirty = 0;
    for (std::uint8_t f : tile_flags_) dirty += (f & kDirty) != 0;
    composed_tiles_ = dirty;
    // A task owns whole rows of tiles and so a separate band of canvas rows; sorted and
    // tile_flags_ are just read.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles_y_, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t ty = r.begin(); ty < r.end(); ++ty) {
            // Tiles at the lower and right borders may be cut short: with a height of 100 the
            // second row covers 64 up to 100.
            const std::size_t y0 = ty * kTile, y1 = std::min(y0 + kTile, height_);
            for (std::size_t tx = 0; tx < tiles_x_; ++tx) {
                if (!(tile_flags_[ty * tiles_x_ + tx] & kDirty)) continue;
                const std::size_t x0 = tx * kTile, x1 = std::min(x0 + kTile, width_);
                // After a resize the canvas is fresh and zero already.
                if (!full_redraw_)
                    for (std::size_t y = y0; y < y1; ++y)
                        std::fill(canvas_.begin() + std::ptrdiff_t(y * width_ + x0),
                                  canvas_.begin() + std::ptrdiff_t(y * width_ + x1), 0u);
                const std::pair<std::uint16_t, std::uint16_t> tile{std::uint16_t(tx), std::uint16_t(ty)};
                // A dirty tile has been cleared, so all rasters present in it are blended again,
                // including the unchanged ones.
                for (const CachedPrimitive* e : sorted) {
                    // The comparison must match the order in which cache_primitive stored the
                    // tiles, or the search would miss entries.
                    if (!std::binary_search(e->tiles.begin(), e->tiles.end(), tile, [](const auto& a, const auto& b) {
                            return a.second != b.second ? a.second < b.second : a.first < b.first;
                        }))
                        continue;
                    const std::size_t r0 = std::max(y0, e->y0), r1 = std::min(y1, e->y0 + e->h);
                    const std::size_t c0 = std::max(x0, e->x0), c1 = std::min(x1, e->x0 + e->w);
                    // Leaves no empty range for the row functions, whose unsigned widths would
                    // wrap.
                    if (r1 <= r0 || c1 <= c0) continue;
                    if (simd_ == SimdLevel::Scalar || simd_ == SimdLevel::Sse41)
                        compose_rows(simd_, canvas_.data(), canvas_.size(), width_, *e, r0, r1, c0, c1);
                    else
                        compose_cached_rows_avx2(*e, canvas_.data(), canvas_.size(), width_, r0, r1, c0, c1);
                }
            }
        }
    });
}

// Blends all occupied tiles, dirty or not, because render hands over a target that holds just the
// background. It reads the flags set by the last render_to_canvas.
void SoftwareRender::blit_canvas_to_buffer(PixelTarget target) const {
    if (canvas_.empty()) return;
    // The row functions index both buffers alike, so equal sizes are a condition and not a
    // convenience.
    check(target.len == canvas_.size() && target.width == width_ && target.height == height_,
          "assertion `left == right` failed: canvas and target differ in size");
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles_y_, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t ty = r.begin(); ty < r.end(); ++ty) {
            const std::size_t y0 = ty * kTile, y1 = std::min(y0 + kTile, height_);
            for (std::size_t tx = 0; tx < tiles_x_; ++tx) {
                if (!(tile_flags_[ty * tiles_x_ + tx] & kOccupied)) continue;
                const std::size_t x0 = tx * kTile, x1 = std::min(x0 + kTile, width_);
                if (simd_ == SimdLevel::Scalar || simd_ == SimdLevel::Sse41)
                    blit_rows(simd_, canvas_.data(), canvas_.size(), width_, target, x0, x1, y0, y1);
                else
                    blit_tile_rows_avx2(canvas_.data(), canvas_.size(), width_, target, x0, x1, y0, y1);
            }
        }
    });
}

// Updates a target that still holds the previous frame and returns the rectangles that were
// rewritten. The background should be the one used before, since untouched tiles keep the old one.
std::vector<PixelRect> SoftwareRender::render_changes(PixelTarget target, const std::vector<ClippedPrimitive>& primitives,
                                                      const TexturesDelta& delta, float pixels_per_point,
                                                      std::uint32_t background) {
    check(target.len == target.width * target.height, "assertion failed: target.len == width * height");
    const bool same_size = tiled_ && !canvas_.empty() && target.width == width_ && target.height == height_;
    // With tiling off, before the first frame or after a resize there is no earlier picture to
    // build on, so all pixels are filled and the whole target is reported.
    if (!same_size) {
        std::fill(target.pixels, target.pixels + target.len, background);
        render(target, primitives, delta, pixels_per_point);
        return {PixelRect{0, 0, target.width, target.height}};
    }
    render_to_canvas(target.width, target.height, primitives, delta, pixels_per_point);
    // Rectangles grow along a row of tiles and not downwards: dirty tiles 1 and 2 of the first row
    // give columns 64 up to 192. An unchanged frame returns an empty list.
    std::vector<PixelRect> out;
    for (std::size_t ty = 0; ty < tiles_y_; ++ty) {
        const std::size_t y0 = ty * kTile, y1 = std::min(y0 + kTile, height_);
        for (std::size_t tx = 0; tx < tiles_x_; ++tx) {
            const std::uint8_t f = tile_flags_[ty * tiles_x_ + tx];
            if (!(f & kDirty)) continue;
            const std::size_t x0 = tx * kTile, x1 = std::min(x0 + kTile, width_);
            // The old picture is wiped first; blending over it would add translucent pixels a
            // second time.
            for (std::size_t y = y0; y < y1; ++y)
                std::fill(target.pixels + y * width_ + x0, target.pixels + y * width_ + x1, background);
            if (f & kOccupied) {
                if (simd_ == SimdLevel::Scalar || simd_ == SimdLevel::Sse41)
                    blit_rows(simd_, canvas_.data(), canvas_.size(), width_, target, x0, x1, y0, y1);
                else
                    blit_tile_rows_avx2(canvas_.data(), canvas_.size(), width_, target, x0, x1, y0, y1);
            }
            // Neighbours in a row become one rectangle.
            if (!out.empty() && out.back().y0 == y0 && out.back().x1 == x0)
                out.back().x1 = x1;
            else
                out.push_back(PixelRect{x0, y0, x1, y1});
        }
    }
    return out;
}

}  // namespace software_backend
