/*
 * Converts NV12 to planar I420, and I420 to packed RGBA or BGRA with four bytes a pixel. The I420
 * conversions meet in the last i420_to_rgba overload, which checks the planes, sizes the output
 * and splits the rows into bands for core::run_parts. Each band runs rgba_rows, where the widest
 * permitted vector kernel starts a row, narrower code continues and the scalar loop finishes it.
 * The kernels compute the same integer formula, so the pixels do not depend on the SIMD level or
 * the number of bands. Bands write to separate parts of the output and share only read-only
 * planes.
 */
#include "core/video/yuv.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/parts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace yuv {

// Odd sizes are rounded down: 1921x1081 becomes 1920x1080, with 518400 samples in each chroma
// plane and four times that in luma. Zero luma with chroma 128 converts to black.
I420::I420(std::size_t w, std::size_t h) : width(w & ~std::size_t(1)), height(h & ~std::size_t(1)) {
    const std::size_t chroma = (height / 2) * (width / 2);
    y.assign(chroma * 4, 0);
    u.assign(chroma, 128);
    v.assign(chroma, 128);
}

void nv12_to_i420(std::span<const std::uint8_t> luma, std::size_t luma_stride, std::span<const std::uint8_t> chroma,
                  std::size_t chroma_stride, std::size_t width, std::size_t height, I420& dst) {
    width &= ~std::size_t(1);
    height &= ~std::size_t(1);
    // A frame that already has the right size is reused, which spares the allocation for each
    // picture of a stream.
    if (dst.width != width || dst.height != height || dst.y.size() != width * height) dst = I420(width, height);
    for (std::size_t r = 0; r < height; ++r) {
        const std::size_t at = r * luma_stride;
        // Ends at the first row the source does not hold in full, so reads stay inside the span;
        // the remaining rows stay as dst had them.
        if (at + width > luma.size()) break;
        std::memcpy(dst.y.data() + r * width, luma.data() + at, width);
    }
    const std::size_t half = width / 2;
    for (std::size_t r = 0; r < height / 2; ++r) {
        const std::size_t at = r * chroma_stride;
        // An interleaved chroma row is width bytes long: width / 2 pairs of one U and one V.
        if (at + width > chroma.size()) break;
        const std::uint8_t* src = chroma.data() + at;
        std::uint8_t* u = dst.u.data() + r * half;
        std::uint8_t* v = dst.v.data() + r * half;
        // Even bytes go to U and odd ones to V: 10 20 30 40 becomes U 10 30 and V 20 40.
        for (std::size_t i = 0; i < half; ++i) {
            u[i] = src[2 * i];
            v[i] = src[2 * i + 1];
        }
    }
}

