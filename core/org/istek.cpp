#include "core/org/istek.hpp"

#include <asio.hpp>

#include "core/stores/config_util.hpp"
#include "core/base/deadline.hpp"
#include "core/base/dil.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "proto/frame.hpp"

namespace kurum {

std::optional<std::string> sunucu_anahtari(const config::Config& ayarlar) {
    const auto k = core::trim(ayarlar.server_key);
    if (k.empty()) return std::nullopt;
    return std::string(k);
}

core::Error beklenmeyen_yanit() { return core::Error("beklenmeyen sunucu yanıtı", std::string(kBeklenmeyen)); }

asio::awaitable<core::Result<proto::ServerMsg>> istek(const config::Config& ayarlar, proto::ClientMsg ileti,
                                                      Sureler sureler) {
    if (core::trim(ayarlar.server).empty())
        co_return core::fail(std::string(dil::t("Kurumsal sunucu tanımlı değil")), std::string(kSunucuYok));

    rendezvous::Timing timing;
    timing.connect = sureler.baglanti;
    auto link = co_await rendezvous::connect_server(ayarlar, timing);
    if (!link) co_return core::fail(std::move(link.error()));

    // Length and body in one buffer, one write: the stream never carries half
    // a frame followed by a pause.
    auto cerceve = proto::frame(ileti);
    if (!cerceve) co_return core::fail(std::move(cerceve.error()));
    auto yazildi = co_await link->send.write_all(std::span<const std::uint8_t>(*cerceve));
    if (!yazildi) co_return core::fail(rendezvous::or_server_busy(link->connection, std::move(yazildi.error()), false));

    // The limit starts only now, so a slow handshake does not eat into the
    // server's time to answer.
    auto sonuc = co_await core::with_deadline(proto::read_msg<proto::ServerMsg>(link->recv), sureler.yanit);
    if (!sonuc) co_return core::fail(std::string(dil::t("Sunucu yanıt vermedi")), std::string(kYanitYok));
    auto& yanit = *sonuc;
    if (!yanit) co_return core::fail(rendezvous::or_server_busy(link->connection, std::move(yanit.error()), false));
    link->connection.close(0, "bye");
    co_return std::move(*yanit);
}

asio::awaitable<core::Result<std::vector<std::string>>> cevrimici_cihazlar(config::Config ayarlar,
                                                                          std::vector<std::string> kimlikler,
                                                                          Sureler sureler) {
    if (kimlikler.empty()) co_return std::vector<std::string>{};
    proto::ClientMsg sorgu{proto::ClientMsg::CevrimiciSorgu{sunucu_anahtari(ayarlar), std::move(kimlikler)}};
    auto yanit = co_await istek(ayarlar, std::move(sorgu), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    auto* c = std::get_if<proto::ServerMsg::Cevrimici>(&yanit->v);
    if (!c) co_return core::fail(beklenmeyen_yanit());
    co_return std::move(c->kimlikler);
}

}  // namespace kurum
