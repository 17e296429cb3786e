// The stand-in server's rules for who may register which device ID: the
// first registration of an ID keeps a digest of its secret, and only that
// secret registers it again; an ID nobody used for long is forgotten.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"
#include "core/base/time.hpp"

namespace sunucu {

// Refusal texts; hosts wait longer after the first two, so they keep these
// phrases ("başka bir cihaza", "anahtarı").
inline constexpr std::string_view kBaskaCihaz = "bu kimlik başka bir cihaza kayıtlı";
inline constexpr std::string_view kAnahtarGecersiz = "sunucu anahtarı geçersiz";
inline constexpr std::string_view kGecersizKayit = "geçersiz kayıt";
inline constexpr std::string_view kKayitSiniri = "sunucunun kayıt sınırı dolu";
// A host refused with it tries again after its usual back-off.
inline constexpr std::string_view kKayitHizi = "bu adresten çok fazla yeni kayıt; biraz sonra yeniden deneyin";

// Nothing when the server asks for no key; else the client's key must be it.
// The refusal text, or nothing when the key is accepted.
std::optional<std::string> anahtar_denetle(const std::optional<std::string>& gereken,
                                           const std::optional<std::string>& gelen);

// The registry; safe to use from any thread. Registrations change it in
// memory only; its file is written by yaz(), from a snapshot, so a
// registration never waits for the disk.
class Kayitlar {
public:
    static constexpr std::size_t kEnFazla = 100'000;
    static constexpr std::size_t kEnUzunKimlik = 64;

    // Kept in `dosya` when given: read now, written by yaz() and, for what
    // is still unwritten, when the registry goes away. `unix_saat` gives the
    // time of use in Unix seconds.
    explicit Kayitlar(std::optional<std::filesystem::path> dosya = std::nullopt,
                      std::function<std::uint64_t()> unix_saat = core::unix_now);
    ~Kayitlar();
    Kayitlar(const Kayitlar&) = delete;
    Kayitlar& operator=(const Kayitlar&) = delete;

    // The refusal text, or nothing when the ID is (now) this secret's. An ID
    // not yet registered is taken only when `yeni_izni` (if given) allows it.
    std::optional<std::string> kaydet(std::string_view id, std::string_view secret,
                                      const std::function<bool()>& yeni_izni = {});
    // The ID was in use until now (its host's link ended).
    void dokun(std::string_view id);
    // Forgets every ID unused for longer than `omur`; an ID in `kullanimda`
    // (its host is online) counts as used now. Gives the forgotten IDs.
    std::vector<std::string> eskileri_unut(std::chrono::seconds omur, const std::set<std::string>& kullanimda);
    // Writes the file if anything changed since the last write. The lock
    // is held only while the snapshot is taken.
    core::Result<void> yaz();
    // A last write; the file is left alone from then on (the server stopped,
    // and its folder may go away).
    core::Result<void> kapat();
    // An ID was added or forgotten and is not written yet (a change of use
    // times alone waits for the next write).
    bool yazilmali() const;
    std::size_t boyut() const;

private:
    struct Kimlik {
        std::string ozet;    // SHA-256 of the secret, hex
        std::uint64_t son;   // last use, Unix seconds
    };

    std::optional<std::filesystem::path> dosya_;
    std::function<std::uint64_t()> unix_saat_;
    mutable std::mutex mu_;
    std::map<std::string, Kimlik, std::less<>> kimlikler_;
    std::uint64_t surum_ = 0;          // grows with every change
    std::uint64_t yazilan_surum_ = 0;  // the version the file holds
    bool uye_degisti_ = false;         // an ID came or went since the last snapshot
    std::mutex yazim_mu_;              // one writer at a time, in snapshot order
};

// Writes a file readable by its owner only, from its creation on, replacing
// the old one by rename.
core::Result<void> gizli_yaz(const std::filesystem::path& yol, std::string_view veri);

}  // namespace sunucu
