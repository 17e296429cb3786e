// The stand-in server's relay port as plain rules: which probes it answers,
// which address it keeps for each end of an exchange, and where a datagram
// from a kept address goes. Everything else is dropped, so the port never
// relays for strangers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/net/nat.hpp"

namespace sunucu {

class RelayTablosu {
public:
    using Saat = std::chrono::steady_clock;

    // Exchanges left idle longer than `omur` are forgotten.
    explicit RelayTablosu(std::chrono::milliseconds omur) : omur_(omur) {}

    // A live exchange: its probes are answered from now on.
    void ac(std::uint64_t degis, Saat::time_point simdi);
    bool canli(std::uint64_t degis) const { return degisler_.count(degis) != 0; }
    // Activity that keeps the exchange alive.
    void dokun(std::uint64_t degis, Saat::time_point simdi);
    // The address kept for one end, if its probe came.
    std::optional<asio::ip::udp::endpoint> adres(std::uint64_t degis, net::RelayRole rol) const;

    struct Islem {
        enum class Tur { Birak, Yanitla, Aktar };
        Tur tur = Tur::Birak;
        asio::ip::udp::endpoint hedef;
        std::vector<std::uint8_t> yanit;  // Yanitla: the reply datagram
        std::uint64_t degis = 0;
        net::RelayRole rol = net::RelayRole::Host;  // the sender's end
        bool yeni_adres = false;                    // Yanitla: this probe's address was kept now
        std::uint64_t sayi = 0;                     // Aktar: datagrams forwarded this way so far
    };
    Islem datagram(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri, Saat::time_point simdi);

    // Forgets the exchanges idle for too long; gives each one's id and how
    // many datagrams each end had forwarded.
    struct Biten {
        std::uint64_t degis;
        std::uint64_t host_aktarilan;
        std::uint64_t viewer_aktarilan;
    };
    std::vector<Biten> temizle(Saat::time_point simdi);
    std::size_t boyut() const { return degisler_.size(); }

private:
    struct Uc {
        std::optional<asio::ip::udp::endpoint> adres;
        std::uint64_t aktarilan = 0;
    };
    struct Degis {
        Uc host, viewer;
        Saat::time_point son;
    };
    struct Anahtar {
        std::uint64_t degis;
        net::RelayRole rol;
    };
    Uc& uc(Degis& d, net::RelayRole r) { return r == net::RelayRole::Host ? d.host : d.viewer; }

    std::chrono::milliseconds omur_;
    std::unordered_map<std::uint64_t, Degis> degisler_;
    std::map<asio::ip::udp::endpoint, Anahtar> adresler_;
};

}  // namespace sunucu
