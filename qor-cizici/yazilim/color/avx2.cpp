// The AVX2 run kernels: four pixels per step in 16-bit lanes, then one by one.
#include <immintrin.h>

#include "qor-cizici/yazilim/color/kernels.hpp"
#include "qor-cizici/yazilim/render.hpp"

#define AVX2 __attribute__((target("avx2")))

namespace software_backend {

namespace {

AVX2 inline __m256i div255x(__m256i x) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

AVX2 inline __m256i load4(const std::uint32_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16 lanes back to four pixels.
AVX2 inline __m128i pack4(__m256i x) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(x, x), 0x08));
}

AVX2 inline __m128i over4(__m256i s16, __m256i d16) {
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
    const __m256i inv = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    return _mm_adds_epu8(pack4(s16), pack4(div255x(_mm256_mullo_epi16(d16, inv))));
}

AVX2 inline void store4(std::uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

namespace kernels {

AVX2 void avx2_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n) {
    std::size_t i = 0;
    // Canvases are mostly opaque or empty: over() of an opaque source is the
    // source and of a zero source the destination, so those groups skip the
    // arithmetic with the same result.
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_test_all_ones(_mm_or_si128(s, _mm_xor_si128(alpha, _mm_set1_epi32(-1))))) {
            store4(dst + i, s);
            continue;
        }
        if (_mm_testz_si128(s, s)) continue;
        store4(dst + i, over4(_mm256_cvtepu8_epi16(s), load4(dst + i)));
    }
    for (; i < n; ++i) dst[i] = over(src[i], dst[i]);
}

AVX2 void avx2_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n) {
    const __m256i t16 = _mm256_cvtepu8_epi16(_mm_set1_epi32(int(t)));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        store4(dst + i, over4(div255x(_mm256_mullo_epi16(load4(src + i), t16)), load4(dst + i)));
    for (; i < n; ++i) dst[i] = over(tint(src[i], t), dst[i]);
}

AVX2 void avx2_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n) {
    std::size_t i = 0;
    if ((c >> 24) == 0) {
        // Alpha 0 adds: eight pixels per step by saturating byte adds.
        const __m256i cv = _mm256_set1_epi32(int(c));
        for (; i + 8 <= n; i += 8) {
            __m256i* p = reinterpret_cast<__m256i*>(dst + i);
            _mm256_storeu_si256(p, _mm256_adds_epu8(_mm256_loadu_si256(p), cv));
        }
    } else {
        const __m256i s16 = _mm256_cvtepu8_epi16(_mm_set1_epi32(int(c)));
        for (; i + 4 <= n; i += 4) store4(dst + i, over4(s16, load4(dst + i)));
    }
    for (; i < n; ++i) dst[i] = over(c, dst[i]);
}

}  // namespace kernels

namespace color::avx2 {

void Avx2Impl::blend_u8_slice_tinted_avx2(std::span<const std::uint32_t> src, std::uint32_t t,
                                          std::span<std::uint32_t> dst) {
    check(src.size() == dst.size(), "assertion `left == right` failed: src.len() == dst.len()");
    kernels::avx2_tinted_over_run(src.data(), t, dst.data(), dst.size());
}

void Avx2Impl::blend_u8_slice_avx2(std::span<const std::uint32_t> src, std::span<std::uint32_t> dst) {
    check(src.size() == dst.size(), "assertion `left == right` failed: src.len() == dst.len()");
    kernels::avx2_over_run(src.data(), dst.data(), dst.size());
}

}  // namespace color::avx2

}  // namespace software_backend
