// The receiving end of the end-to-end audio test, as a second process: it
// dials the test over QUIC on loopback, hands every datagram to its session
// audio, and plays into the PulseAudio sink it is given.
//
//   ses_ucu PORT SINK
//
// On a bidirectional stream the test sends one-byte commands, each answered
// with the same byte once applied: 'L' sets the level to 0.5, 'S' switches
// receiving off. Prints "bagli" once connected.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <asio/co_spawn.hpp>

#include "core/media/audio.hpp"
#include "core/media/audio_net.hpp"
#include "core/base/log.hpp"
#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tls.hpp"

namespace {

asio::awaitable<void> komutlar(net::Connection conn, std::shared_ptr<audio::OturumSesi> ses) {
    auto bi = co_await conn.accept_bi();
    if (!bi) co_return;
    auto& [tx, rx] = *bi;
    for (;;) {
        std::uint8_t c = 0;
        if (!co_await rx.read_exact(std::span(&c, 1))) co_return;
        if (c == 'L') ses->duzey_ayarla(0.5f);
        if (c == 'S') ses->alma_izni(false);
        if (!co_await tx.write_all(std::span(&c, 1))) co_return;
    }
}

asio::awaitable<int> calis(std::uint16_t port) {
    auto ep = net::endpoint(*net::bind_udp(0), std::nullopt);
    auto cfg = tls::client_config("qoruzak-session/1", std::nullopt);
    if (!ep || !cfg) co_return 2;
    auto conn = co_await ep->connect(*cfg, {asio::ip::address_v4::loopback(), port}, "qoruzak");
    if (!conn) {
        std::fprintf(stderr, "connect: %s\n", conn.error().to_string().c_str());
        co_return 3;
    }
    auto ses = audio::OturumSesi::yeni(std::make_shared<audio::QuicBaglanti>(*conn));
    (*core::runtime())->spawn(komutlar(*conn, ses));
    std::printf("bagli\n");
    std::fflush(stdout);
    for (;;) {
        auto d = co_await conn->read_datagram();
        if (!d) break;
        ses->datagram(*d);
    }
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // The default sink of this process is the one the test listens to.
    ::setenv("PULSE_SINK", argv[2], 1);
    core::log::setup();
    core::init_crypto();
    auto rt = core::runtime();
    if (!rt) return 2;
    std::promise<int> done;
    auto result = done.get_future();
    asio::co_spawn((*rt)->io_context(), calis(std::uint16_t(std::atoi(argv[1]))),
                   [&done](std::exception_ptr e, int rc) { done.set_value(e ? 4 : rc); });
    return result.get();
}
