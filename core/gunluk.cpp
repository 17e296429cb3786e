/*
 * Filters and orders connection records, renders their dates and durations as text, exports them
 * as CSV, and collects what a session used while it runs. The CSV path turns each record into a
 * row of cells, with dates computed by plain arithmetic in UTC and each cell escaped before it is
 * joined. The usage collector is the part with shared state: atomic flags for features and a mutex
 * around the file list.
 */
#include "core/gunluk.hpp"

#include <algorithm>
#include <cstdio>

#include "core/config.hpp"
#include "core/log.hpp"

namespace gunluk {

namespace {

// Proleptic Gregorian date of a day count from 1970-01-01, valid for every
// day a 64-bit second count can reach.
struct Tarih {
    std::int64_t yil;
    unsigned ay;
    unsigned gun;
};

Tarih gunden_tarih(std::int64_t z) {
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of a counted year. Day 0 of
    // 1970 becomes 719468: cycle 4, year 369, day 306, which comes out as 1970-01-01.
    z += 719468;
    // Division truncates toward zero, so negatives are shifted first to round down: -1 gives cycle
    // -1, keeping the day within the cycle in 0..146096.
    const std::int64_t devir = (z >= 0 ? z : z - 146096) / 146097;
    const auto devir_gunu = static_cast<std::uint64_t>(z - devir * 146097);
    const std::uint64_t devir_yili =
        (devir_gunu - devir_gunu / 1460 + devir_gunu / 36524 - devir_gunu / 146096) / 365;
    const std::uint64_t yil_gunu = devir_gunu - (365 * devir_yili + devir_yili / 4 - devir_yili / 100);
    const std::uint64_t mp = (5 * yil_gunu + 2) / 153;
    const auto gun = static_cast<unsigned>(yil_gunu - (153 * mp + 2) / 5 + 1);
    const auto ay = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t yil = static_cast<std::int64_t>(devir_yili) + devir * 400 + (ay <= 2 ? 1 : 0);
    return {yil, ay, gun};
}

std::string csv_alani(std::string alan) {
    std::replace(alan.begin(), alan.end(), '\n', ' ');
    std::replace(alan.begin(), alan.end(), '\r', ' ');
    // Names and targets come from peers: a cell that a spreadsheet would take
    // for a formula is kept as text.
    if (!alan.empty() && (alan[0] == '=' || alan[0] == '+' || alan[0] == '-' || alan[0] == '@')) {
        alan.insert(alan.begin(), '\'');
    }
    // Quoting comes after the apostrophe is added, so it stays inside the quotes: =a;b becomes
    // "'=a;b".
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

// Zero days means no age limit. A window longer than the clock value clamps the limit to 0 instead
// of wrapping round.
std::vector<Kayit> ayikla(std::vector<Kayit> kayitlar, std::uint32_t gun) {
    if (gun > 0) {
        const std::uint64_t simdi = config::unix_now();
        const std::uint64_t pencere = std::uint64_t{gun} * 86400;
        const std::uint64_t sinir = simdi > pencere ? simdi - pencere : 0;
        std::erase_if(kayitlar, [&](const Kayit& k) { return k.baslangic < sinir; });
    }
    // The stable sort keeps this reversed order for equal start times, so the later entry in the
    // input comes first.
    std::reverse(kayitlar.begin(), kayitlar.end());
    std::stable_sort(kayitlar.begin(), kayitlar.end(),
                     [](const Kayit& a, const Kayit& b) { return a.baslangic > b.baslangic; });
    // Must follow the sort, so that the oldest records are the ones cut.
    if (kayitlar.size() > kEnCokKayit) kayitlar.resize(kEnCokKayit);
    return kayitlar;
}

std::string sure_yazisi(std::uint64_t s) {
    if (s < 60) return std::to_string(s) + " sn";
    if (s < 3600) return std::to_string(s / 60) + " dk " + std::to_string(s % 60) + " sn";
    // From an hour up the seconds are dropped: 3725 gives "1 sa 2 dk".
    return std::to_string(s / 3600) + " sa " + std::to_string(s % 3600 / 60) + " dk";
}

std::string tarih_yazisi(std::uint64_t t) {
    // A zero time gives an empty text, not 1970-01-01.
    if (t == 0) return {};
    const Tarih tarih = gunden_tarih(static_cast<std::int64_t>(t / 86400));
    const std::uint64_t gunun_saniyesi = t % 86400;
    char tampon[48];
    std::snprintf(tampon, sizeof tampon, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(tarih.yil),
                  tarih.ay, tarih.gun, static_cast<unsigned>(gunun_saniyesi / 3600),
                  static_cast<unsigned>(gunun_saniyesi % 3600 / 60));
    return tampon;
}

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
        // The order must match the header's columns.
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
    const std::pair<const std::atomic<bool>*, const char*> bayraklar[] = {
        {&denetim, "denetim"},       {&pano, "pano"}, {&dosya_gonderme, "dosya gönderme"},
        {&dosya_tarayici, "dosya tarayıcısı"}, {&ses, "ses"},  {&mikrofon, "mikrofon"},
    };
    for (const auto& [bayrak, metin] : bayraklar) {
        // Each flag is read on its own, so the list is not one consistent snapshot.
        if (bayrak->load(std::memory_order_relaxed)) liste.emplace_back(metin);
    }
    return liste;
}

std::vector<DosyaKaydi> Kullanim::dosya_listesi() const {
    std::lock_guard kilit(mutex_);
    // Copied under the lock, so the caller can walk it while files are still being added.
    return dosyalar_;
}

void Kullanim::dosya(std::string ad, std::uint64_t boyut, bool giden) {
    std::lock_guard kilit(mutex_);
    // Once the list is full, further files are silently dropped.
    if (dosyalar_.size() < kEnCokDosya) dosyalar_.push_back({std::move(ad), boyut, giden});
}

}  // namespace gunluk