namespace {
inline std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Serves as a divisor in i420_to_rgba, so it must not be zero.
unsigned worker_count() { return std::min(core::usable_cpus(), 8u); }

// Pixels [x, width) of one row; the plain twin every vector kernel must match.
void rgba_row_scalar(const std::uint8_t* yr, const std::uint8_t* ur, const std::uint8_t* vr, std::size_t x,
                     std::size_t width, std::uint8_t* out, Order order) {
    // Red's and blue's places in the pixel.
    const int ri = order == Order::Bgra ? 2 : 0, bi = 2 - ri;
    // The pointers refer to the start of the row, and x skips the pixels a vector kernel has
    // already written.
    out += x * 4;
    for (; x < width; ++x) {
        // 4640 is 298 * 16 - 128, so luma 16 lands on zero and 128 is left over to round the shift
        // by 8. With neutral chroma, luma 16 gives 128 >> 8 = 0 and luma 235 gives 65390 >> 8 =
        // 255.
        const int t = 298 * int(yr[x]) - 4640;
        // Two neighbouring pixels share one chroma sample, hence x / 2.
        const int d = int(ur[x / 2]) - 128;
        const int e = int(vr[x / 2]) - 128;
        // Sums may leave the byte range on either side: luma 16 with V at 0 gives -58624 >> 8 =
        // -229, which is clamped to 0.
        out[ri] = clamp8((t + 459 * e) >> 8);
        out[1] = clamp8((t - 55 * d - 136 * e) >> 8);
        out[bi] = clamp8((t + 541 * d) >> 8);
        out[3] = 255;
        out += 4;
    }
}

#if defined(__x86_64__)
// The same sums in 32-bit lanes: each multiply-add pairs a 16-bit sample with
// a second one (or with 1 for the constant), so every product and sum is the
// exact integer of the formula. The shift is arithmetic like the plain one,
// and packing with saturation to 16 and then to 8 bits is its clamp.
constexpr int rgba_pair(int lo, int hi) { return int(std::uint32_t(std::uint16_t(lo)) | std::uint32_t(std::uint16_t(hi)) << 16); }
// The low word multiplies the first of the two interleaved samples, the high word the second.
// Going through uint16_t keeps a negative low word from spilling into the high one: -136 is stored
// as 0xFF78.
constexpr int kRgbaRed = rgba_pair(298, 459);       // (y, e)
constexpr int kRgbaBlue = rgba_pair(298, 541);      // (y, d)
constexpr int kRgbaGreenYd = rgba_pair(298, -55);   // (y, d)
// Green has three products and a constant, so it takes two multiply-adds; the constant travels as
// the factor of a word that is always 1.
constexpr int kRgbaGreenE1 = rgba_pair(-136, -4640);  // (e, 1)

// Returns where the plain code takes over.
__attribute__((target("sse2"))) std::size_t rgba_row_sse2(const std::uint8_t* yr, const std::uint8_t* ur,
                                                          const std::uint8_t* vr, std::size_t width,
                                                          std::uint8_t* out, Order order) {
    const bool bgra = order == Order::Bgra;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i opaque = _mm_set1_epi8(-1);
    const __m128i k_r = _mm_set1_epi32(kRgbaRed), k_b = _mm_set1_epi32(kRgbaBlue);
    const __m128i k_gyd = _mm_set1_epi32(kRgbaGreenYd), k_ge1 = _mm_set1_epi32(kRgbaGreenE1);
    const __m128i offset = _mm_set1_epi32(-4640);
    // Eight pixels' channel (8 x 16 bits) from their luma and chroma words.
    auto channels = [&](__m128i y, __m128i d, __m128i e, __m128i& r, __m128i& g, __m128i& b) {
        // Interleaving splits eight pixels into two groups of four 32-bit sums, and the pack
        // afterwards puts them back in order.
        const __m128i ye0 = _mm_unpacklo_epi16(y, e), ye1 = _mm_unpackhi_epi16(y, e);
        const __m128i yd0 = _mm_unpacklo_epi16(y, d), yd1 = _mm_unpackhi_epi16(y, d);
        const __m128i e10 = _mm_unpacklo_epi16(e, one), e11 = _mm_unpackhi_epi16(e, one);
        auto sum = [](__m128i v) { return _mm_srai_epi32(v, 8); };
        r = _mm_packs_epi32(sum(_mm_add_epi32(_mm_madd_epi16(ye0, k_r), offset)),
                            sum(_mm_add_epi32(_mm_madd_epi16(ye1, k_r), offset)));
        b = _mm_packs_epi32(sum(_mm_add_epi32(_mm_madd_epi16(yd0, k_b), offset)),
                            sum(_mm_add_epi32(_mm_madd_epi16(yd1, k_b), offset)));
        g = _mm_packs_epi32(sum(_mm_add_epi32(_mm_madd_epi16(yd0, k_gyd), _mm_madd_epi16(e10, k_ge1))),
                            sum(_mm_add_epi32(_mm_madd_epi16(yd1, k_gyd), _mm_madd_epi16(e11, k_ge1))));
    };
    std::size_t x = 0;
    // A step reads 16 luma and 8 bytes of each chroma row, so the condition keeps the loads within
    // the row. A width of 1930 stops at 1920 and leaves 10 pixels.
    for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + x));
        const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + x / 2));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + x / 2));
        // Widened to 16 bits before 128 is taken off, since the result runs from -128 to 127.
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(u, zero), half);
        const __m128i e = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), half);
        __m128i r0, g0, b0, r1, g1, b1;
        // Unpacking d with itself repeats each chroma sample for its two pixels: d0 d0 d1 d1 and
        // so on.
        channels(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi16(d, d), _mm_unpacklo_epi16(e, e), r0, g0, b0);
        channels(_mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi16(d, d), _mm_unpackhi_epi16(e, e), r1, g1, b1);
        const __m128i red = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), blue = _mm_packus_epi16(b0, b1);
        // The first and third bytes of each pixel.
        const __m128i r = bgra ? blue : red, b = bgra ? red : blue;
        // Bytes are paired first, as first channel with green and third channel with alpha;
        // interleaving those pairs as 16-bit words gives four-byte pixels.
        const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
        const __m128i ba0 = _mm_unpacklo_epi8(b, opaque), ba1 = _mm_unpackhi_epi8(b, opaque);
        auto* o = reinterpret_cast<__m128i*>(out + x * 4);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(rg0, ba0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg0, ba0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg1, ba1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg1, ba1));
    }
    return x;
}

