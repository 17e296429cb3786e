// The CPU rasteriser: byte rules, sampling and the texture store, exact
// coverage, the rectangle and quad paths, the tile cache, and bit identity of
// the Scalar, SSE4.1 and AVX2 levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "qor-cizici/ornek/sahneler.hpp"
#include "qor-cizici/tests/tuval.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace {

using namespace qor_cizici;
using namespace software_backend;

// Checks the software rasteriser from byte arithmetic up to whole frames, mostly by comparing its
// output with a plainer reference: a one-pixel formula, ordinary division, a fresh renderer or the
// Scalar level. Meshes go either straight to raster_primitive with a Canvas as target, or wrapped
// by prim() into a SoftwareRender, which configure() puts on the tiled or the direct path and
// draw() runs. A renderer keeps its textures between frames, so tests with several frames send the
// atlas with the first and an empty delta afterwards. Expected pixels are packed with red in the
// lowest byte.
std::uint32_t word(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Scalar is put first without a check, so index 0 of a list of results made in this order is the
// reference for the others. A level the processor lacks is printed and left out, not counted as a
// failure.
std::vector<SimdLevel> levels() {
    std::vector<SimdLevel> out = {SimdLevel::Scalar};
    for (SimdLevel l : {SimdLevel::Sse41, SimdLevel::Avx2})
        if (simd_level_supported(l))
            out.push_back(l);
        else
            std::printf("level %d not run: this processor lacks it\n", int(l));
    return out;
}

using tuval::Canvas;
using tuval::white_atlas;

// A one-texel opaque white atlas for calling raster_primitive without a renderer. White texels
// leave the vertex colour as it is. The float sizes and first_texel are filled in by hand, because
// set_textures is not involved here.
TextureMap white_map() {
    TextureMap m;
    texture::SoftwareTexture t;
    t.pixels = {0xFFFFFFFFu};
    t.width = t.height = 1;
    t.width_f = t.height_f = 1;
    t.first_texel = 0xFFFFFFFFu;
    m[kFontAtlas] = t;
    return m;
}

// Gives all vertices one colour and the texture coordinate (0, 0), so the mesh is flat-coloured.
// Without idx the positions are taken in order, three to a triangle; a quad of four positions
// therefore has to pass its indices, as {0, 1, 2, 0, 2, 3}.
Mesh mesh_of(std::vector<Pos2> pos, Color32 c, std::vector<std::uint32_t> idx = {}) {
    Mesh m;
    m.texture_id = kFontAtlas;
    for (const auto& p : pos) m.vertices.push_back(Vertex{p, {0, 0}, c});
    if (idx.empty())
        for (std::uint32_t i = 0; i < pos.size(); ++i) idx.push_back(i);
    m.indices = idx;
    return m;
}

// Far larger than the canvases used here, so only the target's own size limits what is drawn.
const ClipRect kAll{-1e9f, -1e9f, 1e9f, 1e9f};

// ---- Byte rules ----

TEST(ByteRules, TintOverAndToByteFollowTheirTables) {
    struct Over {
        std::uint32_t s, d, want;
    };
    // Colours are premultiplied: the result is the source plus the destination weighted by 255
    // minus the source alpha. In the last row that weight is 127, so blue becomes 200 * 127 / 255
    // = 99.6, rounded to 100, and alpha 128 + 127 = 255. In the third row alpha 0 keeps the whole
    // destination, and red 100 + 200 saturates at 255.
    const Over overs[] = {
        {0, word(12, 34, 56, 78), word(12, 34, 56, 78)},
        {word(1, 2, 3, 255), word(200, 10, 10, 255), word(1, 2, 3, 255)},
        {word(100, 0, 0, 0), word(200, 10, 10, 255), word(255, 10, 10, 255)},
        {word(64, 0, 0, 128), word(0, 0, 200, 255), word(64, 0, 100, 255)},
    };
    for (const auto& c : overs) EXPECT_EQ(over(c.s, c.d), c.want) << std::hex << c.s << " over " << c.d;
    for (std::uint32_t s : {0u, word(1, 2, 3, 4), word(200, 100, 50, 250), 0xFFFFFFFFu}) {
        EXPECT_EQ(tint(s, 0xFFFFFFFFu), s);
        EXPECT_EQ(tint(s, 0), 0u);
    }
    // The division rounds to nearest: 128 / 255 is just over a half and gives 1, while 127 / 255
    // is just under and gives 0.
    EXPECT_EQ(div255(255 * 255), 255u);
    EXPECT_EQ(div255(128 * 255), 128u);
    EXPECT_EQ(div255(1 * 128), 1u);
    EXPECT_EQ(div255(1 * 127), 0u);
    // 65025 is 255 * 255, the largest product of two bytes, so this covers the whole range that
    // multiplying two channels can give. For x = 32640 the reference computes 32768 * 257 >> 16 =
    // 128, which is 128 * 255 / 255.
    for (std::uint32_t x = 0; x <= 65025; ++x) ASSERT_EQ(div255(x), ((x + 128) * 257) >> 16) << x;
    struct Byte {
        float v;
        std::uint32_t want;
    };
    // Scaling by 255 rounds to nearest: 0.5 gives 127.5 and so 128, 0.001 gives 0.255 and so 0,
    // 0.002 gives 0.51 and so 1. Values above one stop at 255; negative values and NaN become 0.
    const Byte bytes[] = {{1.0001f, 255}, {1.0f, 255}, {0.5f, 128}, {-3, 0}, {0.001f, 0}, {0.002f, 1}, {NAN, 0}};
    for (const auto& c : bytes) EXPECT_EQ(to_byte(c.v), c.want) << c.v;
}

// Every run kernel at every level equals the one-pixel formula, for every
// run length from 0 to 67 and pixels of every kind of alpha.
TEST(ByteRules, RunKernelsMatchTheFormulaAtEveryLevelAndLength) {
    std::mt19937 rng(7);
    // Two pixels in three take their alpha from a list in which 0 and 255 stand twice, since those
    // are the cases where over() turns into plain addition or plain replacement. The colour
    // channels ignore the alpha, so they can exceed it and make sums saturate.
    auto pixel = [&] {
        const std::uint32_t kinds[] = {0, 255, 0, 255, 1, 128, 254};
        const std::uint32_t a = rng() % 3 == 0 ? rng() % 256 : kinds[rng() % 7];
        return word(rng() % 256, rng() % 256, rng() % 256, a);
    };
    for (SimdLevel level : levels()) {
        // A 128-bit register holds four pixels and a 256-bit one eight, so lengths up to 67 meet
        // every remainder after the full registers, several times over. Length 0 must write
        // nothing.
        for (std::size_t n = 0; n <= 67; ++n) {
            // The run occupies indices 1 to n; index 0 and index n + 1 are the guards. The kernels
            // therefore get data() + 1, while the comparisons take in the whole vectors.
            std::vector<std::uint32_t> src(n + 2), dst(n + 2), want;
            for (auto& p : src) p = pixel();
            for (auto& p : dst) p = pixel();
            // About half the rounds use a fill colour with alpha 0 but non-zero channels, which
            // adds light without hiding anything. A kernel that treated alpha 0 as nothing to draw
            // would fail here.
            const std::uint32_t t = pixel(), c = rng() % 2 ? word(40, 20, 10, 0) : pixel();
            // Guards one past each end stay untouched.
            want = dst;
            for (std::size_t i = 1; i <= n; ++i) want[i] = over(src[i], dst[i]);
            auto got = dst;
            over_run(level, src.data() + 1, got.data() + 1, n);
            ASSERT_EQ(got, want) << "over, level " << int(level) << " n " << n;
            for (std::size_t i = 1; i <= n; ++i) want[i] = tinted_over(src[i], t, dst[i]);
            got = dst;
            tinted_over_run(level, src.data() + 1, t, got.data() + 1, n);
            ASSERT_EQ(got, want) << "tinted, level " << int(level) << " n " << n;
            for (std::size_t i = 1; i <= n; ++i) want[i] = over(c, dst[i]);
            got = dst;
            colour_over_run(level, c, got.data() + 1, n);
            ASSERT_EQ(got, want) << "colour, level " << int(level) << " n " << n;
        }
    }
}

// The AVX2 compose and blit row kernels against over() pixel by pixel, for
// every width from 0 to 67, with the pixels outside the rows untouched.
TEST(ByteRules, ComposeAndBlitRowsMatchOverForEveryWidth) {
    // The row kernels below are called directly, without a choice of level, so on a processor
    // without AVX2 they would stop the test program with an illegal instruction.
    if (!simd_level_supported(SimdLevel::Avx2)) GTEST_SKIP() << "this processor lacks AVX2";
    std::mt19937 rng(13);
    for (std::size_t n = 0; n <= 67; ++n) {
        // The width leaves room for the longest row: composing starts at column 2 and ends before
        // 69, blitting starts at column 3 and ends before 70, which is exactly the row's end.
        const std::size_t width = 70, rows = 3;
        std::vector<std::uint32_t> canvas(width * 5), out(width * 5);
        // Two thirds of the canvas pixels are arbitrary; the rest are split between fully empty
        // and fully opaque ones, so both extremes turn up inside the runs next to mixed pixels.
        for (auto& p : canvas) p = rng() % 3 ? rng() : (rng() % 2 ? 0 : rng() | 0xFF000000u);
        for (auto& p : out) p = rng();
        CachedPrimitive e;
        // The cached picture starts at (1, 1) and is 69 wide, unlike the canvas, so source and
        // destination need different offsets. The first composed pixel, (2, 1), reads source index
        // (1 - 1) * 69 + (2 - 1) = 1.
        e.x0 = 1, e.y0 = 1, e.w = 69, e.h = 4;
        e.pixels.resize(e.w * e.h);
        for (auto& p : e.pixels) p = rng() % 4 ? rng() : 0;
        auto want = canvas;
        for (std::size_t y = 1; y < 1 + rows; ++y)
            for (std::size_t x = 2; x < 2 + n; ++x)
                want[y * width + x] = over(e.pixels[(y - e.y0) * e.w + (x - e.x0)], want[y * width + x]);
        SoftwareRender::compose_cached_rows_avx2(e, canvas.data(), canvas.size(), width, 1, 1 + rows, 2, 2 + n);
        ASSERT_EQ(canvas, want) << "compose, width " << n;
        // The blit takes the canvas just composed as its source, so the order of the two halves
        // matters. It covers rows 2 and 3 only, and the full comparison also shows a write outside
        // them.
        auto blit_want = out;
        for (std::size_t y = 2; y < 4; ++y)
            for (std::size_t x = 3; x < 3 + n; ++x) blit_want[y * width + x] = over(canvas[y * width + x], out[y * width + x]);
        SoftwareRender::blit_tile_rows_avx2(canvas.data(), canvas.size(), width,
                                            PixelTarget{out.data(), out.size(), width, 5, width - 1, 4}, 3, 3 + n, 2, 4);
        ASSERT_EQ(out, blit_want) << "blit, width " << n;
    }
}

// Slices of 4 and 5 pixels must end the process with the failed comparison in its message.
// EXPECT_DEATH runs the call in a child process, so the test program itself goes on.
TEST(ByteRulesDeathTest, UnequalTintedRunsStopTheProgram) {
    std::vector<std::uint32_t> a(4), b(5);
    EXPECT_DEATH(color::avx2::Avx2Impl::blend_u8_slice_tinted_avx2(a, 0xFFFFFFFFu, b), "left == right");
}

// ---- Textures ----

TexturesDelta whole(TextureId id, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba,
                    TextureOptions o = {}) {
    TexturesDelta d;
    // Leaving the position empty marks this as a complete image, which creates the texture or
    // replaces what the id held; patch() below fills the position in.
    d.set.push_back({id, ImageDelta{ColorImage{w, h, std::move(rgba)}, o, std::nullopt}});
    return d;
}

// The position (x, y) makes the delta an update of one rectangle in a texture that has to exist
// already. For an id without a texture it changes nothing, which the versions test checks after a
// free.
TexturesDelta patch(TextureId id, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::vector<std::uint8_t> rgba) {
    TexturesDelta d;
    d.set.push_back({id, ImageDelta{ColorImage{w, h, std::move(rgba)}, {}, std::pair{x, y}}});
    return d;
}

// The centre of texel i lies at (i + 0.5) / size. With four columns u = 1.0 / 4 is midway between
// the centres of columns 0 and 1, so linear filtering averages red 0 and 255 to 127.5, rounded to
// 128.
TEST(Textures, SamplingAtTexelCentresHalfwayAndWrapped) {
    // 4 × 2, red rising by column: 0, 255, 0, 255; second row green 255.
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) px.insert(px.end(), {std::uint8_t(x % 2 ? 255 : 0), std::uint8_t(y ? 255 : 0), 0, 255});
    SoftwareRender r(OutputOrder::Rgba);
    const TextureId id{TextureId::Kind::User, 1};
    TextureOptions repeat, mirrored;
    repeat.wrap_mode = TextureWrapMode::Repeat;
    mirrored.wrap_mode = TextureWrapMode::MirroredRepeat;
    r.set_textures(whole(id, 4, 2, px));
    const auto& t = r.textures().at(id);
    EXPECT_EQ(t.sample(1.5f / 4, 1.5f / 2), word(255, 255, 0, 255));  // centre of texel (1, 1)
    EXPECT_EQ(t.sample(1.0f / 4, 0.5f / 2), word(128, 0, 0, 255));    // halfway between 0 and 255
    struct Wrap {
        TextureOptions o;
        float u, like;
    };
    // A coordinate outside 0 to 1 is paired with the one inside that must give the same texel.
    // Repeating drops the whole part, so 1.25 becomes 0.25 and 2.375 becomes 0.375; mirroring runs
    // backwards in the second copy, so 1.25 becomes 2 - 1.25 = 0.75.
    for (const Wrap& w : {Wrap{repeat, 1.25f, 0.25f}, Wrap{repeat, -0.25f, -0.25f}, Wrap{mirrored, 1.25f, 0.75f},
                          Wrap{mirrored, -0.25f, 0.25f}, Wrap{repeat, 2.375f, 0.375f}}) {
        // These textures go into a renderer of their own because t refers to the one stored in r,
        // which is sampled again after the loop with its default wrapping.
        SoftwareRender rr(OutputOrder::Rgba);
        rr.set_textures(whole(id, 4, 2, px, w.o));
        const auto& tt = rr.textures().at(id);
        EXPECT_EQ(tt.sample(w.u, 0.25f), tt.sample(w.like, 0.25f)) << w.u << " mode " << int(w.o.wrap_mode);
    }
    // Huge and NaN coordinates saturate into the texture.
    for (float u : {1e30f, -1e30f, NAN, INFINITY}) (void)t.sample(u, u);
}

