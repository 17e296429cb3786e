// Pixel formats: I420 frames, NV12 to I420, I420 to RGBA, and the capture's
// BGRX to NV12 conversion as the inverse of the viewer's.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/simd.hpp"
#include "core/native/convert.hpp"
#include "core/video/yuv.hpp"

namespace {

TEST(Yuv, NewFrameDropsOddSidesAndStartsBlack) {
    // 5x3 becomes 4x2: 8 luma bytes and 2x1 samples in each chroma plane. Black needs chroma 128,
    // the neutral value, not 0.
    const yuv::I420 f(5, 3);
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 2u);
    EXPECT_EQ(f.y, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(f.u, std::vector<std::uint8_t>(2, 128));
    EXPECT_EQ(f.v, std::vector<std::uint8_t>(2, 128));
    // A side of 1 rounds down to 0, which gives an empty frame rather than an error.
    const yuv::I420 empty(1, 1);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_TRUE(empty.y.empty());
}

// An NV12 picture whose bytes tell where they came from.
struct Nv12 {
    std::size_t w, h, luma_stride, chroma_stride;
    std::vector<std::uint8_t> luma, chroma;
    // Bytes beyond w in each row are 255, a value the picture can't contain, since the modulos
    // keep luma at 250 or less and chroma at 240 or less. A read from the row gap therefore shows
    // up. Chroma rows round up, so 1081 luma rows have 541.
    Nv12(std::size_t w_, std::size_t h_, std::size_t ls, std::size_t cs)
        : w(w_), h(h_), luma_stride(ls), chroma_stride(cs), luma(ls * h_), chroma(cs * ((h_ + 1) / 2)) {
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t c = 0; c < ls; ++c) luma[r * ls + c] = std::uint8_t(c < w ? (r * 7 + c) % 251 : 255);
        for (std::size_t r = 0; r < chroma.size() / cs; ++r)
            for (std::size_t c = 0; c < cs; ++c) chroma[r * cs + c] = std::uint8_t(c < w ? (r * 3 + c) % 241 : 255);
    }
};

TEST(Yuv, Nv12ToI420TakesEvenSizesAndOnlyTheRowsWidth) {
    struct Case {
        std::size_t w, h, luma_stride, chroma_stride;
    };
    // In turn: both sides odd, row gaps of different length in the two planes, and tightly packed
    // rows.
    const Case cases[] = {{1921, 1081, 1921, 1922}, {64, 32, 128, 96}, {6, 4, 6, 6}};
    for (const auto& c : cases) {
        const Nv12 src(c.w, c.h, c.luma_stride, c.chroma_stride);
        // The target starts at a size none of the cases has, so the conversion itself must resize
        // it.
        yuv::I420 dst(2, 2);
        yuv::nv12_to_i420(src.luma, src.luma_stride, src.chroma, src.chroma_stride, c.w, c.h, dst);
        // Clearing the lowest bit rounds down to even: 1921x1081 gives 1920x1080.
        const std::size_t w = c.w & ~std::size_t(1), h = c.h & ~std::size_t(1);
        ASSERT_EQ(dst.width, w);
        ASSERT_EQ(dst.height, h);
        // Mismatches are gathered in one flag, so a bad picture reports once instead of once per
        // pixel.
        bool same = true;
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t x = 0; x < w; ++x) same &= dst.y[r * w + x] == src.luma[r * c.luma_stride + x];
        for (std::size_t r = 0; r < h / 2; ++r)
            for (std::size_t i = 0; i < w / 2; ++i) {
                // NV12 interleaves the chroma, U at the even bytes and V at the odd ones.
                same &= dst.u[r * (w / 2) + i] == src.chroma[r * c.chroma_stride + 2 * i];
                same &= dst.v[r * (w / 2) + i] == src.chroma[r * c.chroma_stride + 2 * i + 1];
            }
        EXPECT_TRUE(same) << c.w << "x" << c.h;
    }
}

