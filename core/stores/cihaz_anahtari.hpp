// The device key: this computer's long-lived Ed25519 signing key in
// "device.key", prepared once per process, and the signatures made with it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base_error/error.hpp"

namespace cihazlar {

// "device.key" is exactly this long: a PKCS#8 v2 Ed25519 private key that
// carries its public key.
inline constexpr std::size_t kAnahtarBelgesiBoyu = 83;

// A seed and the public key it gives. The seed is wiped when the pair goes.
class AnahtarCifti {
public:
    // The pair that the 32-byte seed gives.
    static AnahtarCifti tohumdan(std::span<const std::uint8_t, 32> tohum);

    AnahtarCifti(const AnahtarCifti&);
    AnahtarCifti& operator=(const AnahtarCifti&);
    ~AnahtarCifti();

    std::span<const std::uint8_t, 32> tohum() const;
    const std::array<std::uint8_t, 32>& acik() const { return acik_; }

    // The 64-byte pure Ed25519 signature over the bytes as given.
    std::array<std::uint8_t, 64> imzala_ham(std::span<const std::uint8_t> veri) const;

private:
    AnahtarCifti() = default;
    // Seed followed by the public key, the form the signing call wants.
    std::array<std::uint8_t, 64> gizli_{};
    std::array<std::uint8_t, 32> acik_{};
};

// The 83-byte document that holds the pair.
std::array<std::uint8_t, kAnahtarBelgesiBoyu> anahtar_belgesi(const AnahtarCifti& cift);

// The pair held by a document, only when the document has exactly the form
// that anahtar_belgesi writes and its public key is the one its seed gives.
std::optional<AnahtarCifti> anahtar_belgesi_coz(std::span<const std::uint8_t> belge);

// Reads the key file, or makes a new key there when it is missing or damaged.
// A damaged file is kept beside it as "<name>.bad" (or the first free of
// "<name>.bad-2" … "-100": one kept earlier is never replaced). Processes that prepare
// one file together end with the same key.
core::Result<AnahtarCifti> anahtar_hazirla(const std::filesystem::path& dosya);

// This process's device key, prepared on first use from "device.key" of the
// configuration folder. All three give empty values when it is unavailable.
std::vector<std::uint8_t> acik_anahtar();
std::string kendi_parmak_izi();
// The 64-byte signature over the device-signature label followed by the message.
std::vector<std::uint8_t> imzala(std::span<const std::uint8_t> mesaj);

// Whether the signature is the device key's signature over the label followed
// by the message.
bool imza_dogru(std::span<const std::uint8_t> acik_anahtar, std::span<const std::uint8_t> imza,
                std::span<const std::uint8_t> mesaj);

}  // namespace cihazlar