// Follows the version counters through a sequence of updates, so the order of the calls matters.
// Replacing an image raises its counter, and so does patching a user texture; patching the font
// atlas does not. The renderer uses Bgra order, so input bytes {1, 2, 3, 4} are stored as word(3,
// 2, 1, 4).
TEST(Textures, VersionsPatchesAndInPlaceReplacement) {
    SoftwareRender r(OutputOrder::Bgra);
    const TextureId user{TextureId::Kind::User, 3};
    r.set_textures(whole(kFontAtlas, 2, 2, std::vector<std::uint8_t>(16, 255)));
    r.set_textures(whole(user, 2, 2, std::vector<std::uint8_t>(16, 10)));
    EXPECT_EQ(r.texture_versions().at(kFontAtlas), 1u);
    r.set_textures(patch(kFontAtlas, 1, 1, 1, 1, {1, 2, 3, 4}));
    EXPECT_EQ(r.texture_versions().at(kFontAtlas), 1u) << "an atlas patch keeps the version";
    EXPECT_EQ(r.textures().at(kFontAtlas).pixels[3], word(3, 2, 1, 4)) << "patches are byte-swapped too";
    r.set_textures(patch(user, 0, 0, 1, 1, {1, 2, 3, 4}));
    EXPECT_EQ(r.texture_versions().at(user), 2u);
    r.set_textures(whole(kFontAtlas, 2, 2, std::vector<std::uint8_t>(16, 255)));
    EXPECT_EQ(r.texture_versions().at(kFontAtlas), 2u);
    // Same size: new texels, first texel and options, the same vector.
    const std::uint32_t* before = r.textures().at(user).pixels.data();
    TextureOptions nearest;
    nearest.magnification = TextureFilter::Nearest;
    std::vector<std::uint8_t> fresh = {9, 8, 7, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    r.set_textures(whole(user, 2, 2, fresh, nearest));
    EXPECT_EQ(r.textures().at(user).pixels.data(), before);
    EXPECT_EQ(r.textures().at(user).first_texel, word(7, 8, 9, 6));
    EXPECT_EQ(r.textures().at(user).options, nearest);
    // A patch reaching past the edge is cut; a patch after a free does nothing.
    r.set_textures(patch(user, 1, 1, 2, 2, std::vector<std::uint8_t>(16, 5)));
    EXPECT_EQ(r.textures().at(user).pixels[3], word(5, 5, 5, 5));
    TexturesDelta gone;
    gone.free.push_back(user);
    // Freeing is a call of its own. The patch that follows must not bring the texture back, hence
    // the count of 0.
    r.free_textures(gone);
    r.set_textures(patch(user, 0, 0, 1, 1, {1, 2, 3, 4}));
    EXPECT_EQ(r.textures().count(user), 0u);
    // A large image is built on the pool like a small one.
    std::vector<std::uint8_t> big(300 * 300 * 4);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 13);
    r.set_textures(whole(user, 300, 300, big));
    const auto& t = r.textures().at(user);
    // Looks at column 7 of the last row, so rows left unfilled at the end would be noticed. Red
    // and blue are read from bytes 2 and 0 of the texel because of the Bgra order.
    EXPECT_EQ(t.pixels[299 * 300 + 7], word(big[(299 * 300 + 7) * 4 + 2], big[(299 * 300 + 7) * 4 + 1],
                                             big[(299 * 300 + 7) * 4], big[(299 * 300 + 7) * 4 + 3]));
}

