#include "core/stores/host_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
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

enum class Reply { Came, Closed, Other };

// Reads until `want` has come whole or `limit` passed: whether it came, the
// other side closed before it, or anything else (late, or not what is
// wanted).
Reply read_exactly_this(int fd, std::string_view want, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string got;
    while (got.size() < want.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Reply::Other;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, int(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return Reply::Other;
        char buf[16];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want.size() - got.size()));
        if (n < 0 && errno == EINTR) continue;
        if ((n == 0 || (n < 0 && errno == ECONNRESET)) && got.empty()) return Reply::Closed;
        if (n <= 0) return Reply::Other;
        got.append(buf, std::size_t(n));
    }
    return got == want ? Reply::Came : Reply::Other;
}

// A caller that has not sent its request within this is dropped.
constexpr auto kShowRequestWait = std::chrono::milliseconds(500);
// Callers waiting at once; more drop the silent one that has waited longest,
// once it has had this long to speak: a second start writes its request
// as soon as it is connected.
constexpr std::size_t kMaxShowCallers = 32;
constexpr auto kShowGrace = std::chrono::milliseconds(50);

enum class ShowStep { Waiting, Asked, Dropped };

// One connection to the show socket, until its request has come whole.
struct ShowCaller {
    HostLockFd fd;
    std::chrono::steady_clock::time_point since;  // accepted
    std::string got;

