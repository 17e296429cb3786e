/*
 * Derives a shared key from a password key in one message each way, then makes and checks tags
 * that prove both ends got the same key. start draws a secret scalar and returns the pending state
 * with the message to send; finish consumes that state with the peer's message and yields the key.
 * That key and the value from channel_binding then feed confirm_mac and verify_mac. A differing
 * password does not fail in finish: it gives a different key, which shows only when the tags are
 * compared.
 */
#include "core/net/auth.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/net/quic.hpp"
#include "core/base/runtime.hpp"
#include "proto/labels.hpp"

namespace auth {

namespace {

core::Error spake_error(const char* what) { return core::Error(std::string("SPAKE2 hatası: ") + what, "auth.spake2"); }

using Hmac = crypto_auth_hmacsha256_state;

// The parts are fed in order as one run of bytes, so the result depends on their concatenation and
// not on where they were split.
void hmac(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts,
          std::uint8_t out[32]) {
    Hmac st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
    crypto_auth_hmacsha256_final(&st, out);
    sodium_memzero(&st, sizeof st);
}

std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> in) {
    std::array<std::uint8_t, 32> out{};
    crypto_hash_sha256(out.data(), in.data(), in.size());
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> password_scalar(std::span<const std::uint8_t> password_key) {
    core::init_crypto();
    // HKDF-SHA256: extract with an empty salt (which HMAC pads to the same
    // key as HashLen zero bytes), expand to 48 bytes.
    static constexpr std::uint8_t kNoSalt[32] = {};
    std::uint8_t prk[32];
    hmac(kNoSalt, {password_key}, prk);
    const auto info = bytes(proto::labels::kPairingPasswordInfo);
    std::uint8_t okm[64];
    const std::uint8_t one = 1, two = 2;
    hmac(prk, {info, {&one, 1}}, okm);
    // The second HKDF block chains on the first: HMAC(prk, block 1, info, 2). Two blocks give 64
    // bytes, of which the first 48 are used.
    hmac(prk, {{okm, 32}, info, {&two, 1}}, okm + 32);
    // The 48 bytes are a big-endian number; libsodium reduces 64 bytes
    // little-endian.
    std::uint8_t wide[64] = {};
    // okm[47], the least significant byte, lands in wide[0] and okm[0] in wide[47]; wide[48] to
    // wide[63] stay zero, so the value is unchanged.
    for (int i = 0; i < 48; ++i) wide[i] = okm[47 - i];
    std::array<std::uint8_t, 32> w{};
    crypto_core_ed25519_scalar_reduce(w.data(), wide);
    sodium_memzero(prk, sizeof prk);
    sodium_memzero(okm, sizeof okm);
    sodium_memzero(wide, sizeof wide);
    return w;
}

std::pair<AuthState, Message> start(std::span<const std::uint8_t> password_key) {
    core::init_crypto();
    AuthState st;
    std::uint8_t r[64];
    Message msg{};
    // x·B fails only for the zero scalar; draw again in that (2^-252) case.
    std::uint8_t xb[32];
    do {
        randombytes_buf(r, sizeof r);
        // Reducing 64 random bytes, far more than the group order needs, keeps the scalar's bias
        // negligible.
        crypto_core_ed25519_scalar_reduce(st.x_.data(), r);
    } while (crypto_scalarmult_ed25519_base_noclamp(xb, st.x_.data()) != 0);
    sodium_memzero(r, sizeof r);
    st.w_ = password_scalar(password_key);
    std::uint8_t ws[32];
    std::uint8_t t[32];
    // The noclamp form multiplies by exactly w; clamping would change bits of the scalar.
    if (crypto_scalarmult_ed25519_noclamp(ws, st.w_.data(), kElementS.data()) == 0) {
        crypto_core_ed25519_add(t, xb, ws);
    } else {
        // w = 0: w·S is the neutral element, so T = x·B.
        std::copy(std::begin(xb), std::end(xb), t);
    }
    msg[0] = kSymmetricSide;
    std::copy(std::begin(t), std::end(t), msg.begin() + 1);
    st.password_key_.assign(password_key.begin(), password_key.end());
    const auto id = bytes(proto::labels::kPairingIdentity);
    st.identity_.assign(id.begin(), id.end());
    // Kept because finish hashes both ends' messages into the key.
    st.own_ = msg;
    sodium_memzero(xb, sizeof xb);
    sodium_memzero(ws, sizeof ws);
    return {std::move(st), msg};
}

AuthState::AuthState(AuthState&& o) noexcept
    : x_(o.x_), w_(o.w_), password_key_(std::move(o.password_key_)), identity_(std::move(o.identity_)), own_(o.own_),
      used_(o.used_) {
    // Moving a std::array copies it, so the source still holds the scalars until wiped; used_ then
    // makes finish on it fail.
    o.wipe();
    o.used_ = true;
}

AuthState& AuthState::operator=(AuthState&& o) noexcept {
    if (this != &o) {
        // Must come before the vector assignment, which may release the old password key's buffer
        // without clearing it.
        wipe();
        x_ = o.x_;
        w_ = o.w_;
        password_key_ = std::move(o.password_key_);
        identity_ = std::move(o.identity_);
        own_ = o.own_;
        used_ = o.used_;
        o.wipe();
        o.used_ = true;
    }
    return *this;
}

AuthState::~AuthState() { wipe(); }

void AuthState::wipe() {
    sodium_memzero(x_.data(), x_.size());
    sodium_memzero(w_.data(), w_.size());
    // Zeroed before clear(), which only drops the size and leaves the bytes in memory. own_ and
    // identity_ are left alone: one is sent to the peer, the other is a fixed label.
    if (!password_key_.empty()) sodium_memzero(password_key_.data(), password_key_.size());
    password_key_.clear();
}

core::Result<Key> AuthState::finish(std::span<const std::uint8_t> peer) && {
    // The state is spent whatever happens below.
    struct Spend {
        AuthState& s;
        ~Spend() {
            s.wipe();
            s.used_ = true;
        }
    } spend{*this};
    if (used_) return core::fail(core::Error("SPAKE2 durumu zaten kullanıldı", "auth.spake2"));
    if (peer.size() != 33) return core::fail(spake_error("WrongLength"));
    if (peer[0] != kSymmetricSide) return core::fail(spake_error("BadSide"));
    const std::uint8_t* y = peer.data() + 1;
    // Only canonical points of the prime-order subgroup; honest peers never
    // send anything else.
    if (!crypto_core_ed25519_is_valid_point(y)) return core::fail(spake_error("CorruptMessage"));
    std::uint8_t ws[32], diff[32], k[32];
    bool ok = true;
    // Takes the password mask off the peer's point: y = x'·B + w·S, so with equal passwords diff
    // is x'·B and k becomes x·x'·B, the same at both ends. For w = 0 there is no mask and y is
    // used as is.
    if (crypto_scalarmult_ed25519_noclamp(ws, w_.data(), kElementS.data()) == 0)
        ok = crypto_core_ed25519_sub(diff, y, ws) == 0;
    else
        std::copy(y, y + 32, diff);
    ok = ok && crypto_scalarmult_ed25519_noclamp(k, x_.data(), diff) == 0;
    sodium_memzero(ws, sizeof ws);
    sodium_memzero(diff, sizeof diff);
    if (!ok) return core::fail(spake_error("CorruptMessage"));
    const std::uint8_t* mine = own_.data() + 1;
    // Both ends must hash the two points in the same order though each calls a different one its
    // own. The smaller goes first: if ours starts with 0x10 and the peer's with 0x20, both ends
    // hash ours first.
    const bool mine_first = std::lexicographical_compare(mine, mine + 32, y, y + 32);
    const auto pw_hash = sha256(password_key_);
    const auto id_hash = sha256(identity_);
    crypto_hash_sha256_state h;
    crypto_hash_sha256_init(&h);
    // Five pieces of 32 bytes each, 160 in all; hashing the password key and identity first gives
    // them a fixed length, so no length prefixes are needed.
    crypto_hash_sha256_update(&h, pw_hash.data(), pw_hash.size());
    crypto_hash_sha256_update(&h, id_hash.data(), id_hash.size());
    crypto_hash_sha256_update(&h, mine_first ? mine : y, 32);
    crypto_hash_sha256_update(&h, mine_first ? y : mine, 32);
    crypto_hash_sha256_update(&h, k, 32);
    Key key{};
    crypto_hash_sha256_final(&h, key.data());
    sodium_memzero(k, sizeof k);
    sodium_memzero(&h, sizeof h);
    return key;
}

core::Result<Key> channel_binding(const net::Connection& conn) {
    const std::string_view label = proto::labels::kPairingExporter;
    if (!conn) return core::fail(core::Error("TLS anahtar materyali alınamadı", "auth.binding"));
    auto out = conn.export_keying_material(label, {}, 32);
    // The size is checked before the copy into the 32-byte key. A cause is attached only when the
    // export itself failed, since a wrong length carries no error.
    if (!out || out->size() != 32) {
        core::Error e("TLS anahtar materyali alınamadı", "auth.binding");
        if (!out) e = std::move(e).caused_by(out.error());
        return core::fail(std::move(e));
    }
    Key k{};
    std::copy(out->begin(), out->end(), k.begin());
    return k;
}

Key confirm_mac(std::span<const std::uint8_t> key, std::string_view role, std::span<const std::uint8_t> binding) {
    core::init_crypto();
    Key tag{};
    // The role comes first, so the same key and binding give a different tag for each role.
    hmac(key, {bytes(role), binding}, tag.data());
    return tag;
}

bool verify_mac(std::span<const std::uint8_t> key, std::string_view role, std::span<const std::uint8_t> binding,
                std::span<const std::uint8_t> tag) {
    // The comparison below reads 32 bytes from tag, so a shorter one must be turned away first.
    if (tag.size() != 32) return false;
    const auto want = confirm_mac(key, role, binding);
    return sodium_memcmp(want.data(), tag.data(), 32) == 0;
}

}  // namespace auth