// As above, 32 pixels a step; each 128-bit half works like the SSE2 kernel on
// 16 of them, and the stores put the halves back in order. (Lambdas would not
// take the function's target, hence the helper.)
#define ZX_AVX2 __attribute__((target("avx2")))

// Sixteen pixels' channels (16 x 16 bits, each half of the register 8 of them).
ZX_AVX2 inline void rgba_channels16(__m256i y, __m256i d, __m256i e, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i one = _mm256_set1_epi16(1), offset = _mm256_set1_epi32(-4640);
    const __m256i k_r = _mm256_set1_epi32(kRgbaRed), k_b = _mm256_set1_epi32(kRgbaBlue);
    const __m256i k_gyd = _mm256_set1_epi32(kRgbaGreenYd), k_ge1 = _mm256_set1_epi32(kRgbaGreenE1);
    const __m256i ye0 = _mm256_unpacklo_epi16(y, e), ye1 = _mm256_unpackhi_epi16(y, e);
    const __m256i yd0 = _mm256_unpacklo_epi16(y, d), yd1 = _mm256_unpackhi_epi16(y, d);
    const __m256i e10 = _mm256_unpacklo_epi16(e, one), e11 = _mm256_unpackhi_epi16(e, one);
    r = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ye0, k_r), offset), 8),
                           _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ye1, k_r), offset), 8));
    b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd0, k_b), offset), 8),
                           _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd1, k_b), offset), 8));
    g = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd0, k_gyd), _mm256_madd_epi16(e10, k_ge1)), 8),
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd1, k_gyd), _mm256_madd_epi16(e11, k_ge1)), 8));
}

// Compiled for AVX2 whatever the build's flags, so it may run only on a CPU that has it;
// i420_to_rgba checks the level before any row starts.
ZX_AVX2 std::size_t rgba_row_avx2(const std::uint8_t* yr, const std::uint8_t* ur, const std::uint8_t* vr,
                                  std::size_t width, std::uint8_t* out, Order order) {
    const bool bgra = order == Order::Bgra;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i opaque = _mm256_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yr + x));
        // Chroma 0-7 in the low half, 8-15 in the high one, beside their luma.
        const __m256i d = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ur + x / 2))), half);
        const __m256i e = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vr + x / 2))), half);
        __m256i r0, g0, b0, r1, g1, b1;
        // Unpacking stays within each 128-bit half, so this call handles pixels 0-7 and 16-23, and
        // the next one 8-15 and 24-31. The chroma was widened across the halves to match.
        rgba_channels16(_mm256_unpacklo_epi8(y, zero), _mm256_unpacklo_epi16(d, d), _mm256_unpacklo_epi16(e, e), r0,
                        g0, b0);
        rgba_channels16(_mm256_unpackhi_epi8(y, zero), _mm256_unpackhi_epi16(d, d), _mm256_unpackhi_epi16(e, e), r1,
                        g1, b1);
        const __m256i red = _mm256_packus_epi16(r0, r1), g = _mm256_packus_epi16(g0, g1),
                      blue = _mm256_packus_epi16(b0, b1);
        const __m256i r = bgra ? blue : red, b = bgra ? red : blue;
        const __m256i rg0 = _mm256_unpacklo_epi8(r, g), rg1 = _mm256_unpackhi_epi8(r, g);
        const __m256i ba0 = _mm256_unpacklo_epi8(b, opaque), ba1 = _mm256_unpackhi_epi8(b, opaque);
        const __m256i p0 = _mm256_unpacklo_epi16(rg0, ba0), p1 = _mm256_unpackhi_epi16(rg0, ba0);
        const __m256i p2 = _mm256_unpacklo_epi16(rg1, ba1), p3 = _mm256_unpackhi_epi16(rg1, ba1);
        auto* o = reinterpret_cast<__m256i*>(out + x * 4);
        // p0 holds pixels 0-3 and 16-19, p1 4-7 and 20-23, p2 8-11 and 24-27, p3 12-15 and 28-31.
        // Selector 0x20 joins two low halves and 0x31 two high ones, so the stores run from 0 to
        // 31 in order.
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#undef ZX_AVX2
#endif

