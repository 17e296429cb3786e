/*
 * Ends owned threads and feeds a descriptor's text to a callback line by line. Thread::stop
 * requests the stop, rules out waiting for itself, then joins. read_lines blocks in poll on both
 * the input and an eventfd that a stop makes readable, and runs the callback on its own calling
 * thread, so a slow callback delays the next read.
 */
#include "core/base/thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/base/log.hpp"

namespace core {

void name_this_thread(std::string_view name) {
    // Linux refuses a longer name instead of cutting it. The copy also supplies the terminating
    // zero, which a string_view may lack.
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

void Thread::stop() noexcept {
    if (!t_.joinable()) return;
    t_.request_stop();
    if (t_.get_id() == std::this_thread::get_id()) {
        log::get("runtime")->critical("bir iş parçacığı kendi sahibini bıraktı; kendini bekleyemez");
        std::abort();
    }
    t_.join();
}

void read_lines(int fd, const std::stop_token& stop, const std::function<void(std::string)>& line) {
    // The stop reaches the poll through an eventfd, written by the stop's
    // callback on whichever thread asks for it.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return;
    {
        // The inner scope matters: this object's destructor waits for a callback running on
        // another thread, so no write can reach wake after it is closed.
        std::stop_callback on_stop(stop, [wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        });
        std::string pending;
        char buf[4096];
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Tested before the input, so a stop wins over waiting data and an unfinished line in
            // pending is dropped.
            if (fds[1].revents != 0) break;
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                if (!pending.empty()) line(std::move(pending));
                break;
            }
            pending.append(buf, std::size_t(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string one = pending.substr(0, end);
                pending.erase(0, end + 1);
                line(std::move(one));
                if (stop.stop_requested()) break;
            }
        }
    }
    ::close(wake);
}

}  // namespace core
