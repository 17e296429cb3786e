// A bare password pairing over a session connection, for the three-process
// tests: the SPAKE2 messages and the confirmation tags on one stream, as the
// sessions run them, without the session's other messages.
#pragma once

#include <array>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "core/net/auth.hpp"
#include "core/stores/config_util.hpp"
#include "core/net/quic.hpp"
#include "proto/labels.hpp"

// g++ 12 takes Asio's recycled coroutine-frame allocation, once inlined here,
// for a mismatch with the frame's own delete; the pair is Asio's and matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace rvtest {

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The viewer's side: opens the stream, sends its message first.
inline asio::awaitable<core::Result<void>> pair_as_viewer(net::Connection& conn, const std::string& password) {
    const std::string key_text = config::derive_password_key(password);
    auto stream = co_await conn.open_bi();
    if (!stream) co_return core::fail(stream.error());
    auto& [send, recv] = *stream;
    auto [state, mine] = auth::start(bytes_of(key_text));
    if (auto w = co_await send.write_all(mine); !w) co_return w;
    auth::Message theirs{};
    if (auto r = co_await recv.read_exact(theirs); !r) co_return r;
    auto key = std::move(state).finish(theirs);
    if (!key) co_return core::fail(key.error());
    auto binding = auth::channel_binding(conn);
    if (!binding) co_return core::fail(binding.error());
    const auto tag = auth::confirm_mac(*key, proto::labels::kPairingViewer, *binding);
    if (auto w = co_await send.write_all(tag); !w) co_return w;
    std::array<std::uint8_t, 32> host_tag{};
    if (auto r = co_await recv.read_exact(host_tag); !r) co_return core::fail(r.error().context("ev sahibi onaylamadı"));
    if (!auth::verify_mac(*key, proto::labels::kPairingHost, *binding, host_tag))
        co_return core::fail("ev sahibinin etiketi tutmadı");
    co_return core::Result<void>{};
}

// The host's side, on the stream the viewer opened: confirms only a right tag.
inline asio::awaitable<core::Result<void>> pair_as_host(net::Connection& conn, net::SendStream send,
                                                       net::RecvStream recv, const std::string& password) {
    const std::string key_text = config::derive_password_key(password);
    auth::Message theirs{};
    if (auto r = co_await recv.read_exact(theirs); !r) co_return r;
    auto [state, mine] = auth::start(bytes_of(key_text));
    if (auto w = co_await send.write_all(mine); !w) co_return w;
    auto key = std::move(state).finish(theirs);
    if (!key) co_return core::fail(key.error());
    auto binding = auth::channel_binding(conn);
    if (!binding) co_return core::fail(binding.error());
    std::array<std::uint8_t, 32> viewer_tag{};
    if (auto r = co_await recv.read_exact(viewer_tag); !r) co_return r;
    if (!auth::verify_mac(*key, proto::labels::kPairingViewer, *binding, viewer_tag)) {
        send.reset(1);
        co_return core::fail("izleyicinin etiketi tutmadı");
    }
    const auto tag = auth::confirm_mac(*key, proto::labels::kPairingHost, *binding);
    if (auto w = co_await send.write_all(tag); !w) co_return w;
    co_return core::Result<void>{};
}

}  // namespace rvtest

#pragma GCC diagnostic pop