TEST(Yuv, Nv12ToI420LeavesRowsTheSlicesDoNotHold) {
    const Nv12 src(8, 4, 8, 8);
    // The target already has the right size and its starting values, so untouched rows can be told
    // by luma 0 and chroma 128.
    yuv::I420 dst(8, 4);
    std::span<const std::uint8_t> luma(src.luma.data(), 8 * 3);  // one luma row short
    yuv::nv12_to_i420(luma, 8, std::span<const std::uint8_t>(src.chroma.data(), 8), 8, 8, 4, dst);
    EXPECT_EQ(dst.y[2 * 8 + 1], src.luma[2 * 8 + 1]);
    // The source holds 22 at this place, so a 0 proves that the missing row was not read from
    // beyond the slice.
    EXPECT_EQ(dst.y[3 * 8 + 1], 0);
    EXPECT_EQ(dst.u[4], 128);  // second chroma row missing
}

// Converts a 2x2 picture of one colour, the smallest with a full chroma sample, and returns its
// first pixel.
std::array<std::uint8_t, 4> rgba_of(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const std::uint8_t ys[4] = {y, y, y, y};
    std::vector<std::uint8_t> out;
    yuv::i420_to_rgba(ys, std::span(&u, 1), std::span(&v, 1), 2, 1, 1, 2, 2, out);
    return {out[0], out[1], out[2], out[3]};
}

// The same picture through the blue-first entry point, so both can be checked against one table.
std::array<std::uint8_t, 4> bgra_of(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const std::uint8_t ys[4] = {y, y, y, y};
    std::vector<std::uint8_t> out;
    yuv::i420_to_bgra(ys, std::span(&u, 1), std::span(&v, 1), 2, 1, 1, 2, 2, out);
    return {out[0], out[1], out[2], out[3]};
}

TEST(Yuv, I420ToRgbaUsesTheIntegerFormula) {
    struct Case {
        std::uint8_t y, u, v;
        std::array<std::uint8_t, 4> rgba;
    };
    // The constant 4640 is 298*16 - 128: it removes the black level of 16 and adds half a unit for
    // rounding. So luma 16 gives 128 >> 8 = 0 and luma 235 gives 65390 >> 8 = 255, both without
    // clamping.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},
        {0, 0, 0, {0, 77, 0, 255}},            // R and B clamped below
        {255, 255, 255, {255, 183, 255, 255}},  // R and B clamped above
        // T = 298*63 - 4640 = 14134; R = (14134 + 459*112) >> 8 = 256 -> 255
        {63, 102, 240, {255, 1, 0, 255}},
        // arithmetic shift: (298*20 - 4640 + 541*(-100)) >> 8 = -206 -> 0
        {20, 28, 128, {5, 26, 0, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgba_of(c.y, c.u, c.v), c.rgba) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        const std::array<std::uint8_t, 4> bgra{c.rgba[2], c.rgba[1], c.rgba[0], c.rgba[3]};
        EXPECT_EQ(bgra_of(c.y, c.u, c.v), bgra) << "blue first: " << int(c.y) << " " << int(c.u) << " " << int(c.v);
    }
}

TEST(Yuv, I420ToRgbaCoversEveryRowInBands) {
    // Heights around the band sizes, including a single row and odd heights.
    for (std::size_t h : {1u, 2u, 3u, 15u, 16u, 17u, 33u, 1080u}) {
        const std::size_t w = 6;
        // Chroma rows round up, so that the last row of an odd height still has its samples.
        std::vector<std::uint8_t> y(w * h), u(3 * ((h + 1) / 2), 128), v(u.size(), 128);
        // The values run on across rows and repeat after 200 pixels. Rows of 6 less than 100 apart
        // thus differ, and a band that is missed or written to the wrong place is noticed.
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t x = 0; x < w; ++x) y[r * w + x] = std::uint8_t(16 + (r * w + x) % 200);
        // Starts with the wrong size and content, so the conversion has to resize the output.
        std::vector<std::uint8_t> out(3, 9);
        yuv::i420_to_rgba(y, u, v, w, 3, 3, w, h, out);
        ASSERT_EQ(out.size(), w * h * 4);
        bool ok = true;
        for (std::size_t i = 0; i < w * h; ++i) {
            // With chroma at 128 the colour terms vanish and R, G and B all equal this value: luma
            // 16 gives 0, luma 215 gives 232.
            const int t = (298 * int(y[i]) - 4640) >> 8;
            const auto e = std::uint8_t(std::clamp(t, 0, 255));
            ok &= out[i * 4] == e && out[i * 4 + 1] == e && out[i * 4 + 2] == e && out[i * 4 + 3] == 255;
        }
        EXPECT_TRUE(ok) << h;
    }
}

