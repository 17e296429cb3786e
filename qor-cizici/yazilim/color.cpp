// Byte arithmetic on premultiplied colours and its run kernels at the Scalar
// and SSE4.1 levels; the AVX2 forms live in color/avx2.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "qor-cizici/yazilim/color/kernels.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace software_backend {

// Blends runs of premultiplied 32-bit pixels over a destination with scalar, SSE4.1 or AVX2 code.
// The three run functions at the end switch on a SimdLevel and pass their arguments to a kernel.
// The scalar kernels spread a pixel's bytes over 16-bit lanes of a 64-bit word; the SSE4.1 kernels
// do the same sum mostly two pixels at a time and leave the remainder to over(). The kernels do
// not test the processor, so a level must be known to be supported before it is passed in.
void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

SimdLevel best_simd_level() {
    // SSE4.1 is not universal on x86-64: without it the scalar code runs.
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse41;
    return SimdLevel::Scalar;
}

bool simd_level_supported(SimdLevel level) {
    switch (level) {
        case SimdLevel::Scalar: return true;
        case SimdLevel::Sse41: return __builtin_cpu_supports("sse4.1");
        default: return __builtin_cpu_supports("avx2");
    }
}

// Converting a float outside the integer's range is undefined in C++, so the bounds are tested
// first and the cast sees values that fit. NaN becomes 0.
std::int64_t sat_i64(float v) {
    if (std::isnan(v)) return 0;
    // The literal rounds up to 2^63 as a float, hence >=: 2^63 itself no longer fits and must be
    // caught here.
    if (v >= 9223372036854775807.0f) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

std::uint64_t sat_u64(float v) {
    // Written as a negated test so that NaN takes this branch together with zero and the
    // negatives.
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(v);
}

std::int32_t sat_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

std::uint32_t sat_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

namespace kernels {

namespace {

// The four bytes of a pixel in four 16-bit lanes of a 64-bit word.
constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;

// Spreads the bytes in two moves, halves first and then bytes: 0x44332211 becomes
// 0x0044003300220011. The free upper byte of a lane gives room for products and carries.
inline std::uint64_t widen(std::uint32_t p) {
    std::uint64_t w = p;
    w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
    return (w | (w << 8)) & kLow;
}

// Undoes widen. The lanes must already be at most 255, or their upper bits would spill into a
// neighbouring byte.
inline std::uint32_t narrow(std::uint64_t w) {
    w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
    return std::uint32_t(w | (w >> 16));
}

// Per lane div255(lane × f) for lanes and f of at most 255.
inline std::uint64_t scale(std::uint64_t lanes, std::uint64_t f) {
    // With lane 200 and f 128: 25600 + 128 = 25728, its high byte 100 is added to give 25828, and
    // the shift leaves 100, the rounded value of 25600 / 255. The largest lane, 255 × 255 + 128
    // plus 254, stays below 65536, so no lane reaches the next.
    const std::uint64_t t = lanes * f + 0x0080008000800080ull;
    return ((t + ((t >> 8) & kLow)) >> 8) & kLow;
}

// The factor differs from lane to lane here, so one multiplication cannot serve all four.
inline std::uint64_t scale_lanes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    for (int k = 0; k < 64; k += 16) out |= std::uint64_t(div255(std::uint32_t((a >> k) & 0xFF) * std::uint32_t((b >> k) & 0xFF))) << k;
    return out;
}

inline std::uint32_t over_packed(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    // An opaque source leaves the destination a factor of 0, so the source is the answer.
    if (a == 255) return s;
    std::uint64_t sum = widen(s) + (a == 0 ? widen(d) : scale(widen(d), 255 - a));
    // A lane can pass 255 when a source byte is larger than its alpha. 200 + 100 = 300 sets bit 8,
    // the carry times 0xFF fills the low byte, and the lane is held at 255.
    const std::uint64_t carry = (sum >> 8) & 0x0001000100010001ull;
    return narrow((sum | (carry * 0xFF)) & kLow);
}

}  // namespace

void scalar_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t d0 = over_packed(src[i], dst[i]), d1 = over_packed(src[i + 1], dst[i + 1]);
        const std::uint32_t d2 = over_packed(src[i + 2], dst[i + 2]), d3 = over_packed(src[i + 3], dst[i + 3]);
        dst[i] = d0, dst[i + 1] = d1, dst[i + 2] = d2, dst[i + 3] = d3;
    }
    for (; i < n; ++i) dst[i] = over_packed(src[i], dst[i]);
}

