// Speaking to the stand-in server from a chosen loopback address (127.0.0.2,
// 127.0.0.3, ...), as clients behind different addresses would: a QUIC
// endpoint on a socket bound there, server links and single requests over it,
// and a moveable clock the server's limits can be given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <asio.hpp>

#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "proto/frame.hpp"
#include "sunucu/sinir.hpp"

namespace fromaddr {

// A non-blocking UDP socket on ip:0.
inline net::UdpSocket bind_at(const std::string& ip) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("bind " + ip);
    }
    return net::UdpSocket(fd);
}

// A client endpoint whose connections all leave from `ip`.
inline net::Endpoint endpoint_at(const std::string& ip) {
    auto ep = net::endpoint(bind_at(ip), std::nullopt);
    if (!ep) throw std::runtime_error("endpoint: " + ep.error().to_string());
    return std::move(*ep);
}

// A pinned server link on `ep` to the stand-in on 127.0.0.1:port.
inline asio::awaitable<rendezvous::ServerLink> link(net::Endpoint ep, std::uint16_t port, const std::string& pin) {
    auto cfg = tls::client_config(rendezvous::kAlpn, pin);
    if (!cfg) throw std::runtime_error("client config: " + cfg.error().to_string());
    const asio::ip::udp::endpoint server(asio::ip::address_v4::loopback(), port);
    auto c = co_await ep.connect(*cfg, server, "qoruzak-server");
    if (!c) throw std::runtime_error("connect: " + c.error().to_string());
    auto s = co_await c->open_bi();
    if (!s) throw std::runtime_error("open_bi: " + s.error().to_string());
    rendezvous::ServerLink l{std::move(ep), std::move(*c), std::move(s->first), std::move(s->second), server};
    co_return l;
}

// One request and its reply on a link of its own, which is then closed.
inline asio::awaitable<proto::ServerMsg> ask(net::Endpoint ep, std::uint16_t port, const std::string& pin,
                                             proto::ClientMsg request) {
    auto l = co_await link(std::move(ep), port, pin);
    auto w = co_await proto::write_msg(l.send, request);
    if (!w) throw std::runtime_error("write: " + w.error().to_string());
    auto m = co_await proto::read_msg<proto::ServerMsg>(l.recv);
    if (!m) throw std::runtime_error("read: " + m.error().to_string());
    l.connection.close(0, "bye");
    co_return std::move(*m);
}

// The real monotonic and Unix clocks plus an offset the test moves.
struct MovableClock {
    std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);

    void advance(std::chrono::milliseconds d) { offset_ms->fetch_add(d.count()); }
    sunucu::Saat saat() const {
        sunucu::Saat s;
        s.simdi = [o = offset_ms] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(o->load()); };
        s.unix = [o = offset_ms] { return core::unix_now() + static_cast<std::uint64_t>(o->load() / 1000); };
        return s;
    }
};

}  // namespace fromaddr
