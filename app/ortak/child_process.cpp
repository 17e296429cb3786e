#include "app/ortak/child_process.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/base/thread.hpp"

namespace main_ {

namespace {

// One thread for every child handed over: it waits on each child's pidfd
// and on a wake-up descriptor, collects the exits as they come and closes
// the pipe ends left. The process owns it; it is stopped and joined when the
// program ends.
class Reaper {
public:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) return;
        if (auto t = core::Thread::start("cocuk-toplayici", [this](std::stop_token stop) { run(stop); }))
            thread_ = std::move(*t);
    }
    ~Reaper() {
        thread_.request_stop();
        poke();
        thread_.stop();
        if (wake_ >= 0) ::close(wake_);
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // False when there is no thread to take the child.
    bool take(ChildProcess child) {
        if (!thread_.running()) return false;
        {
            std::lock_guard lock(mu_);
            incoming_.push_back(child);
        }
        poke();
        return true;
    }

private:
    struct Waiting {
        ChildProcess child;
        int pidfd;
    };

    void poke() {
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

    static void finish(const ChildProcess& c) {
        if (c.stdout_fd >= 0) ::close(c.stdout_fd);
        if (c.stderr_fd >= 0) ::close(c.stderr_fd);
    }

    void run(const std::stop_token& stop) {
        std::vector<Waiting> waiting;
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(mu_);
                for (const auto& c : incoming_) {
                    if (c.collected || c.pid <= 0) {
                        finish(c);
                        continue;
                    }
                    const int fd = int(::syscall(SYS_pidfd_open, c.pid, 0));
                    if (fd < 0) {
                        // Gone already, or no pidfd: collect it if it is there.
                        int status = 0;
                        ::waitpid(c.pid, &status, WNOHANG);
                        finish(c);
                        continue;
                    }
                    waiting.push_back({c, fd});
                }
                incoming_.clear();
            }
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            for (const auto& w : waiting) fds.push_back({w.pidfd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)!::read(wake_, &n, sizeof n);
            }
            for (std::size_t i = waiting.size(); i-- > 0;) {
                if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                int status = 0;
                while (::waitpid(waiting[i].child.pid, &status, 0) < 0 && errno == EINTR) {
                }
                ::close(waiting[i].pidfd);
                finish(waiting[i].child);
                waiting.erase(waiting.begin() + std::ptrdiff_t(i));
            }
        }
        for (const auto& w : waiting) ::close(w.pidfd);
    }

    int wake_;
    std::mutex mu_;
    std::vector<ChildProcess> incoming_;
    core::Thread thread_;
};

}  // namespace

void reap_child_process(ChildProcess child) {
    if (child.stdin_fd >= 0) ::close(child.stdin_fd);
    child.stdin_fd = -1;
    static Reaper reaper;
    if (reaper.take(child)) return;
    // No thread to hand it to: collect it here if it has already ended.
    if (!child.collected && child.pid > 0) {
        int status = 0;
        ::waitpid(child.pid, &status, WNOHANG);
    }
    if (child.stdout_fd >= 0) ::close(child.stdout_fd);
    if (child.stderr_fd >= 0) ::close(child.stderr_fd);
}

}  // namespace main_