// A 2 × 2 image needs 16 bytes; 12 make only three texels. The mismatch must stop the program
// rather than store a texture shorter than its stated size.
TEST(TexturesDeathTest, AnImageOfTheWrongTexelCountStops) {
    SoftwareRender r(OutputOrder::Rgba);
    EXPECT_DEATH(r.set_textures(whole(kFontAtlas, 2, 2, std::vector<std::uint8_t>(12))), "image.pixels.len");
}

// ---- Spans and division ----

TEST(Spans, TriangleSpanTableAndExactDivision) {
    // v holds the three edge values at the first pixel of a row and a their change per pixel. The
    // span is the half-open range of x, here within 0 to 10, where all three values v + a * x are
    // zero or more, or nothing if there is no such x.
    struct Case {
        std::int64_t v[3], a[3];
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
    };
    // In the first case 5 - 2x stays non-negative up to x = 2, which gives 0 to 3. In the second
    // -3 + 2x first does so at x = 2, after rounding 1.5 up. In the last -100 + 5x would need x =
    // 20, past the row's end, so there is no span.
    const Case cases[] = {
        {{5, 0, 3}, {-2, 1, 0}, std::pair<std::uint64_t, std::uint64_t>{0, 3}},
        {{-3, 0, 0}, {2, 0, 0}, std::pair<std::uint64_t, std::uint64_t>{2, 10}},
        {{-1, 0, 0}, {0, 0, 0}, std::nullopt},
        {{-4, 0, 0}, {2, 0, 0}, std::pair<std::uint64_t, std::uint64_t>{2, 10}},
        {{6, 0, 0}, {-3, 0, 0}, std::pair<std::uint64_t, std::uint64_t>{0, 3}},
        {{-100, 0, 0}, {5, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EdgeDivisor d[3];
        // A flat edge has step 0, which cannot be a divisor, so 1 stands in for it. The divisor is
        // made from the absolute step, and the sign stays in a.
        for (int k = 0; k < 3; ++k) d[k] = EdgeDivisor(std::max<std::uint64_t>(std::uint64_t(std::llabs(c.a[k])), 1));
        EXPECT_EQ(triangle_span(c.v, c.a, d, 10), c.want) << c.v[0] << "," << c.v[1] << "," << c.v[2];
    }
    EXPECT_EQ(EdgeDivisor(3).quotient(std::uint64_t(1) << 63), (std::uint64_t(1) << 63) / 3);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Every fourth divisor is shifted by a random amount to reach all magnitudes, with the
        // lowest bit set so that it cannot be 0; the others lie between 1 and 100000. The
        // numerators below mix full 64-bit values and shifted ones in the same way.
        const std::uint64_t d = i % 4 == 0 ? (rng() >> (rng() % 64)) | 1 : rng() % 100000 + 1;
        const std::uint64_t n = i % 3 == 0 ? rng() : rng() >> (rng() % 64);
        ASSERT_EQ(EdgeDivisor(d).quotient(n), n / d) << n << " / " << d;
    }
    // The ends of the range and powers of two, each with the largest numerator. The largest
    // divisor gives exactly 1 here, so a quotient that is off by one shows at once.
    for (std::uint64_t d : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(1) << 40, std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(EdgeDivisor(d).quotient(~0ull), ~0ull / d);
}

// ---- Coverage ----

// Counts how often each pixel was drawn: additive red 1, alpha 0.
std::vector<int> coverage(const Mesh& m, std::size_t w, std::size_t h, bool fast, bool rects, ClipRect clip = kAll,
                          SimdLevel level = SimdLevel::Scalar) {
    // Alpha 0 keeps the whole destination, so each draw adds 1 to the red byte. A gap between
    // triangles reads 0 and a pixel hit by two of them reads 2, which an opaque colour would hide.
    Canvas c(w, h);
    raster_primitive(level, white_map(), c.target(), clip, m, fast, 0, 0, rects);
    std::vector<int> out;
    for (auto p : c.px) out.push_back(int(p & 0xFF));
    return out;
}

TEST(Coverage, TwoByTwoFillRuleAndTheQuadAsOneRectangle) {
    const Color32 one{1, 0, 0, 0};
    const Mesh square = mesh_of({{0, 0}, {2, 0}, {0, 2}, {2, 0}, {2, 2}, {0, 2}}, one);
    for (bool fast : {false, true}) {
        EXPECT_EQ(coverage(square, 3, 3, fast, false), (std::vector<int>{1, 1, 0, 1, 1, 0, 0, 0, 0}));
        // Each triangle alone: the shared diagonal belongs to the first.
        Mesh first = square, second = square;
        first.indices = {0, 1, 2};
        second.indices = {3, 4, 5};
        // The centres of pixels (1, 0) and (0, 1) lie exactly on the diagonal x + y = 2. Both go
        // to the first triangle and neither to the second, so the two results add up to 1
        // everywhere.
        EXPECT_EQ(coverage(first, 2, 2, fast, false), (std::vector<int>{1, 1, 1, 0}));
        EXPECT_EQ(coverage(second, 2, 2, fast, false), (std::vector<int>{0, 0, 0, 1}));
    }
    const Mesh quad = mesh_of({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, one, {0, 1, 2, 0, 2, 3});
    std::vector<int> want(25, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) want[std::size_t(y * 5 + x)] = 1;
    EXPECT_EQ(coverage(quad, 5, 5, true, true), want);
    // 0.4 × 0.5 px: too small as a rectangle, its centre drawn as triangles.
    const Mesh tiny = mesh_of({{0.3f, 0.2f}, {0.7f, 0.2f}, {0.7f, 0.7f}, {0.3f, 0.7f}}, one, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(coverage(tiny, 1, 1, true, true), std::vector<int>{0});
    EXPECT_EQ(coverage(tiny, 1, 1, true, false), std::vector<int>{1});
}

TEST(Coverage, AJitteredGridCoversEveryPixelExactlyOnce) {
    std::mt19937 rng(3);
    // Cells are 37 / 12, about 3.08 pixels, wide. Two neighbouring points can come closer by at
    // most 0.9, so no triangle turns over; a fold would cover pixels more than once and break the
    // count.
    std::uniform_real_distribution<float> jitter(-0.45f, 0.45f);
    const int n = 12;
    const float cell = 37.0f / n;
    std::vector<Pos2> pts;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            // Points on the border stay in place so that the grid still fills the 37 × 37 canvas
            // to its edges.
            const bool edge = x == 0 || y == 0 || x == n || y == n;
            pts.push_back({float(x) * cell + (edge ? 0 : jitter(rng)), float(y) * cell + (edge ? 0 : jitter(rng))});
        }
    Mesh m = mesh_of(pts, {1, 0, 0, 0}, {});
    // Given an empty list, mesh_of has numbered the points in order; those indices are dropped
    // before the real triangles go in.
    m.indices.clear();
    for (std::uint32_t y = 0; y < std::uint32_t(n); ++y)
        for (std::uint32_t x = 0; x < std::uint32_t(n); ++x) {
            // a and b are the upper corners of the cell, c and d the lower ones. Odd cells are
            // split along a-d and even ones along b-c, so edges sloping both ways are tested.
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            if ((x + y) % 2)
                m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
            else
                m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
        }
    for (SimdLevel level : levels()) {
        const auto counts = coverage(m, 37, 37, true, true, kAll, level);
        for (std::size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i], 1) << "pixel " << i % 37 << "," << i / 37;
    }
}

TEST(Coverage, AdditiveColourAndTheClipClamp) {
    // K with alpha 0 adds, saturating.
    Canvas c(4, 4, word(250, 10, 0, 255));
    const Mesh quad = mesh_of({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {50, 20, 0, 0}, {0, 1, 2, 0, 2, 3});
    raster_primitive(SimdLevel::Scalar, white_map(), c.target(), kAll, quad, true, 0, 0, true);
    // Red is 250 + 50, held at 255 rather than wrapping to 44; green is 10 + 20 = 30; alpha keeps
    // its 255 because the colour adds none.
    EXPECT_EQ(c.at(2, 2), word(255, 30, 0, 255));
    // A clip larger than the canvas is the whole canvas.
    Canvas d(6, 5);
    // The long side runs along x + y = 20, while the farthest pixel centre of the 6 × 5 canvas has
    // x + y = 5.5 + 4.5 = 10. The triangle thus covers the whole canvas, and each pixel must read
    // 1.
    const Mesh big = mesh_of({{-20, -20}, {40, -20}, {-20, 40}}, {1, 0, 0, 0});
    raster_primitive(SimdLevel::Scalar, white_map(), d.target(), ClipRect{-10, -10, 16.5f, 15.5f}, big, false, 0, 0,
                     false);
    EXPECT_TRUE(std::all_of(d.px.begin(), d.px.end(), [](auto p) { return p == 1; }));
}

// ---- Rectangles ----

PreparedTriangle rect_job(float x0, float y0, float x1, float y1, std::int64_t clip_w = 40, std::int64_t clip_h = 40) {
    // Builds by hand the job that the rectangle fillers take, without preparing a triangle first.
    // The box keeps its fractional edges, since choosing the columns from them is what the tests
    // examine. The colour is opaque white, so a filled pixel differs from an empty one.
    PreparedTriangle j;
    j.clip_x1 = clip_w, j.clip_y1 = clip_h;
    j.box_min_x = x0, j.box_min_y = y0, j.box_max_x = x1, j.box_max_y = y1;
    j.constant_colour = 0xFFFFFFFFu;
    return j;
}

TEST(Rectangles, PixelCentresInsideTheHalfOpenBoxAreCovered) {
    struct Case {
        float x0, x1;
        std::int64_t first, end;  // columns; end exclusive
    };
    // Both column limits match the edge plus 0.5, rounded down: 0.5 gives 1 and 1.5 gives 2, so
    // column 1 alone is filled. A centre exactly on the left edge is therefore left out and one on
    // the right edge is taken. Edges from 0.6 to 1.4 give 1 and 1, an empty range. A NaN left edge
    // acts as 0, and huge edges stop at the clip.
    const Case cases[] = {{0.5f, 1.5f, 1, 2}, {0.4f, 0.6f, 0, 1}, {0.6f, 1.4f, 1, 1}, {10.5f, 20.5f, 11, 21},
                          {10.4f, 20.6f, 10, 21}, {NAN, 3, 0, 3}, {-1e30f, 1e30f, 0, 40}};
    for (const Case& k : cases) {
        Canvas c(40, 1);
        auto t = c.target();
        fill_rect_opaque(t, rect_job(k.x0, 0, k.x1, 1));
        for (std::int64_t x = 0; x < 40; ++x)
            EXPECT_EQ(c.px[std::size_t(x)] != 0, x >= k.first && x < k.end) << k.x0 << "-" << k.x1 << " column " << x;
    }
}

TEST(Rectangles, OneTexelPerPixelEqualsSamplingAndReachingTheEdgeSamples) {
    // 32 × 16 texels with distinct colours.
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 32 * 16; ++i) px.insert(px.end(), {std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(i >> 2), 200});
    SoftwareRender r(OutputOrder::Rgba);
    const TextureId id{TextureId::Kind::User, 1};
    r.set_textures(whole(id, 32, 16, px));
    const auto& tex = r.textures().at(id);
    // The texture is 32 texels wide, so u from 0 to 0.5 over 16 pixels is one texel per pixel.
    // Widening the box to 16.5 pixels breaks that ratio, and a start of 0.25 / 32 shifts the
    // samples off the texel centres.
    struct Case {
        float x0, x1, u1, u_start;
        std::int64_t clip_x0;
    };
    // Left half at its size; the same cut by the clip; the whole texture; 16.5 px wide; a quarter-texel start.
    for (const Case& k : {Case{2, 18, 0.5f, 0, 0}, Case{2, 18, 0.5f, 0, 7}, Case{2, 34, 1.0f, 0, 0},
                          Case{2, 18.5f, 0.5f, 0, 0}, Case{2, 18, 0.5f + 0.25f / 32, 0.25f / 32, 0}}) {
        for (SimdLevel level : levels()) {
            PreparedTriangle j = rect_job(k.x0, 3, k.x1, 19);
            j.clip_x0 = k.clip_x0;
            j.uv0[0] = k.u_start, j.uv0[1] = 0, j.uv1[0] = k.u1, j.uv1[1] = 1, j.uv2[0] = k.u1, j.uv2[1] = 0;
            j.raw_colour = word(255, 128, 255, 255);
            Canvas c(40, 24, word(9, 9, 9, 255)), want = c;
            auto t = c.target();
            fill_rect_textured(level, t, tex, j);
            // The reference samples at pixel centres and steps u and v by repeated addition. The
            // comparison is exact, so working out each coordinate afresh could round differently
            // and fail without any visible difference.
            const float du = (k.u1 - k.u_start) / (k.x1 - k.x0), dv = 1.0f / 16;
            float v = 0 + 0.5f * dv;
            for (std::size_t y = 3; y < 19; ++y, v += dv) {
                const std::size_t xs = std::size_t(std::max<std::int64_t>(2, k.clip_x0));
                // When the clip cuts the left side, u starts at the first visible column, not at
                // the box. With the clip at 7 and the box at 2 it is (7 - 2 + 0.5) / 32, the
                // centre of texel 5.
                float u = k.u_start + (float(xs) - k.x0 + 0.5f) * du;
                for (std::size_t x = xs; x < std::size_t(std::int64_t(k.x1 + 0.5f)); ++x, u += du)
                    want.px[y * 40 + x] = tinted_over(tex.sample(u, v), j.raw_colour, want.px[y * 40 + x]);
            }
            EXPECT_EQ(c.px, want.px) << "rect " << k.x0 << "-" << k.x1 << " u to " << k.u1 << " level " << int(level);
        }
    }
}

// ---- The renderer ----

struct Frame {
    std::vector<ClippedPrimitive> prims;
    TexturesDelta delta;
};

ClippedPrimitive prim(Mesh m, Rect clip = {{0, 0}, {1e6f, 1e6f}}) { return ClippedPrimitive{clip, std::move(m)}; }


// Each call starts from a newly filled canvas, so whatever carries over between frames lives in
// the renderer alone. The scale of 1.0 makes mesh coordinates equal to pixels.
std::vector<std::uint32_t> draw(SoftwareRender& r, std::size_t w, std::size_t h, const std::vector<ClippedPrimitive>& p,
                                const TexturesDelta& d, std::uint32_t fill = word(240, 240, 240, 255)) {
    Canvas c(w, h, fill);
    r.render(c.target(), p, d, 1.0f);
    return c.px;
}

// Sets the path and the level and leaves the seam's other settings, such as fast_paths, at their
// defaults.
void configure(SoftwareRender& r, bool tiled, SimdLevel level = best_simd_level()) {
    SoftwareRender::Seam s;
    s.tiled = tiled;
    s.simd = level;
    r.apply_seam(s);
}

// An empty frame after a full one must show bare background, with nothing left from kept tiles.
// Drawing the mesh again must then give the first picture, although no textures are sent, and a
// further repeat must not blend it twice.
TEST(Renderer, EmptyFramesAndRepeatedFramesLeaveExactlyWhatTheyShould) {
    for (bool tiled : {true, false}) {
        SoftwareRender r(OutputOrder::Bgra);
        configure(r, tiled);
        const std::vector<ClippedPrimitive> p = {prim(mesh_of({{3, 3}, {60, 5}, {20, 70}}, {200, 0, 0, 200}))};
        const auto first = draw(r, 80, 90, p, white_atlas());
        EXPECT_NE(first, draw(r, 80, 90, {}, {})) << "tiled " << tiled;
        EXPECT_EQ(draw(r, 80, 90, {}, {}), std::vector<std::uint32_t>(80 * 90, word(240, 240, 240, 255)));
        EXPECT_EQ(draw(r, 80, 90, p, {}), first);
        EXPECT_EQ(draw(r, 80, 90, p, {}), first);
    }
}

// The span of a mesh's box decides: drawn, coarse or fine; unreferenced
// vertices count. A Gouraud triangle with a vertex off the quarter-pixel
// grid shows which precision drew it.
TEST(Renderer, BoxSpanPicksThePrecisionAndTheLimit) {
    // The fourth vertex is in no triangle; it only stretches the mesh's box to run from 30 - reach
    // to 30, so the box is exactly reach wide while the visible triangle stays the same. The
    // differing corner colours make small differences in precision show up in the pixels.
    auto mesh_with_reach = [](float reach) {
        Mesh m;
        m.texture_id = kFontAtlas;
        m.vertices = {Vertex{{1.3f, 1.1f}, {0, 0}, {255, 0, 0, 255}}, Vertex{{30.0f, 3.3f}, {0, 0}, {0, 255, 0, 255}},
                      Vertex{{7.7f, 29.9f}, {0, 0}, {0, 0, 255, 255}}, Vertex{{30.0f - reach, 2}, {0, 0}, {}}};
        m.indices = {0, 1, 2};
        return m;
    };
    auto direct = [&](bool large, float reach) {
        Canvas c(32, 32);
        const Mesh m = mesh_with_reach(reach);
        (large ? raster_primitive_large : raster_primitive)(SimdLevel::Scalar, white_map(), c.target(), kAll, m, true,
                                                            0, 0, true);
        return c.px;
    };
    // If both precisions drew the same pixels, the cases below would pass whichever one the
    // renderer chose.
    ASSERT_NE(direct(false, 4096), direct(true, 4096)) << "the fixture must tell the precisions apart";
    struct Case {
        float reach;
        int kind;  // 0 fine, 1 coarse, 2 nothing
    };
    // The direct path judges the mesh's box (the tiled path its clipped raster).
    for (const Case& k : {Case{4096, 0}, Case{4096.5f, 1}, Case{8192, 1}, Case{8192.5f, 2}}) {
        SoftwareRender r(OutputOrder::Rgba);
        configure(r, false, SimdLevel::Scalar);
        const auto got = draw(r, 32, 32, {prim(mesh_with_reach(k.reach))}, white_atlas(), 0);
        const auto want = k.kind == 2 ? std::vector<std::uint32_t>(32 * 32, 0) : direct(k.kind == 1, k.reach);
        EXPECT_EQ(got, want) << "reach " << k.reach;
    }
}

TEST(Renderer, ClockwiseEqualsCounterClockwiseAndBothOrdersWriteRed) {
    for (bool tiled : {true, false}) {
        SoftwareRender r(OutputOrder::Bgra);
        configure(r, tiled);
        const Color32 col{0, 120, 200, 200};
        const Rect clip{{3.5f, 2.0f}, {15.2f, 17.0f}};
        const auto cw = draw(r, 20, 20, {prim(mesh_of({{1.3f, 0.7f}, {18.9f, 4.1f}, {6.2f, 19.4f}}, col), clip)},
                             white_atlas());
        // The reversed triangle gets a new renderer, so its picture cannot come from anything
        // cached for the first.
        SoftwareRender r2(OutputOrder::Bgra);
        configure(r2, tiled);
        const auto ccw = draw(r2, 20, 20, {prim(mesh_of({{1.3f, 0.7f}, {6.2f, 19.4f}, {18.9f, 4.1f}}, col), clip)},
                              white_atlas());
        EXPECT_EQ(cw, ccw);
        for (auto order : {OutputOrder::Bgra, OutputOrder::Rgba}) {
            SoftwareRender rr(order);
            SoftwareRender::Seam s;
            s.tiled = tiled;
            rr.apply_seam(s);
            Canvas c(8, 8);
            rr.render(c.target(), {prim(mesh_of({{0, 0}, {8, 0}, {0, 8}, {8, 0}, {8, 8}, {0, 8}}, {255, 0, 0, 255}))},
                      white_atlas(), 1.0f);
            // Opaque red as a 32-bit value: in Bgra order red sits in bits 16 to 23, in Rgba order
            // in the lowest byte.
            const std::uint32_t want = order == OutputOrder::Bgra ? 0xFFFF0000u : word(255, 0, 0, 255);
            EXPECT_TRUE(std::all_of(c.px.begin(), c.px.end(), [&](std::uint32_t p) { return p == want; }));
        }
    }
}

TEST(TileCache, SecondFrameComposesNothingAndChangesMatchAFreshRender) {
    const auto base = prim(mesh_of({{0, 0}, {200, 0}, {200, 150}, {0, 150}}, {30, 60, 90, 255}, {0, 1, 2, 0, 2, 3}));
    const auto card = prim(mesh_of({{10, 10}, {90, 12}, {50, 70}}, {0, 100, 0, 180}));
    const auto tooltip = prim(mesh_of({{120, 90}, {190, 90}, {190, 140}, {120, 140}}, {250, 250, 200, 255}, {0, 1, 2, 0, 2, 3}));
    SoftwareRender r(OutputOrder::Bgra);
    configure(r, true);
    const auto with_tip = draw(r, 200, 150, {base, card, tooltip}, white_atlas());
    // One new raster for each of the three primitives. The identical second frame must then need
    // no raster and compose no tile, yet return the same pixels.
    EXPECT_EQ(r.new_rasters(), 3u);
    EXPECT_EQ(draw(r, 200, 150, {base, card, tooltip}, {}), with_tip);
    EXPECT_EQ(r.new_rasters(), 0u);
    EXPECT_EQ(r.composed_tiles(), 0u);
    // The tooltip vanishes: its tiles show what lies below, as a fresh render.
    const auto without = draw(r, 200, 150, {base, card}, {});
    // Taking the tooltip away changes the tiles it covered but not the other two shapes, so tiles
    // are composed again from rasters that are still cached.
    EXPECT_EQ(r.new_rasters(), 0u);
    EXPECT_GT(r.composed_tiles(), 0u);
    SoftwareRender fresh(OutputOrder::Bgra);
    configure(fresh, true);
    EXPECT_EQ(without, draw(fresh, 200, 150, {base, card}, white_atlas()));
    // A resize drops the cache and draws everything again.
    (void)draw(r, 190, 150, {base, card}, {});
    EXPECT_EQ(r.new_rasters(), 2u);
    EXPECT_EQ(r.cached_count(), 2u);
    // Duplicates: one entry, composed at the later place.
    SoftwareRender d(OutputOrder::Bgra), e(OutputOrder::Bgra);
    configure(d, true), configure(e, true);
    // The base is opaque and fills the canvas, so the card drawn before it is hidden. The picture
    // must equal base then card; an entry kept at its first place in the order would leave the
    // card invisible.
    const auto dup = draw(d, 200, 150, {card, base, card}, white_atlas());
    EXPECT_EQ(d.cached_count(), 2u);
    EXPECT_EQ(dup, draw(e, 200, 150, {base, card}, white_atlas()));
}

// Drawing onto the last frame: the pixels equal a fresh full render frame by
// frame, and only the tiles whose content changed (the tiles a shape covers,
// not its box) are redrawn and reported, a row's neighbours as one; at every
// level the processor runs. A size change redraws and reports everything.
TEST(TileCache, DrawingOntoTheLastFrameRedrawsAndReportsOnlyTheChangedTiles) {
    // The base leaves the lower part to the background.
    const auto base = prim(mesh_of({{0, 0}, {300, 0}, {300, 120}, {0, 120}}, {30, 60, 90, 255}, {0, 1, 2, 0, 2, 3}));
    const auto card = prim(mesh_of({{10, 10}, {90, 12}, {50, 70}}, {0, 100, 0, 180}));
    const auto cursor = prim(mesh_of({{200, 150}, {202, 150}, {202, 166}, {200, 166}}, {250, 250, 200, 255}, {0, 1, 2, 0, 2, 3}));
    const auto moved = prim(mesh_of({{70, 130}, {150, 132}, {110, 190}}, {0, 100, 0, 180}));
    const std::uint32_t fill = word(240, 240, 240, 255);
    using Rects = std::vector<PixelRect>;
    struct Step {
        const char* what;
        std::size_t w, h;
        std::vector<ClippedPrimitive> prims;
        Rects want;
        bool all;  // the whole target instead
    };
    // The expected rectangles follow 64-pixel tiles. The cursor at x 200 to 202, y 150 to 166 lies
    // in the tile from (192, 128). The old card spans two tiles in the top row, reported as one
    // rectangle, but at y = 64 it has narrowed to about x 46 to 54, so only the left tile below
    // changes, although its box reaches into the next one.
    const Step steps[] = {
        {"first frame", 300, 200, {base, card}, {}, true},
        {"the same again", 300, 200, {base, card}, {}, false},
        {"a cursor appears", 300, 200, {base, card, cursor}, {{192, 128, 256, 192}}, false},
        {"the cursor goes", 300, 200, {base, card}, {{192, 128, 256, 192}}, false},
        {"the card moves", 300, 200, {base, moved},
         {{0, 0, 128, 64}, {0, 64, 64, 128}, {64, 128, 192, 192}}, false},
        {"a larger window", 320, 200, {base, moved}, {}, true},
    };
    for (SimdLevel level : levels()) {
        SoftwareRender r(OutputOrder::Bgra);
        configure(r, true, level);
        // The same target is kept from step to step, because render_changes draws over the
        // previous picture and leaves unchanged tiles alone.
        Canvas target(300, 200, fill);
        bool first = true;
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.what) + ", level " + std::to_string(int(level)));
            // A new size brings a new buffer filled with a marker value that differs from the
            // background. A pixel the renderer failed to repaint keeps the marker and fails the
            // comparison.
            if (target.w != st.w || target.h != st.h) target = Canvas(st.w, st.h, 0xDEADBEEFu);
            const Rects got = r.render_changes(target.target(), st.prims, first ? white_atlas() : TexturesDelta{},
                                               1.0f, fill);
            first = false;
            SoftwareRender fresh(OutputOrder::Bgra);
            configure(fresh, true, level);
            // The reference comes from a renderer without history that draws the whole frame, so
            // tiles left out of date show up as differing pixels.
            EXPECT_EQ(target.px, draw(fresh, st.w, st.h, st.prims, white_atlas(), fill));
            const Rects want = st.all ? Rects{PixelRect{0, 0, st.w, st.h}} : st.want;
            EXPECT_EQ(got, want);
        }
    }
}

