// The child side of a test's line protocol: a peer program tells its parent
// what happened one whole line at a time on standard output, flushed at once
// so the parent's line() sees it, and never interleaved between threads.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace testsupport {

inline void say(const std::string& line) {
    static std::mutex out;
    std::lock_guard lock(out);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace testsupport
