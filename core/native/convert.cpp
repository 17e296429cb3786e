#include "core/native/convert.hpp"

#include <algorithm>
#include <vector>

#include "core/base/parts.hpp"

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

// Two output rows from two BGRX rows of the same width (s1 null for a last odd row).
void row_pair(const std::uint8_t* s0, const std::uint8_t* s1, int w, std::uint8_t* y0, std::uint8_t* y1,
              std::uint8_t* c) {
    const int even = w & ~1;
    int x = 0;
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
            row_pair(s0, two ? s0 + j.src_stride : nullptr, j.dst_w, y0, y1, c);
        } else {
            average_row(j, y, acc, row0.data());
            if (two) average_row(j, y + 1, acc, row1.data());
            row_pair(row0.data(), two ? row1.data() : nullptr, j.dst_w, y0, y1, c);
        }
    }
}

}  // namespace

void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h) {
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    const bool scaled = src_w != dst_w || src_h != dst_h;
    std::vector<Box> bx, by;
    if (scaled) {
        bx = boxes(src_w, dst_w);
        by = boxes(src_h, dst_h);
    }
    const Job job{src, src_stride, src_w, src_h, luma, chroma, stride, dst_w, dst_h,
                  scaled ? &bx : nullptr, scaled ? &by : nullptr};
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