TEST(TileCache, AClipMovingOverAnUnchangedMeshShowsTheRightPixels) {
    Mesh m = mesh_of({{5, 5}, {150, 8}, {60, 140}}, {0, 0, 200, 255});
    SoftwareRender r(OutputOrder::Bgra);
    configure(r, true);
    (void)draw(r, 160, 150, {prim(m, {{0, 0}, {80, 150}})}, white_atlas());
    // Only the clip has moved, from columns 0 to 80 to columns 40 to 120. Reusing what was
    // rastered for the first clip would lack the mesh from column 80 onwards.
    const auto moved = draw(r, 160, 150, {prim(m, {{40, 0}, {120, 150}})}, {});
    SoftwareRender fresh(OutputOrder::Bgra);
    configure(fresh, true);
    EXPECT_EQ(moved, draw(fresh, 160, 150, {prim(m, {{40, 0}, {120, 150}})}, white_atlas()));
}

TEST(TileCache, LimitsAndThePoolOfLargeBuffers) {
    struct Case {
        float w;
        std::size_t cached;
    };
    // Up to 8192 pixels of width a raster is cached, one more and it is not; 4097 shows that
    // passing 4096 does not yet matter. The clip is 9000 wide so that it does not shorten the mesh
    // before the limit applies.
    for (const Case& k : {Case{8192, 1}, Case{8193, 0}, Case{4097, 1}}) {
        SoftwareRender r(OutputOrder::Bgra);
        configure(r, true);
        (void)draw(r, 64, 64, {prim(mesh_of({{0, 0}, {k.w, 0}, {0, 2}}, {1, 1, 1, 255}), {{0, 0}, {9000, 64}})},
                   white_atlas());
        EXPECT_EQ(r.cached_count(), k.cached) << k.w;
    }
    for (std::size_t n : {66000u, 60000u}) {
        SoftwareRender r(OutputOrder::Bgra);
        configure(r, true);
        PixelVector pooled;
        pooled.reserve(70000);
        r.pool_buffer_for_test(std::move(pooled));
        // The mesh is 300 high, so its box has n pixels: 220 × 300 = 66000 or 200 × 300 = 60000.
        // The pooled buffer has room for both, but only the larger raster takes it out of the
        // pool; the smaller one leaves it there.
        const float side = float(n) / 300;
        (void)draw(r, 400, 300, {prim(mesh_of({{0, 0}, {side, 0}, {0, 300}}, {1, 1, 1, 255}))}, white_atlas());
        EXPECT_EQ(r.pooled_buffers(), n == 66000u ? 0u : 1u) << n;
    }
}

