// Connect time of the console roles on a bare private 1920x1080 Xvfb (no
// other X client keeps it from resetting): one `zeltrix --headless` host,
// then COUNT runs of `zeltrix --test-connect` to it over loopback, one after
// the other, each waiting until the host has ended the session before.
// Reports, min / median / max: the viewer's own "BAĞLANDI" milliseconds, the
// first decoded picture (its ZELTRIX_TEST_ILK_KARE line) since the test began
// and after "BAĞLANDI", and the wall time from starting the viewer process to
// its "BAĞLANDI" line.
//
//   connect [count=20]
//
// ZELTRIX_BIN, when set, names the zeltrix program to time instead of the
// one built beside this bench (to set two builds side by side).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/xvfb_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Private folders, removed at the end.
struct Folders {
    std::filesystem::path root;
    Folders() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zx-connect-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) root = tmpl;
    }
    ~Folders() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

// A UDP port on loopback that nothing holds right now.
std::uint16_t free_udp_port() {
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
std::vector<std::string> role_env(const std::filesystem::path& home, bool first_picture_line) {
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
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env, bool with_err) {
        int o[2], e[2] = {-1, -1};
        if (pipe2(o, O_CLOEXEC) != 0) return false;
        if (with_err && pipe2(e, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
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
        out = o[0];
        err = e[0];
        if (rc != 0) pid = -1;
        return rc == 0;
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

struct One {
    double connected_ms = -1;   // as the viewer prints it
    double picture_ms = -1;     // first picture, since the viewer's test began
    double spawn_to_line_ms = -1;
    std::string failure;
};

// One run of the connection test: both outputs read to the end.
One connect_once(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    One r;
    Child viewer;
    const auto t0 = Clock::now();
    if (!viewer.start(args, env, true)) {
        r.failure = "izleyici başlatılamadı";
        return r;
    }
    std::string out, err, line_so_far;
    pollfd fds[2] = {{viewer.out, POLLIN, 0}, {viewer.err, POLLIN, 0}};
    const auto limit = t0 + 30s;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < limit) {
        if (poll(fds, 2, 1000) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            (i == 0 ? out : err).append(buf, std::size_t(n));
            if (i == 0 && r.spawn_to_line_ms < 0 && out.find("BAĞLANDI") != std::string::npos)
                r.spawn_to_line_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
    }
    if (viewer.wait() != 0) r.failure = "izleyici hatayla bitti";
    if (const auto at = out.find("] BAĞLANDI"); at != std::string::npos) {
        const auto open = out.rfind('[', at);
        if (open != std::string::npos) r.connected_ms = std::atof(out.c_str() + open + 1);
    }
    if (const auto at = err.find("ilk_kare_ms="); at != std::string::npos)
        r.picture_ms = std::atof(err.c_str() + at + std::strlen("ilk_kare_ms="));
    if (r.failure.empty() && (r.connected_ms < 0 || r.picture_ms < 0))
        r.failure = "BAĞLANDI ya da ilk kare yok:\n" + out;
    return r;
}

void summary(const char* what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("  %-40s min %8.1f   median %8.1f   max %8.1f ms\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const char* const env_bin = std::getenv("ZELTRIX_BIN");
    const std::string bin = env_bin != nullptr && *env_bin != '\0' ? env_bin : ZELTRIX_BIN;
    Folders folders;
    if (folders.root.empty()) {
        std::fprintf(stderr, "geçici klasör açılamadı\n");
        return 1;
    }
    bench::XvfbServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb başlatılamadı\n");
        return 1;
    }
    const std::uint16_t port = free_udp_port();
    const auto host_home = folders.root / "host", viewer_home = folders.root / "viewer";
    for (const auto& home : {host_home, viewer_home}) std::filesystem::create_directories(home / "zeltrix");
    std::ofstream(host_home / "zeltrix" / "config.json")
        << "{\"direct_port\": " << port << ", \"server\": \"\", \"session_log\": false}\n";
    std::ofstream(viewer_home / "zeltrix" / "config.json") << "{\"server\": \"\", \"session_log\": false}\n";

    Child host;
    if (port == 0 || !host.start({bin, "--headless"}, role_env(host_home, false), false)) {
        std::fprintf(stderr, "host başlatılamadı\n");
        return 1;
    }
    std::optional<std::string> password;
    {
        HostLines lines(host.out);
        password = lines.wait_for("  Parola : ", 1, 20s);
        if (!password) {
            std::fprintf(stderr, "host parolasını yazmadı\n");
            kill(host.pid, SIGTERM);
            return 1;
        }
        password = password->substr(std::strlen("  Parola : "));

        const std::vector<std::string> args = {bin, "--test-connect", "127.0.0.1:" + std::to_string(port),
                                               "--password", *password, "--seconds", "0"};
        const auto env = role_env(viewer_home, true);
        std::vector<double> connected, picture, after, spawn;
        for (int i = 0; i < count; ++i) {
            const One r = connect_once(args, env);
            if (!r.failure.empty()) {
                std::fprintf(stderr, "bağlantı %d: %s\n", i + 1, r.failure.c_str());
                kill(host.pid, SIGTERM);
                return 1;
            }
            connected.push_back(r.connected_ms);
            picture.push_back(r.picture_ms);
            after.push_back(r.picture_ms - r.connected_ms);
            spawn.push_back(r.spawn_to_line_ms);
            // The next test meets an idle host.
            if (!lines.wait_for("[oturum] bitti", std::size_t(i + 1), 20s)) {
                std::fprintf(stderr, "host oturum %d'i bitirmedi\n", i + 1);
                kill(host.pid, SIGTERM);
                return 1;
            }
        }
        std::printf("connect: %d runs of --test-connect to a --headless host over loopback, bare Xvfb 1920x1080x24, "
                    "%u hardware threads\n",
                    count, std::thread::hardware_concurrency());
        summary("\"BAĞLANDI\" (the viewer's own ms)", connected);
        summary("first picture since the test began", picture);
        summary("first picture after \"BAĞLANDI\"", after);
        summary("viewer process start to \"BAĞLANDI\" line", spawn);
        kill(host.pid, SIGTERM);
        host.wait();
        host.pid = -1;
    }
    return 0;
}
