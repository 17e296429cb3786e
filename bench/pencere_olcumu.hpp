// What the benchmarks of a real window share: the window's record of its
// labelled items (ZELTRIX_TEST_KUTULAR: "rect LABEL x0 y0 x1 y1" and
// "yazi LABEL TEXT" lines), bounded waits on a condition, the machine's load
// and the min / median / max line of a case.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// The last rectangle the window reported for `label`.
inline std::optional<Box> box(const std::filesystem::path& boxes, const std::string& label) {
    std::istringstream in(read_text(boxes));
    std::optional<Box> found;
    const std::string head = "rect " + label + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0) continue;
        Box b;
        if (std::sscanf(line.c_str() + head.size(), "%d %d %d %d", &b.x0, &b.y0, &b.x1, &b.y1) == 4) found = b;
    }
    return found;
}

// The text the field under `label` showed in the last recorded frame.
inline std::optional<std::string> field_text(const std::filesystem::path& boxes, const std::string& label) {
    std::istringstream in(read_text(boxes));
    const std::string head = "yazi " + label + " ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0) return line.substr(head.size());
    return std::nullopt;
}

// Polls `done` until it holds; false at the deadline.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The first three fields of /proc/loadavg.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// "  WHAT  min … median … max … UNIT"; "did not come up" when a run failed
// (a negative value).
inline bool print_spread(const std::string& what, std::vector<double> v, const char* unit, int width = 26) {
    std::sort(v.begin(), v.end());
    if (v.empty() || v.front() < 0) {
        std::printf("  %-*s did not come up\n", width, what.c_str());
        return false;
    }
    std::printf("  %-*s min %.2f  median %.2f  max %.2f %s\n", width, what.c_str(), v.front(), v[v.size() / 2],
                v.back(), unit);
    std::fflush(stdout);
    return true;
}

}  // namespace bench
