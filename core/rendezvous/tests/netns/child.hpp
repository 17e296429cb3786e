// A program of the three-process tests, run as a child: extra environment,
// its standard input given at start, its standard output read line by line
// with deadlines (each line stamped with its arrival), its standard error
// kept in a file. Stopped by its pid when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace rvtest {

class Child {
public:
    using Clock = std::chrono::steady_clock;

    Child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& input, std::string stderr_file)
        : stderr_file_(std::move(stderr_file)) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int err = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err, 2);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const auto& [k, v] : env)
                if (std::strncmp(*e, (k + "=").c_str(), k.size() + 1) == 0) replaced = true;
            if (!replaced) envs.emplace_back(*e);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rv = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        close(err);
        if (rv != 0) {
            close(out[0]);
            close(in[1]);
            throw std::runtime_error("spawn " + argv[0]);
        }
        (void)!write(in[1], input.data(), input.size());
        close(in[1]);
        out_ = out[0];
    }
    ~Child() {
        stop();
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Asks it to end (SIGTERM) and waits; gives its exit status.
    int stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            return wait();
        }
        return status_;
    }
    // Waits for it to end on its own; gives its exit status (-1 after a signal).
    int wait() {
        if (pid_ > 0) {
            int st = 0;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
        }
        return status_;
    }

    struct Line {
        std::string text;
        Clock::time_point at;
    };
    // The next line, or nothing when none came in time (or the output ended).
    std::optional<Line> line(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                Line l{buf_.substr(0, nl), stamp_};
                buf_.erase(0, nl + 1);
                all_.push_back(l.text);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char tmp[4096];
            const ssize_t n = read(out_, tmp, sizeof tmp);
            if (n <= 0) return std::nullopt;
            stamp_ = Clock::now();
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }
    // The next line starting with `prefix`, without the prefix.
    std::optional<Line> line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto l = line(left);
            if (!l) return std::nullopt;
            if (l->text.rfind(prefix, 0) == 0) return Line{l->text.substr(prefix.size()), l->at};
        }
    }

    // Every line read so far, and what it wrote to its standard error.
    const std::vector<std::string>& lines() const { return all_; }
    std::string errors() const {
        std::ifstream in(stderr_file_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string buf_;
    Clock::time_point stamp_;
    std::vector<std::string> all_;
    std::string stderr_file_;
};

}  // namespace rvtest
