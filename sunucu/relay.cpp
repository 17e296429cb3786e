#include "sunucu/relay.hpp"

namespace sunucu {

void RelayTablosu::ac(std::uint64_t degis, Saat::time_point simdi) { degisler_[degis].son = simdi; }

void RelayTablosu::dokun(std::uint64_t degis, Saat::time_point simdi) {
    if (auto it = degisler_.find(degis); it != degisler_.end()) it->second.son = simdi;
}

std::optional<asio::ip::udp::endpoint> RelayTablosu::adres(std::uint64_t degis, net::RelayRole rol) const {
    auto it = degisler_.find(degis);
    if (it == degisler_.end()) return std::nullopt;
    return rol == net::RelayRole::Host ? it->second.host.adres : it->second.viewer.adres;
}

RelayTablosu::Islem RelayTablosu::datagram(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri,
                                           Saat::time_point simdi) {
    Islem islem;
    if (auto probe = net::parse_probe(veri)) {
        auto it = degisler_.find(probe->exchange);
        if (it == degisler_.end()) return islem;
        auto& d = it->second;
        d.son = simdi;
        auto& u = uc(d, probe->role);
        // The first address of each end is the one kept; one address serves
        // one end of one exchange only.
        if (!u.adres && adresler_.count(kimden) == 0) {
            u.adres = kimden;
            adresler_.emplace(kimden, Anahtar{probe->exchange, probe->role});
            islem.yeni_adres = true;
        }
        islem.tur = Islem::Tur::Yanitla;
        islem.hedef = kimden;
        islem.yanit = net::reply_datagram(kimden);
        islem.degis = probe->exchange;
        islem.rol = probe->role;
        return islem;
    }
    auto a = adresler_.find(kimden);
    if (a == adresler_.end()) return islem;
    auto it = degisler_.find(a->second.degis);
    if (it == degisler_.end()) return islem;
    auto& d = it->second;
    const net::RelayRole karsi = a->second.rol == net::RelayRole::Host ? net::RelayRole::Viewer : net::RelayRole::Host;
    const auto& hedef = uc(d, karsi).adres;
    if (!hedef) return islem;
    d.son = simdi;
    islem.tur = Islem::Tur::Aktar;
    islem.hedef = *hedef;
    islem.degis = a->second.degis;
    islem.rol = a->second.rol;
    islem.sayi = ++uc(d, a->second.rol).aktarilan;
    return islem;
}

std::vector<RelayTablosu::Biten> RelayTablosu::temizle(Saat::time_point simdi) {
    std::vector<Biten> biten;
    for (auto it = degisler_.begin(); it != degisler_.end();) {
        if (simdi - it->second.son > omur_) {
            for (const auto* u : {&it->second.host, &it->second.viewer})
                if (u->adres) adresler_.erase(*u->adres);
            biten.push_back(Biten{it->first, it->second.host.aktarilan, it->second.viewer.aktarilan});
            it = degisler_.erase(it);
        } else {
            ++it;
        }
    }
    return biten;
}

}  // namespace sunucu
