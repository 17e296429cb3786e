/*
 * Probes the CPU once and answers level queries from the cached result.
 */
#include "core/base/simd.hpp"

namespace core {

namespace {

Simd detect_simd() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Simd::Avx2;
    return Simd::Sse2;  // part of every x86-64 CPU
#else
    return Simd::Scalar;
#endif
}

}  // namespace

Simd best_simd() {
    static const Simd level = detect_simd();
    return level;
}

// Relies on the enumerator order: with Avx2 (2) as best, Sse2 (1) passes too.
bool simd_supported(Simd level) { return static_cast<int>(level) <= static_cast<int>(best_simd()); }

}  // namespace core
