// The stand-in server's relay port as a stranger and two ends drive it:
// exchanges opened, probes and datagrams from a handful of addresses, time
// passing and idle exchanges swept (sunucu::RelayTablosu). What must hold
// whatever arrives: a reply goes only to its prober and names it, a datagram
// is forwarded only to the other end's kept address (never back to its
// sender), never above the size cap, and an exchange never forwards more than
// its rate allows.
//
// Input: operations, each one byte of kind and its operands.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "core/net/nat.hpp"
#include "sunucu/relay.hpp"

namespace {

using sunucu::RelayTablosu;
using asio::ip::udp;

struct Okuyucu {
    std::span<const std::uint8_t> in;
    bool bos() const { return in.empty(); }
    std::uint8_t bayt() {
        if (in.empty()) return 0;
        const std::uint8_t b = in[0];
        in = in.subspan(1);
        return b;
    }
    std::span<const std::uint8_t> parca(std::size_t n) {
        n = std::min(n, in.size());
        auto p = in.first(n);
        in = in.subspan(n);
        return p;
    }
};

// Two IP addresses, two ports each: the same address can be an end's link
// and another's datagram source.
udp::endpoint adres(std::uint8_t b) {
    const asio::ip::address_v4 ip(0x7F000001u + (b & 1));
    return udp::endpoint(ip, static_cast<unsigned short>(40000 + ((b >> 1) & 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Okuyucu o{std::span<const std::uint8_t>(data, size)};
    const sunucu::RelaySinirlari sinir;
    RelayTablosu tablo(std::chrono::seconds(30), sinir);
    RelayTablosu::Saat::time_point simdi{std::chrono::hours(1)};
    struct Harcama {
        RelayTablosu::Saat::time_point acildi;
        double bedel = 0;
    };
    std::map<std::uint64_t, Harcama> harcanan;
    while (!o.bos()) {
        const std::uint8_t tur = o.bayt();
        const std::uint64_t degis = 1 + (tur >> 4) % 3;
        switch (tur & 7) {
            case 0: {
                const std::uint8_t b = o.bayt();
                std::optional<asio::ip::address> host, viewer;
                if (b & 1) host = adres(b >> 1).address();
                if (b & 4) viewer = adres(b >> 3).address();
                if (!tablo.canli(degis)) harcanan[degis] = Harcama{simdi, 0};
                tablo.ac(degis, simdi, host, viewer);
                break;
            }
            case 1: {  // a probe
                const udp::endpoint kimden = adres(o.bayt());
                const auto rol = (tur & 8) ? net::RelayRole::Viewer : net::RelayRole::Host;
                const auto p = net::probe_datagram(degis, rol);
                const auto islem = tablo.datagram(kimden, p, simdi);
                if (islem.tur == RelayTablosu::Islem::Tur::Yanitla) {
                    if (islem.hedef != kimden) std::abort();
                    if (net::parse_reply(islem.yanit) != kimden) std::abort();
                }
                if (islem.tur == RelayTablosu::Islem::Tur::Aktar) std::abort();
                break;
            }
            case 2:
            case 3: {  // any datagram
                const udp::endpoint kimden = adres(o.bayt());
                std::size_t n = o.bayt();
                if (tur & 8) n = n * 8;  // up to 2040 bytes, past the cap
                std::vector<std::uint8_t> veri(n, 0);
                const auto p = o.parca(n);
                std::copy(p.begin(), p.end(), veri.begin());
                const auto islem = tablo.datagram(kimden, veri, simdi);
                if (islem.tur == RelayTablosu::Islem::Tur::Yanitla) {
                    if (islem.hedef != kimden || net::parse_reply(islem.yanit) != kimden) std::abort();
                    if (!net::parse_probe(veri)) std::abort();
                }
                if (islem.tur == RelayTablosu::Islem::Tur::Aktar) {
                    if (islem.hedef == kimden) std::abort();
                    if (veri.size() > sinir.en_buyuk_datagram) std::abort();
                    const auto other = islem.rol == net::RelayRole::Host ? net::RelayRole::Viewer : net::RelayRole::Host;
                    if (tablo.adres(islem.degis, other) != islem.hedef) std::abort();
                    auto& h = harcanan.at(islem.degis);
                    h.bedel += static_cast<double>(veri.size()) + RelayTablosu::kDatagramBedeli;
                    const double saniye = std::chrono::duration<double>(simdi - h.acildi).count();
                    if (h.bedel > sinir.degis.kapasite + sinir.degis.saniyede * saniye + 1.0) std::abort();
                }
                break;
            }
            case 4:
                simdi += std::chrono::milliseconds(std::uint32_t(o.bayt()) << (tur >> 5));
                break;
            case 5:
                for (const auto& b : tablo.temizle(simdi)) harcanan.erase(b.degis);
                break;
            case 6:
                tablo.dokun(degis, simdi);
                break;
            default:
                break;
        }
    }
    return 0;
}
