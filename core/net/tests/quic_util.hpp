// Two QUIC endpoints of this process on loopback, and a raw UDP sender for
// datagrams no QUIC stack would make.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/net/tests/run_util.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tls.hpp"

namespace testutil {

inline constexpr const char* kSessionAlpn = "qoruzak-session/1";

template <class T>
T must(core::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
    return std::move(*r);
}

inline asio::ip::udp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

struct Loopback {
    explicit Loopback(tls::TransportSettings settings = tls::transport())
        : identity((rt(), must(tls::generate_identity(), "identity"))) {
        auto scfg = must(tls::server_config(identity, kSessionAlpn), "server config");
        scfg.transport = settings;
        server = must(net::endpoint(must(net::bind_udp(0), "bind"), scfg), "server endpoint");
        client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "client endpoint");
        client_config = must(tls::client_config(kSessionAlpn, std::nullopt), "client config");
        client_config.transport = settings;
    }

    asio::ip::udp::endpoint server_addr() const { return loopback(server.local_addr().port()); }

    // A connected (client, server) pair.
    asio::awaitable<std::pair<net::Connection, net::Connection>> pair() {
        using namespace asio::experimental::awaitable_operators;
        auto [c, s] = co_await (client.connect(client_config, server_addr(), "qoruzak") && server.accept());
        if (!c) throw std::runtime_error("connect: " + c.error().to_string());
        if (!s) throw std::runtime_error("accept: " + s.error().to_string());
        co_return std::pair{std::move(*c), std::move(*s)};
    }

    tls::Identity identity;
    net::Endpoint server;
    net::Endpoint client;
    tls::ClientConfig client_config;
};

inline void send_raw(const asio::ip::udp::endpoint& to, const std::vector<std::uint8_t>& bytes) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port());
    sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    close(fd);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::runtime_error("socket");
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

inline sockaddr_in sockaddr_of(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// `n` first datagrams of distinct client handshakes: each connection attempt
// of a real client sends its Initial to a socket that never answers.
inline std::vector<std::vector<std::uint8_t>> client_initials(std::size_t n) {
    rt();
    Fd silent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto at = sockaddr_of("127.0.0.1", 0);
    if (::bind(silent.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof at;
    ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&at), &len);
    const asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), ntohs(at.sin_port));

    auto client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "client");
    auto config = must(tls::client_config(kSessionAlpn, std::nullopt), "client config");
    core::TaskGroup attempts;
    for (std::size_t i = 0; i < n; ++i)
        attempts.spawn([](net::Endpoint ep, tls::ClientConfig cfg, asio::ip::udp::endpoint to) -> asio::awaitable<void> {
            (void)co_await ep.connect(cfg, to, "qoruzak");
        }(client, config, to));

    std::vector<std::vector<std::uint8_t>> out;
    std::set<std::vector<std::uint8_t>> cids;
    std::vector<std::uint8_t> buf(2048);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{silent.get(), POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t got = ::recv(silent.get(), buf.data(), buf.size(), 0);
        // A long header: flags, version, then the destination CID's length and bytes.
        if (got < 7 || !(buf[0] & 0x80) || 6 + std::size_t(buf[5]) > std::size_t(got)) continue;
        if (!cids.insert(std::vector<std::uint8_t>(buf.begin() + 6, buf.begin() + 6 + buf[5])).second) continue;
        out.emplace_back(buf.begin(), buf.begin() + got);
    }
    client.close(0, "");
    run(attempts.close());
    return out;
}

