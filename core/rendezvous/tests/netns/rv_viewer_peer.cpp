// The viewer of the three-process tests: reaches the device ID given as its
// argument through the server its settings name, then runs the password
// pairing with the password given on standard input. Prints
// "DURUM <status>", then "YOL <label>" or "HATA <text>", then
// "ESLESME tamam" or "ESLESME hata <text>". Exit status 0 only when paired.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>

#include "core/stores/config.hpp"
#include "core/base/log.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/rendezvous/tests/netns/pairing.hpp"
#include "tests/support/say.hpp"

namespace {

using testsupport::say;

asio::awaitable<int> run(config::Config cfg, std::string target, std::string password) {
    auto client = tls::client_config(net::kSessionAlpn, std::nullopt);
    if (!client) {
        say("HATA " + client.error().to_string());
        co_return 1;
    }
    rendezvous::StatusCallback status = [](const std::string& s) { say("DURUM " + s); };
    auto route = co_await rendezvous::connect_by_id(cfg, target, *client, status);
    if (!route) {
        say("HATA " + route.error().to_string());
        co_return 1;
    }
    say("YOL " + route->label);
    auto paired = co_await rvtest::pair_as_viewer(route->connection, password);
    say(paired ? "ESLESME tamam" : "ESLESME hata " + paired.error().to_string());
    route->connection.close(0, "bitti");
    // Time for the close to leave before the process ends.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await t.async_wait(asio::use_awaitable);
    co_return paired ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    core::log::setup();
    core::log::get("rendezvous")->set_level(spdlog::level::debug);
    std::string password;
    std::getline(std::cin, password);
    auto rt = core::runtime();
    auto cfg = config::Config::load();
    if (!rt || !cfg) return 1;
    core::init_crypto();
    std::promise<int> done;
    asio::co_spawn((*rt)->io_context(), run(*cfg, argv[1], password), [&](std::exception_ptr e, int code) {
        done.set_value(e ? 3 : code);
    });
    return done.get_future().get();
}
