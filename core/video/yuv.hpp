// Pixel formats: the I420 frame the encoder eats, NV12 from the capture into
// I420, and decoded I420 into RGBA for the viewer's window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/simd.hpp"

namespace yuv {

// A planar 4:2:0 frame: y is width x height, u and v (width/2) x (height/2),
// each row stride equal to its width. Width and height are always even.
struct I420 {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
    std::size_t width = 0;
    std::size_t height = 0;

    I420() = default;
    // Odd sides lose their last column or row; the frame starts black
    // (luma 0, chroma 128).
    I420(std::size_t width, std::size_t height);
};

// Copies an NV12 picture (luma plane, interleaved Cb/Cr plane) into dst, which
// is replaced by a frame of the even size when its size differs. Rows the
// slices do not hold completely are left as they are.
void nv12_to_i420(std::span<const std::uint8_t> luma, std::size_t luma_stride, std::span<const std::uint8_t> chroma,
                  std::size_t chroma_stride, std::size_t width, std::size_t height, I420& dst);

// The byte order of a converted pixel: red first, or blue first (the order
// of the window's surfaces and of the textures a software OpenGL samples
// fastest). Alpha is last and 255 either way.
enum class Order : std::uint8_t { Rgba, Bgra };

// BT.709 limited range to RGBA, rows top to bottom with no gap, in parts on
// the conversion pool with the widest vector kernels the CPU runs. A width or
// height of 0, or planes too short for the size, give an output of zeros of
// the right size (empty for 0).
void i420_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out);
// The same with the kernels of one instruction level (the best one the CPU
// has when it cannot run `level`) and the bytes in `order`; every level gives
// the same bytes.
void i420_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out, core::Simd level, Order order = Order::Rgba);
// As i420_to_rgba, blue, green, red, alpha in each pixel.
void i420_to_bgra(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                  std::size_t y_stride, std::size_t u_stride, std::size_t v_stride, std::size_t width,
                  std::size_t height, std::vector<std::uint8_t>& out);

// Converts rows [first_row, last_row) into out (which starts at first_row), plain code only.
void band_thread(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t y_stride,
                 std::size_t u_stride, std::size_t v_stride, std::size_t width, std::size_t first_row,
                 std::size_t last_row, std::uint8_t* out);

}  // namespace yuv
