// A scripted raw viewer over loopback QUIC: it speaks the session protocol
// byte by byte as a test tells it to, including what no real viewer would
// send, and reads back what the host answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/deadline.hpp"
#include "core/base/runtime.hpp"
#include "core/net/auth.hpp"
#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/config_util.hpp"
#include "core/host/handshake.hpp"
#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/net/tls.hpp"
#include "proto/frame.hpp"
#include "proto/labels.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"
#include "proto/video.hpp"

namespace rawviewer {

// A device key of the test's own, from a fixed seed.
inline cihazlar::AnahtarCifti device_key(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    return cihazlar::AnahtarCifti::tohumdan(seed);
}

// The signature the host expects: over the device-signature label and the message.
inline std::vector<std::uint8_t> sign(const cihazlar::AnahtarCifti& key, std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> data(proto::labels::kDeviceSignature.begin(), proto::labels::kDeviceSignature.end());
    data.insert(data.end(), message.begin(), message.end());
    const auto sig = key.imzala_ham(data);
    return {sig.begin(), sig.end()};
}

// A QUIC client endpoint that dials hosts on loopback.
class Dialer {
public:
    Dialer() {
        auto ep = net::endpoint(must(net::bind_udp(0)), std::nullopt);
        endpoint_ = must(std::move(ep));
        config_ = must(tls::client_config("qoruzak-session/1", std::nullopt));
    }

    // A dialer whose connections come from one loopback address (127.0.0.2
    // and so on: the whole 127/8 is this machine's).
    explicit Dialer(const char* from) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket");
        net::UdpSocket sock(fd);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &sa.sin_addr) != 1) throw std::runtime_error("address");
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
        endpoint_ = must(net::endpoint(std::move(sock), std::nullopt));
        config_ = must(tls::client_config("qoruzak-session/1", std::nullopt));
    }

    asio::awaitable<net::Connection> dial(std::uint16_t port) {
        const asio::ip::udp::endpoint to{asio::ip::address_v4::loopback(), port};
        auto conn = co_await endpoint_.connect(config_, to, "qoruzak");
        co_return must(std::move(conn));
    }

    // A connection, or nothing when none comes about within the limit.
    asio::awaitable<std::optional<net::Connection>> connect_or_fail(std::uint16_t port,
                                                                    std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        using namespace asio::experimental::awaitable_operators;
        const asio::ip::udp::endpoint to{asio::ip::address_v4::loopback(), port};
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto connect_op = endpoint_.connect(config_, to, "qoruzak");
        auto wait_op = timer.async_wait(asio::use_awaitable);
        auto got = co_await (std::move(connect_op) || std::move(wait_op));
        if (got.index() == 1 || !std::get<0>(got)) co_return std::nullopt;
        co_return std::move(*std::get<0>(got));
    }

    template <class T>
    static T must(core::Result<T> r) {
        if (!r) throw std::runtime_error(r.error().to_string());
        return std::move(*r);
    }

private:
    net::Endpoint endpoint_;
    tls::ClientConfig config_;
};

class RawViewer {
public:
    explicit RawViewer(net::Connection conn) : conn_(std::move(conn)) {
        auto b = auth::channel_binding(conn_);
        if (!b) throw std::runtime_error(b.error().to_string());
        binding_.assign(b->begin(), b->end());
    }

    const std::vector<std::uint8_t>& binding() const { return binding_; }
    net::Connection& conn() { return conn_; }

    // Opens the control stream (the peer sees it with the first bytes).
    asio::awaitable<void> open_control() {
        auto s = co_await conn_.open_bi();
        if (!s) throw std::runtime_error(s.error().to_string());
        send_ = std::move(s->first);
        recv_ = std::move(s->second);
    }