TEST(TileCacheDeathTest, CallerErrorsStopWithTheirMessages) {
    SoftwareRender r(OutputOrder::Bgra);
    EXPECT_DEATH(r.render_to_canvas(0, 5, {}, {}, 1.0f), "assertion failed: width > 0");
    EXPECT_DEATH(r.render_to_canvas(5, 0, {}, {}, 1.0f), "assertion failed: height > 0");
    EXPECT_DEATH(r.render_to_canvas(5, 5, {}, {}, 0.0f), "assertion failed: pixels_per_point > 0.0");
    // This valid call has to come first: it gives the renderer a canvas 5 pixels wide, which the
    // blit to a target 6 wide then finds to be the wrong size. The death checks above run in child
    // processes and leave r as it was.
    r.render_to_canvas(5, 5, {}, {}, 1.0f);
    Canvas c(6, 5);
    EXPECT_DEATH(r.blit_canvas_to_buffer(c.target()), "left == right");
}

// ---- Textured quads ----

struct Image {
    TextureId id{TextureId::Kind::User, 9};
    std::uint32_t w, h;
    TexturesDelta delta;
    // Fills an opaque image whose channels change at different rates, so a shifted or swapped
    // texel is likely to show. The delta is kept for the caller to send with the first frame.
    Image(std::uint32_t w_, std::uint32_t h_, TextureOptions o = {}) : w(w_), h(h_) {
        std::vector<std::uint8_t> px;
        for (std::uint32_t i = 0; i < w * h; ++i)
            px.insert(px.end(), {std::uint8_t(i * 3), std::uint8_t(i >> 3), std::uint8_t(i * 11), 255});
        delta = whole(id, w, h, px, o);
    }
    // Stretches the whole texture over the box. The corners run from top left round to bottom left
    // and both triangles share the diagonal from 0 to 2, the layout that the quad path recognises.
    // The white default colour leaves the texels unchanged.
    Mesh quad(float x0, float y0, float x1, float y1, Color32 c = {255, 255, 255, 255}) const {
        Mesh m;
        m.texture_id = id;
        m.vertices = {Vertex{{x0, y0}, {0, 0}, c}, Vertex{{x1, y0}, {1, 0}, c}, Vertex{{x1, y1}, {1, 1}, c},
                      Vertex{{x0, y1}, {0, 1}, c}};
        m.indices = {0, 1, 2, 0, 2, 3};
        return m;
    }
};

