#include "core/org/oturum.hpp"

#include <filesystem>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/stores/config.hpp"
#include "proto/json.hpp"

namespace kurum {

proto::Rol Oturum::rol_degeri() const {
    if (rol == "yonetici") return proto::Rol::Yonetici;
    if (rol == "destek") return proto::Rol::Destek;
    return proto::Rol::Kullanici;
}

bool Oturum::gecerli() const { return gecerli(config::unix_now()); }

std::string_view rol_yazisi(proto::Rol rol) {
    switch (rol) {
        case proto::Rol::Yonetici: return "yonetici";
        case proto::Rol::Destek: return "destek";
        case proto::Rol::Kullanici: return "kullanici";
    }
    return "kullanici";
}

std::optional<Oturum> oturum_coz(std::string_view metin) {
    auto deger = proto::json::parse(metin);
    if (!deger) return std::nullopt;
    Oturum o;
    proto::json::Fields f(*deger, {.array_form = true, .deny_unknown = false});
    f.opt("jeton", o.jeton).opt("kullanici", o.kullanici).opt("ad", o.ad).opt("rol", o.rol);
    f.opt("ekipler", o.ekipler).opt("bitis", o.bitis);
    if (!f.finish()) return std::nullopt;
    return o;
}

std::optional<Oturum> oturum_oku(std::uint64_t simdi) {
    auto metin = config::store_read(kOturumDosyasi);
    if (!metin || !*metin) return std::nullopt;
    auto o = oturum_coz(**metin);
    if (!o || !o->gecerli(simdi)) return std::nullopt;
    return o;
}

std::optional<Oturum> oturum_oku() { return oturum_oku(config::unix_now()); }

void oturum_yaz(const Oturum& o) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["jeton"] = o.jeton;
    j["kullanici"] = o.kullanici;
    j["ad"] = o.ad;
    j["rol"] = o.rol;
    j["ekipler"] = o.ekipler;
    j["bitis"] = o.bitis;
    (void)config::store_write(kOturumDosyasi, j);
}

void oturum_sil() {
    std::error_code ec;
    std::filesystem::remove(config::config_dir() / kOturumDosyasi, ec);
}

core::Result<Oturum> sonuc_oturuma(const proto::ServerMsg& yanit) {
    if (const auto* g = std::get_if<proto::ServerMsg::GirisSonucu>(&yanit.v)) {
        if (!g->ok) return core::fail(dil::t_tel(g->mesaj), "kurum.reddedildi");
        Oturum o{g->jeton, g->kullanici, g->ad, std::string(rol_yazisi(g->rol)), g->ekipler, g->bitis};
        oturum_yaz(o);
        return o;
    }
    if (std::holds_alternative<proto::ServerMsg::TarayiciGirisi>(yanit.v))
        return core::fail(std::string(dil::t("Tarayıcıdaki onay bekleniyor")), std::string(kOnayBekleniyor));
    return core::fail(beklenmeyen_yanit());
}

namespace {

proto::ClientMsg giris_istegi(const config::Config& ayarlar, proto::GirisYontemi yontem, std::string kullanici,
                              std::string parola) {
    return proto::ClientMsg{proto::ClientMsg::KurumGiris{sunucu_anahtari(ayarlar), yontem, std::move(kullanici),
                                                         std::move(parola), cihazlar::kendi_parmak_izi(),
                                                         ayarlar.display_name}};
}

}  // namespace

