// The yardstick beside the transport benches: scp of the same bytes over
// loopback to a private sshd, with AES-256-GCM, the cipher our transport uses;
// and the physical line beside it, AES-256-GCM sealing packets of the
// transport's size on one core. The daemon runs as it would in service (not
// in debug mode, which logs every packet's work): a throwaway host key and
// client key and its own configuration in a temporary folder, a free
// loopback port, started and stopped by the bench. The CPU time of one copy
// is that of scp and ssh (waited for by the bench) and of the daemon with
// the connection's processes it waited for.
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

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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

// A process's own CPU time and that of the children it waited for.
inline double process_tree_cpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long sum = 0;
    // utime, stime, cutime and cstime are fields 14 to 17.
    for (int i = 3; i <= 17 && fields >> f; ++i)
        if (i >= 14) sum += std::stoull(f);
    return static_cast<double>(sum) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether any process has `pid` as its parent.
inline bool has_children(pid_t pid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == pid) return true;
    }
    return false;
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

// The transport's packets: the largest it sends (what path MTU discovery
// reaches) and the size every path carries.
inline constexpr std::size_t kLargestPacket = 1452;
inline constexpr std::size_t kSmallestPacket = 1200;
// Of a packet: a short header (sealed as associated data) and the tag.
inline constexpr std::size_t kPacketHeader = 24, kTag = 16;

// AES-256-GCM through GnuTLS on the calling thread: plaintext MB/s when
// packets of `packet` bytes are sealed one by one for about `seconds`.
inline double aes256gcm_mb_s(std::size_t packet, double seconds = 1.0) {
    std::vector<std::uint8_t> key(32, 0x5a), header(kPacketHeader, 0x41), plain(packet - kPacketHeader - kTag, 0x17);
    std::vector<std::uint8_t> sealed(plain.size() + kTag);
    gnutls_datum_t k{key.data(), static_cast<unsigned>(key.size())};
    gnutls_aead_cipher_hd_t h = nullptr;
    if (gnutls_aead_cipher_init(&h, GNUTLS_CIPHER_AES_256_GCM, &k) < 0) return 0;
    std::uint8_t nonce[12] = {};
    std::uint64_t packets = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < 256; ++i, ++packets) {
            // A fresh nonce per packet, as the packet number gives one.
            std::memcpy(nonce + 4, &packets, sizeof packets);
            std::size_t n = sealed.size();
            if (gnutls_aead_cipher_encrypt(h, nonce, sizeof nonce, header.data(), header.size(), kTag, plain.data(),
                                           plain.size(), sealed.data(), &n) < 0) {
                gnutls_aead_cipher_deinit(h);
                return 0;
            }
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    gnutls_aead_cipher_deinit(h);
    return static_cast<double>(packets * plain.size()) / 1e6 / elapsed;
}

// The physical line as one line of text, for the benches to print: the best
// of three half-second runs per size, the one least disturbed by the rest of
// the machine.
inline std::string aead_line() {
    auto best = [](std::size_t packet) {
        double b = 0;
        for (int i = 0; i < 3; ++i) b = std::max(b, aes256gcm_mb_s(packet, 0.5));
        return b;
    };
    char text[256];
    std::snprintf(text, sizeof text,
                  "AES-256-GCM on one core (GnuTLS), packets sealed one by one, best of 3: %.0f MB/s of payload at %zu "
                  "bytes, %.0f MB/s at %zu bytes",
                  best(kLargestPacket), kLargestPacket, best(kSmallestPacket), kSmallestPacket);
    return text;
}

// The copies of one yardstick run; `best` indexes the fastest good one.
struct Yardstick {
    std::string why;  // set when no copy could run
    std::vector<Copy> copies;
    std::optional<std::size_t> best;
    const Copy* fastest() const { return best ? &copies[*best] : nullptr; }
};

// Copies `source` to `target` (both local paths) `runs` times with scp and
// AES-256-GCM through a private sshd on 127.0.0.1. Everything it creates
// lives in `work` (an empty folder the caller removes).
inline Yardstick copies(const fs::path& source, const fs::path& target, const fs::path& work, int runs = 3) {
    Yardstick y;
    const char* sshd = "/usr/sbin/sshd";
    const char* scp = "/usr/bin/scp";
    const char* keygen = "/usr/bin/ssh-keygen";
    for (const char* p : {sshd, scp, keygen}) {
        if (::access(p, X_OK) != 0) {
            y.why = std::string(p) + " is not installed";
            return y;
        }
    }
    // sshd refuses to start without its privilege separation folder.
    if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        y.why = "cannot create /run/sshd";
        return y;
    }
    const fs::path host_key = work / "host_key", user_key = work / "user_key";
    if (run({keygen, "-q", "-t", "ed25519", "-N", "", "-f", host_key.string()}) != 0 ||
        run({keygen, "-q", "-t", "ed25519", "-N", "", "-f", user_key.string()}) != 0) {
        y.why = "ssh-keygen failed";
        return y;
    }
    fs::copy_file(user_key.string() + ".pub", work / "authorized_keys");
    const auto port = free_tcp_port();
    if (!port) {
        y.why = "no free loopback port";
        return y;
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
        y.why = "no user name";
        return y;
    }

    // In the foreground (-D), logging to its standard error (-e), which comes
    // through a pipe: it is ready once it says it listens.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        y.why = "pipe";
        return y;
    }
    const pid_t daemon = start({sshd, "-D", "-e", "-f", config.string()}, fds[1]);
    close(fds[1]);
    if (daemon < 0) {
        close(fds[0]);
        y.why = "sshd did not start";
        return y;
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
    const auto stop = [&] {
        kill(daemon, SIGTERM);
        wait_exit(daemon);
        drain.join();
    };
    if (!listening) {
        stop();
        y.why = "sshd did not listen: " + log.substr(0, 300);
        return y;
    }
    for (int i = 0; i < runs; ++i) {
        Copy c;
        std::error_code ec;
        fs::remove(target, ec);
        const double cpu0 = children_cpu() + process_tree_cpu(daemon);
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = run({scp, "-q", "-F", "/dev/null", "-c", "aes256-gcm@openssh.com", "-P", std::to_string(*port),
                            "-i", user_key.string(), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                            "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", source.string(),
                            std::string(pw->pw_name) + "@127.0.0.1:" + target.string()});
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The connection's processes count once the daemon has waited for them.
        for (int k = 0; k < 500 && has_children(daemon); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.cpu_seconds = children_cpu() + process_tree_cpu(daemon) - cpu0;
        if (rc != 0) {
            c.why = "scp exited with " + std::to_string(rc);
        } else if (fs::file_size(target, ec) != fs::file_size(source, ec)) {
            c.why = "scp's copy has the wrong size";
        } else {
            c.ok = true;
            if (!y.best || c.seconds < y.copies[*y.best].seconds) y.best = y.copies.size();
        }
        y.copies.push_back(c);
    }
    stop();
    if (!y.best) y.why = y.copies.empty() ? "no copy ran" : y.copies.back().why;
    return y;
}

// The copies' rates for a report line: "a, b, c MB/s".
inline std::string rates(const Yardstick& y, double bytes) {
    std::string out;
    for (const auto& c : y.copies) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.0f", out.empty() ? "" : ", ", c.ok ? bytes / 1e6 / c.seconds : 0.0);
        out += text;
    }
    return out + " MB/s";
}

}  // namespace bench_scp
