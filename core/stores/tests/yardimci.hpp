// Test helpers of the stores area: environment variables set for one test,
// a temporary folder, and a child process run with given input.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

// Sets or unsets variables, restoring every old value on destruction.
class Ortam {
public:
    Ortam() = default;
    Ortam(const Ortam&) = delete;
    Ortam& operator=(const Ortam&) = delete;
    ~Ortam() {
        for (auto it = eski_.rbegin(); it != eski_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    Ortam& koy(const std::string& ad, const std::string& deger) {
        sakla(ad);
        ::setenv(ad.c_str(), deger.c_str(), 1);
        return *this;
    }
    Ortam& kaldir(const std::string& ad) {
        sakla(ad);
        ::unsetenv(ad.c_str());
        return *this;
    }

private:
    void sakla(const std::string& ad) {
        const char* v = std::getenv(ad.c_str());
        eski_.emplace_back(ad, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> eski_;
};

class GeciciKlasor {
public:
    GeciciKlasor() {
        std::string sablon = (std::filesystem::temp_directory_path() / "zx-stores-XXXXXX").string();
        if (::mkdtemp(sablon.data()) == nullptr) std::abort();
        yol_ = sablon;
    }
    ~GeciciKlasor() {
        std::error_code ec;
        std::filesystem::remove_all(yol_, ec);
    }
    GeciciKlasor(const GeciciKlasor&) = delete;
    GeciciKlasor& operator=(const GeciciKlasor&) = delete;
    const std::filesystem::path& yol() const { return yol_; }

private:
    std::filesystem::path yol_;
};

struct Cikti {
    int durum = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
};

// Runs argv[0] (looked up through PATH) with the input on its standard input
// and returns its standard output. env null means this process's environment.
inline Cikti calistir(const std::vector<std::string>& argv, std::string_view girdi = {},
                      const std::vector<std::string>* env = nullptr) {
    Cikti sonuc;
    // A child that exits without reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return sonuc;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc == 0) {
        std::size_t yazilan = 0;
        while (yazilan < girdi.size()) {
            ssize_t n = ::write(in[1], girdi.data() + yazilan, girdi.size() - yazilan);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            yazilan += static_cast<std::size_t>(n);
        }
    }
    ::close(in[1]);
    if (rc == 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sonuc.out.append(buf, static_cast<std::size_t>(n));
        }
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        sonuc.durum = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ::close(out[0]);
    return sonuc;
}

}  // namespace test
