#include "core/native/convert.hpp"

#include <algorithm>
#include <vector>

#include "core/base/parts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qrz {
namespace {

// BT.709 limited range in 16.16 fixed point: Y = 16 + 219/255 (Kr R + Kg G + Kb B),
// Cb and Cr scaled by 224/255. Each chroma row sums to zero, so greys stay neutral.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kUr = -6597, kUg = -22187, kUb = 28784;
constexpr int kVr = 28784, kVg = -26148, kVb = -2636;

inline std::uint8_t luma_of(int r, int g, int b) {
    return std::uint8_t(((kYr * r + kYg * g + kYb * b + 32768) >> 16) + 16);
}

// Rounded quotient with the floor of negative values (a sum of n pixels).
inline std::uint8_t chroma_of(int weighted_sum, int n) {
    if (n == 4) return std::uint8_t(((weighted_sum + 131072) >> 18) + 128);
    const int den = n * 65536;
    const int num = weighted_sum + den / 2;
    return std::uint8_t((num >= 0 ? num / den : -((-num + den - 1) / den)) + 128);
}

// Two output rows from two BGRX rows of the same width (s1 null for a last
// odd row), from column x (even) on; the plain twin every vector kernel must
// match.
void row_pair_scalar(const std::uint8_t* s0, const std::uint8_t* s1, int x, int w, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* c) {
    const int even = w & ~1;
    if (s1 != nullptr) {
        for (; x < even; x += 2) {
            const std::uint8_t* a = s0 + x * 4;
            const std::uint8_t* b = s1 + x * 4;
            y0[x] = luma_of(a[2], a[1], a[0]);
            y0[x + 1] = luma_of(a[6], a[5], a[4]);
            y1[x] = luma_of(b[2], b[1], b[0]);
            y1[x + 1] = luma_of(b[6], b[5], b[4]);
            const int r = a[2] + a[6] + b[2] + b[6];
            const int g = a[1] + a[5] + b[1] + b[5];
            const int bl = a[0] + a[4] + b[0] + b[4];
            c[x] = chroma_of(kUr * r + kUg * g + kUb * bl, 4);
            c[x + 1] = chroma_of(kVr * r + kVg * g + kVb * bl, 4);
        }
    } else {
        for (; x < even; x += 2) {
            const std::uint8_t* a = s0 + x * 4;
            y0[x] = luma_of(a[2], a[1], a[0]);
            y0[x + 1] = luma_of(a[6], a[5], a[4]);
            const int r = a[2] + a[6], g = a[1] + a[5], bl = a[0] + a[4];
            c[x] = chroma_of(kUr * r + kUg * g + kUb * bl, 2);
            c[x + 1] = chroma_of(kVr * r + kVg * g + kVb * bl, 2);
        }
    }
    if (x < w) {  // an odd last column
        const std::uint8_t* a = s0 + x * 4;
        int r = a[2], g = a[1], bl = a[0], n = 1;
        y0[x] = luma_of(a[2], a[1], a[0]);
        if (s1 != nullptr) {
            const std::uint8_t* b = s1 + x * 4;
            y1[x] = luma_of(b[2], b[1], b[0]);
            r += b[2];
            g += b[1];
            bl += b[0];
            ++n;
        }
        c[x] = chroma_of(kUr * r + kUg * g + kUb * bl, n);
        c[x + 1] = chroma_of(kVr * r + kVg * g + kVb * bl, n);
    }
}

#if defined(__x86_64__)
// The vector kernels take each pixel as one 32-bit lane and split it with
// masks into 16-bit words (B, R) and (G, 0), so one multiply-add gives two
// of a sum's products exactly. Luma uses the halved weights (all of them are
// even, so the shift by 15 floors the same number as the shift by 16); the
// block sums of chroma are at most 4 x 255 and fit the words. Both kernels
// handle full 2x2 blocks only and return where the plain code takes over.
constexpr int nv12_pair(int lo, int hi) {
    return int(std::uint32_t(std::uint16_t(lo)) | std::uint32_t(std::uint16_t(hi)) << 16);
}
constexpr int kLumaBr = nv12_pair(kYb / 2, kYr / 2), kLumaG = nv12_pair(kYg / 2, 0);
constexpr int kCbBr = nv12_pair(kUb, kUr), kCbG = nv12_pair(kUg, 0);
constexpr int kCrBr = nv12_pair(kVb, kVr), kCrG = nv12_pair(kVg, 0);
static_assert(kYr % 2 == 0 && kYg % 2 == 0 && kYb % 2 == 0 && kYg / 2 < 32768);

__attribute__((target("sse2"))) int row_pair_sse2(const std::uint8_t* s0, const std::uint8_t* s1, int w,
                                                  std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* c) {
    const __m128i br_mask = _mm_set1_epi32(0x00ff00ff), g_mask = _mm_set1_epi32(0xff);
    const __m128i k_luma_br = _mm_set1_epi32(kLumaBr), k_luma_g = _mm_set1_epi32(kLumaG);
    const __m128i k_cb_br = _mm_set1_epi32(kCbBr), k_cb_g = _mm_set1_epi32(kCbG);
    const __m128i k_cr_br = _mm_set1_epi32(kCrBr), k_cr_g = _mm_set1_epi32(kCrG);
    const __m128i luma_round = _mm_set1_epi32(16384), chroma_round = _mm_set1_epi32(131072);
    const __m128i luma_base = _mm_set1_epi16(16), chroma_base = _mm_set1_epi16(128);
    auto luma = [&](__m128i br, __m128i g) {
        return _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, k_luma_br), _mm_madd_epi16(g, k_luma_g)), luma_round), 15);
    };
    auto store_luma = [&](std::uint8_t* to, __m128i first, __m128i second) {
        const __m128i words = _mm_add_epi16(_mm_packs_epi32(first, second), luma_base);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(words, words));
    };
    // Pixels 0-3 and 4-7 to blocks 0-3: even lanes plus odd lanes.
    auto blocks = [](__m128i first, __m128i second) {
        const __m128 f = _mm_castsi128_ps(first), s = _mm_castsi128_ps(second);
        return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(f, s, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(f, s, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    auto chroma = [&](__m128i br, __m128i g, __m128i k_br, __m128i k_g) {
        return _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, k_br), _mm_madd_epi16(g, k_g)), chroma_round), 18);
    };
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x * 4));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x * 4 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x * 4));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x * 4 + 16));
        const __m128i a0_br = _mm_and_si128(a0, br_mask), a0_g = _mm_and_si128(_mm_srli_epi32(a0, 8), g_mask);
        const __m128i a1_br = _mm_and_si128(a1, br_mask), a1_g = _mm_and_si128(_mm_srli_epi32(a1, 8), g_mask);
        const __m128i b0_br = _mm_and_si128(b0, br_mask), b0_g = _mm_and_si128(_mm_srli_epi32(b0, 8), g_mask);
        const __m128i b1_br = _mm_and_si128(b1, br_mask), b1_g = _mm_and_si128(_mm_srli_epi32(b1, 8), g_mask);
        store_luma(y0 + x, luma(a0_br, a0_g), luma(a1_br, a1_g));
        store_luma(y1 + x, luma(b0_br, b0_g), luma(b1_br, b1_g));
        const __m128i br = blocks(_mm_add_epi16(a0_br, b0_br), _mm_add_epi16(a1_br, b1_br));
        const __m128i g = blocks(_mm_add_epi16(a0_g, b0_g), _mm_add_epi16(a1_g, b1_g));
        const __m128i cb = chroma(br, g, k_cb_br, k_cb_g), cr = chroma(br, g, k_cr_br, k_cr_g);
        const __m128i words = _mm_add_epi16(
            _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr)), chroma_base);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c + x), _mm_packus_epi16(words, words));
    }
    return x;
}

