/*
 * Checks the small UDP datagrams used around the relay and the two routines that send them. The
 * layout tests build and parse probes and replies from raw bytes. The relay_probe tests run it on
 * a real loopback socket while relay_thread answers from a second thread, counting probes in a
 * plain int that is read only after the join. The punch tests let the datagrams queue up at their
 * peers and count them afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/net/addr.hpp"
#include "core/net/nat.hpp"
#include "core/rendezvous/tests/udp_peer.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> out;
    for (int x : b) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

std::vector<std::uint8_t> with_text(std::vector<std::uint8_t> head, const std::string& text) {
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

// A probe is 13 bytes: four fixed ones, the role (1 for Host, 2 for Viewer) and the exchange
// number in eight bytes, highest first. Exchange 1 therefore ends in 0x01 after seven zeros.
TEST(RelayProbe, DatagramLayout) {
    const auto p = net::probe_datagram(1, net::RelayRole::Host);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.end()),
              bytes({0x00, 0x51, 0x5A, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01}));
    // Every byte of this number differs, so a swapped byte order cannot pass unnoticed.
    const auto v = net::probe_datagram(0x0102030405060708ull, net::RelayRole::Viewer);
    EXPECT_EQ(std::vector<std::uint8_t>(v.begin(), v.end()),
              bytes({0x00, 0x51, 0x5A, 0x50, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}));
    auto back = net::parse_probe(v);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exchange, 0x0102030405060708ull);
    EXPECT_EQ(back->role, net::RelayRole::Viewer);

    // Role 3 has the right length and prefix, so only the role check can refuse it.
    auto bad_role = bytes({0x00, 0x51, 0x5A, 0x50, 0x03, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_FALSE(net::parse_probe(bad_role));
    // One byte too many, 14 in place of 13: the length must match exactly, and a valid prefix is
    // not enough.
    auto long_probe = bytes({0x00, 0x51, 0x5A, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_FALSE(net::parse_probe(long_probe));
}

TEST(RelayProbe, ReplyParsing) {
    const auto magic = bytes({0x00, 0x51, 0x5A, 0x52});
    struct Case {
        std::vector<std::uint8_t> datagram;
        const char* expected;  // null: refused
    };
    // A reply is its own four-byte prefix followed by address text up to the end of the datagram.
    // The refused rows cover no text, a probe's prefix, a missing port, plain words and a stray
    // byte after a good address.
    const std::vector<Case> cases = {
        {with_text(magic, "203.0.113.7:51820"), "203.0.113.7:51820"},
        {with_text(magic, "[2001:db8::1]:51820"), "[2001:db8::1]:51820"},
        {magic, nullptr},
        {with_text(bytes({0x00, 0x51, 0x5A, 0x50}), "1.2.3.4:5"), nullptr},
        {with_text(magic, "1.2.3.4"), nullptr},
        {with_text(magic, "not an address"), nullptr},
        {with_text(with_text(magic, "1.2.3.4:5"), "\xff"), nullptr},
    };
    for (const auto& c : cases) {
        auto r = net::parse_reply(c.datagram);
        if (!c.expected) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        // Formatting the parsed endpoint again must give the input text, including the brackets
        // around the IPv6 address.
        EXPECT_EQ(net::addr_text(*r), c.expected);
    }
}

// Plays the relay on its own thread: answers probes as `answer` says, until
// `stop` is set or the time is up.
template <class Answer>
std::thread relay_thread(rvtest::UdpPeer& relay, int& probes, Answer answer, std::chrono::milliseconds until,
                         const std::atomic<bool>* stop = nullptr) {
    // relay and probes are held by reference and must outlive the thread; answer is copied into
    // it.
    return std::thread([&relay, &probes, answer, until, stop] {
        // The deadline is a backstop that ends the thread even if stop is never set or was not
        // given.
        const auto end = Clock::now() + until;
        while (Clock::now() < end && !(stop && stop->load())) {
            // The short wait bounds how long a set stop flag goes unnoticed, about 50 ms.
            auto d = relay.recv(50ms);
            if (!d) continue;
            if (!net::parse_probe(d->bytes)) continue;
            // Counted before the answer, so the callback sees 1 for the first probe. Datagrams
            // that are not probes are neither counted nor answered.
            ++probes;
            answer(probes, *d);
        }
    });
}

TEST(RelayProbe, GivesTheAddressTheRelaySaw) {
    rvtest::UdpPeer relay;
    int probes = 0;
    std::atomic<bool> stop{false};
    auto t = relay_thread(
        relay, probes,
        [&](int, const rvtest::Datagram& d) {
            auto p = net::parse_probe(d.bytes);
            // A probe with another exchange or role gets no answer, so wrong fields would show as
            // extra probes or a failure.
            if (p->exchange == 42 && p->role == net::RelayRole::Viewer) relay.send(d.from, net::reply_datagram(d.from));
        },
        3000ms, &stop);
    auto sock = net::bind_udp(0);
    ASSERT_TRUE(sock);
    const auto port = sock->local_endpoint()->port();
    auto r = testutil::run(net::relay_probe(*sock, relay.addr(), 42, net::RelayRole::Viewer));
    stop = true;
    // The join comes before probes is read, since the count is not atomic.
    t.join();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, udp::endpoint(asio::ip::address_v4::loopback(), port));
    EXPECT_EQ(probes, 1);
}

// Each of these first answers ends its attempt; the second probe's proper
// reply then succeeds.
TEST(RelayProbe, AWrongFirstAnswerUsesUpOneAttempt) {
    const auto magic = bytes({0x00, 0x51, 0x5A, 0x52});
    struct Case {
        const char* name;
        bool from_other_port;
        std::vector<std::uint8_t> datagram;  // empty: a proper reply
    };
    // The first row is a well-formed reply whose only fault is its source port. The others come
    // from the relay itself but carry bytes that do not parse, including a good address followed
    // by a broken UTF-8 byte.
    const std::vector<Case> cases = {
        {"reply from another port", true, {}},
        {"text that is no address", false, with_text(magic, "merhaba")},
        {"wrong magic", false, with_text(bytes({0x00, 0x51, 0x5A, 0x48}), "127.0.0.1:9")},
        {"short datagram", false, bytes({0x00, 0x51, 0x5A, 0x52})},
        {"not UTF-8", false, with_text(magic, "127.0.0.1:9\xc3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rvtest::UdpPeer relay;
        rvtest::UdpPeer other;
        int probes = 0;
        std::atomic<bool> stop{false};
        auto t = relay_thread(
            relay, probes,
            [&](int n, const rvtest::Datagram& d) {
                // Only the first probe gets the wrong answer; every later one gets a proper reply,
                // so success must come with exactly two probes.
                if (n == 1) {
                    auto reply = c.datagram.empty() ? net::reply_datagram(d.from) : c.datagram;
                    (c.from_other_port ? other : relay).send(d.from, reply);
                } else {
                    relay.send(d.from, net::reply_datagram(d.from));
                }
            },
            3000ms, &stop);
        auto sock = net::bind_udp(0);
        ASSERT_TRUE(sock);
        const auto start = Clock::now();
        auto r = testutil::run(net::relay_probe(*sock, relay.addr(), 7, net::RelayRole::Host));
        const auto took = Clock::now() - start;
        stop = true;
        t.join();
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(probes, 2);
        // The wrong answer ended its attempt at once, not after the 200 ms wait.
        EXPECT_LT(took, 150ms);
    }
}

TEST(RelayProbe, SilentRelayFailsAfterTwentyFiveProbes) {
    rvtest::UdpPeer relay;
    int probes = 0;
    std::atomic<bool> stop{false};
    // The listener's 8 s limit lies above the 6.5 s allowed below, so it cannot stop counting
    // before the probing is over.
    auto t = relay_thread(relay, probes, [](int, const rvtest::Datagram&) {}, 8000ms, &stop);
    auto sock = net::bind_udp(0);
    ASSERT_TRUE(sock);
    const auto start = Clock::now();
    auto r = testutil::run(net::relay_probe(*sock, relay.addr(), 1, net::RelayRole::Host));
    const auto took = Clock::now() - start;
    // The last probe went out a whole wait before the failure: it is counted.
    stop = true;
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "sunucu relay portuna ulaşılamıyor (" + net::addr_text(relay.addr()) + ")");
    EXPECT_EQ(probes, 25);
    // 25 probes with a 200 ms wait each make 5 s; the bounds allow 100 ms below that and more
    // above for a busy machine.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 6500ms);
}

TEST(Punch, FiveRoundsToEveryAddressInOrder) {
    rvtest::UdpPeer a, b, c;
    auto sock = net::bind_udp(0);
    ASSERT_TRUE(sock);
    const std::vector<udp::endpoint> peers = {a.addr(), b.addr(), c.addr()};
    const auto start = Clock::now();
    testutil::run(net::punch(*sock, peers));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 195ms);
    EXPECT_LT(took, 600ms);
    for (auto* peer : {&a, &b, &c}) {
        int n = 0;
        // punch has already returned, so a zero wait is enough to drain what is queued; the loop
        // ends at the first empty read.
        while (auto d = peer->recv(0ms)) {
            EXPECT_EQ(d->bytes, bytes({0x00, 0x51, 0x5A, 0x48}));
            ++n;
        }
        EXPECT_EQ(n, 5);
    }
}

// The unreachable address stands first on purpose: if its send error ended the round, the second
// peer would get nothing. With two rounds asked for, that peer must receive exactly two datagrams.
TEST(Punch, SendErrorsAreIgnoredAndAnEmptyListOnlyPauses) {
    auto sock = net::bind_udp(0);
    ASSERT_TRUE(sock);
    rvtest::UdpPeer a;
    // An IPv6 address cannot be sent to from this IPv4 socket.
    const std::vector<udp::endpoint> peers = {udp::endpoint(asio::ip::make_address("::1"), 9), a.addr()};
    testutil::run(net::punch(*sock, peers, {2, 10ms}));
    int n = 0;
    while (a.recv(0ms)) ++n;
    EXPECT_EQ(n, 2);

    const auto start = Clock::now();
    testutil::run(net::punch(*sock, {}));
    // With no address to send to, the default pauses still run, giving the same lower bound as
    // five full rounds to three peers.
    EXPECT_GE(Clock::now() - start, 195ms);
}

}  // namespace
