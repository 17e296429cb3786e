// Pixel formats: I420 frames, NV12 to I420, I420 to RGBA, and the capture's
// BGRX to NV12 conversion as the inverse of the viewer's.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/native/convert.hpp"
#include "core/video/yuv.hpp"

namespace {

TEST(Yuv, NewFrameDropsOddSidesAndStartsBlack) {
    const yuv::I420 f(5, 3);
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 2u);
    EXPECT_EQ(f.y, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(f.u, std::vector<std::uint8_t>(2, 128));
    EXPECT_EQ(f.v, std::vector<std::uint8_t>(2, 128));
    const yuv::I420 empty(1, 1);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_TRUE(empty.y.empty());
}

// An NV12 picture whose bytes tell where they came from.
struct Nv12 {
    std::size_t w, h, luma_stride, chroma_stride;
    std::vector<std::uint8_t> luma, chroma;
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
    const Case cases[] = {{1921, 1081, 1921, 1922}, {64, 32, 128, 96}, {6, 4, 6, 6}};
    for (const auto& c : cases) {
        const Nv12 src(c.w, c.h, c.luma_stride, c.chroma_stride);
        yuv::I420 dst(2, 2);
        yuv::nv12_to_i420(src.luma, src.luma_stride, src.chroma, src.chroma_stride, c.w, c.h, dst);
        const std::size_t w = c.w & ~std::size_t(1), h = c.h & ~std::size_t(1);
        ASSERT_EQ(dst.width, w);
        ASSERT_EQ(dst.height, h);
        bool same = true;
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t x = 0; x < w; ++x) same &= dst.y[r * w + x] == src.luma[r * c.luma_stride + x];
        for (std::size_t r = 0; r < h / 2; ++r)
            for (std::size_t i = 0; i < w / 2; ++i) {
                same &= dst.u[r * (w / 2) + i] == src.chroma[r * c.chroma_stride + 2 * i];
                same &= dst.v[r * (w / 2) + i] == src.chroma[r * c.chroma_stride + 2 * i + 1];
            }
        EXPECT_TRUE(same) << c.w << "x" << c.h;
    }
}

TEST(Yuv, Nv12ToI420LeavesRowsTheSlicesDoNotHold) {
    const Nv12 src(8, 4, 8, 8);
    yuv::I420 dst(8, 4);
    std::span<const std::uint8_t> luma(src.luma.data(), 8 * 3);  // one luma row short
    yuv::nv12_to_i420(luma, 8, std::span<const std::uint8_t>(src.chroma.data(), 8), 8, 8, 4, dst);
    EXPECT_EQ(dst.y[2 * 8 + 1], src.luma[2 * 8 + 1]);
    EXPECT_EQ(dst.y[3 * 8 + 1], 0);
    EXPECT_EQ(dst.u[4], 128);  // second chroma row missing
}

std::array<std::uint8_t, 4> rgba_of(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const std::uint8_t ys[4] = {y, y, y, y};
    std::vector<std::uint8_t> out;
    yuv::i420_to_rgba(ys, std::span(&u, 1), std::span(&v, 1), 2, 1, 1, 2, 2, out);
    return {out[0], out[1], out[2], out[3]};
}

TEST(Yuv, I420ToRgbaUsesTheIntegerFormula) {
    struct Case {
        std::uint8_t y, u, v;
        std::array<std::uint8_t, 4> rgba;
    };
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
    for (const auto& c : cases)
        EXPECT_EQ(rgba_of(c.y, c.u, c.v), c.rgba) << int(c.y) << " " << int(c.u) << " " << int(c.v);
}

TEST(Yuv, I420ToRgbaCoversEveryRowInBands) {
    // Heights around the band sizes, including a single row and odd heights.
    for (std::size_t h : {1u, 2u, 3u, 15u, 16u, 17u, 33u, 1080u}) {
        const std::size_t w = 6;
        std::vector<std::uint8_t> y(w * h), u(3 * ((h + 1) / 2), 128), v(u.size(), 128);
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t x = 0; x < w; ++x) y[r * w + x] = std::uint8_t(16 + (r * w + x) % 200);
        std::vector<std::uint8_t> out(3, 9);
        yuv::i420_to_rgba(y, u, v, w, 3, 3, w, h, out);
        ASSERT_EQ(out.size(), w * h * 4);
        bool ok = true;
        for (std::size_t i = 0; i < w * h; ++i) {
            const int t = (298 * int(y[i]) - 4640) >> 8;
            const auto e = std::uint8_t(std::clamp(t, 0, 255));
            ok &= out[i * 4] == e && out[i * 4 + 1] == e && out[i * 4 + 2] == e && out[i * 4 + 3] == 255;
        }
        EXPECT_TRUE(ok) << h;
    }
}

TEST(Yuv, I420ToRgbaWithAnEmptySideOrShortPlanesIsSafe) {
    std::vector<std::uint8_t> out(40, 1);
    yuv::i420_to_rgba({}, {}, {}, 0, 0, 0, 0, 10, out);
    EXPECT_TRUE(out.empty());
    yuv::i420_to_rgba({}, {}, {}, 0, 0, 0, 10, 0, out);
    EXPECT_TRUE(out.empty());
    const std::vector<std::uint8_t> y(15, 200), uv(4, 128);  // a 4x4 picture needs 16 luma bytes
    yuv::i420_to_rgba(y, uv, uv, 4, 2, 2, 4, 4, out);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0));
}

// ---- the capture's conversion ----

struct Rgb {
    int r, g, b;
};

// Converts a picture of 2x2 blocks (one colour each) to NV12 and back.
std::vector<Rgb> round_trip(const std::vector<Rgb>& blocks, int blocks_w, int blocks_h, int scale) {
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
            const std::uint8_t* p = &rgba[std::size_t(((by * 2) * dw + bx * 2) * 4)];
            out.push_back({p[0], p[1], p[2]});
        }
    return out;
}

TEST(CaptureConversion, ColoursSurviveTheRoundTripAtFullAndReducedSize) {
    const std::vector<Rgb> colours = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                      {0, 0, 255},     {128, 128, 128}, {255, 128, 0}, {30, 144, 255},
                                      {200, 30, 160},  {16, 16, 16},    {250, 250, 5}, {90, 60, 30}};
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
    std::vector<std::uint8_t> out(4 * 3 + 4 * 2, 0xEE);
    qrz::bgrx_to_nv12(bgrx.data(), 20, 5, 5, out.data(), out.data() + 12, 4, 3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[std::size_t(r * 4 + c)], 126) << r << "," << c;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out[std::size_t(12 + r * 4 + c)], 128) << r << "," << c;
    // White and black hit the ends of video range.
    std::vector<std::uint8_t> white(2 * 2 * 4, 255), black(2 * 2 * 4, 0), nv(6);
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
        const std::vector<std::uint8_t> row(out.begin(), out.begin() + std::ptrdiff_t(c.first_row_luma.size()));
        EXPECT_EQ(row, c.first_row_luma) << c.dw << "x" << c.dh;
        for (int i = 0; i < c.dw * c.dh / 2; ++i) EXPECT_EQ(out[std::size_t(c.dw * c.dh + i)], 128) << i;
    }
}

}  // namespace
