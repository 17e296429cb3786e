// Session history: one record per finished session in "oturumlar.json",
// newest first, its semicolon-separated export, and the usage collector that
// a running session fills.
#pragma once

#include <atomic>
#include <filesystem>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"

namespace config {
struct Config;
}
namespace proto::json {
class Value;
}

namespace gunluk {

// The role a remembered peer played: the known devices store and look up
// peers by it.
enum class Rol { Host, Viewer };

// "Host" or "Viewer", its JSON form.
std::string_view rol_adi(Rol rol);
// Reads "Host" or "Viewer", or an object whose only key is one of them with
// null as its value; anything else fails.
core::Result<void> read_json(const proto::json::Value& v, Rol& rol);

// One transferred file.
struct DosyaKaydi {
    std::string ad;
    std::uint64_t boyut = 0;
    bool giden = false;  // this computer sent it

    bool operator==(const DosyaKaydi&) const = default;
};

// One finished session.
struct Kayit {
    std::uint64_t id = 0;
    std::string rol = "host";  // this computer's role: "host" or "izleyici"
    std::uint64_t baslangic = 0;
    std::uint64_t sure = 0;
    std::string cihaz;
    std::string fp;
    std::string hedef;
    std::string yol;
    std::vector<std::string> ozellikler;
    std::vector<DosyaKaydi> dosyalar;
    std::string sonuc;
    std::string destek;

    bool operator==(const Kayit&) const = default;
};

// A file: its three keys are required, or an array of exactly its three values.
core::Result<void> read_json(const proto::json::Value& v, DosyaKaydi& d);
// A record: missing keys keep their defaults, unknown keys are skipped; or an
// array of its values in field order with defaults for missing trailing ones.
core::Result<void> read_json(const proto::json::Value& v, Kayit& k);

// Most records the history keeps.
inline constexpr std::size_t kEnCokKayit = 5000;

// Adds one record unless the settings turn the history off; records of the
// same id are replaced. Additions from any thread or process are serialised,
// so none is lost. A failed write is logged.
void ekle(config::Config ayarlar, Kayit kayit);

// The stored records, newest first; empty when the file is missing or unreadable.
std::vector<Kayit> yukle();

// Drops records that started more than `gun` days ago (none when 0), orders
// newest first (equal starts: the later given first) and keeps 5000.
std::vector<Kayit> ayikla(std::vector<Kayit> kayitlar, std::uint32_t gun);

// Applies the retention of the settings to the stored file, when there is one.
void budama(const config::Config& ayarlar);

// Writes the whole history.
core::Result<void> kaydet(const std::vector<Kayit>& kayitlar);

// Removes the history file; a missing file counts as removed.
core::Result<void> hepsini_sil();

// "{} sn", "{} dk {} sn" or "{} sa {} dk", in the current language.
std::string sure_yazisi(std::uint64_t saniye);

// A record's own text (its route, a feature, its result) in the current
// language. Records keep what the session code wrote: Turkish source texts,
// some filled in ("doğrudan IP (10.0.0.2:9)"), some chained with ": " from
// the error that ended the session ("bağlantı karşı tarafça kapatıldı
// (kod 1): bye"). So each piece of the chain is translated on its own: as a
// whole, as a known "prefix: {}" around the rest, or as a known text whose
// parenthesised detail or trailing number fills its "{}". A piece without a
// translation (a peer's own words, or a record written while another
// language was in use) is shown as it is.
std::string metin_yazisi(std::string_view metin);

// "YYYY-MM-DD HH:MM" in UTC; empty for 0.
std::string tarih_yazisi(std::uint64_t unix_saniye);

// The semicolon-separated export, with a UTF-8 byte-order mark and a header line.
std::string csv(const std::vector<Kayit>& kayitlar);
// The export written to `hedef` as a new 0600 file through a temporary
// sibling and a rename: a link at that name is replaced, never followed.
core::Result<void> csv_yaz(const std::vector<Kayit>& kayitlar, const std::filesystem::path& hedef);

// What one running session used, shared by its tasks and threads.
class Kullanim {
public:
    static constexpr std::size_t kEnCokDosya = 200;

    // Set by the session code when the feature is used; never cleared.
    std::atomic<bool> denetim{false};
    std::atomic<bool> pano{false};
    std::atomic<bool> dosya_gonderme{false};
    std::atomic<bool> dosya_tarayici{false};
    std::atomic<bool> ses{false};
    std::atomic<bool> mikrofon{false};

    // "ekran", then the text of each set flag in the order above.
    std::vector<std::string> ozellikler() const;
    std::vector<DosyaKaydi> dosya_listesi() const;
    // Records one file; beyond 200 files the rest are dropped.
    void dosya(std::string ad, std::uint64_t boyut, bool giden);

private:
    mutable std::mutex mutex_;
    std::vector<DosyaKaydi> dosyalar_;
};

}  // namespace gunluk
