#include "sunucu/relay.hpp"

#include <algorithm>

namespace sunucu {

namespace {

net::RelayRole karsi(net::RelayRole r) { return r == net::RelayRole::Host ? net::RelayRole::Viewer : net::RelayRole::Host; }

}  // namespace

RelayTablosu::RelayTablosu(std::chrono::milliseconds omur, RelaySinirlari sinirlar)
    : omur_(omur), sinirlar_(sinirlar), adres_kovalari_(sinirlar.adres, 1 << 16) {}

void RelayTablosu::ac(std::uint64_t degis, Saat::time_point simdi, std::optional<asio::ip::address> host_baglanti,
                      std::optional<asio::ip::address> viewer_baglanti) {
    auto sabit = [](const std::optional<asio::ip::address>& a) -> BaglantiAdresi {
        if (!a) return {};
        return [a = *a] { return a; };
    };
    ac(degis, simdi, sabit(host_baglanti), sabit(viewer_baglanti));
}

void RelayTablosu::ac(std::uint64_t degis, Saat::time_point simdi, BaglantiAdresi host_baglanti,
                      BaglantiAdresi viewer_baglanti) {
    auto it = degisler_.try_emplace(degis, Degis{{}, {}, simdi, Kova(sinirlar_.degis, simdi)}).first;
    it->second.son = simdi;
    it->second.host.baglanti = std::move(host_baglanti);
    it->second.viewer.baglanti = std::move(viewer_baglanti);
}

void RelayTablosu::dokun(std::uint64_t degis, Saat::time_point simdi) {
    if (auto it = degisler_.find(degis); it != degisler_.end()) it->second.son = std::max(it->second.son, simdi);
}

std::optional<asio::ip::udp::endpoint> RelayTablosu::adres(std::uint64_t degis, net::RelayRole rol) const {
    auto it = degisler_.find(degis);
    if (it == degisler_.end()) return std::nullopt;
    return rol == net::RelayRole::Host ? it->second.host.adres : it->second.viewer.adres;
}

RelayTablosu::Islem RelayTablosu::probe(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri,
                                        const net::Probe& p, const asio::ip::address& yerel) {
    Islem islem;
    auto it = degisler_.find(p.exchange);
    if (it == degisler_.end()) return islem;
    islem.degis = p.exchange;
    islem.rol = p.role;
    auto& u = uc(it->second, p.role);
    // The end's own server link comes from this IP address now (its QUIC
    // handshake, or a move it answered from there, proved it): a probe from
    // it cannot be aimed at somebody else. Probes are not
    // activity: one end alone must not keep an exchange alive.
    const bool kanitli = u.baglanti && u.baglanti() == kimden.address();
    const bool bilinmiyor = !u.baglanti;
    if (!u.adres && (kanitli || bilinmiyor) && adresler_.count(kimden) == 0) {
        u.adres = kimden;
        adresler_.emplace(kimden, Anahtar{p.exchange, p.role});
        islem.yeni_adres = true;
    }
    if (u.adres && *u.adres == kimden) u.yerel = yerel;
    auto yanit = net::reply_datagram(kimden);
    // No valid reply fits in a probe's 13 bytes in practice, so an address
    // that proved nothing gets no reply at all: the port never reflects more
    // than it received.
    if (!kanitli && yanit.size() > veri.size()) {
        islem.neden = Islem::Neden::Kanitsiz;
        return islem;
    }
    if (u.yanitlanan >= sinirlar_.yanit) {
        islem.neden = Islem::Neden::YanitSiniri;
        return islem;
    }
    ++u.yanitlanan;
    islem.tur = Islem::Tur::Yanitla;
    islem.hedef = kimden;
    islem.kaynak = yerel;
    islem.yanit = std::move(yanit);
    return islem;
}

RelayTablosu::Islem RelayTablosu::datagram(const asio::ip::udp::endpoint& kimden, std::span<const std::uint8_t> veri,
                                           Saat::time_point simdi, asio::ip::address yerel) {
    if (auto p = net::parse_probe(veri)) return probe(kimden, veri, *p, yerel);

    Islem islem;
    auto a = adresler_.find(kimden);
    if (a == adresler_.end()) return islem;
    auto it = degisler_.find(a->second.degis);
    if (it == degisler_.end()) return islem;
    auto& d = it->second;
    auto& gonderen = uc(d, a->second.rol);
    auto& alan = uc(d, karsi(a->second.rol));
    // Both ends' probes came (from proven addresses where they can be
    // known) before anything goes anywhere.
    if (!alan.adres) return islem;
    islem.degis = a->second.degis;
    islem.rol = a->second.rol;

    const double bedel = static_cast<double>(veri.size()) + kDatagramBedeli;
    Kova* adres_kovasi = adres_kovalari_.bul(kimden.address(), simdi);
    if (veri.size() > sinirlar_.en_buyuk_datagram) {
        islem.neden = Islem::Neden::Buyuk;
    } else if (!adres_kovasi || !d.kova.yeter(sinirlar_.degis, bedel, simdi) ||
               !adres_kovasi->yeter(adres_kovalari_.oran(), bedel, simdi)) {
        islem.neden = Islem::Neden::Oran;
    }
    if (islem.neden != Islem::Neden::Yok) {
        islem.sayi = ++gonderen.birakilan;
        return islem;
    }
    d.kova.harca(bedel);
    adres_kovasi->harca(bedel);

    // Traffic keeps the exchange alive only once it went both ways: the
    // exchange lives as long as its quieter end.
    gonderen.son_gonderim = simdi;
    gonderen.yerel = yerel;
    if (alan.son_gonderim) d.son = std::max(d.son, std::min(*gonderen.son_gonderim, *alan.son_gonderim));
    islem.tur = Islem::Tur::Aktar;
    islem.hedef = *alan.adres;
    islem.kaynak = alan.yerel;
    islem.sayi = ++gonderen.aktarilan;
    return islem;
}

std::vector<RelayTablosu::Biten> RelayTablosu::temizle(Saat::time_point simdi) {
    std::vector<Biten> biten;
    for (auto it = degisler_.begin(); it != degisler_.end();) {
        if (simdi - it->second.son > omur_) {
            for (const auto* u : {&it->second.host, &it->second.viewer})
                if (u->adres) adresler_.erase(*u->adres);
            const auto& d = it->second;
            biten.push_back(Biten{it->first, d.host.aktarilan, d.viewer.aktarilan, d.host.birakilan,
                                  d.viewer.birakilan});
            it = degisler_.erase(it);
        } else {
            ++it;
        }
    }
    return biten;
}

}  // namespace sunucu
