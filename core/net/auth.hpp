// Password pairing: a symmetric SPAKE2 exchange over edwards25519 on the
// password key, then key-confirmation tags over a value exported from the
// QUIC connection's TLS session, so a tag only holds on the connection where
// it was made. The password itself never travels.
//
// Compatible with the widely used SPAKE2 libraries' symmetric mode (identity
// and the element S as fixed in proto/labels.hpp and below), which lets an
// independent implementation check ours.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base_error/error.hpp"

namespace net {
class Connection;
}

namespace auth {

using Key = std::array<std::uint8_t, 32>;
using Message = std::array<std::uint8_t, 33>;

// Side byte of the symmetric mode; both ends send it.
inline constexpr std::uint8_t kSymmetricSide = 0x53;

// S: the symmetric-mode element those libraries derive from the seed
// "symmetric" (compressed edwards25519 point, prime-order subgroup).
inline constexpr std::array<std::uint8_t, 32> kElementS = {
    0x6f, 0x00, 0xda, 0xe8, 0x7c, 0x1b, 0xe1, 0xa7, 0x3b, 0x59, 0x22, 0xef, 0x43, 0x1c, 0xd8, 0xf5,
    0x78, 0x79, 0x56, 0x9c, 0x22, 0x2d, 0x22, 0xb1, 0xcd, 0x71, 0xe8, 0x54, 0x6a, 0xb8, 0xe6, 0xf1};

// The pending exchange of one end; secrets are wiped when it goes.
class AuthState {
public:
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;
    AuthState(AuthState&&) noexcept;
    AuthState& operator=(AuthState&&) noexcept;
    ~AuthState();

    // The shared key from the peer's message; the state is used up either
    // way. Texts: "SPAKE2 hatası: WrongLength", "...: BadSide",
    // "...: CorruptMessage".
    core::Result<Key> finish(std::span<const std::uint8_t> peer_message) &&;

private:
    friend std::pair<AuthState, Message> start(std::span<const std::uint8_t> password_key);
    AuthState() = default;
    void wipe();

    std::array<std::uint8_t, 32> x_{};  // secret scalar
    std::array<std::uint8_t, 32> w_{};  // password scalar
    std::vector<std::uint8_t> password_key_;
    std::vector<std::uint8_t> identity_;
    Message own_{};
    bool used_ = false;
};

// Starts an exchange on the password key (its ASCII bytes); cannot fail.
std::pair<AuthState, Message> start(std::span<const std::uint8_t> password_key);

// The password scalar: HKDF-SHA256 (empty salt, the "SPAKE2 pw" info) to 48
// bytes, read big-endian, reduced modulo the group order; little-endian out.
std::array<std::uint8_t, 32> password_scalar(std::span<const std::uint8_t> password_key);

// 32 bytes exported from the connection's TLS session with the pairing
// exporter label and an empty context.
core::Result<Key> channel_binding(const net::Connection& conn);

// HMAC-SHA256 keyed with the shared key over the role label and the binding.
Key confirm_mac(std::span<const std::uint8_t> key, std::string_view role, std::span<const std::uint8_t> binding);

// False at once for a tag that is not 32 bytes; otherwise a constant-time
// comparison with the expected tag.
bool verify_mac(std::span<const std::uint8_t> key, std::string_view role, std::span<const std::uint8_t> binding,
                std::span<const std::uint8_t> tag);

}  // namespace auth
