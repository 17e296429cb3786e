// Turning a server address text into a socket address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "core/base_error/error.hpp"
#include "core/net/addr.hpp"

namespace net {

// A blocking name lookup: host and port to the answers in the resolver's
// order, or the resolver's error. Runs on the blocking pool.
using Resolver = std::function<core::Result<std::vector<asio::ip::address>>(const std::string& host, std::uint16_t port)>;

// The organisation server's port where its address text names none.
inline constexpr std::uint16_t kServerDefaultPort = 21116;

// The system resolver (getaddrinfo).
Resolver system_resolver();

// One text per server an address text names, without a lookup: the host
// `resolve` would look up (ASCII capitals made small: names are not case
// sensitive) and the port it would use, joined by a colon; a written-out
// socket address in addr_text's form. "10.0.0.1" and " 10.0.0.1:21116" give
// the same text for the default port 21116.
std::string address_key(std::string_view text, std::uint16_t default_port);

// The address text trimmed; a written-out socket address is taken as it is,
// else a default port is added unless the text names one ("host:port" with
// exactly one colon and a port of 0..65535), the lookup splits host and port
// at the last colon, and the first IPv4 answer is the result.
asio::awaitable<core::Result<asio::ip::udp::endpoint>> resolve(std::string_view text, std::uint16_t default_port,
                                                               Resolver resolver = system_resolver());

}  // namespace net
