// The yardstick beside the transport benches: scp of the same bytes over
// loopback to a private sshd that lives for one copy. The daemon gets a
// throwaway host key and client key in a temporary folder, listens on a free
// loopback port and, started with -d, serves exactly one connection and
// exits, so the CPU time of both ends (scp, ssh, sshd and its privilege
// separated children) is what the bench's waited-for children used.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_scp {

namespace fs = std::filesystem;

struct Copy {
    bool ok = false;
    std::string why;  // when not ok: what was missing or failed
    double seconds = 0;
    double cpu_seconds = 0;  // user + system of every process on both ends
};

inline double children_cpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts argv[0] (an absolute path) with stdin from /dev/null, stdout and
// stderr to `out_fd` (or /dev/null when -1); -1 when it cannot start.
inline pid_t start(const std::vector<std::string>& args, int out_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

inline int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run(const std::vector<std::string>& args) {
    const pid_t pid = start(args);
    return pid < 0 ? 127 : wait_exit(pid);
}

inline std::optional<std::uint16_t> free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::optional<std::uint16_t> port;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Copies `source` to `target` (both local paths) with scp through a private
// sshd on 127.0.0.1. Everything it creates lives in `work` (an empty folder
// the caller removes).
inline Copy copy(const fs::path& source, const fs::path& target, const fs::path& work) {
    Copy c;
    const char* sshd = "/usr/sbin/sshd";
    const char* scp = "/usr/bin/scp";
    const char* keygen = "/usr/bin/ssh-keygen";
    for (const char* p : {sshd, scp, keygen}) {
        if (::access(p, X_OK) != 0) {
            c.why = std::string(p) + " is not installed";
            return c;
        }
    }
    // sshd refuses to start without its privilege separation folder.
    if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        c.why = "cannot create /run/sshd";
        return c;
    }
    const fs::path host_key = work / "host_key", user_key = work / "user_key";
    if (run({keygen, "-q", "-t", "ed25519", "-N", "", "-f", host_key.string()}) != 0 ||
        run({keygen, "-q", "-t", "ed25519", "-N", "", "-f", user_key.string()}) != 0) {
        c.why = "ssh-keygen failed";
        return c;
    }
    fs::copy_file(user_key.string() + ".pub", work / "authorized_keys");
    const auto port = free_tcp_port();
    if (!port) {
        c.why = "no free loopback port";
        return c;
    }
    const fs::path config = work / "sshd_config";
    {
        std::ofstream f(config);
        f << "Port " << *port << "\nListenAddress 127.0.0.1\nHostKey " << host_key.string()
          << "\nAuthorizedKeysFile " << (work / "authorized_keys").string()
          << "\nPidFile none\nStrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
             "PasswordAuthentication no\nKbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n";
    }
    const passwd* pw = getpwuid(getuid());
    if (!pw) {
        c.why = "no user name";
        return c;
    }

    // The daemon's log goes through a pipe; it is ready once it says it listens.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        c.why = "pipe";
        return c;
    }
    const double cpu0 = children_cpu();
    const pid_t daemon = start({sshd, "-D", "-d", "-e", "-f", config.string()}, fds[1]);
    close(fds[1]);
    if (daemon < 0) {
        close(fds[0]);
        c.why = "sshd did not start";
        return c;
    }
    std::string log;
    bool listening = false;
    for (char buf[4096];;) {
        const auto n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, static_cast<std::size_t>(n));
        if (log.find("Server listening on") != std::string::npos) {
            listening = true;
            break;
        }
    }
    // Drains the rest of the log until the daemon exits, so it never blocks
    // on a full pipe.
    std::thread drain([fd = fds[0]] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    });
    if (!listening) {
        kill(daemon, SIGTERM);
        wait_exit(daemon);
        drain.join();
        c.why = "sshd did not listen: " + log.substr(0, 300);
        return c;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = run({scp, "-q", "-F", "/dev/null", "-P", std::to_string(*port), "-i", user_key.string(), "-o",
                        "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                        "LogLevel=ERROR", source.string(),
                        std::string(pw->pw_name) + "@127.0.0.1:" + target.string()});
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One connection served: the daemon ends by itself.
    if (rc != 0) kill(daemon, SIGTERM);
    wait_exit(daemon);
    drain.join();
    c.cpu_seconds = children_cpu() - cpu0;
    if (rc != 0) {
        c.why = "scp exited with " + std::to_string(rc);
        return c;
    }
    std::error_code ec;
    if (fs::file_size(target, ec) != fs::file_size(source, ec)) {
        c.why = "scp's copy has the wrong size";
        return c;
    }
    c.ok = true;
    return c;
}

}  // namespace bench_scp
