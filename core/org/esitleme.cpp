#include "core/org/esitleme.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/stores/config_util.hpp"
#include "core/org/ortak_defter.hpp"
#include "core/base/dil.hpp"
#include "core/base/runtime.hpp"

namespace kurum {

asio::awaitable<core::Result<Esitleme>> defteri_esitle(config::Config ayarlar, Oturum oturum, Sureler sureler) {
    // File work goes to the blocking pool: the store lock may wait for the
    // main window's own write, and the runtime's threads must not. The jobs
    // are named locals, never temporaries of the co_await (g++ 12).
    auto* rt = core::current_runtime();
    // Only this person's own changes go out under their token.
    auto oku = [kullanici = oturum.kullanici] { return defter::sahibine_ver(kullanici); };
    defter::OrtakDefter gonderilen;
    if (rt) {
        gonderilen = co_await rt->blocking(std::move(oku));
    } else {
        gonderilen = oku();
    }

    // Sent even with nothing pending: it then only fetches the server's book.
    proto::ClientMsg gonder{
        proto::ClientMsg::DefterGonder{oturum.jeton, gonderilen.surum, gonderilen.bekleyen, gonderilen.silinen}};
    auto yanit = co_await istek(ayarlar, std::move(gonder), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    auto* sonuc = std::get_if<proto::ServerMsg::DefterSonucu>(&yanit->v);
    if (!sonuc) co_return core::fail(beklenmeyen_yanit());
    if (!sonuc->ok) {
        if (sonuc->mesaj == kOturumBilinmiyorMetni)
            co_return core::fail(dil::t_tel(sonuc->mesaj), std::string(kOturumBilinmiyor));
        co_return core::fail(dil::t_tel(sonuc->mesaj));
    }

    defter::OrtakDefter yeni;
    yeni.surum = sonuc->surum;
    yeni.kayitlar = std::move(sonuc->kayitlar);
    yeni.ekipler = oturum.ekipler;  // the session's teams, not the server's word
    yeni.son_esitleme = config::unix_now();
    // An answer older than this book comes from a server that lost entries
    // (a restart without its book): those it lacks are written here again
    // rather than dropped, so the next sync brings them back.
    Esitleme sonuc_ozeti{sonuc->cakisma, 0};
    if (sonuc->surum < gonderilen.surum) {
        const auto anahtarli = [](const auto& liste, const std::string& anahtar) {
            return std::any_of(liste.begin(), liste.end(), [&](const auto& x) {
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
                    return x == anahtar;
                else
                    return x.anahtar == anahtar;
            });
        };
        for (const auto& k : gonderilen.kayitlar) {
            if (anahtarli(yeni.kayitlar, k.anahtar) || anahtarli(gonderilen.bekleyen, k.anahtar) ||
                anahtarli(gonderilen.silinen, k.anahtar) || anahtarli(yeni.bekleyen, k.anahtar))
                continue;
            yeni.bekleyen.push_back(k);
            ++sonuc_ozeti.yeniden_gonderilecek;
        }
    }
    auto yaz = [yeni = std::move(yeni), gonderilen = std::move(gonderilen)]() mutable {
        return defter::esitlenmis_yaz(std::move(yeni), gonderilen);
    };
    core::Result<void> yazildi;
    if (rt) {
        yazildi = co_await rt->blocking(std::move(yaz));
    } else {
        yazildi = yaz();
    }
    // Reporting success would have the window show the old book as current.
    if (!yazildi) co_return core::fail(core::Error("ortak defter yazılamadı").caused_by(yazildi.error()));
    co_return sonuc_ozeti;
}

}  // namespace kurum
