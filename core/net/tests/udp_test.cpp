/*
 * Tests the UDP layer against plain kernel sockets, mostly over loopback. Sockets from bind_udp
 * are checked for their flags, their errors and the address they answer from, and one test sends a
 * batch through an endpoint to see how it is split into datagrams. Tests that wait for traffic
 * poll with a limit of 5 s before reading, so a datagram that never arrives fails the test instead
 * of hanging it. The last test covers the filter for candidate addresses and needs no socket.
 */
#include "core/net/udp.hpp"

#include "core/net/quic.hpp"
#include "core/net/quic_detail.hpp"
#include "core/base/runtime.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// Takes the port in host order and stores it, like the address, in network order, as the socket
// calls expect.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

TEST(BindUdp, PortZeroGivesANonBlockingCloseOnExecSocketOnAChosenPort) {
    auto s = net::bind_udp(0);
    ASSERT_TRUE(s) << s.error().to_string();
    auto ep = s->local_endpoint();
    ASSERT_TRUE(ep);
    EXPECT_NE(ep->port(), 0);
    // Bound to the wildcard address, so the socket can be reached through any interface.
    EXPECT_TRUE(ep->address().is_unspecified());
    EXPECT_TRUE(fcntl(s->fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(s->fd(), F_GETFD) & FD_CLOEXEC);
    // Checked only as root, because Linux holds an unprivileged process to the system-wide buffer
    // limit, which may be lower.
    if (geteuid() == 0) {
        // The kernel reports twice the size it was asked for.
        int rcv = 0, snd = 0;
        socklen_t len = sizeof rcv;
        getsockopt(s->fd(), SOL_SOCKET, SO_RCVBUF, &rcv, &len);
        getsockopt(s->fd(), SOL_SOCKET, SO_SNDBUF, &snd, &len);
        // With the doubling, a reported 8 MiB stands for 4 MiB requested.
        EXPECT_GE(rcv, 8 * 1024 * 1024);
        EXPECT_GE(snd, 8 * 1024 * 1024);
    }
}

TEST(BindUdp, ADatagramToEitherAddressIsAnsweredFromTheAddressItReached) {
    // From a socket on 0.0.0.0 the kernel answers 127.0.0.2 from 127.0.0.1
    // (the loopback route's source): the reply must name the address asked.
    auto s = net::bind_udp(0);
    ASSERT_TRUE(s);
    // Requested before any traffic, because the very first round already relies on the destination
    // that receive() reports.
    ASSERT_TRUE(net::want_destination(s->fd()));
    const auto port = s->local_endpoint()->port();
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        SCOPED_TRACE(ip);
        // Only the host part changes from round to round; the port stays that of the one wildcard
        // socket.
        sockaddr_in to = loopback(port);
        ASSERT_EQ(inet_pton(AF_INET, ip, &to.sin_addr), 1);
        const std::string msg = "nerede";
        ASSERT_EQ(sendto(other, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(msg.size()));
        pollfd p{s->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        std::vector<std::uint8_t> buf(64);
        auto got = net::receive(s->fd(), buf);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size, msg.size());
        EXPECT_EQ(got->to, asio::ip::make_address_v4(ip));
        // The two addresses swap roles: the sender becomes the target, and the address the
        // datagram reached becomes the source of the reply.
        ASSERT_TRUE(net::send_from(s->fd(), std::span(buf.data(), got->size), got->from, got->to));
        pollfd q{other, POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 5000), 1);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ASSERT_EQ(recvfrom(other, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl),
                  static_cast<ssize_t>(msg.size()));
        EXPECT_EQ(from.sin_addr.s_addr, to.sin_addr.s_addr);
        EXPECT_EQ(from.sin_port, to.sin_port);
    }
    close(other);
}

