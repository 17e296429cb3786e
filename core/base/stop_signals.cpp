/*
 * Turns a signal into an atomic number to query and an eventfd that wakes blocked waiters. The
 * handler stores the number before it writes the descriptor, so a waiter woken by poll finds it
 * set. Waiting before catch_stop_signals has run returns false at once, as there is no descriptor.
 */
#include "core/base/stop_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace core {

namespace {

std::atomic<int> g_signal{0};
// Never read: once written it stays readable, so every waiter, now or
// later, wakes.
std::atomic<int> g_wake{-1};

void on_stop(int sig) {
    // write may change errno, which the interrupted code may still need.
    const int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    const std::uint64_t one = 1;
    if (const int fd = g_wake.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
    errno = saved;
}

}  // namespace

void catch_stop_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Created before the handlers are installed, so the first signal already has a descriptor
        // to write.
        g_wake.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        struct sigaction sa {};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
    });
}

int stop_signal() { return g_signal.load(); }

bool wait_stop_signal(std::chrono::milliseconds limit) {
    if (stop_signal() != 0) return true;
    const int fd = g_wake.load();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return stop_signal() != 0;
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0 || stop_signal() != 0) return stop_signal() != 0;
        // An interrupted poll goes round again with the time left until the fixed deadline.
        if (rc < 0 && errno != EINTR) return false;
    }
}

}  // namespace core