TEST(Quads, UnscaledImagesAreCopiedAndDoubledNearestMakesBlocks) {
    TextureOptions nearest;
    nearest.magnification = TextureFilter::Nearest;
    for (bool doubled : {false, true}) {
        Image img(200, 100, nearest);
        SoftwareRender r(OutputOrder::Rgba);
        // At double size the pixel at x = 5 must show texel 5 / 2 = 2, so every texel becomes a 2
        // × 2 block. The canvas leaves a margin of 10 pixels around the larger picture.
        const float s = doubled ? 2.0f : 1.0f;
        Canvas c(420, 220);
        r.render(c.target(), {prim(img.quad(10, 10, 10 + 200 * s, 10 + 100 * s))}, img.delta, 1.0f);
        const auto& tex = r.textures().at(img.id);
        for (std::size_t y = 0; y < std::size_t(100 * s); ++y)
            for (std::size_t x = 0; x < std::size_t(200 * s); ++x)
                ASSERT_EQ(c.at(10 + x, 10 + y), tex.pixels[std::size_t(y / s) * 200 + std::size_t(x / s)])
                    << x << "," << y << " doubled " << doubled;
    }
}

TEST(Quads, SelectionAndRecognition) {
    Image img(64, 64);
    SoftwareRender r(OutputOrder::Rgba);
    r.set_textures(img.delta);
    const auto& tex = r.textures().at(img.id);
    const std::uint8_t corners[6] = {0, 1, 2, 0, 2, 3};
    // Returns whether the quad path accepted the mesh and, separately, whether any pixel was
    // written. A refusal must leave the canvas untouched, while a quad outside the clip is
    // accepted and draws nothing.
    auto take = [&](const Mesh& m, ClipRect clip = {0, 0, 200, 200}) {
        Canvas c(200, 200);
        Vertex v[4] = {m.vertices[0], m.vertices[1], m.vertices[2], m.vertices[3]};
        const bool ok = hizli::draw_textured_quad(tex, c.target(), clip, v, corners, 0, 0);
        return std::pair{ok, std::any_of(c.px.begin(), c.px.end(), [](auto p) { return p != 0; })};
    };
    EXPECT_EQ(take(img.quad(0, 0, 90, 100)), (std::pair{false, false})) << "area 9000";
    EXPECT_EQ(take(img.quad(0, 0, 96, 96)), (std::pair{true, true})) << "area 9216";
    EXPECT_EQ(take(img.quad(0, 0, 96, 96), {150, 150, 200, 200}), (std::pair{true, false})) << "outside the clip";
    Mesh rotated = img.quad(0, 0, 96, 96);
    // Lowering one top corner by 10 slopes the upper edge, so the shape is no longer an
    // axis-aligned rectangle.
    rotated.vertices[1].pos = {96, 10};
    EXPECT_EQ(take(rotated).first, false);
    // Two triangles of the right areas that overlap instead of sharing the diagonal.
    Mesh overlapping = img.quad(0, 0, 96, 96);
    Canvas scratch(200, 200);
    // Each triangle still has half the area of the square, 4608 pixels, but they share the side
    // from 1 to 2 instead of the diagonal. A test on areas alone would accept them.
    EXPECT_FALSE(hizli::draw_textured_quad(tex, scratch.target(), {0, 0, 200, 200}, overlapping.vertices.data(),
                                           std::array<std::uint8_t, 6>{0, 1, 2, 1, 2, 3}.data(), 0, 0));
    // A tinted quad and a repeating texture stay on the rasteriser; the
    // border drawn after the quad lies over it.
    TextureOptions repeat;
    repeat.wrap_mode = TextureWrapMode::Repeat;
    for (int k = 0; k < 3; ++k) {
        Image im(64, 64, k == 1 ? repeat : TextureOptions{});
        // The quad covers 100 × 100 pixels, more than the 9216 accepted above, so its size cannot
        // be why it is refused. Case 0 differs from plain white only by alpha 254.
        Mesh m = im.quad(0.5f, 0.5f, 100.5f, 100.5f, k == 0 ? Color32{255, 255, 255, 254} : Color32{255, 255, 255, 255});
        if (k == 2) {
            // Appends a strip along the top to the same mesh. Its indices start at the vertex
            // count taken before the new corners are added, which is 4.
            const std::uint32_t base = std::uint32_t(m.vertices.size());
            for (Pos2 p : {Pos2{0, 0}, Pos2{101, 0}, Pos2{101, 3}, Pos2{0, 3}}) m.vertices.push_back(Vertex{p, {0, 0}, {9, 9, 9, 255}});
            m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        // The direct path never takes the quad path.
        SoftwareRender a(OutputOrder::Rgba), b(OutputOrder::Rgba);
        SoftwareRender::Seam direct;
        direct.tiled = false;
        b.apply_seam(direct);
        Canvas ca(110, 110), cb(110, 110);
        a.render(ca.target(), {prim(m)}, im.delta, 1.0f);
        b.render(cb.target(), {prim(m)}, im.delta, 1.0f);
        if (k < 2) {
            EXPECT_EQ(ca.px, cb.px) << "case " << k;
        } else {
            // All corners of the strip use the texture coordinate (0, 0), so it shows the first
            // texel tinted with its own colour. Row 1 lies inside the strip, while (50, 50) must
            // still show the image.
            const std::uint32_t border = tint(a.textures().at(im.id).first_texel, word(9, 9, 9, 255));
            for (std::size_t x = 0; x < 101; ++x) ASSERT_EQ(ca.at(x, 1), border) << x;
            EXPECT_NE(ca.at(50, 50), border);
            EXPECT_NE(ca.at(50, 50), 0u);
        }
    }
}

// ---- Bit identity across levels ----

struct RandomScene {
    TexturesDelta textures;
    std::vector<ClippedPrimitive> prims;
};

RandomScene random_scene(std::uint32_t seed, float w, float h) {
    std::mt19937 rng(seed);
    auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    RandomScene s;
    s.textures = whole(kFontAtlas, 8, 8, std::vector<std::uint8_t>(256, 255));
    for (std::uint64_t t = 1; t <= 6; ++t) {
        // Taking t by 2 for the filter and by 3 for the wrap mode gives the six textures six
        // different combinations.
        TextureOptions o;
        o.magnification = t % 2 ? TextureFilter::Linear : TextureFilter::Nearest;
        o.wrap_mode = TextureWrapMode(t % 3);
        const std::uint32_t tw = 1 + rng() % 40, th = 1 + rng() % 40;
        std::vector<std::uint8_t> px(tw * th * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            const std::uint8_t a = std::uint8_t(rng() % 4 == 0 ? 255 : rng() % 256);
            // Each channel is drawn from 0 to a, which keeps the texels premultiplied. The + 1
            // lets a channel equal the alpha and avoids a remainder by zero when a is 0.
            px[i] = std::uint8_t(rng() % (a + 1)), px[i + 1] = std::uint8_t(rng() % (a + 1));
            px[i + 2] = std::uint8_t(rng() % (a + 1)), px[i + 3] = a;
        }
        s.textures.set.push_back({TextureId{TextureId::Kind::User, t}, ImageDelta{ColorImage{tw, th, px}, o, std::nullopt}});
    }
    auto colour = [&] {
        // A quarter of the colours each are plain white, additive with alpha 0, opaque, and of
        // random alpha, so the special cases come up as often as the general one.
        const int kind = int(rng() % 4);
        if (kind == 0) return Color32{255, 255, 255, 255};
        const std::uint8_t a = kind == 1 ? 0 : kind == 2 ? 255 : std::uint8_t(rng() % 256);
        return Color32{std::uint8_t(rng() % 256), std::uint8_t(rng() % 256), std::uint8_t(rng() % 256), a};
    };
    // About three coordinates in forty are NaN or far out of range; the rest reach up to 20 pixels
    // past the canvas on each side. The levels have to agree on such input too.
    auto coord = [&](float lim) {
        const int r = int(rng() % 40);
        if (r == 0) return NAN;
        if (r == 1) return 1e30f;
        if (r == 2) return -1e30f;
        return uni(-20, lim + 20);
    };
    for (int p = 0; p < 60; ++p) {
        Mesh m;
        const std::uint64_t t = rng() % 7;
        m.texture_id = t == 0 ? kFontAtlas : TextureId{TextureId::Kind::User, t};
        const int shape = int(rng() % 4);
        const Color32 c = colour();
        const Pos2 uv{uni(-1.5f, 2.5f), uni(-1.5f, 2.5f)};
        if (shape == 0) {  // an axis-aligned quad: a rectangle, solid or textured
            // The top left corner is rounded to half pixels, so edges often fall exactly on pixel
            // borders or centres, where covering or skipping a pixel is decided.
            const float x0 = std::round(uni(-10, w) * 2) / 2, y0 = std::round(uni(-10, h) * 2) / 2;
            const float x1 = x0 + uni(0.2f, w / 2), y1 = y0 + uni(0.2f, h / 2);
            const bool one_uv = rng() % 2;
            m.vertices = {Vertex{{x0, y0}, one_uv ? uv : Pos2{0, 0}, c}, Vertex{{x1, y0}, one_uv ? uv : Pos2{1, 0}, c},
                          Vertex{{x1, y1}, one_uv ? uv : Pos2{1, 1}, c}, Vertex{{x0, y1}, one_uv ? uv : Pos2{0, 1}, c}};
            m.indices = {0, 1, 2, 0, 2, 3};
        } else {
            const int n = 3 + int(rng() % 12);
            for (int v = 0; v < n; ++v) {
                // Shape 1 shares one texture coordinate and one colour across the mesh, shape 2
                // varies only the coordinates, and shape 3 varies both.
                const bool same_uv = shape == 1, same_colour = shape != 3;
                m.vertices.push_back(Vertex{{coord(w), coord(h)}, same_uv ? uv : Pos2{uni(-1.5f, 2.5f), uni(-1.5f, 2.5f)},
                                            same_colour ? c : colour()});
            }
            for (int k = 0; k < n; ++k) m.indices.push_back(std::uint32_t(rng() % std::uint32_t(n)));
            // Indices are picked at random, so triangles may repeat a vertex and have no area. The
            // list is then cut to whole triangles: 14 indices become 12.
            m.indices.resize(m.indices.size() / 3 * 3);
        }
        // The minimum is drawn below the middle of the canvas and the maximum above it, so the
        // clip is not inverted. About one in ten then gets a NaN left edge.
        Rect clip{{uni(-30, w / 2), uni(-30, h / 2)}, {uni(w / 2, w + 30), uni(h / 2, h + 30)}};
        if (rng() % 10 == 0) clip.min.x = NAN;
        s.prims.push_back(ClippedPrimitive{clip, std::move(m)});
    }
    return s;
}

TEST(Levels, RandomMeshesGiveIdenticalPicturesAtEveryLevel) {
    const auto lv = levels();
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const RandomScene s = random_scene(seed, 150, 120);
        for (bool tiled : {true, false}) {
            for (bool fast : {true, false}) {
                std::vector<std::vector<std::uint32_t>> pics;
                for (SimdLevel level : lv) {
                    // A new renderer for each level, so no cached tile or raster from one level
                    // can stand in for the work of another.
                    SoftwareRender r(OutputOrder::Bgra);
                    SoftwareRender::Seam seam;
                    seam.simd = level, seam.tiled = tiled, seam.fast_paths = fast;
                    r.apply_seam(seam);
                    pics.push_back(draw(r, 150, 120, s.prims, s.textures, word(20, 40, 60, 255)));
                }
                // Compares levels only within one setting of tiled and fast, not one setting with
                // another. Where the processor has just Scalar there is a single picture and
                // nothing to compare.
                for (std::size_t k = 1; k < pics.size(); ++k)
                    ASSERT_EQ(pics[k], pics[0]) << "seed " << seed << " tiled " << tiled << " fast " << fast
                                                << " level " << int(lv[k]);
            }
        }
        // The coarse precision too, straight through the rasteriser.
        SoftwareRender store(OutputOrder::Rgba);
        // This renderer serves only as a texture store; the drawing below calls the rasteriser
        // directly.
        store.set_textures(s.textures);
        std::vector<std::vector<std::uint32_t>> pics;
        for (SimdLevel level : lv) {
            Canvas c(150, 120, word(1, 2, 3, 255));
            for (const auto& p : s.prims)
                raster_primitive_large(level, store.textures(), c.target(),
                                       ClipRect{p.clip_rect.min.x, p.clip_rect.min.y, p.clip_rect.max.x, p.clip_rect.max.y},
                                       p.mesh, true, 0.5f, -0.25f, true);
            pics.push_back(c.px);
        }
        for (std::size_t k = 1; k < pics.size(); ++k) ASSERT_EQ(pics[k], pics[0]) << "coarse, seed " << seed;
    }
}