    ShowStep read_more() {
        const std::string_view want = kShowRequest;
        for (;;) {
            char buf[16];
            const ssize_t n = ::read(fd.fd, buf, std::min(sizeof buf, want.size() - got.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ShowStep::Waiting;
            if (n <= 0) return ShowStep::Dropped;
            got.append(buf, std::size_t(n));
            if (!want.starts_with(got)) return ShowStep::Dropped;
            if (got.size() == want.size()) return ShowStep::Asked;
        }
    }
};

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
    const fs::path path = dir / kHostLockFile;
    for (int attempt = 0;; ++attempt) {
        // Never through a link: a planted one would be followed to create or
        // lock a file elsewhere.
        auto opened = core::open_own_file(path, O_RDWR);
        if (!opened) return tl::unexpected(opened.error());
        HostLockFd fd(opened->fd);
        if (!opened->moved_to.empty())
            core::log::get("config")->warn("host kilidinin yerinde bir klasör vardı; {} olarak kenara alındı, yerine yeni dosya açıldı",
                                           opened->moved_to.string());
        else if (opened->replaced)
            core::log::get("config")->warn("host kilidinin yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: {}",
                                           path.string());
        int rc;
        while ((rc = ::flock(fd.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (errno == EWOULDBLOCK) return std::optional<HostLock>();
            return tl::unexpected(lock_os_error(errno));
        }
        // Another start may have replaced a link there after this one
        // opened the file: only the file at the path counts.
        if (!core::still_at(fd.fd, path)) {
            if (attempt < 8) continue;
            return core::fail("host kilidi sürekli değişiyor: " + path.string());
        }
        auto state = std::make_unique<State>();
        state->dir = dir;
        state->lock = std::move(fd);
        return std::optional<HostLock>(HostLock(std::move(state)));
    }
}

core::Result<void> HostLock::answer(std::function<void()> show) {
    State& s = *state_;
    if (s.listener.fd >= 0) return {};
    auto addr = host_socket_address(s.dir);
    if (!addr) return tl::unexpected(addr.error());
    HostLockFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd < 0) return tl::unexpected(lock_os_error(errno));
    // A socket file left by a host that ended without removing it: the lock
    // is ours, so nobody else listens on it. A folder planted at the name is
    // moved aside as it is.
    if (::unlink(addr->sun_path) != 0 && errno != ENOENT) {
        const fs::path at = s.dir / kHostSocketFile;
        auto aside = core::move_to_free_name(at, ".yabanci");
        if (aside && *aside)
            core::log::get("config")->warn("öne getirme soketinin yerinde başka bir şey vardı; {} olarak kenara alındı",
                                           (*aside)->string());
    }
    if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listener.fd, 16) != 0)
        return tl::unexpected(lock_os_error(errno));
    const int lfd = listener.fd;
    s.listener = std::move(listener);
    auto thread = core::Thread::start("tek-host", [lfd, show = std::move(show)](std::stop_token stop) {
        // Every caller is served as its request comes, side by side: one
        // that says nothing holds a place until its deadline and delays no
        // other. The places are bounded (see `room` below).
        std::vector<ShowCaller> callers;
        std::vector<pollfd> fds;
        // Reads what has come from `c` and answers a whole request; whether
        // it still waits.
        const auto serve = [&show](ShowCaller& c) {
            const ShowStep step = c.read_more();
            if (step == ShowStep::Asked) {
                show();
                (void)!::send(c.fd.fd, kShowAnswer, sizeof kShowAnswer - 1, MSG_NOSIGNAL);
            }
            return step == ShowStep::Waiting;
        };
        // Out of descriptors, the listener stays readable: it rests a moment
        // rather than spin. With every place taken by callers still in their
        // grace, it rests until the oldest's grace is over.
        std::chrono::steady_clock::time_point rest_until{};
        while (!stop.stop_requested()) {
            const auto now = std::chrono::steady_clock::now();
            const auto ms_until = [&](std::chrono::steady_clock::time_point t) {
                return std::max(std::chrono::milliseconds(0),
                                std::chrono::duration_cast<std::chrono::milliseconds>(t - now) +
                                    std::chrono::milliseconds(1));
            };
            // A short wait at most, so a stop is seen soon.
            auto wait = std::chrono::milliseconds(100);
            const bool resting = now < rest_until;
            if (resting) wait = std::min(wait, ms_until(rest_until));
            fds.assign(1, pollfd{resting ? -1 : lfd, POLLIN, 0});
            for (const auto& c : callers) {
                fds.push_back(pollfd{c.fd.fd, POLLIN, 0});
                wait = std::min(wait, ms_until(c.since + kShowRequestWait));
            }
            if (::poll(fds.data(), fds.size(), int(wait.count())) < 0 && errno != EINTR) continue;
            const auto after = std::chrono::steady_clock::now();
            for (std::size_t i = callers.size(); i-- > 0;) {
                const bool ready = (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if ((ready && !serve(callers[i])) || after >= callers[i].since + kShowRequestWait)
                    callers.erase(callers.begin() + std::ptrdiff_t(i));
            }
            // While resting the listener is not watched: a place freed
            // meanwhile is taken at the next wake.
            if ((fds[0].revents & POLLIN) == 0 && !resting) continue;
            // Whether there is a place for one more. Nobody is dropped
            // unread: what has come from each is read first, and a request
            // that has arrived is served. Only a caller that has said
            // nothing through its grace gives way, the oldest first.
            const auto room = [&] {
                if (callers.size() < kMaxShowCallers) return true;
                std::erase_if(callers, [&](ShowCaller& c) { return !serve(c); });
                if (callers.size() < kMaxShowCallers) return true;
                if (after < callers.front().since + kShowGrace) {
                    rest_until = callers.front().since + kShowGrace;
                    return false;
                }
                callers.erase(callers.begin());
                return true;
            };
            while (room()) {
                HostLockFd conn(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (conn.fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        rest_until = after + std::chrono::milliseconds(100);
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;
                }
                if (!peer_is_this_user(conn.fd)) continue;
                ShowCaller caller{std::move(conn), after, {}};
                // A second start writes its request as it connects: what has
                // come already is served now.
                if (serve(caller)) callers.push_back(std::move(caller));
            }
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
        // A host whose queue is full is waited for in line with the other
        // callers (a flood of them would always take a place freed before
        // a caller that tries again now and then), but not past the limit:
        // the send timeout bounds the connect.
        HostLockFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return tl::unexpected(lock_os_error(errno));
        const auto wait = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                       until - std::chrono::steady_clock::now()),
                                   std::chrono::microseconds(1000));
        const timeval tv{time_t(wait.count() / 1000000), suseconds_t(wait.count() % 1000000)};
        ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int err = 0;
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // A host whose places are all taken may close this connection
            // unread to make room: that is asked again, like a full queue.
            Reply reply = Reply::Closed;
            if (::send(fd.fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) ==
                ssize_t(sizeof kShowRequest - 1)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                reply = read_exactly_this(fd.fd, kShowAnswer, std::max(left, std::chrono::milliseconds(1)));
            } else if (errno != EPIPE && errno != ECONNRESET) {
                return tl::unexpected(lock_os_error(errno));
            }
            if (reply == Reply::Came) return {};
            if (reply == Reply::Other || std::chrono::steady_clock::now() >= until)
                return core::fail("çalışan host yanıt vermedi");
            err = ECONNRESET;
        } else {
            err = errno;
        }
        if (std::chrono::steady_clock::now() >= until) return tl::unexpected(lock_os_error(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace config