TEST(BindUdp, SocketCarriesRawDatagramsBeforeAnyEndpointAdoptsIt) {
    auto s = net::bind_udp(0);
    ASSERT_TRUE(s);
    const auto port = s->local_endpoint()->port();
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    auto to = loopback(port);
    const std::string msg = "punch";
    ASSERT_EQ(sendto(other, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(msg.size()));
    pollfd p{s->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[64];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    // The sender's address is learned here and used for the reply below, as the other socket was
    // never bound explicitly.
    auto n = recvfrom(s->fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    ASSERT_EQ(n, static_cast<ssize_t>(msg.size()));
    EXPECT_EQ(std::string(buf, n), msg);
    // And back the other way, from the bound socket.
    ASSERT_EQ(sendto(s->fd(), buf, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fl), n);
    pollfd q{other, POLLIN, 0};
    ASSERT_EQ(poll(&q, 1, 5000), 1);
    EXPECT_EQ(recv(other, buf, sizeof buf, 0), n);
    close(other);
}

TEST(BindUdp, OccupiedPortFailsNamingThePortWithTheSystemReason) {
    auto first = net::bind_udp(0);
    ASSERT_TRUE(first);
    // first stays alive to the end of the test, which keeps the port occupied while the second
    // bind is tried.
    const auto port = first->local_endpoint()->port();
    auto second = net::bind_udp(port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "UDP " + std::to_string(port) + " portu açılamadı");
    // The message names the port, and the system's reason is kept apart as the single cause.
    ASSERT_EQ(second.error().causes().size(), 1u);
    EXPECT_EQ(second.error().causes()[0], std::system_category().message(EADDRINUSE));
    // Callers that move to another port branch on this, not on the system's text.
    EXPECT_EQ(second.error().kind(), net::kAddressInUse);
}

TEST(EndpointDeathTest, OutsideTheRuntimeFailsAndClosesTheSocket) {
    // The threadsafe style runs the test binary again instead of merely forking, so the child does
    // not inherit a runtime that an earlier test built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, where nothing has built the shared runtime.
    EXPECT_EXIT(
        {
            auto s = net::bind_udp(0);
            const int fd = s ? s->fd() : -1;
            auto ep = net::endpoint(std::move(*s), std::nullopt);
            const bool closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
            const bool right = !ep && ep.error().message() == "async çalışma zamanı yok";
            std::exit(core::current_runtime() == nullptr && right && closed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Packets written one after another into the endpoint's send buffer, grouped
// into segmented messages as a flush groups them and handed to the kernel in
// one batch, reach a plain socket as the same datagrams in the same order, and
// no message asks the kernel for more than it takes.
TEST(Batch, PacketsOfMixedSizesLeaveAsTheSameDatagramsInOrder) {
    using net::detail::TxRun;
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        std::size_t messages;  // segmented messages the batch makes
    };
    auto repeat = [](std::size_t size, std::size_t n) { return std::vector<std::size_t>(n, size); };
    auto join = [](std::vector<std::vector<std::size_t>> parts) {
        std::vector<std::size_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // At 1452 bytes, 45 packets fit into 64 KiB, so 128 packets make 45 + 45 + 38, three messages.
    // A message holds equal sizes, and only its last packet may be shorter: 1452, 1400 closes one,
    // 1300 stands alone because 1452 is larger, then 1452, 1452, 64 and finally 1, which makes
    // four.
    const std::vector<Case> cases = {
        {"one packet", {1200}, 1},
        {"a full batch of path-sized packets: 64 KiB per message", repeat(1452, 128), 3},
        {"small packets: 64 segments per message", repeat(600, 100), 2},
        {"a shorter packet ends its message", join({repeat(1200, 10), {800}, repeat(1200, 5)}), 2},
        {"a larger packet starts a message", join({repeat(1000, 3), repeat(1452, 2), {90}}), 2},
        {"every size different", {1452, 1400, 1300, 1452, 1452, 64, 1}, 4},
    };
    auto ep_sock = net::bind_udp(0);
    ASSERT_TRUE(ep_sock);
    // release() gives the descriptor up to the endpoint, so ep_sock no longer owns it.
    auto ep = std::make_shared<net::detail::EndpointImpl>(net::detail::acquire_net_loop(), ep_sock->release(),
                                                          std::nullopt);
    const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    // A whole batch is sent before the first read, so the receiver has to hold all of it: up to
    // 128 packets of 1452 bytes, or 185856 bytes of payload.
    const int big = 8 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    auto rx_addr = loopback(0);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&rx_addr), sizeof rx_addr), 0);
    // Binding to port 0 let the kernel choose, so the real port is read back before anything is
    // sent to it.
    socklen_t len = sizeof rx_addr;
    getsockname(rx, reinterpret_cast<sockaddr*>(&rx_addr), &len);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The packets are written straight into the endpoint's buffer, so a case must fit before
        // the loop below starts filling it.
        ASSERT_LE(std::accumulate(c.sizes.begin(), c.sizes.end(), std::size_t{0}), ep->tx_buffer_size());
        std::uint8_t* buf = ep->tx_buffer();
        std::vector<TxRun> runs;
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // The pattern depends on the packet index: packet 0 starts with 0, packet 1 with 7,
            // packet 2 with 14. Start values do not repeat within 256 packets, so two swapped
            // packets of equal size are noticed.
            for (std::size_t k = 0; k < c.sizes[i]; ++k) buf[at + k] = static_cast<std::uint8_t>(i * 7 + k);
            // Gets the offset at which this packet starts, so it has to run before at moves on.
            net::detail::add_to_batch(runs, at, c.sizes[i]);
            at += c.sizes[i];
        }
        EXPECT_EQ(runs.size(), c.messages);
        std::size_t covered = 0;
        for (const auto& r : runs) {
            // Each message begins where the one before it ended, so the batch has no gap and no
            // overlap.
            EXPECT_EQ(r.offset, covered);
            // Rounds up, so a short last segment counts as one: ten packets of 1200 and one of 800
            // are 12800 bytes, and (12800 + 1199) / 1200 gives 11.
            EXPECT_LE((r.len + r.segment - 1) / r.segment, net::detail::kMaxRunSegments);
            EXPECT_LE(r.len, net::detail::kMaxRunBytes);
            covered += r.len;
        }
        EXPECT_EQ(covered, at);
        ASSERT_TRUE(ep->send_runs(rx_addr, in_addr{}, buf, runs));

        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            pollfd p{rx, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "datagram " << i << " of " << c.sizes.size() << " did not arrive in 5 s";
            // Larger than any packet in the table, so a datagram that was not split shows up as a
            // wrong length.
            std::vector<std::uint8_t> got(2048);
            const auto n = recv(rx, got.data(), got.size(), 0);
            ASSERT_EQ(n, static_cast<ssize_t>(c.sizes[i])) << "datagram " << i;
            // Gathers the comparison into one flag, so a damaged datagram gives one failure and
            // not one for each byte.
            bool same = true;
            for (std::size_t k = 0; k < c.sizes[i]; ++k) same = same && got[k] == static_cast<std::uint8_t>(i * 7 + k);
            EXPECT_TRUE(same) << "datagram " << i << " carries other bytes";
        }
        std::uint8_t extra[16];
        // Does not wait, as nothing should be left. The receiving socket is shared by all cases,
        // so a leftover datagram would also upset the next one.
        EXPECT_LT(recv(rx, extra, sizeof extra, MSG_DONTWAIT), 0) << "more datagrams than packets";
    }
    close(rx);
}

// The filter drops IPv6, loopback, link-local and unspecified addresses, and must neither sort nor
// merge what remains.
TEST(CandidateIps, KeepsUsableIpv4AddressesInOrderWithDuplicates) {
    using asio::ip::make_address;
    struct Case {
        const char* name;
        std::vector<const char*> in;
        std::vector<const char*> out;
    };
    const std::vector<Case> cases = {
        {"loopback and ipv6 only", {"127.0.0.1", "::1", "fe80::1"}, {}},
        {"all of 127/8", {"127.4.5.6"}, {}},
        {"link-local", {"169.254.12.7", "169.253.0.1", "169.255.0.1"}, {"169.253.0.1", "169.255.0.1"}},
        {"unspecified", {"0.0.0.0", "0.0.0.1"}, {"0.0.0.1"}},
        {"held by two interfaces", {"10.0.0.5", "127.0.0.1", "10.0.0.5"}, {"10.0.0.5", "10.0.0.5"}},
        {"order kept", {"192.168.1.9", "2001:db8::1", "10.1.2.3"}, {"192.168.1.9", "10.1.2.3"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<asio::ip::address> in;
        for (auto* a : c.in) in.push_back(make_address(a));
        std::vector<std::string> got;
        // Compared as text, so a failure prints readable addresses.
        for (const auto& a : net::candidate_ips(in)) got.push_back(a.to_string());
        EXPECT_EQ(got, std::vector<std::string>(c.out.begin(), c.out.end())) << c.name;
    }
}

}  // namespace
