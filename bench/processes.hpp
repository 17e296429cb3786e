// Second processes of a bench: this program started again in another role,
// and the CPU time a process or thread has used.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

extern char** environ;

namespace bench {

struct SelfChild {
    pid_t pid = -1;  // -1 when it could not start
    int out = -1;    // its standard output
};

// Starts `self flag`, its standard output on a pipe to us.
inline SelfChild spawn_self(const char* self, const char* flag) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string arg0 = self, arg1 = flag;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    SelfChild c;
    if (::posix_spawn(&c.pid, self, &fa, nullptr, argv, environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (c.pid < 0) {
        ::close(fds[0]);
        return {};
    }
    c.out = fds[0];
    return c;
}

// User and system time so far of the process or thread whose stat file this is.
inline double stat_cpu_seconds(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3,
    // utime field 14 and stime field 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) ut = std::stoull(f);
        if (i == 15) st = std::stoull(f);
    }
    return static_cast<double>(ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double process_cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace bench