// As above, 16 pixels a step. The 256-bit packs and shuffles work within each
// 128-bit half, so the words come out in the order 0, 2, 1, 3 of their
// 64-bit quarters; one permute puts them back before the bytes are made.
// (Lambdas would not take the function's target, hence the helpers.)
#define ZX_AVX2 __attribute__((target("avx2")))

ZX_AVX2 inline __m256i nv12_weigh8(__m256i br, __m256i g, __m256i k_br, __m256i k_g, __m256i round, int shift) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, k_br), _mm256_madd_epi16(g, k_g)), round), shift);
}

// Sixteen 16-bit words in quarter order 0, 2, 1, 3, plus `base`, to sixteen bytes in order.
ZX_AVX2 inline void nv12_store16(std::uint8_t* to, __m256i words, __m256i base) {
    words = _mm256_add_epi16(_mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0)), base);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

ZX_AVX2 inline __m256i nv12_blocks8(__m256i first, __m256i second) {
    const __m256 f = _mm256_castsi256_ps(first), s = _mm256_castsi256_ps(second);
    return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(f, s, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(f, s, _MM_SHUFFLE(3, 1, 3, 1))));
}

ZX_AVX2 int row_pair_avx2(const std::uint8_t* s0, const std::uint8_t* s1, int w, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* c) {
    const __m256i br_mask = _mm256_set1_epi32(0x00ff00ff), g_mask = _mm256_set1_epi32(0xff);
    const __m256i k_luma_br = _mm256_set1_epi32(kLumaBr), k_luma_g = _mm256_set1_epi32(kLumaG);
    const __m256i k_cb_br = _mm256_set1_epi32(kCbBr), k_cb_g = _mm256_set1_epi32(kCbG);
    const __m256i k_cr_br = _mm256_set1_epi32(kCrBr), k_cr_g = _mm256_set1_epi32(kCrG);
    const __m256i luma_round = _mm256_set1_epi32(16384), chroma_round = _mm256_set1_epi32(131072);
    const __m256i luma_base = _mm256_set1_epi16(16), chroma_base = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x * 4));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x * 4 + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x * 4));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x * 4 + 32));
        const __m256i a0_br = _mm256_and_si256(a0, br_mask), a0_g = _mm256_and_si256(_mm256_srli_epi32(a0, 8), g_mask);
        const __m256i a1_br = _mm256_and_si256(a1, br_mask), a1_g = _mm256_and_si256(_mm256_srli_epi32(a1, 8), g_mask);
        const __m256i b0_br = _mm256_and_si256(b0, br_mask), b0_g = _mm256_and_si256(_mm256_srli_epi32(b0, 8), g_mask);
        const __m256i b1_br = _mm256_and_si256(b1, br_mask), b1_g = _mm256_and_si256(_mm256_srli_epi32(b1, 8), g_mask);
        nv12_store16(y0 + x,
                     _mm256_packs_epi32(nv12_weigh8(a0_br, a0_g, k_luma_br, k_luma_g, luma_round, 15),
                                        nv12_weigh8(a1_br, a1_g, k_luma_br, k_luma_g, luma_round, 15)),
                     luma_base);
        nv12_store16(y1 + x,
                     _mm256_packs_epi32(nv12_weigh8(b0_br, b0_g, k_luma_br, k_luma_g, luma_round, 15),
                                        nv12_weigh8(b1_br, b1_g, k_luma_br, k_luma_g, luma_round, 15)),
                     luma_base);
        const __m256i br = nv12_blocks8(_mm256_add_epi16(a0_br, b0_br), _mm256_add_epi16(a1_br, b1_br));
        const __m256i g = nv12_blocks8(_mm256_add_epi16(a0_g, b0_g), _mm256_add_epi16(a1_g, b1_g));
        const __m256i cb = nv12_weigh8(br, g, k_cb_br, k_cb_g, chroma_round, 18);
        const __m256i cr = nv12_weigh8(br, g, k_cr_br, k_cr_g, chroma_round, 18);
        nv12_store16(c + x, _mm256_packs_epi32(_mm256_unpacklo_epi32(cb, cr), _mm256_unpackhi_epi32(cb, cr)),
                     chroma_base);
    }
    return x;
}
#undef ZX_AVX2
#endif