TEST(Yuv, I420ToRgbaWithAnEmptySideOrShortPlanesIsSafe) {
    // The output starts non-empty, so the checks show that an empty side clears it.
    std::vector<std::uint8_t> out(40, 1);
    yuv::i420_to_rgba({}, {}, {}, 0, 0, 0, 0, 10, out);
    EXPECT_TRUE(out.empty());
    yuv::i420_to_rgba({}, {}, {}, 0, 0, 0, 10, 0, out);
    EXPECT_TRUE(out.empty());
    const std::vector<std::uint8_t> y(15, 200), uv(4, 128);  // a 4x4 picture needs 16 luma bytes
    yuv::i420_to_rgba(y, uv, uv, 4, 2, 2, 4, 4, out);
    // With one luma byte missing nothing is converted, not even the complete rows: the output has
    // its full 4*4*4 bytes, all zero, alpha included.
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0));
}

// ---- the capture's conversion ----

struct Rgb {
    // Signed ints, so the tolerance checks can subtract without wrapping.
    int r, g, b;
};

// Converts a picture of 2x2 blocks (one colour each) to NV12 and back.
std::vector<Rgb> round_trip(const std::vector<Rgb>& blocks, int blocks_w, int blocks_h, int scale) {
    // Each block covers 2*scale source pixels a side and shrinks to 2x2 output pixels, exactly one
    // chroma sample. Neighbouring colours therefore never share chroma. With 4x3 blocks at scale
    // 3, 24x18 becomes 8x6.
    const int sw = blocks_w * 2 * scale, sh = blocks_h * 2 * scale;
    std::vector<std::uint8_t> bgrx(std::size_t(sw * sh * 4));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const Rgb& c = blocks[std::size_t((y / (2 * scale)) * blocks_w + x / (2 * scale))];
            std::uint8_t* p = &bgrx[std::size_t((y * sw + x) * 4)];
            p[0] = std::uint8_t(c.b);
            p[1] = std::uint8_t(c.g);
            p[2] = std::uint8_t(c.r);
            p[3] = 0;
        }
    const int dw = blocks_w * 2, dh = blocks_h * 2;
    // Luma takes dw * dh bytes and the interleaved chroma half as many, directly behind it with
    // the same stride: 48 + 24 for 8x6.
    std::vector<std::uint8_t> nv12(std::size_t(dw * dh + dw * dh / 2));
    qrz::bgrx_to_nv12(bgrx.data(), std::size_t(sw * 4), sw, sh, nv12.data(), nv12.data() + dw * dh, std::size_t(dw),
                      dw, dh);
    yuv::I420 i420;
    yuv::nv12_to_i420(std::span(nv12.data(), std::size_t(dw * dh)), std::size_t(dw),
                      std::span(nv12.data() + dw * dh, std::size_t(dw * dh / 2)), std::size_t(dw), std::size_t(dw),
                      std::size_t(dh), i420);
    std::vector<std::uint8_t> rgba;
    yuv::i420_to_rgba(i420.y, i420.u, i420.v, i420.width, i420.width / 2, i420.width / 2, i420.width, i420.height,
                      rgba);
    std::vector<Rgb> out;
    for (int by = 0; by < blocks_h; ++by)
        for (int bx = 0; bx < blocks_w; ++bx) {
            // The top left pixel stands for its block, since all four were made from one colour.
            const std::uint8_t* p = &rgba[std::size_t(((by * 2) * dw + bx * 2) * 4)];
            out.push_back({p[0], p[1], p[2]});
        }
    return out;
}

