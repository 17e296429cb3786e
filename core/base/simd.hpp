// Which vector instructions this CPU runs, for the picture conversions that
// keep a plain twin of every vector kernel.
#pragma once

namespace core {

// Ordered from plain to widest; each level includes the ones before it.
enum class Simd { Scalar, Sse2, Avx2 };

// The widest level the running CPU supports (Scalar off x86-64), found once.
Simd best_simd();

// Whether the running CPU can run kernels of this level.
bool simd_supported(Simd level);

}  // namespace core
