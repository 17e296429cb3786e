#include "core/video/yuv.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/parts.hpp"

namespace yuv {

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
    if (dst.width != width || dst.height != height || dst.y.size() != width * height) dst = I420(width, height);
    for (std::size_t r = 0; r < height; ++r) {
        const std::size_t at = r * luma_stride;
        if (at + width > luma.size()) break;
        std::memcpy(dst.y.data() + r * width, luma.data() + at, width);
    }
    const std::size_t half = width / 2;
    for (std::size_t r = 0; r < height / 2; ++r) {
        const std::size_t at = r * chroma_stride;
        if (at + width > chroma.size()) break;
        const std::uint8_t* src = chroma.data() + at;
        std::uint8_t* u = dst.u.data() + r * half;
        std::uint8_t* v = dst.v.data() + r * half;
        for (std::size_t i = 0; i < half; ++i) {
            u[i] = src[2 * i];
            v[i] = src[2 * i + 1];
        }
    }
}

namespace {
inline std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

unsigned worker_count() { return std::min(core::usable_cpus(), 8u); }
}  // namespace

void band_thread(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t y_stride,
                 std::size_t u_stride, std::size_t v_stride, std::size_t width, std::size_t first_row,
                 std::size_t last_row, std::uint8_t* out) {
    for (std::size_t r = first_row; r < last_row; ++r) {
        const std::uint8_t* yr = y + r * y_stride;
        const std::uint8_t* ur = u + (r / 2) * u_stride;
        const std::uint8_t* vr = v + (r / 2) * v_stride;
        for (std::size_t x = 0; x < width; ++x) {
            const int t = 298 * int(yr[x]) - 4640;
            const int d = int(ur[x / 2]) - 128;
            const int e = int(vr[x / 2]) - 128;
            out[0] = clamp8((t + 459 * e) >> 8);
            out[1] = clamp8((t - 55 * d - 136 * e) >> 8);
            out[2] = clamp8((t + 541 * d) >> 8);
            out[3] = 255;
            out += 4;
        }
    }
}

void i420_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out) {
    out.resize(width * height * 4);
    if (width == 0 || height == 0) return;
    // Every row and column read must lie inside the planes.
    auto fits = [](std::span<const std::uint8_t> plane, std::size_t stride, std::size_t rows, std::size_t cols) {
        return stride >= cols && (rows - 1) * stride + cols <= plane.size();
    };
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (!fits(y, y_stride, height, width) || !fits(u, u_stride, ch, cw) || !fits(v, v_stride, ch, cw)) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    const std::size_t workers = worker_count();
    const std::size_t pairs = std::max<std::size_t>(1, ((height / 2) + workers - 1) / workers);
    const std::size_t band = 2 * pairs;
    const int parts = int((height + band - 1) / band);
    core::run_parts(parts, [&](int i) {
        const std::size_t first = std::size_t(i) * band;
        const std::size_t last = std::min(height, first + band);
        band_thread(y.data(), u.data(), v.data(), y_stride, u_stride, v_stride, width, first, last,
                    out.data() + first * width * 4);
    });
}

}  // namespace yuv