void scalar_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n) {
    const std::uint64_t tw = widen(t);
    // The tint scales alpha along with the colour bytes, so the product is still premultiplied
    // when it goes over the destination.
    for (std::size_t i = 0; i < n; ++i) dst[i] = over_packed(narrow(scale_lanes(widen(src[i]), tw)), dst[i]);
}

void scalar_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = over_packed(c, dst[i]);
}

// ---- SSE4.1: two pixels per step in 16-bit lanes ----

#define SSE41 __attribute__((target("sse4.1")))

SSE41 static inline __m128i sse_div255(__m128i x) {
    // Equals the scalar scale for products up to 255 × 255: 25600 gives (25728 × 257) >> 16 = 100.
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Two pixels (16-bit lanes) of a source over two destination pixels.
SSE41 static inline __m128i sse_over2(__m128i s16, __m128i d16) {
    // 0xFF picks lane 3 in each half, so a pixel's alpha stands in all four of its lanes.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
    __m128i r = sse_div255(_mm_mullo_epi16(d16, inv));
    return _mm_adds_epu8(_mm_packus_epi16(s16, s16), _mm_packus_epi16(r, r));
}

SSE41 static inline __m128i load2(const std::uint32_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

SSE41 void sse41_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        // Two opaque sources are the result; two zero sources leave it.
        const std::uint64_t pair = std::uint64_t(src[i]) | std::uint64_t(src[i + 1]) << 32;
        if ((pair & 0xFF000000FF000000ull) == 0xFF000000FF000000ull) {
            dst[i] = src[i], dst[i + 1] = src[i + 1];
            continue;
        }
        if (pair == 0) continue;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), sse_over2(load2(src + i), load2(dst + i)));
    }
    for (; i < n; ++i) dst[i] = over(src[i], dst[i]);
}

SSE41 void sse41_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n) {
    const __m128i t16 = _mm_cvtepu8_epi16(_mm_set1_epi32(int(t)));
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i s16 = sse_div255(_mm_mullo_epi16(load2(src + i), t16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), sse_over2(s16, load2(dst + i)));
    }
    for (; i < n; ++i) dst[i] = over(tint(src[i], t), dst[i]);
}

SSE41 void sse41_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n) {
    std::size_t i = 0;
    if ((c >> 24) == 0) {
        // Alpha 0 adds: four pixels per step.
        const __m128i cv = _mm_set1_epi32(int(c));
        for (; i + 4 <= n; i += 4) {
            __m128i* p = reinterpret_cast<__m128i*>(dst + i);
            _mm_storeu_si128(p, _mm_adds_epu8(_mm_loadu_si128(p), cv));
        }
    } else {
        const __m128i s16 = _mm_cvtepu8_epi16(_mm_set1_epi32(int(c)));
        for (; i + 2 <= n; i += 2)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), sse_over2(s16, load2(dst + i)));
    }
    for (; i < n; ++i) dst[i] = over(c, dst[i]);
}

}  // namespace kernels

// The default branch runs AVX2 code, which faults on a processor lacking it; test a level chosen
// by hand with simd_level_supported first.
void over_run(SimdLevel level, const std::uint32_t* src, std::uint32_t* dst, std::size_t n) {
    switch (level) {
        case SimdLevel::Scalar: return kernels::scalar_over_run(src, dst, n);
        case SimdLevel::Sse41: return kernels::sse41_over_run(src, dst, n);
        default: return kernels::avx2_over_run(src, dst, n);
    }
}

void tinted_over_run(SimdLevel level, const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst,
                     std::size_t n) {
    switch (level) {
        case SimdLevel::Scalar: return kernels::scalar_tinted_over_run(src, t, dst, n);
        case SimdLevel::Sse41: return kernels::sse41_tinted_over_run(src, t, dst, n);
        default: return kernels::avx2_tinted_over_run(src, t, dst, n);
    }
}

void colour_over_run(SimdLevel level, std::uint32_t c, std::uint32_t* dst, std::size_t n) {
    switch (level) {
        case SimdLevel::Scalar: return kernels::scalar_colour_over_run(c, dst, n);
        case SimdLevel::Sse41: return kernels::sse41_colour_over_run(c, dst, n);
        default: return kernels::avx2_colour_over_run(c, dst, n);
    }
}

}  // namespace software_backend
