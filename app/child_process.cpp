#include "app/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace main_ {

void reap_child_process(ChildProcess child) {
    std::thread([child]() mutable {
        if (child.stdin_fd >= 0) ::close(child.stdin_fd);
        if (!child.collected && child.pid > 0) {
            int status = 0;
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (child.stdout_fd >= 0) ::close(child.stdout_fd);
        if (child.stderr_fd >= 0) ::close(child.stderr_fd);
    }).detach();
}

}  // namespace main_
