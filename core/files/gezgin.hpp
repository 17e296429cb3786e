// The host's browse roots and access rules, and the file-system work of the
// remote file browser: listings, new folder, rename, move to the Trash and the
// target of an upload.
//
// Every path a viewer names passes through coz() before the file system is
// touched. All functions are synchronous and may block; the host runs them on
// the blocking pool. They keep no state: each call works on the settings
// snapshot it is given.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "proto/session.hpp"

namespace gezgin {

namespace fs = std::filesystem;

// Fragments of system paths, matched on the lower-cased display text.
inline constexpr std::array<std::string_view, 18> SISTEM_YOLLARI = {
    "/windows", "/program files", "/program files (x86)", "/programdata", "/$recycle.bin", "/system",
    "/library", "/private",       "/volumes/preboot",     "/usr",         "/bin",          "/sbin",
    "/etc",     "/boot",          "/proc",                "/sys",         "/dev",          "/var/root",
};

// The text of a path that names nothing: also what the host answers a viewer
// with, which recognises it there.
inline constexpr const char* kBulunamadi = "Klasör ya da dosya bulunamadı";

// Suffix of a partial file: the whole target name followed by it.
inline constexpr std::string_view kParcaUzantisi = ".zeltrix-parca";
// Whether the name (or path) is a partial file's.
inline bool parca_dosyasi_mi(std::string_view ad) {
    return ad.size() >= kParcaUzantisi.size() && ad.substr(ad.size() - kParcaUzantisi.size()) == kParcaUzantisi;
}

// The path as text: invalid UTF-8 replaced by U+FFFD, a leading "\\?\" removed.
std::string yazi(const fs::path& yol);

// The path with every link, "." and ".." resolved; nothing when it does not
// exist, cannot be reached or holds a NUL.
std::optional<fs::path> kanonik(const fs::path& yol);

// Whether `yol` is `kok` or lies below it, compared whole component by component.
bool altinda(const fs::path& yol, const fs::path& kok);

// The last component when it is an ordinary name ("/a/b/" gives "b"); nothing
// for "/", "", ".", a path ending in "..".
std::optional<std::string> son_ad(std::string_view yol);

// Adds a root unless it cannot be resolved, is not a folder or is listed already.
void kok_ekle(std::vector<proto::DirRoot>& kokler, const fs::path& yol, std::string ad);

// The browse roots of these settings, in order.
std::vector<proto::DirRoot> kokler(const config::Config& ayarlar);

// The canonical paths of kokler(), those that still resolve.
std::vector<fs::path> kok_yollari(const config::Config& ayarlar);

// Resolves a viewer's path text and applies the access rules.
core::Result<fs::path> coz(const config::Config& ayarlar, std::string_view metin);

bool sistem_yolu(const fs::path& yol);
bool ayar_klasorunde(const fs::path& yol);

// Whether the text (trimmed) can name a new folder or item.
bool ad_gecerli(std::string_view ad);

// How far the numbered names of benzersiz and serbest_ad go.
inline constexpr std::uint64_t kEnCokNumara = 9999;

// Every numbered form of a name is taken; the name follows after ": ".
inline constexpr const char* kAdTukendi = "bu adla çok fazla öğe var";

// The first of "ad (1).uz", "ad (2).uz", ... up to 9999 that does not exist
// (a dangling link counts as existing); the path itself when it does not
// exist. When all of them do it fails (kAdTukendi with the file's name): the
// answer "rename" must never land on a name in use. Blocking: it probes up
// to that many names.
core::Result<fs::path> benzersiz(const fs::path& yol);

// The same naming for received files, where a name in use is never an
// answer: nothing when all of them are taken.
std::optional<fs::path> serbest_ad(const fs::path& yol);
// The same, where a name `dolu` calls taken is passed over too.
std::optional<fs::path> serbest_ad(const fs::path& yol, const std::function<bool(const fs::path&)>& dolu);

// The folder listing of a viewer's path text; a blank text gives the root overview.
core::Result<proto::DirListing> listele(const config::Config& ayarlar, std::string_view klasor);

// Each gives the display text of the new or renamed item.
core::Result<std::string> yeni_klasor(const config::Config& ayarlar, std::string_view klasor, std::string_view ad);
core::Result<std::string> yeniden_adlandir(const config::Config& ayarlar, std::string_view oge,
                                           std::string_view yeni_ad);
core::Result<void> sil(const config::Config& ayarlar, std::string_view oge);

// The partial file of a target: its display text followed by the suffix.
fs::path parca_yolu(const fs::path& hedef);
// A hidden name beside the partial file `parca`, ".<its name without the
// suffix><ara><suffix>": it ends like a partial file, so every listing passes
// over it too.
fs::path parca_yani(const fs::path& parca, std::string_view ara);
// The partial file of this user's own beside `parca`, for when what is under
// that name is another's or another transfer's: a hidden name beside it that
// tells this user from the others of a shared folder, so that a later resume
// of the same target finds it again.
fs::path kendi_parcasi(const fs::path& parca);
// The partial file's name that the hidden own name `ad` (as kendi_parcasi
// makes it) stands for; nothing for any other name.
std::optional<std::string> kendi_parcasinin_adi(std::string_view ad);

// Where an upload goes: nothing for a skip, else (partial file, target).
struct YuklemeHedefi {
    fs::path parca;
    fs::path hedef;
};
core::Result<std::optional<YuklemeHedefi>> yukleme_hedefi(const config::Config& ayarlar, std::string_view klasor,
                                                          std::string_view goreli, proto::CakismaKipi kip);

// Full Unicode lower-casing (not the Turkish-aware search key).
std::string kucuk(std::string_view metin);

}  // namespace gezgin
