// Datagrams sent to a broadcast address reach every socket on 0.0.0.0 of the
// port, the QUIC endpoint's too. No peer of ours sends there, and answers
// "from" such an address cannot leave: an endpoint must not let them take
// the places it keeps for handshakes. Runs inside a namespace with a veth
// pair (veth_netns.sh); the test starts that run itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/base/deadline.hpp"
#include "core/net/quic_detail.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"
#include "tests/support/ad_alani.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInside = "ZX_VETH_NETNS";
constexpr const char* kOwnAddress = "10.66.0.1";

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

sockaddr_in sockaddr_of(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// `n` first datagrams of distinct client handshakes: each connection attempt
// of a real client sends its Initial to a socket that never answers.
std::vector<Bytes> client_initials(std::size_t n) {
    testutil::rt();
    Fd silent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto at = sockaddr_of("127.0.0.1", 0);
    if (::bind(silent.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof at;
    ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&at), &len);
    const asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), ntohs(at.sin_port));

    auto client = testutil::must(net::endpoint(testutil::must(net::bind_udp(0), "bind"), std::nullopt), "client");
    auto config = testutil::must(tls::client_config(testutil::kSessionAlpn, std::nullopt), "client config");
    core::TaskGroup attempts;
    for (std::size_t i = 0; i < n; ++i)
        attempts.spawn([](net::Endpoint ep, tls::ClientConfig cfg, asio::ip::udp::endpoint to) -> asio::awaitable<void> {
            (void)co_await ep.connect(cfg, to, "qoruzak");
        }(client, config, to));

    std::vector<Bytes> out;
    std::set<Bytes> cids;
    Bytes buf(2048);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{silent.get(), POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t got = ::recv(silent.get(), buf.data(), buf.size(), 0);
        // A long header: flags, version, then the destination CID's length and bytes.
        if (got < 7 || !(buf[0] & 0x80) || 6 + std::size_t(buf[5]) > std::size_t(got)) continue;
        if (!cids.insert(Bytes(buf.begin() + 6, buf.begin() + 6 + buf[5])).second) continue;
        out.emplace_back(buf.begin(), buf.begin() + got);
    }
    client.close(0, "");
    testutil::run(attempts.close());
    return out;
}

// A crowd of handshakes sent to a broadcast address from this computer's own
// address takes none of that address's places: a real client from it still
// gets in at once. (Kept, they would hold every place until they timed out.)
TEST(Broadcast, HandshakesSentToABroadcastAddressHoldNoPlace) {
    if (!std::getenv(kInside)) return testsupport::bu_testi_ad_alaninda_calistir(ZX_VETH_NETNS_SH, kInside, 120s);
    constexpr std::size_t kPlaces = net::detail::kHandshakingPerAddress;
    const auto initials = client_initials(kPlaces);
    ASSERT_EQ(initials.size(), kPlaces);

    for (const char* group : {"10.66.0.255", "255.255.255.255"}) {
        SCOPED_TRACE(group);
        testutil::Loopback lo;
        const std::uint16_t port = lo.server.local_addr().port();
        Fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        ASSERT_EQ(::setsockopt(sender.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
        auto to = sockaddr_of(group, port);
        for (const auto& d : initials)
            ASSERT_EQ(::sendto(sender.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(d.size()))
                << std::strerror(errno);

        auto client = testutil::must(net::endpoint(testutil::must(net::bind_udp(0), "bind"), std::nullopt), "client");
        const asio::ip::udp::endpoint own(asio::ip::make_address_v4(kOwnAddress), port);
        auto outcome = testutil::run(core::with_deadline(client.connect(lo.client_config, own, "qoruzak"), 5s), 10s);
        ASSERT_TRUE(outcome) << "no answer within 5 s";
        ASSERT_TRUE(*outcome) << outcome->error().to_string();
        EXPECT_EQ(outcome->value().remote_address(), own);
        client.close(0, "");
    }
}

}  // namespace
