#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : left > 1'000'000'000 ? 1'000'000'000 : int(left);
}

std::vector<std::string> environment(const ChildOptions& o) {
    std::vector<std::string> env;
    if (!o.clean_env)
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv(*e);
            const auto name = kv.substr(0, kv.find('='));
            if (o.env.find(name) == o.env.end()) env.push_back(kv);
        }
    for (const auto& [k, v] : o.env)
        if (v) env.push_back(k + "=" + *v);
    return env;
}

// A child must not take the test down by leaving before it read its input.
void ignore_sigpipe() {
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

}  // namespace

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

Child::Child(std::vector<std::string> argv, ChildOptions o)
    : out_file_(o.out_pipe || o.out_closed ? std::filesystem::path() : o.out), err_file_(o.err) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    auto env = environment(o);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    const bool in_pipe = o.input_open || !o.input.empty();
    const bool out_pipe = o.out_closed || o.out_pipe;
    if ((in_pipe && ::pipe2(in, O_CLOEXEC) != 0) || (out_pipe && ::pipe2(out, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_pipe)
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, o.input_file.empty() ? "/dev/null" : o.input_file.c_str(),
                                         O_RDONLY, 0);
    if (out_pipe)
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!o.err.empty())
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, o.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (o.out_closed && out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    if (rc != 0) {
        pid_ = -1;
        close_input();
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (in_ >= 0) {
        ignore_sigpipe();
        send(o.input);
        if (!o.input_open) close_input();
    }
}

Child::~Child() {
    stop();
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::wait_readable(int fd, Clock::time_point end) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, left_ms(end));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (auto nl = buf_.find('\n'); nl != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            all_.push_back(l);
            return l;
        }
        if (out_ < 0 || !wait_readable(out_, end)) return std::nullopt;
        char tmp[4096];
        const ssize_t n = ::read(out_, tmp, sizeof tmp);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        stamp_ = Clock::now();
        buf_.append(tmp, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Child::line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!l) return std::nullopt;
        if (l->rfind(prefix, 0) == 0) return l->substr(prefix.size());
    }
}

std::string Child::output() const { return out_file_.empty() ? std::string() : dosya_oku(out_file_); }

std::string Child::errors() const { return err_file_.empty() ? std::string() : dosya_oku(err_file_); }

bool Child::wait_output(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) throw std::runtime_error("inotify");
    // Watched before the first look, so no write falls between the two.
    ::inotify_add_watch(watch, out_file_.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    bool found = false;
    for (;;) {
        if (output().find(text) != std::string::npos) {
            found = true;
            break;
        }
        // An ended child writes no more.
        if (!running()) {
            found = output().find(text) != std::string::npos;
            break;
        }
        pollfd p[2] = {{watch, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        const int n = ::poll(p, pidfd_ >= 0 ? 2 : 1, left_ms(end));
        if (n == 0) {
            found = output().find(text) != std::string::npos;
            break;
        }
        char drain[4096];
        while (::read(watch, drain, sizeof drain) > 0) {
        }
    }
    ::close(watch);
    return found;
}

bool Child::send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Child::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) return status_;
    if (pidfd_ >= 0) {
        if (!wait_readable(pidfd_, Clock::now() + limit)) return std::nullopt;
    } else if (!eventually([&] {
                   siginfo_t info{};
                   return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
               },
                           limit)) {
        return std::nullopt;
    }
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = exit_status(st);
    return status_;
}

int Child::stop(std::chrono::milliseconds grace) {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    ::kill(pid_, SIGTERM);
    if (auto st = wait(grace)) return *st;
    return kill_now();
}

int Child::kill_now() {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = exit_status(st);
    return *status_;
}

RunResult run(const std::vector<std::string>& argv, const ChildOptions& options, std::chrono::milliseconds limit) {
    RunResult r;
    GeciciKlasor scratch("zx-run");
    ChildOptions o = options;
    o.input_open = false;
    o.out = scratch.yol() / "out";
    o.out_pipe = o.out_closed = false;
    o.err = scratch.yol() / "err";
    std::optional<Child> c;
    try {
        c.emplace(argv, o);
    } catch (const std::runtime_error& e) {
        r.err = e.what();
        return r;
    }
    if (auto st = c->wait(limit))
        r.code = *st;
    else
        c->kill_now();
    r.out = c->output();
    r.err = c->errors();
    return r;
}

}  // namespace testsupport
