// Known devices: the peers this computer completed sessions with, kept in
// "known-devices.json" for the host's known-devices policy, the viewer's
// per-target certificate pins and the main window's device list.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/stores/cihaz_anahtari.hpp"
#include "core/base_error/error.hpp"
#include "core/stores/gunluk.hpp"

namespace net {
class Connection;
}

namespace cihazlar {

struct BilinenCihaz {
    std::string fp;     // fingerprint text: of a viewer's device key, of a host's TLS certificate
    std::string ad;
    std::string hedef;  // as the user typed or chose it; empty for viewers
    gunluk::Rol rol = gunluk::Rol::Host;
    std::uint64_t son = 0;  // last remembered, Unix seconds

    bool operator==(const BilinenCihaz&) const = default;
};

// What the list knows of a target.
struct Tanima {
    struct Yeni {
        bool operator==(const Yeni&) const = default;
    };
    struct Bilinen {
        std::string ad;
        bool operator==(const Bilinen&) const = default;
    };
    struct Degisti {
        std::string fp;  // the stored fingerprint
        std::string ad;
        bool operator==(const Degisti&) const = default;
    };
    std::variant<Yeni, Bilinen, Degisti> v;

    bool operator==(const Tanima&) const = default;
};

// Held from the load to the end of the save of every edit in this process;
// edits also lock the configuration folder against other processes.
extern std::mutex KILIT;

// The fingerprint text of the first certificate (DER) of the chain a peer
// presented; nothing for an empty chain.
std::optional<std::string> es_parmak_izi(std::span<const std::vector<std::uint8_t>> sertifika_zinciri);
// The same for the chain the peer of a QUIC connection presented.
std::optional<std::string> es_parmak_izi(const net::Connection& baglanti);

// The list in the order the records were added; empty when the file is
// missing or unreadable.
std::vector<BilinenCihaz> yukle();
core::Result<void> kaydet(const std::vector<BilinenCihaz>& liste);

// Whether a record of that role holds the fingerprint.
bool bilinir_mi(gunluk::Rol rol, const std::string& fp);

// The first record of that role for the target (compared in normal form).
Tanima tani(gunluk::Rol rol, const std::string& hedef, const std::string& fp);

// Adds or refreshes the record of a peer after a successful handshake; a name
// the user gave survives. Nothing for an empty fingerprint.
void hatirla(gunluk::Rol rol, const std::string& hedef, const std::string& fp, const std::string& ad);

// Renames every record of the fingerprint, whatever its role; whether the
// list was stored.
core::Result<void> adlandir(const std::string& fp, const std::string& ad);

// Removes every record of the fingerprint, whatever its role; whether the
// list was stored (a record that stays on disk stays trusted).
core::Result<void> sil(const std::string& fp);

}  // namespace cihazlar