TEST(CaptureConversion, ColoursSurviveTheRoundTripAtFullAndReducedSize) {
    const std::vector<Rgb> colours = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                      {0, 0, 255},     {128, 128, 128}, {255, 128, 0}, {30, 144, 255},
                                      {200, 30, 160},  {16, 16, 16},    {250, 250, 5}, {90, 60, 30}};
    // Scale 1 converts at the same size, scale 3 averages 3x3 source pixels into one. The
    // tolerance of 2 covers the 8-bit rounding on the way there and back.
    for (int scale : {1, 3}) {
        const auto got = round_trip(colours, 4, 3, scale);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            EXPECT_NEAR(got[i].r, colours[i].r, 2) << i << " scale " << scale;
            EXPECT_NEAR(got[i].g, colours[i].g, 2) << i << " scale " << scale;
            EXPECT_NEAR(got[i].b, colours[i].b, 2) << i << " scale " << scale;
        }
    }
}

TEST(CaptureConversion, GreysAreNeutralAndOddSizesFillEveryPlane) {
    // 3x3 output of a flat grey: chroma exactly 128, luma video range.
    std::vector<std::uint8_t> bgrx(5 * 5 * 4, 128);
    // Stride 4 with three luma rows and two chroma rows, as an odd height rounds up. The 0xEE
    // filling reveals bytes that were not written.
    std::vector<std::uint8_t> out(4 * 3 + 4 * 2, 0xEE);
    qrz::bgrx_to_nv12(bgrx.data(), 20, 5, 5, out.data(), out.data() + 12, 4, 3, 3);
    // Grey 128 gives ((56284 * 128 + 32768) >> 16) + 16 = 126. The fourth byte of each row is gap
    // and is not checked.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[std::size_t(r * 4 + c)], 126) << r << "," << c;
    // All four bytes count here: three columns need two U and V pairs, the second for the last
    // column alone.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out[std::size_t(12 + r * 4 + c)], 128) << r << "," << c;
    // White and black hit the ends of video range.
    std::vector<std::uint8_t> white(2 * 2 * 4, 255), black(2 * 2 * 4, 0), nv(6);
    // Six bytes hold a whole 2x2 picture: four luma bytes and one chroma pair.
    qrz::bgrx_to_nv12(white.data(), 8, 2, 2, nv.data(), nv.data() + 4, 2, 2, 2);
    EXPECT_EQ(nv, (std::vector<std::uint8_t>{235, 235, 235, 235, 128, 128}));
    qrz::bgrx_to_nv12(black.data(), 8, 2, 2, nv.data(), nv.data() + 4, 2, 2, 2);
    EXPECT_EQ(nv, (std::vector<std::uint8_t>{16, 16, 16, 16, 128, 128}));
}

