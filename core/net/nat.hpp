// The plain UDP datagrams of a negotiation socket: the relay probe that tells
// this socket's public address, and the punches that open the way towards the
// peer's candidates.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/base_error/error.hpp"
#include "core/net/udp.hpp"

namespace net {

// Which end of an exchange a probe comes from.
enum class RelayRole : std::uint8_t { Host = 1, Viewer = 2 };

inline constexpr std::array<std::uint8_t, 4> kProbeMagic{0x00, 0x51, 0x5A, 0x50};  // "\0QZP"
inline constexpr std::array<std::uint8_t, 4> kReplyMagic{0x00, 0x51, 0x5A, 0x52};  // "\0QZR"
inline constexpr std::array<std::uint8_t, 4> kPunch{0x00, 0x51, 0x5A, 0x48};       // "\0QZH"
inline constexpr std::size_t kProbeSize = 13;
// Only this much of a relay reply is read.
inline constexpr std::size_t kReplyMax = 128;

// Magic, role, exchange id big-endian.
std::array<std::uint8_t, kProbeSize> probe_datagram(std::uint64_t exchange, RelayRole role);

struct Probe {
    std::uint64_t exchange;
    RelayRole role;
};
// A well-formed probe (exactly 13 bytes, the magic, role 1 or 2).
std::optional<Probe> parse_probe(std::span<const std::uint8_t> datagram);

// The reply magic and the address's text form.
std::vector<std::uint8_t> reply_datagram(const asio::ip::udp::endpoint& seen);

// The address a reply from the relay carries: at least 5 bytes, the reply
// magic, then valid UTF-8 text of a written-out socket address.
std::optional<asio::ip::udp::endpoint> parse_reply(std::span<const std::uint8_t> datagram);

struct ProbeTiming {
    int attempts = 25;
    std::chrono::milliseconds wait{200};
};

// Sends the probe and waits for the relay's reply, attempt after attempt; the
// reply counts only from the relay address. Gives this socket's public
// address as the server saw it.
asio::awaitable<core::Result<asio::ip::udp::endpoint>> relay_probe(const UdpSocket& socket,
                                                                  asio::ip::udp::endpoint relay, std::uint64_t exchange,
                                                                  RelayRole role, ProbeTiming timing = {});

struct PunchTiming {
    int rounds = 5;
    std::chrono::milliseconds pause{40};
};

// Rounds of one punch to every address in order, each round followed by a
// pause; single send errors are ignored.
asio::awaitable<void> punch(const UdpSocket& socket, const std::vector<asio::ip::udp::endpoint>& peers,
                            PunchTiming timing = {});

}  // namespace net
