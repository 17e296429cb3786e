// The run kernels of each level, behind the level dispatch of render.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace software_backend::kernels {

// Declares one kernel per SIMD level for blending a pixel run, a tinted run and a single colour
// over dst, so that the dispatch functions can choose among them at run time.
void scalar_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n);
void scalar_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n);
void scalar_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n);

void sse41_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n);
void sse41_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n);
void sse41_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n);

// Must run on a processor with AVX2, since the kernel itself does not test for it.
void avx2_over_run(const std::uint32_t* src, std::uint32_t* dst, std::size_t n);
void avx2_tinted_over_run(const std::uint32_t* src, std::uint32_t t, std::uint32_t* dst, std::size_t n);
void avx2_colour_over_run(std::uint32_t c, std::uint32_t* dst, std::size_t n);

}  // namespace software_backend::kernels
