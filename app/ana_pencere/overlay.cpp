/*
 * Feeds a child process one status line per update, so that it can show running transfers and two
 * flags. An update first checks whether there is anything to show, then whether the throttle
 * applies, starts the child if none runs, and writes the whole status into its stdin pipe. Since a
 * line carries the full status, one that was throttled or lost is made good by the next one
 * written. State lives in the OverlayChild passed in; a child's handle is taken out of it before
 * the child is reaped or killed, so a later update starts from no child.
 */
#include "app/ana_pencere/overlay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/transfer_line.hpp"

extern char** environ;

namespace overlay {

namespace {

void warn_start(int err) {
    core::log::get("zeltrix::overlay")->warn("dosya uyarısı açılamadı: {}", std::strerror(err));
}

// posix_spawn's answer, or 0 with the child's handle filled in.
int start_child(const std::string& exe, main_::ChildProcess& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0 clears close-on-exec for the child's copy only; the write
    // end stays close-on-exec, so no later child holds the pipe open.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv wants writable char pointers, so both arguments are local strings that live until
    // posix_spawn has returned.
    std::string arg0 = exe;
    std::string arg1 = "--dosya-uyari";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    // The parent gives up its read end whether or not the spawn worked; while it held one, a write
    // could not tell that the child is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (r != 0) {
        ::close(fds[1]);
        return r;
    }
    out = main_::ChildProcess{};
    out.pid = pid;
    out.stdin_fd = fds[1];
    return 0;
}

// The whole line, or false: an error, or no room within `limit`.
bool write_line(int fd, const std::string& line, std::chrono::milliseconds limit) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Without O_NONBLOCK a full pipe would block inside write and `limit` would mean nothing.
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = Clock::now() + limit;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(fd, line.data() + sent, line.size() - sent);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // The cast rounds down, so 12.7 ms left reads as 12 and the wait is 13 ms. A timeout only
        // returns to the loop, where the deadline check ends it.
        const int pr = ::poll(&p, 1, int(left.count()) + 1);
        if (pr < 0 && errno != EINTR) return false;
        if (pr > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> running_executable() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long path without saying so; a result that fills the buffer may be cut,
        // so it is read again with twice the room.
        if (std::size_t(n) < buf.size()) return std::string(buf.data(), std::size_t(n));
        buf.resize(buf.size() * 2);
    }
}

Durum status_of(const OverlayChild& o) {
    Durum d;
    for (const auto& [key, t] : o.transfers) {
        if (d.items.size() == kShownItems) {
            ++d.daha;
            continue;
        }
        d.items.push_back({t.outgoing, main_ui::bounded_transfer_text(t.name, main_ui::kOverlayNameChars),
                           main_ui::bounded_transfer_text(t.current, main_ui::kOverlayNameChars), t.done, t.total});
    }
    d.ses = o.ses;
    d.mikrofon = o.mikrofon;
    return d;
}

void spawn_overlay_process(OverlayChild& o, bool force) {
    if (o.transfers.empty() && !o.ses && !o.mikrofon) {
        if (o.child) {
            main_::ChildProcess c = *o.child;
            o.child.reset();
            main_::reap_child_process(c);
        }
        return;
    }
    if (!force && o.child && o.last_line) {
        const auto now = o.now();
        // With a child running, an update 119 ms after the last line is dropped and one at 120 ms
        // is written.
        if (now < *o.last_line || now - *o.last_line < kThrottle) return;
    }
    if (!o.child) {
        const auto exe = o.executable ? o.executable() : std::nullopt;
        if (!exe) return;
        main_::ChildProcess c;
        if (const int err = start_child(*exe, c); err != 0) {
            warn_start(err);
            return;
        }
        o.child = c;
    }
    const std::string line = write_status_line(status_of(o));
    if (!write_line(o.child->stdin_fd, line, o.write_limit)) {
        // Gone, or so stalled it cannot take a line: it is killed (a child
        // that already exited is unharmed, as it is not collected yet) and
        // collected on the waiter's thread, and the next update starts anew.
        main_::ChildProcess c = *o.child;
        o.child.reset();
        ::kill(c.pid, SIGKILL);
        main_::reap_child_process(c);
    }
    o.last_line = o.now();
}

OverlayChild::~OverlayChild() {
    if (!child) return;
    main_::ChildProcess c = *child;
    child.reset();
    if (c.stdin_fd >= 0) ::close(c.stdin_fd);
    // A collected child's pid may already belong to another process, so it must not be signalled.
    if (!c.collected && c.pid > 0) ::kill(c.pid, SIGKILL);
    if (c.stdout_fd >= 0) ::close(c.stdout_fd);
    if (c.stderr_fd >= 0) ::close(c.stderr_fd);
}

}  // namespace overlay
