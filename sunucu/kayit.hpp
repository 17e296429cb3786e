// The stand-in server's rules for who may register which device ID: the
// first registration of an ID keeps a digest of its secret, and only that
// secret registers it again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace sunucu {

// Refusal texts; hosts wait longer after the first two, so they keep these
// phrases ("başka bir cihaza", "anahtarı").
inline constexpr std::string_view kBaskaCihaz = "bu kimlik başka bir cihaza kayıtlı";
inline constexpr std::string_view kAnahtarGecersiz = "sunucu anahtarı geçersiz";
inline constexpr std::string_view kGecersizKayit = "geçersiz kayıt";
inline constexpr std::string_view kKayitSiniri = "sunucunun kayıt sınırı dolu";

// Nothing when the server asks for no key; else the client's key must be it.
// The refusal text, or nothing when the key is accepted.
std::optional<std::string> anahtar_denetle(const std::optional<std::string>& gereken,
                                           const std::optional<std::string>& gelen);

class Kayitlar {
public:
    static constexpr std::size_t kEnFazla = 100'000;
    static constexpr std::size_t kEnUzunKimlik = 64;

    // Kept in `dosya` when given: read now, rewritten after each new ID.
    explicit Kayitlar(std::optional<std::filesystem::path> dosya = std::nullopt);

    // The refusal text, or nothing when the ID is (now) this secret's.
    std::optional<std::string> kaydet(std::string_view id, std::string_view secret);
    std::size_t boyut() const { return ozetler_.size(); }

private:
    std::optional<std::filesystem::path> dosya_;
    std::map<std::string, std::string, std::less<>> ozetler_;  // ID → SHA-256 of the secret, hex
};

// Writes a file readable by its owner only, from its creation on, replacing
// the old one by rename.
core::Result<void> gizli_yaz(const std::filesystem::path& yol, std::string_view veri);

}  // namespace sunucu
