// Separable resampling of RGBA8 pictures with a windowed filter: columns to
// the new height first, then rows to the new width, through a 32-bit float
// intermediate.
#pragma once

#include <cstdint>
#include <functional>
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

}  // namespace kit::resample
