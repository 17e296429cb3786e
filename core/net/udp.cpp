#include "core/net/udp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/base/dil.hpp"

namespace net {

namespace {

constexpr int kSocketBuffer = 8 * 1024 * 1024;

std::string os_error(int err) { return std::system_category().message(err); }

// Asks for the buffer size; the forcing option gets past the system cap when
// the process may use it, the plain one is the fallback. Refusals are ignored:
// the socket then keeps the system's size.
void set_buffer(int fd, int force_opt, int opt) {
    int size = kSocketBuffer;
    if (setsockopt(fd, SOL_SOCKET, force_opt, &size, sizeof size) == 0) return;
    (void)setsockopt(fd, SOL_SOCKET, opt, &size, sizeof size);
}

std::string port_error_text(std::uint16_t port) {
    return dil::bicimle(dil::t("UDP {} portu açılamadı"), {std::to_string(port)});
}

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

core::Result<asio::ip::udp::endpoint> UdpSocket::local_endpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return core::fail(os_error(errno));
    return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(sa.sin_addr.s_addr)), ntohs(sa.sin_port));
}

core::Result<UdpSocket> bind_udp(std::uint16_t port) {
    // UDP sends never raise SIGPIPE on Linux; our own sends also pass
    // MSG_NOSIGNAL.
    UdpSocket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return core::fail(os_error(errno));
    set_buffer(sock.fd(), SO_RCVBUFFORCE, SO_RCVBUF);
    set_buffer(sock.fd(), SO_SNDBUFFORCE, SO_SNDBUF);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        const char* kind = err == EADDRINUSE ? kAddressInUse : kBindFailed;
        return core::fail(core::Error(port_error_text(port), kind).caused_by(os_error(err)));
    }
    const int flags = fcntl(sock.fd(), F_GETFL, 0);
    if (flags < 0 || fcntl(sock.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return core::fail(os_error(errno));
    return sock;
}

bool want_destination(int fd) {
    int one = 1;
    return setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0;
}

Destination destination_of(const msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // ipi_addr is the header's destination; ipi_spec_dst the local
        // address the kernel would answer from. They differ only for a
        // datagram that was not addressed to one of ours alone.
        const asio::ip::address_v4 header(ntohl(info.ipi_addr.s_addr));
        Destination d;
        d.local = asio::ip::address_v4(ntohl(info.ipi_spec_dst.s_addr));
        d.group = header != d.local || header.is_multicast() || header == asio::ip::address_v4::broadcast();
        return d;
    }
    return {};
}

void add_source(msghdr& msg, std::size_t capacity, asio::ip::address_v4 source) {
    if (source.is_unspecified()) return;
    const std::size_t used = msg.msg_controllen;
    if (used + CMSG_SPACE(sizeof(in_pktinfo)) > capacity) return;
    auto* c = reinterpret_cast<cmsghdr*>(static_cast<char*>(msg.msg_control) + used);
    std::memset(c, 0, CMSG_SPACE(sizeof(in_pktinfo)));
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // Only the source: the route, and with it the interface, stays the
    // kernel's choice.
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(source.to_uint());
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    msg.msg_controllen = used + CMSG_SPACE(sizeof(in_pktinfo));
}

std::optional<Received> receive(int fd, std::span<std::uint8_t> buf) {
    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[kAddressControl];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || from.sin_family != AF_INET) return std::nullopt;
    Received r;
    r.size = static_cast<std::size_t>(n);
    r.from = asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    r.to = destination_of(msg).local;
    return r;
}

bool send_from(int fd, std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
               asio::ip::address_v4 source) {
    if (!to.address().is_v4()) return false;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(to.port());
    dst.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) char control[kAddressControl];
    msghdr msg{};
    msg.msg_name = &dst;
    msg.msg_namelen = sizeof dst;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = 0;
    add_source(msg, sizeof control, source);
    if (msg.msg_controllen == 0) msg.msg_control = nullptr;
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n >= 0;
}

std::vector<asio::ip::address_v4> candidate_ips(std::span<const asio::ip::address> interface_addresses) {
    std::vector<asio::ip::address_v4> out;
    for (const auto& a : interface_addresses) {
        if (!a.is_v4()) continue;
        const auto v4 = a.to_v4();
        const auto bytes = v4.to_bytes();
        if (bytes[0] == 127) continue;
        if (bytes[0] == 169 && bytes[1] == 254) continue;
        if (v4.is_unspecified()) continue;
        out.push_back(v4);
    }
    return out;
}

std::vector<asio::ip::address_v4> local_ips() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<asio::ip::address> all;
    for (auto* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            all.emplace_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            asio::ip::address_v6::bytes_type b;
            std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr), b.begin());
            all.emplace_back(asio::ip::address_v6(b));
        }
    }
    freeifaddrs(list);
    return candidate_ips(all);
}

std::vector<asio::ip::udp::endpoint> candidates_with_port(std::uint16_t port) {
    std::vector<asio::ip::udp::endpoint> out;
    for (const auto& ip : local_ips()) out.emplace_back(ip, port);
    return out;
}

}  // namespace net