    // A one-way identity stream: the kind byte, then the record signed over
    // `signed_binding` (the connection's own when empty).
    asio::awaitable<void> identity(const cihazlar::AnahtarCifti& key, std::string name, proto::SessionPerms perms,
                                   std::uint8_t kind = 3, std::vector<std::uint8_t> signed_binding = {}) {
        if (signed_binding.empty()) signed_binding = binding_;
        host::DeviceIdentityRecord rec{{key.acik().begin(), key.acik().end()}, sign(key, signed_binding),
                                       std::move(name), perms};
        auto s = co_await conn_.open_uni();
        if (!s) throw std::runtime_error(s.error().to_string());
        std::array<std::uint8_t, 1> k{kind};
        auto w = co_await s->write_all(k);
        if (!w) throw std::runtime_error(w.error().to_string());
        auto m = co_await proto::write_msg(*s, rec);
        if (!m) throw std::runtime_error(m.error().to_string());
        identity_streams_.push_back(std::move(*s));
    }

    // A one-way support certificate stream: the kind byte, then the certificate.
    asio::awaitable<void> certificate(const proto::ErisimBelgesi& cert, std::uint8_t kind = 6) {
        auto s = co_await conn_.open_uni();
        if (!s) throw std::runtime_error(s.error().to_string());
        std::array<std::uint8_t, 1> k{kind};
        auto w = co_await s->write_all(k);
        if (!w) throw std::runtime_error(w.error().to_string());
        auto m = co_await proto::write_msg(*s, cert);
        if (!m) throw std::runtime_error(m.error().to_string());
        identity_streams_.push_back(std::move(*s));
    }

    // The greeting; with a password it carries the pairing message.
    asio::awaitable<void> hello(std::uint32_t version, std::string name, std::optional<std::string> password) {
        proto::AuthStart auth{proto::AuthStart::Approval{}};
        if (password) {
            const std::string key = config::derive_password_key(*password);
            auto [state, msg] = auth::start(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
            pairing_.emplace(std::move(state));
            auth = proto::AuthStart{proto::AuthStart::Password{proto::Bytes(msg.begin(), msg.end())}};
        }
        const proto::ViewerMsg msg{proto::ViewerMsg::Hello{version, std::move(name), proto::Platform::MacOS, auth}};
        co_await write(msg);
    }

    asio::awaitable<void> write(const proto::ViewerMsg& msg) {
        auto w = co_await proto::write_msg(send_, msg);
        if (!w) throw std::runtime_error(w.error().to_string());
    }

    asio::awaitable<void> write_raw(std::vector<std::uint8_t> bytes) {
        auto w = co_await send_.write_all(bytes);
        if (!w) throw std::runtime_error(w.error().to_string());
    }

    // Answers the host's pairing message with a tag: right, or a wrong one.
    asio::awaitable<void> confirm(const proto::HostMsg::Pairing& host_msg, bool right = true) {
        auto key = std::move(*pairing_).finish(host_msg.msg);
        pairing_.reset();
        if (!key) throw std::runtime_error(key.error().to_string());
        session_key_ = *key;
        auto tag = auth::confirm_mac(*key, proto::labels::kPairingViewer, binding_);
        if (!right) tag[0] ^= 0x01;
        const proto::ViewerMsg msg{proto::ViewerMsg::AuthConfirm{proto::Bytes(tag.begin(), tag.end())}};
        co_await write(msg);
    }

    // The host's tag, as it must be after a successful pairing.
    std::vector<std::uint8_t> expected_host_tag() const {
        const auto tag = auth::confirm_mac(session_key_, proto::labels::kPairingHost, binding_);
        return {tag.begin(), tag.end()};
    }

    // The next host message, or the error that ended the stream.
    asio::awaitable<core::Result<proto::HostMsg>> next() { co_return co_await proto::read_msg<proto::HostMsg>(recv_); }

    // The next host message within the limit, or nothing.
    asio::awaitable<std::optional<proto::HostMsg>> next_within(std::chrono::milliseconds limit) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto read_op = proto::read_msg<proto::HostMsg>(recv_);
        auto wait_op = timer.async_wait(asio::use_awaitable);
        auto got = co_await (std::move(read_op) || std::move(wait_op));
        if (got.index() == 1 || !std::get<0>(got)) co_return std::nullopt;
        co_return std::move(*std::get<0>(got));
    }