TEST(CaptureConversion, ScalingAveragesTheAreaEachPixelCovers) {
    // Columns alternate black and white: halving the width gives mid grey,
    // a third of the width (boxes of three) one or two whites out of three.
    const int sw = 12, sh = 4;
    std::vector<std::uint8_t> src(std::size_t(sw * sh * 4));
    // Column 0 is black, so boxes of three hold 0, 255, 0 and then 255, 0, 255, with means 85 and
    // 170.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            for (int k = 0; k < 3; ++k) src[std::size_t((y * sw + x) * 4 + k)] = x % 2 ? 255 : 0;
    struct Case {
        int dw, dh;
        std::vector<std::uint8_t> first_row_luma;
    };
    // Luma of grey g: ((56284 * g + 32768) >> 16) + 16.
    const Case cases[] = {
        {6, 2, {126, 126, 126, 126, 126, 126}},  // 128: (0 + 255) / 2 rounded
        {4, 2, {89, 162, 89, 162}},              // 85 and 170: one or two of three
        {24, 8, {16, 16, 235, 235, 16, 16}},     // enlarging repeats the source pixels
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(std::size_t(c.dw * c.dh * 2), 0);
        qrz::bgrx_to_nv12(src.data(), sw * 4, sw, sh, out.data(), out.data() + c.dw * c.dh, std::size_t(c.dw), c.dw,
                          c.dh);
        // Compares only as many samples as the case lists; for the width of 24 these are the first
        // six.
        const std::vector<std::uint8_t> row(out.begin(), out.begin() + std::ptrdiff_t(c.first_row_luma.size()));
        EXPECT_EQ(row, c.first_row_luma) << c.dw << "x" << c.dh;
        // Averaging greys yields a grey, so chroma stays neutral at each scale.
        for (int i = 0; i < c.dw * c.dh / 2; ++i) EXPECT_EQ(out[std::size_t(c.dw * c.dh + i)], 128) << i;
    }
}

// ---- the vector kernels against their plain twins ----

// Every level this CPU runs beyond the plain one; on x86-64 at least SSE2.
std::vector<core::Simd> vector_levels() {
    std::vector<core::Simd> out;
    for (core::Simd l : {core::Simd::Sse2, core::Simd::Avx2})
        if (core::simd_supported(l)) out.push_back(l);
    return out;
}

const char* level_name(core::Simd l) { return l == core::Simd::Avx2 ? "avx2" : l == core::Simd::Sse2 ? "sse2" : "plain"; }

// The generator is passed by reference, so each call continues the sequence and the planes get
// different bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& rng) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = std::uint8_t(rng());
    return out;
}

TEST(ConversionKernels, TheVectorCodeIsPresentWhereTheCpuHasIt) {
#if defined(__x86_64__)
    EXPECT_TRUE(core::simd_supported(core::Simd::Sse2));
    // With an empty list the comparison loops below would run no vector code and still pass.
    EXPECT_FALSE(vector_levels().empty());
#endif
    EXPECT_TRUE(core::simd_supported(core::Simd::Scalar));
    EXPECT_TRUE(core::simd_supported(core::best_simd()));
}

TEST(ConversionKernels, I420ToRgbaGivesThePlainBytesAtEverySize) {
    // Widths around the 16 and 32 pixels of a vector step, odd ones included.
    struct Size {
        std::size_t w, h;
    };
    const Size sizes[] = {{1, 1},  {2, 2},  {3, 1},   {1, 3},   {15, 3},  {16, 2},   {17, 5},    {31, 4},
                          {32, 3}, {33, 7}, {47, 2},  {63, 9},  {64, 1},  {65, 6},   {97, 11},   {250, 3},
                          {641, 33}, {1920, 1080}, {1921, 1081}};
    std::mt19937 rng(18);
    for (const auto& sz : sizes) {
        // Strides with a gap of noise after each row.
        const std::size_t cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2;
        // Three different gaps, so that a plane read with another plane's stride gives wrong
        // pixels.
        const std::size_t ys = sz.w + 3, us = cw + 5, vs = cw + 1;
        const auto y = random_bytes(ys * sz.h, rng), u = random_bytes(us * ch, rng), v = random_bytes(vs * ch, rng);
        std::vector<std::uint8_t> plain, plain_bgra, fast;
        // The plain version is the reference. The formula tests above call the converters without
        // naming a level, so here it is asked for explicitly.
        yuv::i420_to_rgba(y, u, v, ys, us, vs, sz.w, sz.h, plain, core::Simd::Scalar);
        ASSERT_EQ(plain.size(), sz.w * sz.h * 4);
        // Blue first is the same pixels with the first and third bytes swapped.
        yuv::i420_to_rgba(y, u, v, ys, us, vs, sz.w, sz.h, plain_bgra, core::Simd::Scalar, yuv::Order::Bgra);
        std::vector<std::uint8_t> swapped = plain;
        for (std::size_t i = 0; i < swapped.size(); i += 4) std::swap(swapped[i], swapped[i + 2]);
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to print the
        // vectors.
        EXPECT_TRUE(plain_bgra == swapped) << "plain, blue first " << sz.w << "x" << sz.h;
        for (core::Simd level : vector_levels()) {
            // The output vector is reused across levels and sizes, so it arrives with old pixels
            // that the call has to replace.
            yuv::i420_to_rgba(y, u, v, ys, us, vs, sz.w, sz.h, fast, level);
            EXPECT_TRUE(fast == plain) << level_name(level) << " " << sz.w << "x" << sz.h;
            yuv::i420_to_rgba(y, u, v, ys, us, vs, sz.w, sz.h, fast, level, yuv::Order::Bgra);
            EXPECT_TRUE(fast == plain_bgra) << level_name(level) << ", blue first " << sz.w << "x" << sz.h;
        }
    }
}

