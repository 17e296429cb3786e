#include "core/native/convert.hpp"

#include <algorithm>
#include <vector>

namespace qrz {
namespace {

// BT.709 limited range in 16.16 fixed point: Y = 16 + 219/255 (Kr R + Kg G + Kb B),
// Cb and Cr scaled by 224/255. Each chroma row sums to zero, so greys stay neutral.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kUr = -6597, kUg = -22187, kUb = 28784;
constexpr int kVr = 28784, kVg = -26148, kVb = -2636;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline std::uint8_t luma_of(const Rgb& p) {
    return std::uint8_t(((kYr * p.r + kYg * p.g + kYb * p.b + 32768) >> 16) + 16);
}

// Rounded quotient with the floor of negative values (a sum of n pixels).
inline int chroma_of(int weighted_sum, int n) {
    const int den = n * 65536;
    const int num = weighted_sum + den / 2;
    return (num >= 0 ? num / den : -((-num + den - 1) / den)) + 128;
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

template <bool Scaled>
void convert(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
             std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h) {
    std::vector<Box> bx, by;
    if constexpr (Scaled) {
        bx = boxes(src_w, dst_w);
        by = boxes(src_h, dst_h);
    }
    auto sample = [&](int x, int y) {
        Rgb p;
        if constexpr (!Scaled) {
            const std::uint8_t* s = src + std::size_t(y) * src_stride + std::size_t(x) * 4;
            p.b = s[0];
            p.g = s[1];
            p.r = s[2];
        } else {
            const Box& h = bx[std::size_t(x)];
            const Box& v = by[std::size_t(y)];
            int r = 0, g = 0, b = 0;
            for (int yy = v.start; yy < v.end; ++yy) {
                const std::uint8_t* s = src + std::size_t(yy) * src_stride + std::size_t(h.start) * 4;
                for (int xx = h.start; xx < h.end; ++xx, s += 4) {
                    b += s[0];
                    g += s[1];
                    r += s[2];
                }
            }
            const int n = (h.end - h.start) * (v.end - v.start);
            p.r = (r + n / 2) / n;
            p.g = (g + n / 2) / n;
            p.b = (b + n / 2) / n;
        }
        return p;
    };
    for (int y = 0; y < dst_h; y += 2) {
        const bool two_rows = y + 1 < dst_h;
        std::uint8_t* y0 = luma + std::size_t(y) * stride;
        std::uint8_t* y1 = y0 + stride;
        std::uint8_t* c = chroma + std::size_t(y / 2) * stride;
        for (int x = 0; x < dst_w; x += 2) {
            const bool two_cols = x + 1 < dst_w;
            int rs = 0, gs = 0, bs = 0, n = 0;
            auto take = [&](int px, int py, std::uint8_t* out) {
                const Rgb p = sample(px, py);
                *out = luma_of(p);
                rs += p.r;
                gs += p.g;
                bs += p.b;
                ++n;
            };
            take(x, y, y0 + x);
            if (two_cols) take(x + 1, y, y0 + x + 1);
            if (two_rows) {
                take(x, y + 1, y1 + x);
                if (two_cols) take(x + 1, y + 1, y1 + x + 1);
            }
            c[x] = std::uint8_t(chroma_of(kUr * rs + kUg * gs + kUb * bs, n));
            c[x + 1] = std::uint8_t(chroma_of(kVr * rs + kVg * gs + kVb * bs, n));
        }
    }
}

}  // namespace

void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h) {
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    if (src_w == dst_w && src_h == dst_h)
        convert<false>(src, src_stride, src_w, src_h, luma, chroma, stride, dst_w, dst_h);
    else
        convert<true>(src, src_stride, src_w, src_h, luma, chroma, stride, dst_w, dst_h);
}

}  // namespace qrz
