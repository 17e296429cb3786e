#include "tests/support/udp_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    Clock::time_point due;
    std::uint64_t seq;
    sockaddr_in to;
    std::vector<std::uint8_t> data;
    bool operator>(const Held& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

sockaddr_in to_sockaddr(const asio::ip::udp::endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port());
    sa.sin_addr.s_addr = htonl(ep.address().to_v4().to_uint());
    return sa;
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

UdpProxy::UdpProxy(asio::ip::udp::endpoint target, Options options) : target_(target), options_(options) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw std::runtime_error("proxy socket");
    int size = 8 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("proxy bind");
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("proxy pipe");
    thread_ = std::thread([this] { run(); });
}

UdpProxy::~UdpProxy() {
    stop_ = true;
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

void UdpProxy::set_loss(double loss) {
    std::lock_guard lock(mu_);
    options_.loss = loss;
}

void UdpProxy::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    options_.delay = delay;
}

void UdpProxy::cut(bool on) {
    std::lock_guard lock(mu_);
    cut_ = on;
}

void UdpProxy::run() {
    pthread_setname_np(pthread_self(), "udp-proxy");
    const sockaddr_in target = to_sockaddr(target_);
    sockaddr_in client{};
    bool have_client = false;
    std::mt19937 rng(options_.seed);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
    std::uint64_t seq = 0;
    std::vector<std::uint8_t> buf(65536);
    while (!stop_) {
        int timeout = 100;
        const auto now = Clock::now();
        if (!held.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(held.top().due - now).count();
            timeout = static_cast<int>(std::max<long>(0, std::min<long>(wait, 100)));
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, timeout);
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) break;
            sockaddr_in to;
            if (same(from, target)) {
                if (!have_client) continue;
                to = client;
            } else {
                client = from;
                have_client = true;
                to = target;
            }
            Options opts;
            bool cut;
            {
                std::lock_guard lock(mu_);
                opts = options_;
                cut = cut_;
            }
            if (cut || (opts.loss > 0 && coin(rng) < opts.loss)) {
                ++dropped_;
                continue;
            }
            held.push(Held{Clock::now() + opts.delay, seq++, to, std::vector<std::uint8_t>(buf.begin(), buf.begin() + n)});
        }
        const auto t = Clock::now();
        while (!held.empty() && held.top().due <= t) {
            const auto& h = held.top();
            sendto(fd_, h.data.data(), h.data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            ++forwarded_;
            held.pop();
        }
    }
}

}  // namespace testsupport