TEST(ConversionKernels, BgrxToNv12GivesThePlainBytesAtEverySizeAndScale) {
    // Same size (widths around the 8 and 16 pixels of a step), reduced,
    // enlarged and both at once; the fourth byte of a pixel is noise that
    // must not count.
    struct Case {
        int sw, sh, dw, dh;
    };
    // The reduced sizes include uneven ratios such as 1920x1080 to 961x541, where the source areas
    // can't all be equally large. 40x9 to 17x20 shrinks the width while it enlarges the height.
    const Case cases[] = {{1, 1, 1, 1},       {2, 2, 2, 2},          {3, 1, 3, 1},        {1, 3, 1, 3},
                          {7, 5, 7, 5},       {8, 2, 8, 2},          {9, 3, 9, 3},        {15, 4, 15, 4},
                          {16, 6, 16, 6},     {17, 7, 17, 7},        {31, 2, 31, 2},      {33, 9, 33, 9},
                          {65, 5, 65, 5},     {1920, 1080, 1920, 1080}, {1921, 1081, 1921, 1081},
                          {1921, 1081, 1280, 720}, {1920, 1080, 961, 541}, {100, 50, 37, 19},
                          {33, 17, 65, 35},   {7, 5, 3, 3},          {40, 9, 17, 20}};
    std::mt19937 rng(1080);
    for (const auto& c : cases) {
        const std::size_t src_stride = std::size_t(c.sw) * 4 + 12;
        const auto src = random_bytes(src_stride * std::size_t(c.sh), rng);
        // The chroma row needs a whole pair for an odd last column, so the width rounds up to even
        // before the gap is added: 3 becomes 4, and the stride 10.
        const std::size_t stride = std::size_t((c.dw + 1) & ~1) + 6;
        // Chroma rows round up as well: a 3x3 output has 30 luma bytes and 2 chroma rows of 10, 50
        // in all.
        const std::size_t luma = stride * std::size_t(c.dh), size = luma + stride * std::size_t((c.dh + 1) / 2);
        std::vector<std::uint8_t> plain(size, 0x5a);
        qrz::bgrx_to_nv12(src.data(), src_stride, c.sw, c.sh, plain.data(), plain.data() + luma, stride, c.dw, c.dh,
                          core::Simd::Scalar);
        for (core::Simd level : vector_levels()) {
            // Both buffers start with the same filling and are compared whole, gaps included. A
            // vector step that writes past the end of a row, where the plain code does not, is
            // caught.
            std::vector<std::uint8_t> fast(size, 0x5a);
            qrz::bgrx_to_nv12(src.data(), src_stride, c.sw, c.sh, fast.data(), fast.data() + luma, stride, c.dw,
                              c.dh, level);
            EXPECT_TRUE(fast == plain) << level_name(level) << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                                       << c.dh;
        }
    }
}

}  // namespace