void row_pair(const std::uint8_t* s0, const std::uint8_t* s1, int w, std::uint8_t* y0, std::uint8_t* y1,
              std::uint8_t* c, core::Simd level) {
    int x = 0;
#if defined(__x86_64__)
    if (s1 != nullptr) {
        const int even = w & ~1;
        if (level == core::Simd::Avx2) x = row_pair_avx2(s0, s1, even, y0, y1, c);
        if (level != core::Simd::Scalar)
            x += row_pair_sse2(s0 + x * 4, s1 + x * 4, even - x, y0 + x, y1 + x, c + x);
    }
#else
    (void)level;
#endif
    row_pair_scalar(s0, s1, x, w, y0, y1, c);
}

struct Box {
    int start, end;
};

// The source span each output column (or row) covers; never empty, also when enlarging.
std::vector<Box> boxes(int src, int dst) {
    std::vector<Box> out(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        int s = int(std::int64_t(i) * src / dst);
        int e = int(std::int64_t(i + 1) * src / dst);
        s = std::min(s, src - 1);
        e = std::max(e, s + 1);
        out[std::size_t(i)] = {s, e};
    }
    return out;
}

struct Job {
    const std::uint8_t* src;
    std::size_t src_stride;
    int src_w, src_h;
    std::uint8_t* luma;
    std::uint8_t* chroma;
    std::size_t stride;
    int dst_w, dst_h;
    const std::vector<Box>* bx;  // null when the sizes are equal
    const std::vector<Box>* by;
    core::Simd level;
};

// One output row averaged from its source box, as BGRX: the box's source rows
// are summed column by column (a straight, vectorisable pass), then each
// output pixel adds its columns.
struct RowScratch {
    std::vector<std::uint32_t> cols;  // column sums of the box's source rows, 4 per pixel
    // Per output column: 2^32 / box area, for a box height. Box heights take
    // one or two values (the floor and ceiling of the ratio), so two tables
    // serve every row.
    std::vector<std::uint64_t> inv[2];
    std::uint32_t rows[2] = {0, 0};
};

