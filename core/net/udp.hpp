// UDP sockets for QUIC endpoints and this computer's direct-connection
// candidate addresses.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A socket on 0.0.0.0 answers from whichever address the kernel picks for
// the route back, and a QUIC peer that reached another of this computer's
// addresses drops that answer. These let a socket learn, per datagram, the
// address the sender reached, and answer from it.

// Asks the kernel to report each datagram's destination address; false when
// the system refuses.
bool want_destination(int fd);

// Room for the control data receive() and send_from() use.
inline constexpr std::size_t kAddressControl = 64;

// The address of ours a received message reached, as the one to answer
// from (unspecified when the kernel reported none). A datagram sent to a
// broadcast or multicast address is marked `group`, and its `local` is the
// receiving interface's own address: nothing may leave from a group address.
struct Destination {
    asio::ip::address_v4 local;
    bool group = false;
};
Destination destination_of(const msghdr& msg);

// Appends to `msg`'s control data (msg_controllen is what is used so far,
// within `capacity`) the instruction to send from `source`; nothing for an
// unspecified source.
void add_source(msghdr& msg, std::size_t capacity, asio::ip::address_v4 source);

// One datagram read without waiting, with its sender and the address of
// ours to answer it from (see destination_of; unspecified when unknown).
struct Received {
    std::size_t size = 0;
    asio::ip::udp::endpoint from;
    asio::ip::address_v4 to;
};
// Nothing when no datagram waits or the read failed (errno tells which).
std::optional<Received> receive(int fd, std::span<std::uint8_t> buf);

// Sends one datagram from `source` (unspecified: the kernel's choice);
// false when the system refused it.
bool send_from(int fd, std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
               asio::ip::address_v4 source);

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