// ---- The demo's busy scene ----

TEST(DemoScene, TiledAndDirectAgreeWithinTwoPerChannel) {
    auto kare = ornek::kare_yakala("yogun");
    const TexturesDelta delta = premultiplied(kare->dokular);
    // Packs the frame's background colour for Bgra order, with red in bits 16 to 23 and full
    // alpha, because a canvas is filled with raw words.
    const std::uint32_t fill = 0xFF000000u | std::uint32_t(kare->zemin.r) << 16 | std::uint32_t(kare->zemin.g) << 8 | kare->zemin.b;
    SoftwareRender tiled(OutputOrder::Bgra), direct(OutputOrder::Bgra);
    configure(tiled, true), configure(direct, false);
    const auto a = draw(tiled, 1280, 800, kare->primitives, delta, fill);
    const auto b = draw(direct, 1280, 800, kare->primitives, delta, fill);
    double sum = 0;
    int worst = 0;
    // Looks at the three colour bytes and skips alpha, hence the division by three times the pixel
    // count below. The limit of 2 applies to the mean difference; the largest one is only printed
    // when the check fails.
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 24; k += 8) {
            const int d = std::abs(int(a[i] >> k & 0xFF) - int(b[i] >> k & 0xFF));
            sum += d;
            worst = std::max(worst, d);
        }
    EXPECT_LE(sum / double(a.size() * 3), 2.0) << "worst " << worst;
    // Two blank pictures would agree perfectly, so more than 100000 of the 1024000 pixels must
    // differ from the background.
    EXPECT_GT(std::count_if(a.begin(), a.end(), [&](auto p) { return p != fill; }), 100000);
}

}  // namespace
