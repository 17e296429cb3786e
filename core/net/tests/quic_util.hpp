// Two QUIC endpoints of this process on loopback, and a raw UDP sender for
// datagrams no QUIC stack would make.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/net/tests/run_util.hpp"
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

}  // namespace testutil
