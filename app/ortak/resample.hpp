// Separable resampling of RGBA8 pictures with a windowed filter: columns to
// the new height first, then rows to the new width, through a 32-bit float
// intermediate.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kit::resample {

struct Filter {
    float support = 1;                  // half-width at scale 1, in source pixels
    std::function<float(float)> weight;  // of a distance in filter units
};

Filter lanczos3();
Filter triangle();

// `w` × `h` RGBA8 pixels to `nw` × `nh`. When shrinking the filter widens by
// the shrink factor; each output pixel's weights are normalised to 1; each
// channel is rounded and clamped.
std::vector<std::uint8_t> resize(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t nw, std::uint32_t nh, const Filter& filter);

// The same resampling fed one source row at a time, top to bottom, so that a
// decoder never holds the whole source: each row is first scaled to the new
// width, and only the rows the next output row still needs are kept. The
// result matches resize() but for float rounding (at most 1 in a channel).
// Given `into` (nw × nh × 4 bytes, zero to begin with), the rows are made
// there as they come, and take() returns nothing.
class Stream {
public:
    Stream(std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh, const Filter& filter,
           std::span<std::uint8_t> into = {});
    // The next source row, w × 4 bytes; rows past the h-th are ignored.
    void push(std::span<const std::uint8_t> row);
    // After all h rows: nw × nh × 4 bytes (rows never pushed count as zero).
    std::vector<std::uint8_t> take();

private:
    struct Axis {
        std::vector<std::uint32_t> first;
        std::vector<std::vector<float>> weights;
    };
    void emit(std::uint32_t y);
    std::uint32_t w_, h_, nw_, nh_;
    std::size_t size_;
    Axis x_, y_;
    std::size_t ring_rows_ = 1;
    std::vector<float> ring_;  // ring_rows_ source rows scaled to nw_, by source row modulo ring_rows_
    std::vector<float> sum_;   // the output row being made, before rounding
    std::uint32_t pushed_ = 0, done_ = 0;
    std::vector<std::uint8_t> out_;
    std::span<std::uint8_t> into_;
};

}  // namespace kit::resample
