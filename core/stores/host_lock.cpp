#include "core/stores/host_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/stores/config.hpp"

namespace config {

namespace fs = std::filesystem;

// An open descriptor, closed with its owner.
struct HostLockFd {
    int fd = -1;
    explicit HostLockFd(int f = -1) : fd(f) {}
    HostLockFd(HostLockFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    HostLockFd& operator=(HostLockFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~HostLockFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

namespace {

constexpr const char* kHostLockFile = "host.lock";
constexpr const char* kHostSocketFile = "host.sock";
constexpr char kShowRequest[] = "goster\n";
constexpr char kShowAnswer[] = "tamam\n";

core::Error lock_os_error(int err) { return core::Error(std::strerror(err)); }


core::Result<sockaddr_un> host_socket_address(const fs::path& dir) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / kHostSocketFile).string();
    if (path.size() >= sizeof addr.sun_path) return core::fail("soket yolu çok uzun: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Reads until `want` has come whole or `limit` passed; whether it came.
bool read_exactly_this(int fd, std::string_view want, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string got;
    while (got.size() < want.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, int(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char buf[16];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want.size() - got.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(buf, std::size_t(n));
    }
    return got == want;
}

}  // namespace

struct HostLock::State {
    fs::path dir;
    HostLockFd lock;
    HostLockFd listener;
    core::Thread thread;
    ~State() {
        thread.stop();
        // The socket file goes while the lock is still held: no later
        // holder's socket can be removed by mistake.
        if (listener.fd >= 0) ::unlink((dir / kHostSocketFile).c_str());
    }
};

HostLock::HostLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
HostLock::HostLock(HostLock&&) noexcept = default;
HostLock& HostLock::operator=(HostLock&&) noexcept = default;
HostLock::~HostLock() = default;

core::Result<std::optional<HostLock>> HostLock::take() { return take_in(config_dir()); }

core::Result<std::optional<HostLock>> HostLock::take_in(const fs::path& dir) {
    {
        // Makes the folder (0700) the way every store does.
        auto stores = lock_stores_in(dir);
        if (!stores) return tl::unexpected(stores.error());
    }
    HostLockFd fd(::open((dir / kHostLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.fd < 0) return tl::unexpected(lock_os_error(errno));
    int rc;
    while ((rc = ::flock(fd.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return std::optional<HostLock>();
        return tl::unexpected(lock_os_error(errno));
    }
    auto state = std::make_unique<State>();
    state->dir = dir;
    state->lock = std::move(fd);
    return std::optional<HostLock>(HostLock(std::move(state)));
}

core::Result<void> HostLock::answer(std::function<void()> show) {
    State& s = *state_;
    if (s.listener.fd >= 0) return {};
    auto addr = host_socket_address(s.dir);
    if (!addr) return tl::unexpected(addr.error());
    HostLockFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd < 0) return tl::unexpected(lock_os_error(errno));
    // A socket file left by a host that ended without removing it: the lock
    // is ours, so nobody else listens on it.
    ::unlink(addr->sun_path);
    if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listener.fd, 4) != 0)
        return tl::unexpected(lock_os_error(errno));
    const int lfd = listener.fd;
    s.listener = std::move(listener);
    auto thread = core::Thread::start("tek-host", [lfd, show = std::move(show)](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{lfd, POLLIN, 0};
            // A short wait so a stop is seen soon.
            if (::poll(&p, 1, 100) <= 0) continue;
            HostLockFd conn(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
            if (conn.fd < 0) continue;
            if (!peer_is_this_user(conn.fd)) continue;
            if (!read_exactly_this(conn.fd, kShowRequest, std::chrono::milliseconds(500))) continue;
            show();
            (void)!::write(conn.fd, kShowAnswer, sizeof kShowAnswer - 1);
        }
    });
    if (!thread) {
        ::unlink(addr->sun_path);
        s.listener.reset();
        return tl::unexpected(thread.error());
    }
    s.thread = std::move(*thread);
    return {};
}

core::Result<void> ask_host_to_show(std::chrono::milliseconds limit) {
    return ask_host_to_show_in(config_dir(), limit);
}

core::Result<void> ask_host_to_show_in(const fs::path& dir, std::chrono::milliseconds limit) {
    auto addr = host_socket_address(dir);
    if (!addr) return tl::unexpected(addr.error());
    const auto until = std::chrono::steady_clock::now() + limit;
    // The first host may have taken the lock a moment ago and not be
    // listening yet: try again until the limit.
    for (;;) {
        HostLockFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return tl::unexpected(lock_os_error(errno));
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            if (::write(fd.fd, kShowRequest, sizeof kShowRequest - 1) != ssize_t(sizeof kShowRequest - 1))
                return tl::unexpected(lock_os_error(errno));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (!read_exactly_this(fd.fd, kShowAnswer, std::max(left, std::chrono::milliseconds(1))))
                return core::fail("çalışan host yanıt vermedi");
            return {};
        }
        const int err = errno;
        if (std::chrono::steady_clock::now() >= until) return tl::unexpected(lock_os_error(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace config
