// The CPU rasteriser on arbitrary input: a texture, a mesh of raw float
// coordinates (NaN, infinities and huge values included), a clip, an offset
// and the switches, drawn into a canvas with guard zones at every level the
// processor runs. The levels must agree and the guards stay untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qor-cizici/yazilim/render.hpp"

namespace {

using namespace software_backend;

// Builds one drawing job from the input and repeats it per SIMD level, with the scalar picture as
// the reference. Values come off the reader front to back, and optional ones use up bytes only
// when their switch is set, so reordering the reads changes what a stored input means. Once the
// bytes run out, further ones read as 0, which still gives a 1 by 1 texture and canvas and one
// vertex. The same textures and mesh serve each run, so only the level differs between the buffers
// compared.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w |= std::uint32_t(byte()) << (8 * k);
        return w;
    }
    float real() {
        // Half the time a small coordinate, else raw bits.
        const std::uint8_t kind = byte();
        // Bytes 1, 0xFE, 0x80 give -2 + 0.5 = -1.5. An exhausted input takes the raw path and
        // gives 0.
        if (kind % 2) return float(std::int8_t(byte())) + float(byte()) / 256.0f;
        const std::uint32_t w = word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
};

constexpr std::uint32_t kGuard = 0xA5C3E7F1u;
constexpr std::size_t kPad = 67;

std::vector<std::uint32_t> draw(SimdLevel level, const TextureMap& textures, const Mesh& mesh, ClipRect clip,
                                bool fast, bool rects, bool large, float ox, float oy, std::size_t w, std::size_t h,
                                std::uint32_t fill) {
    std::vector<std::uint32_t> buf(w * h + 2 * kPad, kGuard);
    std::fill(buf.begin() + kPad, buf.begin() + std::ptrdiff_t(kPad + w * h), fill);
    // The target starts past the front guard, so a stray write up to kPad pixels outside the
    // canvas lands in a guard. A row overrun inside the canvas does not, and shows only where the
    // levels differ.
    PixelTarget t{buf.data() + kPad, w * h, w, h, w - 1, h - 1};
    (large ? raster_primitive_large : raster_primitive)(level, textures, t, clip, mesh, fast, ox, oy, rects);
    for (std::size_t i = 0; i < kPad; ++i)
        if (buf[i] != kGuard || buf[kPad + w * h + i] != kGuard) std::abort();
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::size_t tw = 1 + r.byte() % 24, th = 1 + r.byte() % 24;
    texture::SoftwareTexture tex;
    tex.width = tw, tex.height = th;
    tex.width_f = float(tw), tex.height_f = float(th);
    tex.max_x = std::int32_t(tw - 1), tex.max_y = std::int32_t(th - 1);
    const std::uint8_t opts = r.byte();
    tex.options.magnification = opts & 1 ? qor_cizici::TextureFilter::Linear : qor_cizici::TextureFilter::Nearest;
    tex.options.wrap_mode = qor_cizici::TextureWrapMode((opts >> 1) % 3);
    tex.pixels.resize(tw * th);
    for (auto& p : tex.pixels) p = r.word();
    // Taken before the texture is moved into the map; pixels has at least one entry, as both sides
    // are at least 1.
    tex.first_texel = tex.pixels[0];
    TextureMap textures;
    textures[qor_cizici::kFontAtlas] = std::move(tex);

    const std::uint8_t flags = r.byte();
    const std::size_t w = 1 + r.byte() % 80, h = 1 + r.byte() % 80;
    const ClipRect clip{r.real(), r.real(), r.real(), r.real()};
    const float ox = flags & 8 ? r.real() : 0, oy = flags & 8 ? r.real() : 0;
    const std::uint32_t fill = r.word();
    Mesh mesh;
    // The User id has no entry in textures, so this mesh names a texture the map lacks.
    mesh.texture_id = flags & 16 ? qor_cizici::TextureId{qor_cizici::TextureId::Kind::User, 1} : qor_cizici::kFontAtlas;
    const std::size_t nv = 1 + r.byte() % 16;
    for (std::size_t i = 0; i < nv; ++i) {
        qor_cizici::Vertex v;
        v.pos = {r.real(), r.real()};
        if (r.byte() % 2) v.uv = {r.real(), r.real()};
        const std::uint32_t c = r.word();
        v.color = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), std::uint8_t(c >> 24)};
        mesh.vertices.push_back(v);
    }
    // Whole triangles, 0 to 11 of them; the modulo below keeps each index within the nv vertices.
    const std::size_t ni = 3 * (r.byte() % 12);
    for (std::size_t i = 0; i < ni; ++i) mesh.indices.push_back(r.byte() % nv);

    const bool fast = flags & 1, rects = flags & 2, large = flags & 4;
    const auto want = draw(SimdLevel::Scalar, textures, mesh, clip, fast, rects, large, ox, oy, w, h, fill);
    for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (!simd_level_supported(level)) continue;
        if (draw(level, textures, mesh, clip, fast, rects, large, ox, oy, w, h, fill) != want) std::abort();
    }
    return 0;
}
