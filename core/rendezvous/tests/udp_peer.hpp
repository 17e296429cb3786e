// A plain blocking UDP socket on 127.0.0.1 for tests that play the relay or a
// peer: receive with a deadline, send from this port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include <asio/ip/udp.hpp>

namespace rvtest {

struct Datagram {
    std::vector<std::uint8_t> bytes;
    asio::ip::udp::endpoint from;
};

class UdpPeer {
public:
    // On 127.0.0.1, or on another loopback address (127.0.0.3 and the like).
    explicit UdpPeer(const char* ip = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // inet_pton gives 1 just for a well-formed dotted IPv4 text, so a host name such as
        // "localhost" throws here.
        if (::inet_pton(AF_INET, ip, &sa.sin_addr) != 1) throw std::runtime_error("udp peer address");
        // The port in sa is still zero, so the kernel picks a free one and several peers can
        // coexist.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            throw std::runtime_error("udp peer bind");
        // getsockname replaces sa with the address really bound, which is how the kernel's choice
        // of port becomes known.
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        ip_ = asio::ip::address_v4(ntohl(sa.sin_addr.s_addr));
    }
    ~UdpPeer() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    asio::ip::udp::endpoint addr() const { return {ip_, port_}; }

    std::optional<Datagram> recv(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        // A deadline that passes (0) and a poll error (-1) both come back as nullopt; a negative
        // limit would wait without end.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        // An IPv4 UDP payload holds at most 65507 bytes, so no datagram is cut.
        std::vector<std::uint8_t> buf(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return std::nullopt;
        // An empty datagram is valid: n is 0 and the caller gets a Datagram without bytes, not
        // nullopt.
        buf.resize(static_cast<std::size_t>(n));
        return Datagram{std::move(buf), {asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port)}};
    }

    void send(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> bytes) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(to.port());
        // to_v4 throws for an IPv6 endpoint; to_uint is in host order, hence the htonl.
        sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
        ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    asio::ip::address_v4 ip_;
};

}  // namespace rvtest
