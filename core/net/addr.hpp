// Socket addresses: their usual text form and their form on the server link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/udp.hpp>

#include "proto/server.hpp"

namespace net {

// "192.168.1.20:60123" or "[2001:db8::1]:60123".
std::string addr_text(const asio::ip::udp::endpoint& ep);

// A socket address written out in full, as addr_text writes it: a dotted IPv4
// address or a bracketed IPv6 address without scope, a colon and a decimal
// port of 0..65535.
std::optional<asio::ip::udp::endpoint> parse_socket_addr(std::string_view text);

// Decimal digits only, 0..65535.
std::optional<std::uint16_t> parse_digits_port(std::string_view text);

proto::SocketAddr to_proto(const asio::ip::udp::endpoint& ep);
asio::ip::udp::endpoint from_proto(const proto::SocketAddr& addr);

}  // namespace net
