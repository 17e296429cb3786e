// The known-devices fingerprint of a QUIC connection's peer; apart from the
// store so that only this piece sees the QUIC layer.
#include "core/stores/cihazlar.hpp"
#include "core/net/quic.hpp"

namespace cihazlar {

std::optional<std::string> es_parmak_izi(const net::Connection& baglanti) {
    if (!baglanti) return std::nullopt;
    const auto zincir = baglanti.peer_certificates();
    return es_parmak_izi(std::span<const std::vector<std::uint8_t>>(zincir));
}

}  // namespace cihazlar
