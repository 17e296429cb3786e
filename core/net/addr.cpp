/*
 * Turns UDP endpoints into text and back, and into the address form of the server link and back.
 * Text is parsed strictly: brackets or their absence choose the IPv6 or IPv4 path, both paths
 * share one port parser, and any deviation gives nullopt rather than a guess. Nothing here keeps
 * state or resolves names.
 */
#include "core/net/addr.hpp"

#include <system_error>

namespace net {

std::string addr_text(const asio::ip::udp::endpoint& ep) {
    const auto ip = ep.address();
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(ep.port());
    return ip.to_string() + ":" + std::to_string(ep.port());
}

std::optional<std::uint16_t> parse_digits_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit, so value is at most 65535 before the next step and 655359 after it,
        // which never wraps. Leading zeros pass: "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<asio::ip::udp::endpoint> parse_socket_addr(std::string_view text) {
    std::error_code ec;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        const auto port = parse_digits_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        const std::string host(text.substr(1, close - 1));
        // A scope such as "fe80::1%eth0" would otherwise be accepted by the address parser.
        if (host.find('%') != std::string::npos) return std::nullopt;
        const auto ip = asio::ip::make_address_v6(host, ec);
        if (ec) return std::nullopt;
        return asio::ip::udp::endpoint(ip, *port);
    }
    const auto colon = text.find(':');
    // A second colon means an unbracketed IPv6 address, whose port could not be told apart.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const auto port = parse_digits_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string host(text.substr(0, colon));
    const auto ip = asio::ip::make_address_v4(host, ec);
    // Only the strict dotted-quad form counts as written out.
    if (ec || ip.to_string() != host) return std::nullopt;
    return asio::ip::udp::endpoint(ip, *port);
}

proto::SocketAddr to_proto(const asio::ip::udp::endpoint& ep) {
    proto::SocketAddr out;
    out.port = ep.port();
    const auto ip = ep.address();
    if (ip.is_v4())
        out.ip.v = proto::IpAddr::V4{ip.to_v4().to_bytes()};
    else
        out.ip.v = proto::IpAddr::V6{ip.to_v6().to_bytes()};
    return out;
}

asio::ip::udp::endpoint from_proto(const proto::SocketAddr& addr) {
    if (const auto* v4 = std::get_if<proto::IpAddr::V4>(&addr.ip.v))
        return {asio::ip::address_v4(v4->octets), addr.port};
    // Throws std::bad_variant_access if the variant holds neither kind.
    const auto& v6 = std::get<proto::IpAddr::V6>(addr.ip.v);
    return {asio::ip::address_v6(v6.octets), addr.port};
}

}  // namespace net
