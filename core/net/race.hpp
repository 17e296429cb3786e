// Reaching a peer that listens on a negotiated socket: direct QUIC attempts to
// its candidates raced against one attempt through the server's relay.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/base_error/error.hpp"
#include "core/net/quic.hpp"
#include "core/net/tls.hpp"

namespace net {

// The name every session attempt presents in its handshake.
inline constexpr std::string_view kSessionServerName = "qoruzak";
inline constexpr std::string_view kSessionAlpn = "qoruzak-session/1";

// A connection and the label of the path it took.
struct Route {
    Connection connection;
    std::string label;
};

struct RaceTiming {
    std::chrono::milliseconds direct{6000};
    std::chrono::milliseconds relay{8000};
};

// A connection to one candidate; labelled "doğrudan P2P (address)".
asio::awaitable<core::Result<Route>> connect_direct(Endpoint endpoint, tls::ClientConfig config,
                                                    asio::ip::udp::endpoint address, RaceTiming timing = {});

// After the delay, a connection to the relay; labelled "sunucu relay".
asio::awaitable<core::Result<Route>> connect_relay(Endpoint endpoint, tls::ClientConfig config,
                                                   asio::ip::udp::endpoint relay, std::chrono::milliseconds delay,
                                                   RaceTiming timing = {});

// Every distinct candidate at once and the relay after its delay (at once
// when there is no candidate); the first
// connection wins and the other attempts are cancelled. On failure the error
// of the attempt that failed last, or "bağlantı adayı yok" when none ran.
asio::awaitable<core::Result<Route>> connect_race(Endpoint endpoint, tls::ClientConfig config,
                                                  std::vector<asio::ip::udp::endpoint> candidates,
                                                  std::optional<asio::ip::udp::endpoint> relay,
                                                  std::chrono::milliseconds relay_delay, RaceTiming timing = {});

}  // namespace net