// Sends `bytes` to `to` from the loopback address `from` (any port).
inline void send_raw_from(const char* from, const asio::ip::udp::endpoint& to, const std::vector<std::uint8_t>& bytes) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto at = sockaddr_of(from, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("bind");
    auto sa = sockaddr_of(to.address().to_string(), to.port());
    ::sendto(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// Handshakes from addresses that are real, begun and never finished: each is
// a client of this process that reaches the server through a relay sending
// for it from one of `from` (a loopback address of the test's choosing).
// The relay passes the client's Initials, through the server's Retry, until
// the server answers past it, and nothing of the client's after: the server
// holds a handshake of a proven address that never ends.
class HeldHandshakes {
public:
    HeldHandshakes(const asio::ip::udp::endpoint& server, const tls::ClientConfig& config,
                   const std::vector<std::string>& from)
        : client_(must(net::endpoint(bound_at("127.0.0.1"), std::nullopt), "client")) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const auto to = sockaddr_of(server.address().to_string(), server.port());
        for (const auto& a : from) {
            auto r = std::make_unique<Relay>();
            r->near = bound_fd("127.0.0.1");
            r->far = bound_fd(a);
            relays_.push_back(std::move(r));
        }
        thread_ = std::thread([this, to] { relay(to); });
        for (const auto& r : relays_) {
            sockaddr_in at{};
            socklen_t len = sizeof at;
            ::getsockname(r->near, reinterpret_cast<sockaddr*>(&at), &len);
            const asio::ip::udp::endpoint near(asio::ip::address_v4::loopback(), ntohs(at.sin_port));
            attempts_.spawn([](net::Endpoint ep, tls::ClientConfig cfg, asio::ip::udp::endpoint to) -> asio::awaitable<void> {
                (void)co_await ep.connect(cfg, to, "qoruzak");
            }(client_, config, near));
        }
    }
    ~HeldHandshakes() {
        client_.close(0, "");
        run(attempts_.close());
        const char b = 0;
        (void)!::write(stop_[1], &b, 1);
        thread_.join();
        for (const auto& r : relays_) {
            ::close(r->near);
            ::close(r->far);
        }
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    HeldHandshakes(const HeldHandshakes&) = delete;
    HeldHandshakes& operator=(const HeldHandshakes&) = delete;

    // Handshakes the server has answered past its Retry: held now.
    std::size_t held() const { return held_.load(); }

private:
    struct Relay {
        int near = -1;  // the client's side
        int far = -1;   // bound to the address the server sees
        sockaddr_in client{};
        bool answered = false;
    };

    static int bound_fd(const std::string& ip) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto at = sockaddr_of(ip, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("bind " + ip);
        }
        return fd;
    }
    static net::UdpSocket bound_at(const std::string& ip) {
        const int fd = bound_fd(ip);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return net::UdpSocket(fd);
    }
    // A long header's packet type, QUIC version 1: 0 Initial ... 3 Retry.
    static int long_type(const std::uint8_t* d, ssize_t n) { return n > 0 && (d[0] & 0x80) ? (d[0] >> 4) & 3 : -1; }

    void relay(sockaddr_in server) {
        std::vector<pollfd> fds;
        fds.push_back({stop_[0], POLLIN, 0});
        for (const auto& r : relays_) {
            fds.push_back({r->near, POLLIN, 0});
            fds.push_back({r->far, POLLIN, 0});
        }
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            for (std::size_t i = 0; i < relays_.size(); ++i) {
                Relay& r = *relays_[i];
                if (fds[1 + 2 * i].revents & POLLIN) {
                    socklen_t len = sizeof r.client;
                    const ssize_t n = ::recvfrom(r.near, buf.data(), buf.size(), MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&r.client), &len);
                    if (n > 0 && !r.answered && long_type(buf.data(), n) == 0)
                        ::sendto(r.far, buf.data(), std::size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&server),
                                 sizeof server);
                }
                if (fds[2 + 2 * i].revents & POLLIN) {
                    const ssize_t n = ::recv(r.far, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (n <= 0) continue;
                    if (!r.answered && long_type(buf.data(), n) != 3) {
                        r.answered = true;
                        ++held_;
                    }
                    ::sendto(r.near, buf.data(), std::size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&r.client),
                             sizeof r.client);
                }
            }
        }
    }

    net::Endpoint client_;
    int stop_[2] = {-1, -1};
    std::vector<std::unique_ptr<Relay>> relays_;
    std::atomic<std::size_t> held_{0};
    std::thread thread_;
    core::TaskGroup attempts_;
};

}  // namespace testutil
