// Reaching the host (a direct address, or a device ID through the server) and
// checking its key against the one remembered for the target.
#include <utility>

#include "core/stores/cihazlar.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/net/addr.hpp"
#include "core/net/race.hpp"
#include "core/net/resolve.hpp"
#include "core/net/udp.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/base/runtime.hpp"
#include "core/stores/gunluk.hpp"
#include "core/viewer/session.hpp"

namespace viewer {

namespace {

core::Result<tls::ClientConfig> session_client_config(const Timing& timing) {
    // No expected fingerprint: TLS lets any host certificate through and the
    // pin below decides, so a changed key can be reported instead of failing
    // inside the handshake.
    auto cfg = tls::client_config(net::kSessionAlpn, std::nullopt);
    if (!cfg) return cfg;
    if (timing.transport) cfg->transport = *timing.transport;
    return cfg;
}

asio::awaitable<core::Result<Reached>> reach_address(const std::string& address, const Timing& timing,
                                                     const rendezvous::StatusCallback& status) {
    status(dil::bicimle(dil::t("{} adresine bağlanılıyor…"), {address}));
    net::Resolver resolver = timing.rendezvous.resolver ? timing.rendezvous.resolver : net::system_resolver();
    auto resolved = co_await net::resolve(address, kDefaultPort, resolver);
    if (!resolved) co_return core::fail(std::move(resolved.error()));
    auto socket = net::bind_udp(0);
    if (!socket) co_return core::fail(std::move(socket.error()));
    auto endpoint = net::endpoint(std::move(*socket), std::nullopt);
    if (!endpoint) co_return core::fail(std::move(endpoint.error()));
    auto cfg = session_client_config(timing);
    if (!cfg) co_return core::fail(std::move(cfg.error()));

    const std::string shown = net::addr_text(*resolved);
    std::vector<asio::ip::udp::endpoint> candidates{*resolved};
    const std::optional<asio::ip::udp::endpoint> no_relay;
    auto route = co_await net::connect_race(*endpoint, *cfg, std::move(candidates), no_relay,
                                            std::chrono::milliseconds(0), timing.rendezvous.race);
    if (!route) co_return core::fail(route.error().context(dil::bicimle(dil::t("{} adresine bağlanılamadı"), {shown})));
    // Untranslated: the session's record keeps it, and each window shows it
    // in the language it has then.
    Reached reached{std::move(*endpoint), std::move(route->connection), dil::bicimle("doğrudan IP ({})", {shown})};
    co_return reached;
}

asio::awaitable<core::Result<Reached>> reach_id(const std::string& digits, const config::Config& config,
                                                const Timing& timing, const rendezvous::StatusCallback& status) {
    auto cfg = session_client_config(timing);
    if (!cfg) co_return core::fail(std::move(cfg.error()));
    auto route = co_await rendezvous::connect_by_id(config, digits, *cfg, status, timing.rendezvous);
    if (!route) co_return core::fail(std::move(route.error()));
    Reached reached{std::move(route->endpoint), std::move(route->connection), std::move(route->label)};
    co_return reached;
}

}  // namespace

std::string mitm_text() { return std::string(dil::t("Host kimliği doğrulanamadı (olası ortadaki adam saldırısı)")); }

asio::awaitable<core::Result<Reached>> reach(const Target& target, const config::Config& config,
                                             const core::Sender<ViewerEvent>& events, const Repaint& repaint,
                                             const Timing& timing) {
    const auto status = status_callback(events, repaint);
    if (const auto* id = std::get_if<Target::Id>(&target.v)) co_return co_await reach_id(id->digits, config, timing, status);
    const std::string& address = std::get<Target::Addr>(target.v).address;
    // Also for a target built without Target::parse: nothing leaves for an
    // address a person would read differently from the resolver.
    if (auto ok = check_address(address); !ok) co_return core::fail(std::move(ok.error()));
    co_return co_await reach_address(address, timing, status);
}

asio::awaitable<core::Result<std::string>> pin_host(const Reached& reached, const Target& target,
                                                    const ConnectOptions& options,
                                                    const core::Sender<ViewerEvent>& events, const Repaint& repaint,
                                                    const Timing& timing) {
    status_callback(events, repaint)(
        dil::bicimle(dil::t("Kimlik doğrulanıyor… ({})"), {gunluk::metin_yazisi(reached.route)}));

    const auto chain = timing.peer_certificates ? timing.peer_certificates(reached.connection)
                                                : reached.connection.peer_certificates();
    const auto fp = cihazlar::es_parmak_izi(chain);
    // A host without a certificate could be anyone and could never be pinned:
    // refuse it before anything of ours (password, device key) is used on it.
    if (!fp || fp->empty()) co_return core::fail(core::Error(mitm_text(), "viewer.no_host_certificate"));

    auto rt = core::runtime();
    if (!rt) co_return core::fail(std::move(rt.error()));
    const std::string hedef = target.text();
    const std::string parmak_izi = *fp;
    auto look_up = [hedef, parmak_izi] { return cihazlar::tani(gunluk::Rol::Host, hedef, parmak_izi); };
    const cihazlar::Tanima known = co_await (*rt)->blocking(std::move(look_up));

    if (const auto* changed = std::get_if<cihazlar::Tanima::Degisti>(&known.v)) {
        if (!options.trust_new_key) {
            events.send(ViewerEvent{ViewerEvent::KeyChanged{*fp, changed->fp, changed->ad}});
            if (repaint) repaint();
            net::Connection connection = reached.connection;
            connection.close(0, "cihaz anahtari degisti");
            co_return core::fail(core::Error(
                std::string(dil::t("DİKKAT: Bu kimlik daha önce başka bir cihaz anahtarıyla görüldü. Bağlantı engellendi.")),
                "viewer.key_changed"));
        }
        core::log::get("viewer")->info("host anahtarı değişti; kullanıcı yeni anahtara güvendi");
    }
    if (const auto* same = std::get_if<cihazlar::Tanima::Bilinen>(&known.v))
        events.send(ViewerEvent{ViewerEvent::DeviceIdentity{true, *fp, same->ad}});
    else
        events.send(ViewerEvent{ViewerEvent::DeviceIdentity{false, *fp, std::string()}});
    if (repaint) repaint();
    co_return *fp;
}

asio::awaitable<void> remember_host(const Target& target, const std::string& fingerprint) {
    auto rt = core::runtime();
    if (!rt || fingerprint.empty()) co_return;
    auto store = [hedef = target.text(), fp = fingerprint, label = target.label()] {
        cihazlar::hatirla(gunluk::Rol::Host, hedef, fp, label);
    };
    co_await (*rt)->blocking(std::move(store));
}

}  // namespace viewer