// Row numbers count from the top of the picture, so a band finds its chroma row by r / 2, while
// out points at the pixels of first_row.
void rgba_rows(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t y_stride,
               std::size_t u_stride, std::size_t v_stride, std::size_t width, std::size_t first_row,
               std::size_t last_row, std::uint8_t* out, core::Simd level, Order order) {
    for (std::size_t r = first_row; r < last_row; ++r) {
        const std::uint8_t* yr = y + r * y_stride;
        const std::uint8_t* ur = u + (r / 2) * u_stride;
        const std::uint8_t* vr = v + (r / 2) * v_stride;
        std::size_t x = 0;
#if defined(__x86_64__)
        // At the AVX2 level a row of 1980 pixels is done as 1952 by AVX2, 16 by SSE2 and 12 by the
        // scalar loop. Each vector kernel stops at an even x, so x / 2 is exactly the next chroma
        // sample.
        if (level == core::Simd::Avx2) x = rgba_row_avx2(yr, ur, vr, width, out, order);
        if (level != core::Simd::Scalar)
            x += rgba_row_sse2(yr + x, ur + x / 2, vr + x / 2, width - x, out + x * 4, order);
#else
        (void)level;
#endif
        rgba_row_scalar(yr, ur, vr, x, width, out, order);
        out += width * 4;
    }
}
}  // namespace

// Uses the scalar code on every CPU and makes none of the plane checks of i420_to_rgba: the caller
// must ensure that the rows lie inside the planes and that out has room from first_row on.
void band_thread(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t y_stride,
                 std::size_t u_stride, std::size_t v_stride, std::size_t width, std::size_t first_row,
                 std::size_t last_row, std::uint8_t* out) {
    rgba_rows(y, u, v, y_stride, u_stride, v_stride, width, first_row, last_row, out, core::Simd::Scalar, Order::Rgba);
}

void i420_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out) {
    i420_to_rgba(y, u, v, y_stride, u_stride, v_stride, width, height, out, core::best_simd());
}

void i420_to_bgra(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out) {
    i420_to_rgba(y, u, v, y_stride, u_stride, v_stride, width, height, out, core::best_simd(), Order::Bgra);
}

void i420_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out, core::Simd level, Order order) {
    // A kernel the CPU lacks would stop the program with an illegal instruction, so such a request
    // is replaced by the best supported level.
    if (!core::simd_supported(level)) level = core::best_simd();
    out.resize(width * height * 4);
    // Also keeps fits() from taking 1 off zero rows, which would wrap around.
    if (width == 0 || height == 0) return;
    // Every row and column read must lie inside the planes.
    auto fits = [](std::span<const std::uint8_t> plane, std::size_t stride, std::size_t rows, std::size_t cols) {
        // The last row needs no padding: 4 rows of 8 bytes at stride 10 need 38 bytes, not 40.
        return stride >= cols && (rows - 1) * stride + cols <= plane.size();
    };
    // Rounded up because an odd last column or row still reads a chroma sample: 5 pixels use 3.
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (!fits(y, y_stride, height, width) || !fits(u, u_stride, ch, cw) || !fits(v, v_stride, ch, cw)) {
        // Planes that are too small give a transparent black picture of the full size, not an
        // error.
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    const std::size_t workers = worker_count();
    // Bands are whole pairs of rows sharing a chroma row. With 1080 rows and 8 workers, 540 pairs
    // give 68 a band, so 136 rows, and 8 parts of which the last has 128. An odd last row can add
    // one part: 17 rows make 9.
    const std::size_t pairs = std::max<std::size_t>(1, ((height / 2) + workers - 1) / workers);
    const std::size_t band = 2 * pairs;
    const int parts = int((height + band - 1) / band);
    // The lambda refers to this call's locals, so run_parts must finish every part before it
    // returns. No lock is needed because each part writes only its own rows of out.
    core::run_parts(parts, [&](int i) {
        const std::size_t first = std::size_t(i) * band;
        const std::size_t last = std::min(height, first + band);
        rgba_rows(y.data(), u.data(), v.data(), y_stride, u_stride, v_stride, width, first, last,
                  out.data() + first * width * 4, level, order);
    });
}

}  // namespace yuv
