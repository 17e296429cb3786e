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

// A crowd of handshakes sent to a broadcast address from this computer's own
// address takes none of that address's places: a real client from it still
// gets in at once. (Kept, they would hold every place until they timed out.)
TEST(Broadcast, HandshakesSentToABroadcastAddressHoldNoPlace) {
    if (!std::getenv(kInside)) return testsupport::bu_testi_ad_alaninda_calistir(ZX_VETH_NETNS_SH, kInside, 120s);
    constexpr std::size_t kPlaces = net::detail::kHandshakingPerAddress;
    const auto initials = testutil::client_initials(kPlaces);
    ASSERT_EQ(initials.size(), kPlaces);

    for (const char* group : {"10.66.0.255", "255.255.255.255"}) {
        SCOPED_TRACE(group);
        testutil::Loopback lo;
        const std::uint16_t port = lo.server.local_addr().port();
        testutil::Fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        ASSERT_EQ(::setsockopt(sender.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
        auto to = testutil::sockaddr_of(group, port);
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
