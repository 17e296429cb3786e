/*
 * Keeps the history of finished sessions as a JSON list, and turns its records into display text
 * and a CSV export. A change to the stored list runs under the store lock as read, set a bad file
 * aside, reorder and trim, write back; ekle and budama share that path through oku, ayikla and
 * kaydet. The stored order is newest start first, and among equal starts the latest added first,
 * which ayikla produces only from a list in the order of adding. The display functions work on
 * values alone, while the usage collector at the end gathers features and files from several
 * threads through atomics and a mutex.
 */
#include "core/stores/gunluk.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "proto/json.hpp"

namespace gunluk {

namespace {

constexpr std::string_view kDosya = "oturumlar.json";

std::shared_ptr<spdlog::logger> logger() { return core::log::get("gunluk"); }

// The stored history, and whether a file was there that could not be used.
struct Okunan {
    std::vector<Kayit> kayitlar;
    // Goes with an empty list, so a writer can tell a history with no records from one it must not
    // overwrite before setting the file aside.
    bool bozuk = false;
};

Okunan oku() {
    auto belge = config::store_read_json(kDosya);
    if (!belge.value) return {{}, belge.bozuk};
    std::vector<Kayit> kayitlar;
    // Valid JSON that does not read as a list of records counts as bad too, and whatever was read
    // up to the failure is dropped.
    if (!proto::json::read(*belge.value, kayitlar)) return {{}, true};
    return {std::move(kayitlar), false};
}

// The keys must match those in read_json for Kayit: that reader treats each as optional, so a key
// renamed only here would come back as its default with no error.
nlohmann::ordered_json kayit_json(const Kayit& k) {
    nlohmann::ordered_json dosyalar = nlohmann::ordered_json::array();
    for (const auto& d : k.dosyalar) {
        nlohmann::ordered_json j;
        j["ad"] = d.ad;
        j["boyut"] = d.boyut;
        j["giden"] = d.giden;
        dosyalar.push_back(std::move(j));
    }
    nlohmann::ordered_json j;
    j["id"] = k.id;
    j["rol"] = k.rol;
    j["baslangic"] = k.baslangic;
    j["sure"] = k.sure;
    j["cihaz"] = k.cihaz;
    j["fp"] = k.fp;
    j["hedef"] = k.hedef;
    j["yol"] = k.yol;
    j["ozellikler"] = k.ozellikler;
    j["dosyalar"] = std::move(dosyalar);
    j["sonuc"] = k.sonuc;
    j["destek"] = k.destek;
    return j;
}

// Proleptic Gregorian date of a day count from 1970-01-01, valid for every
// day a 64-bit second count can reach.
struct Tarih {
    std::int64_t yil;
    unsigned ay;
    unsigned gun;
};

// Shifts the day count to start at 0000-03-01, so a leap day is the last day of its year, then
// splits it into 400-year cycles of 146097 days. Day 0 becomes 719468: cycle 4, day 135080 in it,
// year 369 of the cycle, day 306 of that year, month index 10, which gives 1970-01-01.
Tarih gunden_tarih(std::int64_t z) {
    z += 719468;
    // Division truncates towards zero, so a negative count is first lowered by 146096 to round
    // down; the day within the cycle then stays in 0..146096 and fits the unsigned steps below.
    const std::int64_t devir = (z >= 0 ? z : z - 146096) / 146097;
    const auto devir_gunu = static_cast<std::uint64_t>(z - devir * 146097);
    const std::uint64_t devir_yili =
        (devir_gunu - devir_gunu / 1460 + devir_gunu / 36524 - devir_gunu / 146096) / 365;
    const std::uint64_t yil_gunu = devir_gunu - (365 * devir_yili + devir_yili / 4 - devir_yili / 100);
    // Counts months from March as 0, using the 153 days that each run of five months from March
    // has; indices 10 and 11 are January and February, which belong to the next calendar year.
    const std::uint64_t mp = (5 * yil_gunu + 2) / 153;
    const auto gun = static_cast<unsigned>(yil_gunu - (153 * mp + 2) / 5 + 1);
    const auto ay = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t yil = static_cast<std::int64_t>(devir_yili) + devir * 400 + (ay <= 2 ? 1 : 0);
    return {yil, ay, gun};
}

// Makes one cell of the export. Line breaks become blanks so a record stays on one line, and a
// cell holding a semicolon or a quote is wrapped in quotes with inner quotes doubled: a;"b becomes
// "a;""b".
std::string csv_alani(std::string alan) {
    std::replace(alan.begin(), alan.end(), '\n', ' ');
    std::replace(alan.begin(), alan.end(), '\r', ' ');
    // Names and targets come from peers: a cell that a spreadsheet would take
    // for a formula is kept as text. Some spreadsheets skip leading blanks
    // before they look, so the first character after them counts.
    const std::size_t ilk = alan.find_first_not_of(" \t\v\f");
    if (ilk != std::string::npos &&
        (alan[ilk] == '=' || alan[ilk] == '+' || alan[ilk] == '-' || alan[ilk] == '@')) {
        // The apostrophe goes before any leading blanks, so it is the first character of the cell:
        // =1+1 becomes '=1+1.
        alan.insert(alan.begin(), '\'');
    }
    if (alan.find_first_of(";\"") == std::string::npos) return alan;
    std::string cikti = "\"";
    for (char c : alan) {
        if (c == '"') cikti += '"';
        cikti += c;
    }
    cikti += '"';
    return cikti;
}

}  // namespace

std::string_view rol_adi(Rol rol) { return rol == Rol::Host ? "Host" : "Viewer"; }

core::Result<void> read_json(const proto::json::Value& v, Rol& rol) {
    using Kind = proto::json::Value::Kind;
    // Assigns the role only on an exact, case-sensitive match; on failure the caller's value stays
    // as it was.
    auto coz = [&](const std::string& ad) -> core::Result<void> {
        if (ad == "Host") {
            rol = Rol::Host;
        } else if (ad == "Viewer") {
            rol = Rol::Viewer;
        } else {
            return core::fail("bilinmeyen rol: \"" + ad + "\"" + proto::json::describe(v.position()),
                              std::string(proto::json::kType));
        }
        return {};
    };
    if (v.kind() == Kind::Text) return coz(v.text());
    // Accepts the object form {"Host": null}; the key is then checked just like a plain text.
    if (v.kind() == Kind::Object && v.members().size() == 1 && v.members()[0].value.kind() == Kind::Null) {
        return coz(v.members()[0].key);
    }
    return tl::unexpected(proto::json::detail::type_error(v, "\"Host\" ya da \"Viewer\""));
}

core::Result<void> read_json(const proto::json::Value& v, DosyaKaydi& d) {
    proto::json::Fields f(v, {.array_form = true});
    f.req("ad", d.ad).req("boyut", d.boyut).req("giden", d.giden);
    return f.finish();
}

core::Result<void> read_json(const proto::json::Value& v, Kayit& k) {
    // In the array form values are matched by position, so the order of the calls below is part of
    // the stored format: a new field belongs at the end.
    proto::json::Fields f(v, {.array_form = true});
    f.opt("id", k.id)
        .opt("rol", k.rol)
        .opt("baslangic", k.baslangic)
        .opt("sure", k.sure)
        .opt("cihaz", k.cihaz)
        .opt("fp", k.fp)
        .opt("hedef", k.hedef)
        .opt("yol", k.yol)
        .opt("ozellikler", k.ozellikler)
        .opt("dosyalar", k.dosyalar)
        .opt("sonuc", k.sonuc)
        .opt("destek", k.destek);
    return f.finish();
}

void ekle(config::Config ayarlar, Kayit kayit) {
    // Turning the history off only stops additions; records already stored stay in the file.
    if (!ayarlar.session_log) return;
    // Sessions that end together, in this process or another, take turns:
    // each reads the file the previous one wrote, so no record is lost.
    auto kilit = config::lock_stores();
    if (!kilit) {
        logger()->warn("oturum geçmişi yazılamadı: {}", kilit.error().to_string());
        return;
    }
    auto okunan = oku();
    // A file that could not be kept aside is not written over.
    if (okunan.bozuk && !config::keep_bad(kDosya)) {
        logger()->warn("oturum geçmişi yazılmadı: {} yerinde duruyor", kDosya);
        return;
    }
    // The file lists records of one start second newest-added first; this
    // pass turns them back to the order they were added, which the final
    // ayikla (reverse, then stable sort) expects of a list it was appended to.
    auto kayitlar = ayikla(std::move(okunan.kayitlar), 0);
    // Drops earlier records of this id before the new one goes last, the place ayikla takes for
    // the latest added. With B and A stored for one second, the list is A, B here, then A, B, C,
    // and is written as C, B, A.
    std::erase_if(kayitlar, [&](const Kayit& k) { return k.id == kayit.id; });
    kayitlar.push_back(std::move(kayit));
    // The new record passes the same age and count limits as the others. The lock is still held
    // here, so no other writer comes between the read and this write.
    auto yazildi = kaydet(ayikla(std::move(kayitlar), ayarlar.session_log_days));
    if (!yazildi) logger()->warn("oturum geçmişi yazılamadı: {}", yazildi.error().to_string());
}

// Newest first in the order the file keeps: ayikla reverses before its stable
// sort, so passing a stored list through it again would list records that
// started in the same second oldest-added first.
std::vector<Kayit> yukle() {
    // Takes no lock and leaves a bad file where it is; setting it aside is left to ekle and
    // budama, which write.
    auto kayitlar = oku().kayitlar;
    std::stable_sort(kayitlar.begin(), kayitlar.end(),
                     [](const Kayit& a, const Kayit& b) { return a.baslangic > b.baslangic; });
    if (kayitlar.size() > kEnCokKayit) kayitlar.resize(kEnCokKayit);
    return kayitlar;
}

void budama(const config::Config& ayarlar) {
    const auto yol = config::config_dir() / kDosya;
    struct stat st {};
    // Without a file there is nothing to trim, and going on would create one holding an empty
    // list.
    if (::stat(yol.c_str(), &st) != 0) return;
    auto kilit = config::lock_stores();
    if (!kilit) return;
    // From here on this is the sequence of ekle without an addition: the inner ayikla restores the
    // order of adding, the outer one applies the age limit and the final order. A single pass
    // would swap records that share a start second. A failed write is ignored.
    auto okunan = oku();
    if (okunan.bozuk && !config::keep_bad(kDosya)) return;
    (void)kaydet(ayikla(ayikla(std::move(okunan.kayitlar), 0), ayarlar.session_log_days));
}

// Writes the list as given, neither sorted nor trimmed, and takes no lock itself: ekle and budama
// hold it and pass the list through ayikla first.
core::Result<void> kaydet(const std::vector<Kayit>& kayitlar) {
    nlohmann::ordered_json dizi = nlohmann::ordered_json::array();
    for (const auto& k : kayitlar) dizi.push_back(kayit_json(k));
    return config::store_write(kDosya, dizi);
}

core::Result<void> hepsini_sil() {
    const std::filesystem::path yol = config::config_dir() / kDosya;
    // A missing file is what deleting asks for.
    if (::unlink(yol.c_str()) != 0 && errno != ENOENT) return core::fail(std::strerror(errno));
    return {};
}

// Expects the list in the order of adding. Reversing puts later additions first and the stable
// sort keeps that among equal starts: A(20), B(10), C(10) becomes C, B, A and then A, C, B.
std::vector<Kayit> ayikla(std::vector<Kayit> kayitlar, std::uint32_t gun) {
    if (gun > 0) {
        const std::uint64_t simdi = config::unix_now();
        // Widened before multiplying, as a 32-bit product would wrap above 49710 days.
        const std::uint64_t pencere = std::uint64_t{gun} * 86400;
        // Stops at 0 when the window reaches back past 1970, where the unsigned subtraction would
        // wrap and drop nearly everything. A record starting exactly at the limit is kept.
        const std::uint64_t sinir = simdi > pencere ? simdi - pencere : 0;
        std::erase_if(kayitlar, [&](const Kayit& k) { return k.baslangic < sinir; });
    }
    std::reverse(kayitlar.begin(), kayitlar.end());
    std::stable_sort(kayitlar.begin(), kayitlar.end(),
                     [](const Kayit& a, const Kayit& b) { return a.baslangic > b.baslangic; });
    // The list is sorted by now, so cutting the tail drops the oldest records.
    if (kayitlar.size() > kEnCokKayit) kayitlar.resize(kEnCokKayit);
    return kayitlar;
}

// Shows two units at most and cuts the rest without rounding: 59 gives 59 sn, 3599 gives 59 dk 59
// sn, and 3725 gives 1 sa 2 dk.
std::string sure_yazisi(std::uint64_t s) {
    if (s < 60) return dil::bicimle(dil::t("{} sn"), {std::to_string(s)});
    if (s < 3600) return dil::bicimle(dil::t("{} dk {} sn"), {std::to_string(s / 60), std::to_string(s % 60)});
    return dil::bicimle(dil::t("{} sa {} dk"), {std::to_string(s / 3600), std::to_string(s % 3600 / 60)});
}

namespace {

std::optional<std::string> ceviri(const dil::Tablo& tablo, const std::string& anahtar) {
    if (auto it = tablo.find(anahtar); it != tablo.end()) return it->second;
    return std::nullopt;
}

// One piece of a chain: whole; "text (detail)" as "text ({})" or, for a
// detail with a word before its value ("kod 1"), as "text (kod {})"; a
// trailing number as "text {}".
std::string parca_yazisi(const dil::Tablo& tablo, std::string_view parca) {
    if (auto it = tablo.find(parca); it != tablo.end()) return it->second;
    // The last " (" opens the detail, so earlier brackets stay in the text. For "x (kod 1)" the
    // detail is "kod 1": the key "x (kod {})" is tried first with 1, then "x ({})" with the whole
    // detail.
    if (parca.size() > 3 && parca.back() == ')') {
        const std::size_t acilis = parca.rfind(" (");
        if (acilis != std::string_view::npos) {
            const std::string bas(parca.substr(0, acilis));
            const std::string_view ic = parca.substr(acilis + 2, parca.size() - acilis - 3);
            if (const std::size_t bosluk = ic.rfind(' '); bosluk != std::string_view::npos) {
                const std::string sablon = bas + " (" + std::string(ic.substr(0, bosluk + 1)) + "{})";
                if (auto c = ceviri(tablo, sablon)) return dil::bicimle(*c, {ic.substr(bosluk + 1)});
            }
            if (auto c = ceviri(tablo, bas + " ({})")) return dil::bicimle(*c, {ic});
        }
    }
    const std::size_t bosluk = parca.rfind(' ');
    // A piece ending in a blank is refused here, since the digit test below would accept an empty
    // number.
    if (bosluk != std::string_view::npos && bosluk + 1 < parca.size()) {
        const std::string_view sayi = parca.substr(bosluk + 1);
        if (std::all_of(sayi.begin(), sayi.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            if (auto c = ceviri(tablo, std::string(parca.substr(0, bosluk + 1)) + "{}"))
                return dil::bicimle(*c, {sayi});
        }
    }
    return std::string(parca);
}

// Splits at the first ": " and translates the rest first, by calling itself on a shorter text. "a:
// b: c" fills "a: {}" with the translated "b: c" if that key exists; otherwise "a" is translated
// alone and joined on. The whole text is looked up before splitting, so a text that contains ": "
// itself can have its own entry.
std::string zincir_yazisi(const dil::Tablo& tablo, std::string_view metin) {
    if (auto it = tablo.find(metin); it != tablo.end()) return it->second;
    const std::size_t ayrac = metin.find(": ");
    if (ayrac == std::string_view::npos) return parca_yazisi(tablo, metin);
    const std::string_view bas = metin.substr(0, ayrac);
    const std::string kalan = zincir_yazisi(tablo, metin.substr(ayrac + 2));
    if (auto c = ceviri(tablo, std::string(bas) + ": {}")) return dil::bicimle(*c, {kalan});
    return parca_yazisi(tablo, bas) + ": " + kalan;
}

}  // namespace

std::string metin_yazisi(std::string_view metin) {
    const dil::Tablo* tablo = dil::etkin_tablo();
    // With no table in effect the text is shown as it was recorded.
    if (tablo == nullptr) return std::string(metin);
    return zincir_yazisi(*tablo, metin);
}

std::string tarih_yazisi(std::uint64_t t) {
    if (t == 0) return {};
    // Dividing before the cast keeps even the largest count within the signed range. For 90061
    // this is day 1 with 3661 seconds left, giving 1970-01-02 01:01.
    const Tarih tarih = gunden_tarih(static_cast<std::int64_t>(t / 86400));
    const std::uint64_t gunun_saniyesi = t % 86400;
    char tampon[48];
    std::snprintf(tampon, sizeof tampon, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(tarih.yil),
                  tarih.ay, tarih.gun, static_cast<unsigned>(gunun_saniyesi / 3600),
                  static_cast<unsigned>(gunun_saniyesi % 3600 / 60));
    return tampon;
}

core::Result<void> csv_yaz(const std::vector<Kayit>& kayitlar, const std::filesystem::path& hedef) {
    const std::string metin = csv(kayitlar);
    // A fresh sibling made 0600 by mkstemp (O_EXCL: never an existing file or
    // link), renamed over the name at the end: the rename replaces a link
    // there instead of writing through it, and a reader sees the old file or
    // the whole new one.
    const std::filesystem::path klasor = hedef.has_parent_path() ? hedef.parent_path() : ".";
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen name over the X's in this string, which the clean-up and the
    // rename then use.
    std::string gecici = (klasor / ("." + hedef.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(gecici.data(), O_CLOEXEC);
    if (fd < 0) return core::fail(std::strerror(errno));
    // Takes the error number as an argument, since unlink may change errno before the message is
    // made.
    auto hata = [&](int e) {
        ::unlink(gecici.c_str());
        return core::fail(std::strerror(e));
    };
    std::string_view kalan = metin;
    while (!kalan.empty()) {
        const ssize_t n = ::write(fd, kalan.data(), kalan.size());
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the text, so the loop goes on with the remainder. A result
        // of 0 is reported as EIO, as retrying it could loop forever.
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            return hata(e);
        }
        kalan.remove_prefix(std::size_t(n));
    }
    // The content must reach the disk before the rename, or a crash could leave the target name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return hata(e);
    }
    // close can still report a write error, so the rename waits for its success.
    if (::close(fd) != 0) return hata(errno);
    if (::rename(gecici.c_str(), hedef.c_str()) != 0) return hata(errno);
    return {};
}

// The header and the alanlar array list the same twelve columns in the same order; a column added
// to one needs its place in the other. Texts go out as recorded, without metin_yazisi.
std::string csv(const std::vector<Kayit>& kayitlar) {
    std::string cikti =
        "\xEF\xBB\xBF"
        "Rol;Tarih;Süre (sn);Cihaz;Cihaz anahtarı;Hedef;Yol;Özellikler;Dosya sayısı;"
        "Dosya boyutu (bayt);Sonuç;Kurumsal erişim\n";
    for (const auto& k : kayitlar) {
        std::string ozellikler;
        for (const auto& o : k.ozellikler) {
            if (!ozellikler.empty()) ozellikler += ", ";
            ozellikler += o;
        }
        std::uint64_t toplam = 0;
        for (const auto& d : k.dosyalar) toplam += d.boyut;
        const std::string alanlar[] = {
            k.rol,  tarih_yazisi(k.baslangic), std::to_string(k.sure), k.cihaz, k.fp,
            k.hedef, k.yol, ozellikler, std::to_string(k.dosyalar.size()), std::to_string(toplam),
            k.sonuc, k.destek,
        };
        bool ilk = true;
        for (const auto& a : alanlar) {
            if (!ilk) cikti += ';';
            ilk = false;
            cikti += csv_alani(a);
        }
        cikti += '\n';
    }
    return cikti;
}

std::vector<std::string> Kullanim::ozellikler() const {
    std::vector<std::string> liste = {"ekran"};
    // Holds pointers because atomics cannot be copied. The order here is the order of the
    // resulting texts.
    const std::pair<const std::atomic<bool>*, const char*> bayraklar[] = {
        {&denetim, "denetim"},       {&pano, "pano"}, {&dosya_gonderme, "dosya gönderme"},
        {&dosya_tarayici, "dosya tarayıcısı"}, {&ses, "ses"},  {&mikrofon, "mikrofon"},
    };
    for (const auto& [bayrak, metin] : bayraklar) {
        // Relaxed is enough, as each flag stands alone and guards no other data. A flag set during
        // the loop may or may not be in the list.
        if (bayrak->load(std::memory_order_relaxed)) liste.emplace_back(metin);
    }
    return liste;
}

// Gives a copy made under the lock, so the caller can go through it while other threads still add
// files.
std::vector<DosyaKaydi> Kullanim::dosya_listesi() const {
    std::lock_guard kilit(mutex_);
    return dosyalar_;
}

void Kullanim::dosya(std::string ad, std::uint64_t boyut, bool giden) {
    std::lock_guard kilit(mutex_);
    // The size check and the addition share one lock, so threads adding at once cannot pass the
    // limit.
    if (dosyalar_.size() < kEnCokDosya) dosyalar_.push_back({std::move(ad), boyut, giden});
}

}  // namespace gunluk
