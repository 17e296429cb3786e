// The second process of the two-process QUIC tests: a server that answers
// session pings, digests every one-way stream, echoes datagrams and reports
// on standard output how each connection ended.
//
//   quic_peer [--alpn NAME] [--idle-ms N] [--keepalive-ms N]
//
// Prints "port P" and "fingerprint HEX" first, then one line per event:
// "uni BYTES SHA256HEX", "closed KIND CODE REASON".
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/base/runtime.hpp"
#include "core/base_error/stream.hpp"
#include "core/net/tls.hpp"
#include "proto/frame.hpp"
#include "proto/session.hpp"
#include "proto/text.hpp"
#include "tests/support/say.hpp"

namespace {

using testsupport::say;

const char* kind_name(net::CloseReason::Kind k) {
    switch (k) {
        case net::CloseReason::Kind::ClosedByPeer: return "peer";
        case net::CloseReason::Kind::ClosedLocally: return "local";
        case net::CloseReason::Kind::TimedOut: return "timed_out";
        case net::CloseReason::Kind::TransportError: return "transport";
        case net::CloseReason::Kind::TlsFailure: return "tls";
    }
    // Reached only by a value outside the five enumerators, since each case returns. Without a
    // default label, a compiler that checks switches over enums can point out an enumerator added
    // later and not handled here.
    return "?";
}

asio::awaitable<void> session(net::SendStream tx, net::RecvStream rx) {
    for (;;) {
        // A failed read ends the session whatever its cause, the end of the stream included.
        // Messages other than a ping are read and left unanswered, and the loop goes on.
        auto msg = co_await proto::read_msg<proto::ViewerMsg>(rx);
        if (!msg) co_return;
        if (auto* ping = std::get_if<proto::ViewerMsg::Ping>(&msg->v)) {
            proto::HostMsg pong;
            pong.v = proto::HostMsg::Pong{ping->stamp};
            if (!co_await proto::write_msg(tx, pong)) co_return;
        }
    }
}

asio::awaitable<void> digest(net::RecvStream rx) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::uint64_t total = 0;
    // Whole MiBs in the stream's own buffers; a read the end cuts short
    // takes nothing, and the rest comes in chunks.
    for (;;) {
        // A stream of 3 MiB and 17 bytes gives three whole reads, then a fourth that fails with
        // kStreamEnded. The 17 bytes are left for the loop below, and the total comes to 3145745.
        // Other errors end the coroutine without a "uni" line.
        auto mib = co_await rx.read_owned(1 << 20);
        if (!mib && mib.error().kind() == core::kStreamEnded) break;
        if (!mib) co_return;
        for (const auto p : mib->parts) crypto_hash_sha256_update(&st, p.data(), p.size());
        total += mib->size();
    }
    for (;;) {
        auto chunk = co_await rx.read_chunk(1 << 20);
        // Two levels to tell apart: a failed result means the stream broke and nothing is
        // reported, while a good result holding no chunk is the orderly end, after which the
        // digest is printed.
        if (!chunk) co_return;
        if (!*chunk) break;
        crypto_hash_sha256_update(&st, (*chunk)->data(), (*chunk)->size());
        total += (*chunk)->size();
    }
    std::uint8_t out[32];
    crypto_hash_sha256_final(&st, out);
    say("uni " + std::to_string(total) + " " + proto::hex(out));
}

asio::awaitable<void> serve(net::Connection conn) {
    auto ex = co_await asio::this_coro::executor;
    // This loop and the two below each hold their own copy of the connection handle and run beside
    // each other until their wait fails. Every accepted stream gets its own coroutine, so a slow
    // one does not hold up the next accept.
    asio::co_spawn(ex, [conn]() mutable -> asio::awaitable<void> {
        for (;;) {
            auto s = co_await conn.accept_bi();
            if (!s) co_return;
            asio::co_spawn(co_await asio::this_coro::executor, session(std::move(s->first), std::move(s->second)),
                           asio::detached);
        }
    }, asio::detached);
    asio::co_spawn(ex, [conn]() mutable -> asio::awaitable<void> {
        for (;;) {
            auto s = co_await conn.accept_uni();
            if (!s) co_return;
            asio::co_spawn(co_await asio::this_coro::executor, digest(std::move(*s)), asio::detached);
        }
    }, asio::detached);
    asio::co_spawn(ex, [conn]() mutable -> asio::awaitable<void> {
        for (;;) {
            // A failed echo is dropped and the loop goes on; only a failed read ends it.
            auto d = co_await conn.read_datagram();
            if (!d) co_return;
            (void)conn.send_datagram(*d);
        }
    }, asio::detached);
    // The reason is printed last, so spaces in it do not shift the fields before it.
    auto why = co_await conn.closed();
    if (why) say(std::string("closed ") + kind_name(why->kind) + " " + std::to_string(why->code) + " " + why->reason);
}

}  // namespace

int main(int argc, char** argv) {
    std::string alpn = "qoruzak-session/1";
    auto settings = tls::transport();
    // Options are taken in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored. "--idle-ms 500 --alpn" sets the timeout and keeps the default
    // ALPN.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--alpn") alpn = argv[i + 1];
        if (a == "--idle-ms") settings.max_idle_timeout = std::chrono::milliseconds(std::stol(argv[i + 1]));
        if (a == "--keepalive-ms") settings.keep_alive_interval = std::chrono::milliseconds(std::stol(argv[i + 1]));
    }
    core::init_crypto();
    auto rt = core::runtime();
    // Each setup failure from here on exits with 2 before the "port" line is printed.
    if (!rt) return 2;
    auto id = tls::generate_identity();
    if (!id) return 2;
    auto cfg = tls::server_config(*id, alpn);
    if (!cfg) return 2;
    cfg->transport = settings;
    auto sock = net::bind_udp(0);
    if (!sock) return 2;
    // Port 0 lets the system choose, so the real port is read back here, before the socket is
    // moved into the endpoint.
    auto port = sock->local_endpoint()->port();
    auto ep = net::endpoint(std::move(*sock), *cfg);
    if (!ep) return 2;
    const auto fp = tls::fingerprint(id->cert);
    // Both lines go out before the accept loop is spawned, so no event line can come ahead of
    // them.
    say("port " + std::to_string(port));
    say("fingerprint " + proto::hex(fp));
    (*rt)->spawn([](net::Endpoint ep) -> asio::awaitable<void> {
        // The endpoint is a parameter, not a capture: the lambda is called on the spot and its
        // closure dies with the statement, while parameters live on in the coroutine's frame.
        for (;;) {
            auto c = co_await ep.accept();
            if (!c) co_return;
            asio::co_spawn(co_await asio::this_coro::executor, serve(std::move(*c)), asio::detached);
        }
    }(*ep));
    // Runs until the test stops it with a signal.
    for (;;) ::pause();
}
