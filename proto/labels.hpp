// Fixed byte strings that every computer of the system must agree on: domain
// labels of key derivation, signatures and pairing. Changing one breaks
// interoperation with every existing installation.
#pragma once

#include <string_view>

namespace proto::labels {

// Prefix of the password key digest (the password key is SHA-256 over this
// label followed by the trimmed password).
// ALPN of the organisation server link.
inline constexpr std::string_view kRendezvousAlpn = "qoruzak-rv/1";

inline constexpr std::string_view kPasswordKey = "zeltrix-parola";  // 14 bytes

// Context prefix of device-key signatures.
inline constexpr std::string_view kDeviceSignature = "zeltrix-cihaz-imza";  // 18 bytes

// Password pairing: SPAKE2 identity, TLS exporter label, role labels of the
// confirmation tags and the info of the password-to-scalar derivation.
inline constexpr std::string_view kPairingIdentity = "zeltrix-pairing/v1";   // 18 bytes
inline constexpr std::string_view kPairingExporter = "EXPORTER-zeltrix-auth";  // 21 bytes
inline constexpr std::string_view kPairingViewer = "viewer";
inline constexpr std::string_view kPairingHost = "host";
inline constexpr std::string_view kPairingPasswordInfo = "SPAKE2 pw";

// Context prefix of the signature of a support access certificate; the
// issuing server signs with the same bytes.
inline constexpr std::string_view kErisimBelgesi = "zeltrix-erisim-belgesi/v01";  // 26 bytes

static_assert(kPasswordKey.size() == 14);
static_assert(kDeviceSignature.size() == 18);
static_assert(kPairingIdentity.size() == 18);
static_assert(kPairingExporter.size() == 21);
static_assert(kErisimBelgesi.size() == 26);

}  // namespace proto::labels
