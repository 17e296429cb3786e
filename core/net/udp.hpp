// UDP sockets for QUIC endpoints and this computer's direct-connection
// candidate addresses.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include "core/base_error/error.hpp"

namespace net {

// An owned UDP socket descriptor; closed when the owner goes away.
class UdpSocket {
public:
    UdpSocket() = default;
    explicit UdpSocket(int fd) : fd_(fd) {}
    UdpSocket(UdpSocket&& o) noexcept : fd_(o.release()) {}
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership of the descriptor.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // The bound address (0.0.0.0 and the port the system chose for port 0).
    core::Result<asio::ip::udp::endpoint> local_endpoint() const;

private:
    int fd_ = -1;
};

// Kinds of a failed bind: the port is held by another socket, or any other
// reason.
inline constexpr const char* kAddressInUse = "net.address_in_use";
inline constexpr const char* kBindFailed = "net.bind";

// A bound, non-blocking, close-on-exec IPv4 UDP socket on 0.0.0.0:port with
// 8 MiB buffers where the system allows them. Port 0 lets the system choose.
core::Result<UdpSocket> bind_udp(std::uint16_t port);

// The IPv4 addresses of this computer's interfaces that can serve as direct
// candidates, in the system's order, duplicates kept; empty when the list
// cannot be read.
std::vector<asio::ip::address_v4> local_ips();

// local_ips(), each paired with the port.
std::vector<asio::ip::udp::endpoint> candidates_with_port(std::uint16_t port);

// The rule local_ips applies to the interface addresses: IPv4 only, none of
// loopback (127/8), link-local (169.254/16) or 0.0.0.0; order and duplicates
// kept. No interface flag is looked at: the address alone decides.
std::vector<asio::ip::address_v4> candidate_ips(std::span<const asio::ip::address> interface_addresses);

}  // namespace net
