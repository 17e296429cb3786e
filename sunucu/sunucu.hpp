// zeltrix-sunucu, the stand-in organisation server for tests, demonstrations
// and self-hosting: the registry of hosts by device ID, introductions of a
// viewer to a host, the routing of their candidates, the relay port, and the
// push of the organisation's support key.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"
#include "sunucu/ilk_ileti.hpp"
#include "sunucu/istek_gunlugu.hpp"
#include "sunucu/kurum.hpp"
#include "sunucu/relay.hpp"
#include "sunucu/sinir.hpp"

namespace sunucu {

inline constexpr std::uint16_t kVarsayilanPort = 21116;
inline constexpr std::uint16_t kVarsayilanRelayPort = 21117;

struct Ayarlar {
    std::uint16_t port = kVarsayilanPort;           // 0: the system picks
    std::uint16_t relay_port = kVarsayilanRelayPort;  // 0: the system picks
    // Its certificate and key, registry and support key live here.
    std::filesystem::path veri_klasoru;
    // When set, every registration and introduction must carry this key.
    std::optional<std::string> sunucu_anahtari;
    // Exchanges and relay pairings idle this long are forgotten; well above
    // a QUIC connection's idle time, so a relayed session stays paired.
    std::chrono::milliseconds degis_omru{120'000};
    // A link must open its stream and send its first message within this.
    std::chrono::milliseconds ilk_ileti_suresi{10'000};
    // What links that have not finished their first message may hold.
    IlkIletiSinirlari ilk_ileti;
    // How often the server looks whether many links have gone since it last
    // gave the allocator's free pages back to the system, and does so.
    std::chrono::milliseconds bellek_bakim_araligi{5'000};
    // How often the count of handshakes refused for room is looked at.
    std::chrono::milliseconds el_sikisma_bakim_araligi{1'000};
    std::size_t en_fazla_degis = 4096;
    // The organisation file (users, methods, lifetimes); none: no users, the
    // password method only.
    std::optional<std::filesystem::path> kurum_dosyasi;
    // How long an organisation link may stay open after its reply.
    std::chrono::milliseconds kurum_kapanis_suresi{120'000};

    // A registered ID whose host has not been online for this long is
    // forgotten, so its number can be taken again; zero keeps IDs for ever.
    std::chrono::seconds kimlik_omru = std::chrono::hours(24 * 90);
    // How often forgotten IDs are looked for and the registry's times of use
    // written (new and forgotten IDs are written at once).
    std::chrono::milliseconds kayit_bakim_araligi = std::chrono::hours(1);
    // New IDs one source address may register: a burst, then one every ten
    // seconds. A site setting up its computers behind one address gets 32 at
    // once and the rest within their retries; a squatter needs days per
    // address to fill the registry.
    Oran yeni_kimlik{32, 0.1};
    RelaySinirlari relay;
    GirisSinirlari giris;
    // Threads and queue of the password checks (each check of the default
    // digest takes about 64 MiB for a moment).
    std::size_t parola_iscisi = 2;
    std::size_t parola_kuyrugu = 16;
    Saat saat;
};

class Sunucu {
public:
    // Binds both ports, loads or makes its identity and support key, and
    // starts serving on the shared runtime.
    static core::Result<std::unique_ptr<Sunucu>> baslat(Ayarlar ayarlar, IstekGunlugu::Yazici gunluk = {});
    ~Sunucu();
    Sunucu(const Sunucu&) = delete;
    Sunucu& operator=(const Sunucu&) = delete;

    std::uint16_t port() const;
    std::uint16_t relay_port() const;
    // SHA-256 of its certificate, 64 lower-case hex digits: what clients pin.
    std::string parmak_izi() const;
    // The Ed25519 public key it pushes to registered hosts.
    std::vector<std::uint8_t> destek_acik_anahtari() const;
    // Links that have not yet finished their first message.
    std::size_t ilk_ileti_bekleyen() const;

    // One control line of the organisation (see Kurum::komut): approve a
    // browser code, set or clear a per-request fault, release held requests.
    std::string komut(std::string_view satir);

    // Stops accepting, closes every link and the relay port, and writes the
    // registry a last time.
    void durdur();

    struct Ic;

private:
    explicit Sunucu(std::shared_ptr<Ic> ic) : ic_(std::move(ic)) {}
    std::shared_ptr<Ic> ic_;
};

}  // namespace sunucu
