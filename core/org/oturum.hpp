// The organisation sign-in session: its record and file "kurum-oturum.json",
// the turning of a server answer into a session, and the sign-in, sign-out and
// sign-in-methods operations the main window runs as tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/org/istek.hpp"
#include "proto/server.hpp"

namespace kurum {

inline constexpr std::string_view kOturumDosyasi = "kurum-oturum.json";
// The kind of the error that says a browser approval is still outstanding.
inline constexpr std::string_view kOnayBekleniyor = "kurum.onay_bekleniyor";
// The kind of the error that says the server does not know the session's
// token (it expired there, or the server was restarted and forgot it).
inline constexpr std::string_view kOturumBilinmiyor = "kurum.oturum_bilinmiyor";
// The server's reason for such a token. Its refusals carry no code, only this
// text, so this is the one place that reads it and gives the error its kind.
inline constexpr std::string_view kOturumBilinmiyorMetni = "oturum geçersiz ya da süresi dolmuş";

// Never printed whole: `jeton` is a credential.
struct Oturum {
    std::string jeton;
    std::string kullanici;
    std::string ad;
    std::string rol = "kullanici";
    std::vector<std::string> ekipler;
    std::uint64_t bitis = 0;

    // Exact bytes: "YONETICI" is a user.
    proto::Rol rol_degeri() const;
    bool gecerli(std::uint64_t simdi) const { return !jeton.empty() && bitis > simdi; }
    bool gecerli() const;

    bool operator==(const Oturum&) const = default;
};

std::string_view rol_yazisi(proto::Rol rol);

// The session a file text holds (object, or array of at most six values in
// key order), before the token and expiry checks; nothing when malformed.
std::optional<Oturum> oturum_coz(std::string_view metin);

// The stored session when it has a token and has not expired at `simdi`; an
// expired file stays where it is.
std::optional<Oturum> oturum_oku(std::uint64_t simdi);
std::optional<Oturum> oturum_oku();
// Store write (0600 from creation); failures are silent by design: the
// session still reaches the window, it is only not found at the next start.
void oturum_yaz(const Oturum& oturum);
void oturum_sil();

// GirisSonucu ok → session stored and returned; refused → the server's text
// translated; TarayiciGirisi → the pending error; anything else → unexpected.
core::Result<Oturum> sonuc_oturuma(const proto::ServerMsg& yanit);

asio::awaitable<core::Result<Oturum>> parola_ile_giris(config::Config ayarlar, std::string_view kullanici,
                                                      std::string parola, Sureler sureler = {});

struct TarayiciBaslangici {
    std::string adres;
    std::string kod;
    std::string tutamac;
};
asio::awaitable<core::Result<TarayiciBaslangici>> tarayici_girisi_baslat(config::Config ayarlar,
                                                                        Sureler sureler = {});
asio::awaitable<core::Result<Oturum>> tarayici_girisi_sor(config::Config ayarlar, std::string tutamac,
                                                         Sureler sureler = {});

// The browser sign-in from start to end: `basladi` gets the address, the code
// and the poll handle once the server has started it, then the approval is
// polled until the limit. The session (already stored), or the error; at the
// limit "Oturum açma süresi doldu; yeniden deneyin".
asio::awaitable<core::Result<Oturum>> tarayici_ile_giris(config::Config ayarlar,
                                                        std::function<void(TarayiciBaslangici)> basladi,
                                                        Sureler sureler = {});

// The offered methods; an empty list for every failure.
asio::awaitable<std::vector<proto::GirisYontemi>> giris_yontemleri(config::Config ayarlar,
                                                                  Sureler sureler = {});

// Tells the server (whatever the outcome) and then deletes the stored session,
// unless by then it holds another session's token (a sign-in made meanwhile).
asio::awaitable<void> oturumu_kapat(config::Config ayarlar, std::string jeton, Sureler sureler = {});

}  // namespace kurum
