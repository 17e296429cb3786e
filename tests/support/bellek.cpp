/*
 * Reads and resets a process's memory counters through the text files under /proc, where pid 0
 * selects /proc/self and a field matches only as the whole name before the line's first colon.
 */
#include "tests/support/bellek.hpp"

#include <fstream>

namespace testsupport {

namespace {

std::string proc(pid_t pid, const char* file) {
    return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + file;
}

}  // namespace

long status_kib(const std::string& field, pid_t pid) {
    std::ifstream in(proc(pid, "status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

void reset_peak(pid_t pid) { std::ofstream(proc(pid, "clear_refs")) << "5"; }

}  // namespace testsupport