void average_row(const Job& j, int y, RowScratch& scratch, std::uint8_t* out) {
    const Box& v = (*j.by)[std::size_t(y)];
    const std::size_t n_bytes = std::size_t(j.src_w) * 4;
    std::uint32_t* __restrict c = scratch.cols.data();
    const std::uint8_t* __restrict first = j.src + std::size_t(v.start) * j.src_stride;
    for (std::size_t i = 0; i < n_bytes; ++i) c[i] = first[i];
    for (int yy = v.start + 1; yy < v.end; ++yy) {
        const std::uint8_t* __restrict s = j.src + std::size_t(yy) * j.src_stride;
        for (std::size_t i = 0; i < n_bytes; ++i) c[i] += s[i];
    }
    // Multiplies by rounded reciprocals instead of dividing per pixel.
    const std::uint32_t rows = std::uint32_t(v.end - v.start);
    int slot = scratch.rows[0] == rows ? 0 : scratch.rows[1] == rows ? 1 : -1;
    if (slot < 0) {
        slot = scratch.rows[0] == 0 ? 0 : 1;
        scratch.rows[slot] = rows;
        auto& table = scratch.inv[slot];
        table.resize(std::size_t(j.dst_w));
        for (int x = 0; x < j.dst_w; ++x) {
            const Box& h = (*j.bx)[std::size_t(x)];
            const std::uint64_t n = std::uint64_t(rows) * std::uint64_t(h.end - h.start);
            table[std::size_t(x)] = ((std::uint64_t(1) << 32) + n / 2) / n;
        }
    }
    const std::uint64_t* inv_of = scratch.inv[slot].data();
    for (int x = 0; x < j.dst_w; ++x) {
        const Box& h = (*j.bx)[std::size_t(x)];
        std::uint64_t b = 0, g = 0, r = 0;
        for (int xx = h.start; xx < h.end; ++xx) {
            const std::uint32_t* p = c + std::size_t(xx) * 4;
            b += p[0];
            g += p[1];
            r += p[2];
        }
        const std::uint64_t inv = inv_of[x];
        constexpr std::uint64_t half = std::uint64_t(1) << 31;
        out[x * 4 + 0] = std::uint8_t(std::min<std::uint64_t>(255, (b * inv + half) >> 32));
        out[x * 4 + 1] = std::uint8_t(std::min<std::uint64_t>(255, (g * inv + half) >> 32));
        out[x * 4 + 2] = std::uint8_t(std::min<std::uint64_t>(255, (r * inv + half) >> 32));
        out[x * 4 + 3] = 0;
    }
}

// Output rows [first, last), first even.
void band(const Job& j, int first, int last) {
    RowScratch acc;
    std::vector<std::uint8_t> row0, row1;
    if (j.bx != nullptr) {
        acc.cols.resize(std::size_t(j.src_w) * 4);
        row0.resize(std::size_t(j.dst_w) * 4);
        row1.resize(std::size_t(j.dst_w) * 4);
    }
    for (int y = first; y < last; y += 2) {
        const bool two = y + 1 < j.dst_h;
        std::uint8_t* y0 = j.luma + std::size_t(y) * j.stride;
        std::uint8_t* y1 = two ? y0 + j.stride : nullptr;
        std::uint8_t* c = j.chroma + std::size_t(y / 2) * j.stride;
        if (j.bx == nullptr) {
            const std::uint8_t* s0 = j.src + std::size_t(y) * j.src_stride;
            row_pair(s0, two ? s0 + j.src_stride : nullptr, j.dst_w, y0, y1, c, j.level);
        } else {
            average_row(j, y, acc, row0.data());
            if (two) average_row(j, y + 1, acc, row1.data());
            row_pair(row0.data(), two ? row1.data() : nullptr, j.dst_w, y0, y1, c, j.level);
        }
    }
}

}  // namespace

void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h) {
    bgrx_to_nv12(src, src_stride, src_w, src_h, luma, chroma, stride, dst_w, dst_h, core::best_simd());
}

void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h, core::Simd level) {
    if (!core::simd_supported(level)) level = core::best_simd();
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    const bool scaled = src_w != dst_w || src_h != dst_h;
    std::vector<Box> bx, by;
    if (scaled) {
        bx = boxes(src_w, dst_w);
        by = boxes(src_h, dst_h);
    }
    const Job job{src, src_stride, src_w, src_h, luma, chroma, stride, dst_w, dst_h,
                  scaled ? &bx : nullptr, scaled ? &by : nullptr, level};
    // A 1080p frame is worth a few parts on the conversion pool; small ones
    // are not.
    const int workers =
        std::int64_t(src_w) * src_h < 640 * 480 ? 1 : int(std::clamp(core::usable_cpus(), 1u, 4u));
    const int pairs = (dst_h + 1) / 2;
    const int per = (pairs + workers - 1) / workers;
    const int parts = (pairs + per - 1) / per;
    core::run_parts(parts, [&job, per, dst_h](int i) {
        band(job, i * per * 2, std::min(dst_h, (i + 1) * per * 2));
    });
}

}  // namespace qrz
