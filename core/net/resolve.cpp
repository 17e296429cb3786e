#include "core/net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>


#include "core/base/text.hpp"
#include "core/base/dil.hpp"
#include "core/base/runtime.hpp"

namespace net {

namespace {

// A decimal port as the address text may give it: digits with an optional
// leading plus sign, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits_port(text);
}

}  // namespace

Resolver system_resolver() {
    return [](const std::string& host, std::uint16_t port) -> core::Result<std::vector<asio::ip::address>> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) return core::fail(::gai_strerror(rc));
        std::vector<asio::ip::address> out;
        for (auto* it = list; it; it = it->ai_next) {
            if (it->ai_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
                out.emplace_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
            } else if (it->ai_family == AF_INET6) {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
                asio::ip::address_v6::bytes_type b;
                std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr), b.begin());
                out.emplace_back(asio::ip::address_v6(b));
            }
        }
        ::freeaddrinfo(list);
        return out;
    };
}

namespace {

struct HostPort {
    std::string host;
    std::uint16_t port;
};

// The host and port a trimmed address text that is not a written-out socket
// address is looked up as.
HostPort split_address(const std::string& trimmed, std::uint16_t default_port) {
    std::string lookup = trimmed;
    const auto colon = trimmed.find(':');
    const bool names_port = colon != std::string::npos && trimmed.find(':', colon + 1) == std::string::npos &&
                            parse_port(std::string_view(trimmed).substr(colon + 1)).has_value();
    if (!names_port) lookup += ":" + std::to_string(default_port);

    // Split at the last colon: whatever stands before it is the host, so a
    // text with a bad port ("name:70000") is looked up as that whole host.
    const auto last = lookup.rfind(':');
    return {lookup.substr(0, last), *parse_port(std::string_view(lookup).substr(last + 1))};
}

}  // namespace

std::string address_key(std::string_view text, std::uint16_t default_port) {
    const std::string trimmed(core::trim(text));
    if (auto literal = parse_socket_addr(trimmed)) return addr_text(*literal);
    HostPort split = split_address(trimmed, default_port);
    for (char& c : split.host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return split.host + ":" + std::to_string(split.port);
}

asio::awaitable<core::Result<asio::ip::udp::endpoint>> resolve(std::string_view text, std::uint16_t default_port,
                                                               Resolver resolver) {
    const std::string trimmed(core::trim(text));
    if (auto literal = parse_socket_addr(trimmed)) co_return *literal;
    const HostPort split = split_address(trimmed, default_port);
    const std::string host = split.host;
    const std::uint16_t port = split.port;

    // Named, not a temporary of the co_await expression: g++ 12 destroys such
    // a temporary twice.
    auto lookup_job = [resolver = std::move(resolver), host, port] { return resolver(host, port); };
    core::Result<std::vector<asio::ip::address>> answers;
    if (auto* rt = core::current_runtime())
        answers = co_await rt->blocking(std::move(lookup_job));
    else
        answers = lookup_job();
    if (!answers)
        co_return core::fail(core::Error(dil::bicimle(dil::t("adres çözümlenemedi: {}"), {trimmed}), "net.resolve")
                                 .caused_by(answers.error()));
    for (const auto& a : *answers)
        if (a.is_v4()) co_return asio::ip::udp::endpoint(a, port);
    std::string text_v4 = "IPv4 adresi bulunamadı: {}";
    text_v4.replace(text_v4.find("{}"), 2, trimmed);
    co_return core::fail(core::Error(std::move(text_v4), "net.resolve"));
}

}  // namespace net
