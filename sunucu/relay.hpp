// The stand-in server's relay port as plain rules: which probes it answers,
// which address it keeps for each end of an exchange, and where a datagram
// from a kept address goes. Everything else is dropped, so the port never
// relays for strangers and never reflects more than it was sent towards an
// address that did not prove it is the prober's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "core/net/nat.hpp"
#include "sunucu/sinir.hpp"

namespace sunucu {

struct RelaySinirlari {
    // The largest datagram forwarded: the UDP payload of a full Ethernet
    // frame over IPv4. No QUIC packet of ours is larger, and one that is
    // would not cross a common path anyway.
    std::size_t en_buyuk_datagram = 1472;
    // Forwarded bytes per second, with a burst, per exchange and per source
    // address (all its exchanges together). Each datagram costs its size
    // plus kDatagramBedeli, so a flood of tiny datagrams is bounded too.
    // 8 MiB/s per exchange is far above a screen stream and leaves a file
    // transfer fast; an address may run two such exchanges at full speed.
    Oran degis{1024.0 * 1024, 8.0 * 1024 * 1024};
    Oran adres{2.0 * 1024 * 1024, 16.0 * 1024 * 1024};
    // Probes answered per end of an exchange; a prober sends 25 at most.
    std::uint32_t yanit = 50;
};

class RelayTablosu {
public:
    using Saat = std::chrono::steady_clock;
    static constexpr double kDatagramBedeli = 64;

    // Exchanges left idle longer than `omur` are forgotten.
    explicit RelayTablosu(std::chrono::milliseconds omur, RelaySinirlari sinirlar = {});

    // The IP address an end's server link comes from now: a link follows its
    // peer when it moves, and a probe sent after the move must prove itself
    // by the new address. Unspecified once the link is gone.
    using BaglantiAdresi = std::function<asio::ip::address()>;

    // A live exchange: its probes are answered from now on. The addresses
    // the two ends' server links come from, when known: a probe proves its
    // address only when it comes from the same IP address as its end's link
    // at the time the probe arrives. Called under the caller's lock of this
    // table: the sources must take no lock that is held around the table.
    void ac(std::uint64_t degis, Saat::time_point simdi, BaglantiAdresi host_baglanti,
            BaglantiAdresi viewer_baglanti);
    void ac(std::uint64_t degis, Saat::time_point simdi, std::optional<asio::ip::address> host_baglanti,
            std::optional<asio::ip::address> viewer_baglanti);
    bool canli(std::uint64_t degis) const { return degisler_.count(degis) != 0; }
    // Activity that keeps the exchange alive.
    void dokun(std::uint64_t degis, Saat::time_point simdi);
    // The address kept for one end, if its probe came.
    std::optional<asio::ip::udp::endpoint> adres(std::uint64_t degis, net::RelayRole rol) const;

    struct Islem {
        enum class Tur { Birak, Yanitla, Aktar };
        // Why a datagram from a kept address, or a probe of a live
        // exchange, was dropped.
        enum class Neden { Yok, Kanitsiz, YanitSiniri, Buyuk, Oran };
        Tur tur = Tur::Birak;
        Neden neden = Neden::Yok;
        asio::ip::udp::endpoint hedef;
        // The address of ours it leaves from: the one `hedef` last reached
        // this port at, so that it is on the receiver's path (unspecified:
        // not known, the kernel chooses).
        asio::ip::address kaynak;
        std::vector<std::uint8_t> yanit;  // Yanitla: the reply datagram
        std::uint64_t degis = 0;
        net::RelayRole rol = net::RelayRole::Host;  // the sender's end
        bool yeni_adres = false;                    // Yanitla: this probe's address was kept now
        std::uint64_t sayi = 0;                     // Aktar: datagrams forwarded this way so far;
                                                    // Buyuk, Oran: dropped so far
    };
    // `yerel` is the address of ours the datagram was sent to, where known.
    Islem datagram(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri, Saat::time_point simdi,
                   asio::ip::address yerel = {});

    // Forgets the exchanges idle for too long; gives each one's id and how
    // many datagrams each end had forwarded and had dropped for size or rate.
    struct Biten {
        std::uint64_t degis;
        std::uint64_t host_aktarilan;
        std::uint64_t viewer_aktarilan;
        std::uint64_t host_birakilan = 0;
        std::uint64_t viewer_birakilan = 0;
    };
    std::vector<Biten> temizle(Saat::time_point simdi);
    std::size_t boyut() const { return degisler_.size(); }

private:
    struct Uc {
        BaglantiAdresi baglanti;  // the IP address of its server link; empty: not known
        std::optional<asio::ip::udp::endpoint> adres;
        asio::ip::address yerel;  // the address of ours it last sent to
        std::uint32_t yanitlanan = 0;
        std::uint64_t aktarilan = 0;
        std::uint64_t birakilan = 0;
        std::optional<Saat::time_point> son_gonderim;
    };
    struct Degis {
        Uc host, viewer;
        Saat::time_point son;
        Kova kova;
    };
    struct Anahtar {
        std::uint64_t degis;
        net::RelayRole rol;
    };
    Uc& uc(Degis& d, net::RelayRole r) { return r == net::RelayRole::Host ? d.host : d.viewer; }
    Islem probe(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri, const net::Probe& p,
                const asio::ip::address& yerel);

    std::chrono::milliseconds omur_;
    RelaySinirlari sinirlar_;
    std::unordered_map<std::uint64_t, Degis> degisler_;
    std::map<asio::ip::udp::endpoint, Anahtar> adresler_;
    // Only kept addresses forward, so this holds at most two per exchange.
    KovaTablosu<asio::ip::address> adres_kovalari_;
};

}  // namespace sunucu