asio::awaitable<core::Result<Oturum>> parola_ile_giris(config::Config ayarlar, std::string_view kullanici,
                                                      std::string parola, Sureler sureler) {
    // The password goes out exactly as typed: blanks may be part of it.
    auto istek_iletisi =
        giris_istegi(ayarlar, proto::GirisYontemi::Parola, std::string(core::trim(kullanici)), std::move(parola));
    auto yanit = co_await istek(ayarlar, std::move(istek_iletisi), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    co_return sonuc_oturuma(*yanit);
}

asio::awaitable<core::Result<TarayiciBaslangici>> tarayici_girisi_baslat(config::Config ayarlar,
                                                                        Sureler sureler) {
    auto istek_iletisi = giris_istegi(ayarlar, proto::GirisYontemi::Tarayici, {}, {});
    auto yanit = co_await istek(ayarlar, std::move(istek_iletisi), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    if (auto* t = std::get_if<proto::ServerMsg::TarayiciGirisi>(&yanit->v))
        co_return TarayiciBaslangici{std::move(t->adres), std::move(t->kod), std::move(t->tutamac)};
    // A server that answers the start with a sign-in result has nothing for
    // the browser to approve, whatever its flag says.
    if (auto* g = std::get_if<proto::ServerMsg::GirisSonucu>(&yanit->v))
        co_return core::fail(dil::t_tel(g->mesaj), "kurum.reddedildi");
    co_return core::fail(beklenmeyen_yanit());
}

asio::awaitable<core::Result<Oturum>> tarayici_girisi_sor(config::Config ayarlar, std::string tutamac,
                                                         Sureler sureler) {
    proto::ClientMsg sorgu{proto::ClientMsg::GirisSorgu{std::move(tutamac)}};
    auto yanit = co_await istek(ayarlar, std::move(sorgu), sureler);
    if (!yanit) co_return core::fail(std::move(yanit.error()));
    co_return sonuc_oturuma(*yanit);
}

asio::awaitable<core::Result<Oturum>> tarayici_ile_giris(config::Config ayarlar,
                                                        std::function<void(TarayiciBaslangici)> basladi,
                                                        Sureler sureler) {
    auto basla = co_await tarayici_girisi_baslat(ayarlar, sureler);
    if (!basla) co_return core::fail(std::move(basla.error()));
    const std::string tutamac = basla->tutamac;
    if (basladi) basladi(std::move(*basla));

    const auto son = std::chrono::steady_clock::now() + sureler.tarayici_sinir;
    asio::steady_timer bekle(co_await asio::this_coro::executor);
    for (;;) {
        bekle.expires_after(sureler.yoklama);
        co_await bekle.async_wait(asio::use_awaitable);
        if (std::chrono::steady_clock::now() > son)
            co_return core::fail(std::string(dil::t("Oturum açma süresi doldu; yeniden deneyin")));
        auto oturum = co_await tarayici_girisi_sor(ayarlar, tutamac, sureler);
        if (oturum || oturum.error().kind() != kOnayBekleniyor) co_return std::move(oturum);
    }
}

asio::awaitable<std::vector<proto::GirisYontemi>> giris_yontemleri(config::Config ayarlar, Sureler sureler) {
    proto::ClientMsg sorgu{proto::ClientMsg::KurumGiris{sunucu_anahtari(ayarlar), proto::GirisYontemi::Parola, {},
                                                        {}, {}, {}}};
    auto yanit = co_await istek(ayarlar, std::move(sorgu), sureler);
    if (!yanit) co_return std::vector<proto::GirisYontemi>{};
    auto* g = std::get_if<proto::ServerMsg::GirisSonucu>(&yanit->v);
    if (!g) co_return std::vector<proto::GirisYontemi>{};
    co_return std::move(g->yontemler);
}

asio::awaitable<void> oturumu_kapat(config::Config ayarlar, std::string jeton, Sureler sureler) {
    proto::ClientMsg cikis_istegi{proto::ClientMsg::Cikis{jeton}};
    // The outcome does not matter, only that the request has ended before
    // the file goes.
    (void)co_await istek(ayarlar, std::move(cikis_istegi), sureler);
    // A sign-in made while the request was on its way has stored its own
    // session by now; that one is not the session being ended. The check and
    // the deletion hold the store lock the sign-in's write takes, so none is
    // stored in between; that wait belongs on the blocking pool.
    auto sil = [jeton = std::move(jeton)] {
        // Without the lock the session is still ended, as a sign-out must.
        auto kilit = config::lock_stores();
        if (!kilit) core::log::get("kurum")->warn("oturum dosyası kilitlenemedi: {}", kilit.error().to_string());
        if (!jeton.empty()) {
            if (auto metin = config::store_read(kOturumDosyasi); metin && *metin) {
                const auto saklanan = oturum_coz(**metin);
                if (saklanan && !saklanan->jeton.empty() && saklanan->jeton != jeton) return;
            }
        }
        oturum_sil();
    };
    if (auto* rt = core::current_runtime()) {
        co_await rt->blocking(std::move(sil));
    } else {
        sil();
    }
}

}  // namespace kurum
