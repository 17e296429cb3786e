// What the benchmarks of the console roles share: private folders, a free
// loopback UDP port, a role's environment, a child process with its output on
// pipes, and the host's output read line by line.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Private folders, removed at the end.
struct Folders {
    std::filesystem::path root;
    Folders() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zx-roles-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) root = tmpl;
    }
    ~Folders() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

// A UDP port on loopback that nothing holds right now.
inline std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The process's environment with a role's own folders.
inline std::vector<std::string> role_env(const std::filesystem::path& home, bool first_picture_line) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const auto name = kv.substr(0, kv.find('='));
        if (name == "HOME" || name == "ZELTRIX_HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" ||
            name == "ZELTRIX_TEST_ILK_KARE" || name == "ZELTRIX_LOG" || name == "ZELTRIX_BIN")
            continue;
        env.push_back(kv);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("ZELTRIX_HOME=" + (home / "zeltrix").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    if (first_picture_line) env.push_back("ZELTRIX_TEST_ILK_KARE=1");
    return env;
}

// A child with its standard output (and error, when asked) on pipes.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
    }
    // `input`, when given, is written to its standard input, which is then
    // closed (a password line: it fits the pipe).
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env, bool with_err,
               const std::string& input = {}) {
        int o[2], e[2] = {-1, -1}, i[2] = {-1, -1};
        if (pipe2(o, O_CLOEXEC) != 0) return false;
        if (with_err && pipe2(e, O_CLOEXEC) != 0) return false;
        if (!input.empty() && pipe2(i, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        if (!input.empty()) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        if (with_err)
            posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> a = args, v = env;
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : v) envp.push_back(s.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(o[1]);
        if (with_err) close(e[1]);
        bool written = true;
        if (!input.empty()) {
            close(i[0]);
            if (rc == 0) written = write(i[1], input.data(), input.size()) == ssize_t(input.size());
            close(i[1]);
        }
        out = o[0];
        err = e[0];
        if (rc != 0) pid = -1;
        return rc == 0 && written;
    }
    // Waits for the exit; its status, or -1.
    int wait() {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return status;
    }
};

// The host's output, line by line, read on a thread of its own.
class HostLines {
public:
    explicit HostLines(int fd) : fd_(fd), reader_([this] { read_all(); }) {}
    ~HostLines() { reader_.join(); }  // ends when the host's output closes
    // Waits until a line starting with `prefix` (the n-th such line) is seen.
    std::optional<std::string> wait_for(const std::string& prefix, std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& l : lines_)
                if (l.rfind(prefix, 0) == 0 && ++seen == n) {
                    found = l;
                    return true;
                }
            return closed_;
        });
        return found;
    }
    // How many lines starting with `prefix` were seen so far.
    std::size_t count(const std::string& prefix) {
        std::lock_guard lock(mu_);
        return std::size_t(std::count_if(lines_.begin(), lines_.end(),
                                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

private:
    void read_all() {
        std::string partial;
        char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            partial.append(buf, std::size_t(n));
            std::lock_guard lock(mu_);
            for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
                lines_.push_back(partial.substr(0, nl));
            cv_.notify_all();
        }
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    int fd_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace bench
