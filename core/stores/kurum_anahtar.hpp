// The organisation's support public key and its list of revoked support
// certificates, as a host keeps them: a process-wide cache in front of
// "kurum-anahtar.json" in the configuration folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kurum {

inline constexpr std::string_view kDestekAnahtarDosyasi = "kurum-anahtar.json";

struct DestekAnahtar {
    std::string pubkey;               // lower-case hex of the key bytes as received
    std::vector<std::string> iptal;   // serials of revoked certificates
    std::uint64_t guncellendi = 0;    // Unix seconds when this host stored it

    bool operator==(const DestekAnahtar&) const = default;
};

// The cached record, else the file read now (and then cached). Nothing when
// nothing is cached and the file is missing, unreadable or invalid; the next
// call then tries the file again.
std::optional<DestekAnahtar> destek_anahtari();

// Stores the key and list with the current time: first in the cache, so every
// reader in this process sees it even when the file cannot be written, then in
// the file on every call. A failed write is not reported.
void destek_anahtari_yaz(std::span<const std::uint8_t> pubkey, const std::vector<std::string>& iptal);

// The record a file text holds: every key optional with its default, unknown
// keys skipped; nothing for text that is not such an object (a key given
// twice included).
std::optional<DestekAnahtar> destek_anahtari_coz(std::string_view text);

namespace detail {
// Tests: called on the reading thread between reading the file and caching
// what it held, where another thread may store a newer key. Set only while
// no other thread reads; empty to remove.
void okuma_arasi(std::function<void()> kanca);
}  // namespace detail

}  // namespace kurum
