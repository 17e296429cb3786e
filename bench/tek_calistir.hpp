// Runs one case of a bench in a child of its own (a fresh window and
// renderer each time) and returns the line it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts `self` with `args` and QOR_CIZICI set to `cizici`, its standard
// error to /dev/null; the child's standard output without its last line
// feed, or "başarısız" when it could not run or ended badly.
inline std::string tek_calistir(const char* self, const std::string& cizici, std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "boru açılamadı";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    setenv("QOR_CIZICI", cizici.c_str(), 1);
    args.insert(args.begin(), self);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) line.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) return "başarısız";
    return line;
}

}  // namespace bench
