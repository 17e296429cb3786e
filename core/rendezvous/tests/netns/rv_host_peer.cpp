// The host of the three-process tests: registers with the server its
// settings name and accepts every viewer the negotiations prepare, running
// the password pairing with the password given on standard input. Prints
// "DURUM <0|1> <text>", "HAZIR <viewer>", then for each connection
// "ESLESME tamam", "ESLESME hata <text>" or, for one dropped before it
// opened a stream, "BOS <text>"; runs until SIGTERM, which closes its server
// link in order, as a host asked to stop does.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/stores/config.hpp"
#include "core/base/log.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/rendezvous/tests/netns/pairing.hpp"
#include "tests/support/say.hpp"

namespace {

using testsupport::say;

asio::awaitable<void> pair(net::Connection conn, std::string password) {
    auto stream = co_await conn.accept_bi();
    // The race's losing attempts may complete too: the viewer drops them
    // without opening a stream.
    if (!stream) {
        say("BOS " + stream.error().to_string());
        co_return;
    }
    auto paired = co_await rvtest::pair_as_host(conn, std::move(stream->first), std::move(stream->second), password);
    say(paired ? "ESLESME tamam" : "ESLESME hata " + paired.error().to_string());
    // Keep the connection until the viewer closes it.
    (void)co_await conn.closed();
}

asio::awaitable<void> accept_viewers(net::Endpoint endpoint, std::string password) {
    for (;;) {
        auto conn = co_await endpoint.accept();
        if (!conn) co_return;
        (*core::runtime())->spawn(pair(std::move(*conn), password));
    }
}

asio::awaitable<void> relay_events(core::Receiver<rendezvous::HostRvEvent> events, std::string password) {
    for (;;) {
        auto ev = co_await events.recv();
        if (!ev) co_return;
        if (auto* st = std::get_if<rendezvous::HostRvEvent::Status>(&ev->v)) {
            say(std::string("DURUM ") + (st->connected ? "1 " : "0 ") + st->text);
        } else if (auto* ready = std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v)) {
            say("HAZIR " + ready->viewer_name);
            (*core::runtime())->spawn(accept_viewers(ready->endpoint, password));
        }
    }
}

}  // namespace

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    core::log::setup();
    core::log::get("rendezvous")->set_level(spdlog::level::debug);
    std::string password;
    std::getline(std::cin, password);

    auto rt = core::runtime();
    auto cfg = config::Config::load();
    if (!rt || !cfg) {
        std::fprintf(stderr, "başlatılamadı\n");
        return 1;
    }
    core::init_crypto();
    auto identity = tls::load_identity(config::config_dir());
    auto server = identity ? tls::server_config(*identity, net::kSessionAlpn)
                           : core::Result<tls::ServerConfig>(tl::unexpected(identity.error()));
    if (!server) {
        std::fprintf(stderr, "TLS: %s\n", server.error().to_string().c_str());
        return 1;
    }
    auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
    auto [stopping, stop_rx] = core::watch<bool>(false);
    auto loop = (*rt)->spawn(rendezvous::host_loop(*cfg, *server, std::move(tx), {}, std::move(stop_rx)));
    (*rt)->spawn(relay_events(std::move(rx), password));

    int sig = 0;
    sigwait(&stop, &sig);
    stopping.set(true);
    loop.wait();
    return 0;
}
