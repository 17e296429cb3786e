#include "core/net/nat.hpp"
#include "proto/wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "core/base/deadline.hpp"
#include "core/base/text.hpp"
#include "core/base/dil.hpp"
#include "core/net/addr.hpp"
#include "core/base/sync.hpp"

namespace net {

namespace {

using asio::ip::udp;

// Sends one datagram; the system's text on failure.
core::Result<void> send_to(int fd, const udp::endpoint& to, std::span<const std::uint8_t> bytes) {
    if (!to.address().is_v4()) return core::fail(std::system_category().message(EAFNOSUPPORT));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port());
    sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    for (;;) {
        const ssize_t n =
            ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return {};
        if (errno == EINTR) continue;
        return core::fail(std::system_category().message(errno));
    }
}

// A second descriptor of the same socket, driven by Asio for waiting; closing
// it leaves the caller's descriptor open.
core::Result<udp::socket> watch_socket(const UdpSocket& socket, const asio::any_io_executor& ex) {
    const int fd = ::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return core::fail(std::system_category().message(errno));
    udp::socket s(ex);
    std::error_code ec;
    s.assign(udp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return core::fail(ec.message());
    }
    return s;
}

}  // namespace

std::array<std::uint8_t, kProbeSize> probe_datagram(std::uint64_t exchange, RelayRole role) {
    std::array<std::uint8_t, kProbeSize> out{};
    std::copy(kProbeMagic.begin(), kProbeMagic.end(), out.begin());
    out[4] = static_cast<std::uint8_t>(role);
    for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<std::uint8_t>(exchange >> (56 - 8 * i));
    return out;
}

std::optional<Probe> parse_probe(std::span<const std::uint8_t> d) {
    if (d.size() != kProbeSize || !std::equal(kProbeMagic.begin(), kProbeMagic.end(), d.begin())) return std::nullopt;
    if (d[4] != 1 && d[4] != 2) return std::nullopt;
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | d[5 + i];
    return Probe{id, static_cast<RelayRole>(d[4])};
}

std::vector<std::uint8_t> reply_datagram(const udp::endpoint& seen) {
    std::vector<std::uint8_t> out(kReplyMagic.begin(), kReplyMagic.end());
    const std::string text = addr_text(seen);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::optional<udp::endpoint> parse_reply(std::span<const std::uint8_t> d) {
    if (d.size() < 5 || !std::equal(kReplyMagic.begin(), kReplyMagic.end(), d.begin())) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(d.data() + 4), d.size() - 4);
    if (!proto::valid_utf8(text)) return std::nullopt;
    return parse_socket_addr(text);
}

asio::awaitable<core::Result<udp::endpoint>> relay_probe(const UdpSocket& socket, udp::endpoint relay,
                                                        std::uint64_t exchange, RelayRole role, ProbeTiming timing) {
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    const auto ex = co_await asio::this_coro::executor;
    auto watcher = watch_socket(socket, ex);
    if (!watcher) co_return core::fail(watcher.error());
    const auto probe = probe_datagram(exchange, role);
    std::array<std::uint8_t, kReplyMax> buf{};
    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        if (auto sent = send_to(socket.fd(), relay, probe); !sent) co_return core::fail(sent.error());
        udp::endpoint from;
        auto outcome = co_await core::with_deadline(watcher->async_receive_from(asio::buffer(buf), from, tuple),
                                                    timing.wait);
        if (core::is_cancelled(co_await asio::this_coro::cancellation_state))
            co_return core::fail(core::Error("iptal edildi", "cancelled"));
        if (!outcome) continue;  // the wait ran out
        auto [ec, n] = *outcome;
        if (ec || from != relay) continue;
        if (auto seen = parse_reply(std::span<const std::uint8_t>(buf.data(), n))) co_return *seen;
    }
    co_return core::fail(dil::bicimle(dil::t("sunucu relay portuna ulaşılamıyor ({})"), {addr_text(relay)}));
}

asio::awaitable<void> punch(const UdpSocket& socket, const std::vector<udp::endpoint>& peers, PunchTiming timing) {
    const auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < timing.rounds; ++round) {
        for (const auto& peer : peers) (void)send_to(socket.fd(), peer, kPunch);
        asio::steady_timer timer(ex, timing.pause);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace net
