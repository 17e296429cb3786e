// What the main window's frame benchmarks share: microseconds of a steady
// clock span, the median / p95 / max line of a case, and made-up IDs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One case's line; `width` aligns the case names of one program.
inline void report(const char* what, std::vector<double> v, int width = 28) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("  %-*s n %5zu  median %9.1f  p95 %9.1f  max %9.1f us\n", width, what, v.size(), v[v.size() / 2],
                v[v.size() * 95 / 100], v.back());
}

// A nine-digit ID, different for each i below a few thousand.
inline std::string nine(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%09d", 100000000 + i * 7919 % 899999999);
    return b;
}

}  // namespace bench
