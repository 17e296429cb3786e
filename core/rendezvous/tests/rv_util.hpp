// Helpers of the rendezvous tests: a scripted server link endpoint that plays
// the organisation server message by message, a recorded sleep for the
// back-off and keep-alive waits, and event collection.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/net/addr.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/rendezvous/tests/udp_peer.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/frame.hpp"
#include "sunucu/sunucu.hpp"
#include "proto/text.hpp"
#include "tests/support/ortam.hpp"

// ASSERT_* return from the function they stand in, which a coroutine cannot;
// these throw instead, and the test fails with the text.
#define RV_REQUIRE(cond) \
    if (!(cond)) throw std::runtime_error("gerekli koşul tutmadı: " #cond)
#define RV_REQUIRE_OK(result) \
    if (!(result)) throw std::runtime_error(std::string(#result ": ") + (result).error().to_string())

namespace rvtest {

using asio::ip::udp;
using namespace std::chrono_literals;

template <class T>
T must(core::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
    return std::move(*r);
}

inline udp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

using proto::hex;

// A QUIC endpoint speaking the server link's protocol, driven by the test.
struct RvServer {
    RvServer() {
        testutil::rt();
        identity = must(tls::generate_identity(), "identity");
        auto cfg = must(tls::server_config(identity, rendezvous::kAlpn), "server config");
        endpoint = must(net::endpoint(must(net::bind_udp(0), "bind"), cfg), "endpoint");
        port = endpoint.local_addr().port();
        fingerprint = hex(tls::fingerprint(identity.cert));
    }
    udp::endpoint addr() const { return loopback(port); }

    tls::Identity identity;
    net::Endpoint endpoint;
    std::uint16_t port = 0;
    std::string fingerprint;
};

// One accepted server link.
struct Link {
    net::Connection conn;
    net::SendStream send;
    net::RecvStream recv;
};

inline asio::awaitable<Link> accept_link(net::Endpoint& ep) {
    auto c = co_await ep.accept();
    if (!c) throw std::runtime_error("accept: " + c.error().to_string());
    auto s = co_await c->accept_bi();
    if (!s) throw std::runtime_error("accept_bi: " + s.error().to_string());
    Link l{std::move(*c), std::move(s->first), std::move(s->second)};
    co_return l;
}

// Messages are built into named values before any co_await: g++ 12 destroys
// an aggregate temporary of a co_await expression twice.
inline asio::awaitable<void> put(net::SendStream& s, proto::ServerMsg m) {
    auto r = co_await proto::write_msg(s, m);
    if (!r) throw std::runtime_error("write: " + r.error().to_string());
}

inline asio::awaitable<proto::ClientMsg> take(net::RecvStream& r) {
    auto m = co_await proto::read_msg<proto::ClientMsg>(r);
    if (!m) throw std::runtime_error("read: " + m.error().to_string());
    co_return std::move(*m);
}

// Waits at most `limit` for the next value; nothing on time-out.
template <class T>
asio::awaitable<std::optional<T>> next(core::Receiver<T>& rx, std::chrono::milliseconds limit = 10s) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer t(co_await asio::this_coro::executor, limit);
    auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
    if (r.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(r));
}

// Records every wait asked for and sleeps a short real time instead.
struct SleepLog {
    std::mutex mu;
    std::vector<std::chrono::milliseconds> waits;
    std::chrono::milliseconds real{5};

    std::vector<std::chrono::milliseconds> snapshot() {
        std::lock_guard lock(mu);
        return waits;
    }
};

inline asio::awaitable<void> recorded_sleep(std::shared_ptr<SleepLog> log, std::chrono::milliseconds d) {
    std::chrono::milliseconds real;
    {
        std::lock_guard lock(log->mu);
        log->waits.push_back(d);
        real = log->real;
    }
    asio::steady_timer t(co_await asio::this_coro::executor, real);
    co_await t.async_wait(asio::use_awaitable);
}

inline rendezvous::Timing fast_timing(std::shared_ptr<SleepLog> sleeps = std::make_shared<SleepLog>()) {
    rendezvous::Timing t;
    t.sleep = [sleeps](std::chrono::milliseconds d) { return recorded_sleep(sleeps, d); };
    // No interface of this machine takes part: candidates are loopback only.
    t.candidates = [](std::uint16_t) { return std::vector<udp::endpoint>{}; };
    t.connect = 3s;
    t.peer_candidates = 3s;
    t.probe = {5, 100ms};
    return t;
}

inline config::Config host_config(const std::string& server, const std::string& fingerprint) {
    config::Config c;
    c.id = "123456789";
    c.secret = "kayit-sirri-7f3a9c";
    c.server = server;
    c.server_fingerprint = fingerprint;
    c.display_name = "Ev bilgisayarı";
    return c;
}

// The request log of an in-process stand-in server.
struct RequestLog {
    std::mutex mu;
    std::vector<std::string> lines;

    std::vector<nlohmann::json> events(const std::string& olay = {}) {
        std::lock_guard lock(mu);
        std::vector<nlohmann::json> out;
        for (const auto& l : lines) {
            auto j = nlohmann::json::parse(l);
            if (olay.empty() || j["olay"] == olay) out.push_back(std::move(j));
        }
        return out;
    }
    bool contains_text(const std::string& text) {
        std::lock_guard lock(mu);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// A relay port that answers every probe with the prober's address, on its
// own thread, until it goes away.
class FakeRelay {
public:
    FakeRelay() : thread_([this] { serve(); }) {}
    ~FakeRelay() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return peer_.port(); }
    int probes() const { return probes_; }

private:
    void serve() {
        while (!stop_) {
            auto d = peer_.recv(20ms);
            if (!d || !net::parse_probe(d->bytes)) continue;
            ++probes_;
            peer_.send(d->from, net::reply_datagram(d->from));
        }
    }
    UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    std::thread thread_;
};

// The stand-in server in this process, on ports the system picks, with its
// request log kept in memory.
struct StandIn {
    explicit StandIn(std::chrono::milliseconds exchange_life = 120s, std::optional<std::string> server_key = {},
                     std::chrono::milliseconds first_message = 10s)
        : StandIn([&](sunucu::Ayarlar& a) {
              a.degis_omru = exchange_life;
              a.sunucu_anahtari = std::move(server_key);
              a.ilk_ileti_suresi = first_message;
          }) {}
    // Any other settings: `ayar` changes the defaults.
    explicit StandIn(const std::function<void(sunucu::Ayarlar&)>& ayar) {
        sunucu::Ayarlar a;
        a.port = 0;
        a.relay_port = 0;
        a.veri_klasoru = dir;
        ayar(a);
        server = must(sunucu::Sunucu::baslat(a, [l = log](const std::string& line) {
                          std::lock_guard lock(l->mu);
                          l->lines.push_back(line);
                      }),
                      "stand-in");
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server->port()); }

    testsupport::GeciciKlasor folder{"zx-sunucu"};
    std::filesystem::path dir = folder.yol();
    std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();
    std::unique_ptr<sunucu::Sunucu> server;
};

inline tls::ServerConfig session_server_config() {
    auto id = must(tls::generate_identity(), "identity");
    return must(tls::server_config(id, net::kSessionAlpn), "session server config");
}

inline tls::ClientConfig session_client_config() {
    return must(tls::client_config(net::kSessionAlpn, std::nullopt), "session client config");
}

// A stand-in registration and the one reply kind a step expects.
inline proto::ClientMsg reg(const std::string& id, const std::string& secret,
                            std::optional<std::string> key = std::nullopt) {
    return proto::ClientMsg{proto::ClientMsg::Register{id, secret, std::move(key), "Ev", "Linux", 6}};
}

template <class V>
const V& as(const proto::ServerMsg& m) {
    auto* v = std::get_if<V>(&m.v);
    RV_REQUIRE(v);
    return *v;
}

}  // namespace rvtest
