// BGRX screen pixels to NV12 (video range, BT.709), scaled in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/simd.hpp"

namespace qrz {

// The luma plane is dst_w x dst_h bytes with row stride `stride`; the chroma
// plane follows with (dst_h + 1) / 2 rows of the same stride, Cb and Cr
// interleaved. `stride` must be at least dst_w rounded up to even. Each output
// pixel is the average of the source pixels its area covers. The inverse of
// the viewer's integer conversion, so colours survive the round trip.
void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h);
// The same with the kernels of one instruction level (the best one the CPU
// has when it cannot run `level`); every level gives the same bytes.
void bgrx_to_nv12(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* luma,
                  std::uint8_t* chroma, std::size_t stride, int dst_w, int dst_h, core::Simd level);

}  // namespace qrz