    // The usual password road: hello, pairing, confirmation. Returns every
    // message up to and including the first one that is not Pairing.
    asio::awaitable<core::Result<proto::HostMsg>> pair_with(std::uint32_t version, std::string name,
                                                            std::string password, bool right = true) {
        co_await hello(version, std::move(name), std::move(password));
        auto first = co_await next();
        if (!first) co_return first;
        auto* p = std::get_if<proto::HostMsg::Pairing>(&first->v);
        if (!p) co_return first;
        co_await confirm(*p, right);
        co_return co_await next();
    }

    void close() { conn_.close(0, "bye"); }

private:
    net::Connection conn_;
    net::SendStream send_;
    net::RecvStream recv_;
    std::vector<net::SendStream> identity_streams_;
    std::vector<std::uint8_t> binding_;
    std::optional<auth::AuthState> pairing_;
    auth::Key session_key_{};
};

// Text of a refusal, or empty for any other message.
inline std::string refusal_text(const proto::HostMsg& m) {
    if (auto* r = std::get_if<proto::HostMsg::Refused>(&m.v)) return r->reason;
    return {};
}

// A viewer dialled, with its control stream open and paired by password; its
// streams stay open as long as it is kept.
inline asio::awaitable<std::shared_ptr<RawViewer>> paired(Dialer& dialer, std::uint16_t port, std::string password) {
    auto conn = co_await dialer.dial(port);
    auto v = std::make_shared<RawViewer>(conn);
    co_await v->open_control();
    auto reply = co_await v->pair_with(3, "A", password);
    if (!reply || !std::holds_alternative<proto::HostMsg::Accepted>(reply->v))
        throw std::runtime_error("not accepted");
    co_return v;
}

// An outsider keeping idle connections to a host from many loopback
// addresses, as one with a few machines or an IPv6 /64 would.
struct IdleFlood {
    const char* name;
    int addresses;
    bool one_network;  // all in 127.0.1.0/24, else each in a /24 of its own
    int links;         // per address

    std::string address(int a) const {
        return one_network ? "127.0.1." + std::to_string(1 + a) : "127.0." + std::to_string(1 + a) + ".1";
    }
    // The most connections that may come about in `seconds` when a host
    // paces an address whose connection it shed to about one handshake a
    // second: the first fill, then one a second per address.
    long most_in(long seconds) const {
        return long(addresses) * links + long(addresses) * seconds;
    }
};

// One connection after another from `dialer` that finishes the QUIC
// handshake and says nothing, made again as soon as the host ends it, until
// `stop`. It holds what it uses: an aborted owner may be gone before it
// ends.
inline asio::awaitable<void> keep_one_idle(std::shared_ptr<Dialer> dialer, std::uint16_t port,
                                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<long>> opened,
                                    std::shared_ptr<std::atomic<long>> shed) {
    auto ex = co_await asio::this_coro::executor;
    while (!stop->load()) {
        auto conn = co_await dialer->connect_or_fail(port, std::chrono::seconds(2));
        if (!conn) {
            // Refused before its handshake: made again at an outsider's
            // pace, which is not what is measured.
            asio::steady_timer again(ex, std::chrono::milliseconds(100));
            co_await again.async_wait(asio::use_awaitable);
            continue;
        }
        ++*opened;
        while (!stop->load() && !conn->close_reason()) (void)co_await core::with_deadline(conn->closed(), std::chrono::milliseconds(100));
        if (const auto why = conn->close_reason(); why && why->code == proto::kCloseBusy) ++*shed;
        conn->close(0, "");
    }
}

// Keeps `links` such connections from `from`, until `stop`.
inline asio::awaitable<void> keep_idle(std::string from, std::uint16_t port, int links, std::shared_ptr<std::atomic<bool>> stop,
                                std::shared_ptr<std::atomic<long>> opened, std::shared_ptr<std::atomic<long>> shed) {
    auto dialer = std::make_shared<Dialer>(from.c_str());
    auto ex = co_await asio::this_coro::executor;
    core::TaskGroup all;
    for (int i = 0; i < links; ++i) all.spawn(keep_one_idle(dialer, port, stop, opened, shed));
    while (!stop->load()) {
        asio::steady_timer t(ex, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);
    }
    co_await all.close();
}

}  // namespace rawviewer
