#include "core/dagitim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/config_util.hpp"
#include "core/dil.hpp"
#include "core/log.hpp"
#include "proto/json.hpp"
#include "proto/wire.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace dagitim {

namespace {

constexpr std::array<std::string_view, 22> kAnahtarlar = {
    "_aciklama",        "sunucu",          "sunucu_anahtari",         "sunucu_parmak_izi",
    "parola",           "parola_ozeti",    "cihaz_adi",               "dil",
    "gelen_baglanti",   "onay_ile_baglanti", "yalniz_bilinen_cihazlar", "kurum_destegi",
    "pano_esitleme",    "izinler_onay",    "izinler_gozetimsiz",      "izinler_gozetimsiz_kume",
    "dosya_koklari",    "oturum_gunlugu",  "oturum_gunlugu_gun",      "dogrudan_dinle",
    "dogrudan_port",    "hizmet_kur",
};

// Nothing a deployment file holds is nested deeper than a permission object;
// the bound only keeps a hostile file from costing memory and time.
constexpr std::size_t kMaxDerinlik = 64;

std::string konum(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("satır {}, sütun {}", line, offset - line_start + 1);
}

// The parser's own description, without the bytes it last read: they may be
// part of the password.
std::string sozdizimi_hatasi(const std::string& what) {
    std::string msg = what;
    if (auto at = msg.find("parse error"); at != std::string::npos) {
        if (auto colon = msg.find(": ", at); colon != std::string::npos) msg.erase(0, colon + 2);
    }
    if (auto at = msg.find("; last read: "); at != std::string::npos) {
        auto expected = msg.find("'; expected ", at);
        msg.erase(at, expected == std::string::npos ? std::string::npos : expected + 1 - at);
    }
    return msg;
}

// Reads through nlohmann's SAX interface, which tells no position: the
// iterator counts the bytes the parser has consumed.
class SayanIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    SayanIterator() = default;
    SayanIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    SayanIterator& operator++() {
        ++p_;
        if (cursor_ != nullptr) *cursor_ = p_;
        return *this;
    }
    SayanIterator operator++(int) {
        SayanIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const SayanIterator& o) const { return p_ == o.p_; }
    bool operator!=(const SayanIterator& o) const { return p_ != o.p_; }

private:
    const char* p_ = nullptr;
    const char** cursor_ = nullptr;
};

// Builds the document, refusing a key given twice at any depth, and keeps the
// position of every top-level key for the checks that follow.
class Kurucu : public nlohmann::json_sax<ordered_json> {
public:
    explicit Kurucu(std::string_view text) : text_(text), cursor_(text.data()) {}

    const char** cursor() { return &cursor_; }
    ordered_json& kok() { return kok_; }
    const std::vector<std::size_t>& ust_konumlar() const { return ust_konumlar_; }
    std::optional<std::string>& hata() { return hata_; }

    bool null() override { return deger(nullptr); }
    bool boolean(bool v) override { return deger(v); }
    bool number_integer(number_integer_t v) override { return deger(v); }
    bool number_unsigned(number_unsigned_t v) override { return deger(v); }
    bool number_float(number_float_t v, const string_t&) override { return deger(v); }
    bool string(string_t& v) override { return deger(std::move(v)); }
    bool binary(binary_t&) override { return hatali(simdi(), "beklenmeyen ikili değer"); }

    bool start_object(std::size_t) override { return ac(ordered_json::object()); }
    bool start_array(std::size_t) override { return ac(ordered_json::array()); }
    bool end_object() override { return kapat(); }
    bool end_array() override { return kapat(); }

    bool key(string_t& k) override {
        const std::size_t at = anahtar_basi();
        ordered_json& obj = *yigin_.back();
        if (obj.contains(k)) return hatali(at, fmt::format("\"{}\" anahtarı iki kez verilmiş", k));
        if (yigin_.size() == 1) ust_konumlar_.push_back(at);
        bekleyen_ = &obj[k];
        son_ = simdi();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return hatali(simdi(), sozdizimi_hatasi(e.what()));
    }

private:
    std::size_t simdi() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

    // The opening quotation mark of the key just read: after the previous
    // token only white space and a comma can stand before it.
    std::size_t anahtar_basi() const {
        std::size_t i = son_;
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' ||
                                     text_[i] == '\r' || text_[i] == ',')) {
            ++i;
        }
        return i;
    }

    bool hatali(std::size_t at, std::string msg) {
        if (!hata_) hata_ = konum(text_, at) + ": " + msg;
        return false;
    }

    ordered_json* yerlestir(ordered_json v) {
        if (yigin_.empty()) {
            kok_ = std::move(v);
            return &kok_;
        }
        ordered_json& top = *yigin_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *bekleyen_ = std::move(v);
        return bekleyen_;
    }

    bool deger(ordered_json v) {
        yerlestir(std::move(v));
        son_ = simdi();
        return true;
    }

    bool ac(ordered_json v) {
        if (yigin_.size() >= kMaxDerinlik) return hatali(simdi(), "değerler çok derin iç içe");
        yigin_.push_back(yerlestir(std::move(v)));
        son_ = simdi();
        return true;
    }

    bool kapat() {
        yigin_.pop_back();
        son_ = simdi();
        return true;
    }

    std::string_view text_;
    const char* cursor_;
    ordered_json kok_;
    std::vector<ordered_json*> yigin_;
    ordered_json* bekleyen_ = nullptr;
    std::size_t son_ = 0;  // just after the previous token
    std::vector<std::size_t> ust_konumlar_;
    std::optional<std::string> hata_;
};

std::string beklenen_anahtarlar() {
    std::string out;
    for (auto k : kAnahtarlar) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

template <class T>
bool oku_metin(const ordered_json& v, std::optional<T>& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool oku_bool(const ordered_json& v, std::optional<bool>& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

template <class T>
bool oku_sayi(const ordered_json& v, std::optional<T>& out) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(n);
    return true;
}

bool oku_liste(const ordered_json& v, std::optional<std::vector<std::string>>& out) {
    if (!v.is_array()) return false;
    std::vector<std::string> list;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return true;
}

// One key's value into its field; an error text, or nothing on success.
std::optional<std::string> alan_oku(Dagitim& d, std::string_view k, const ordered_json& v) {
    const auto tur = [&](const char* beklenen) {
        return std::optional<std::string>(fmt::format("\"{}\" için {} bekleniyordu", k, beklenen));
    };
    if (v.is_null()) return std::nullopt;
    if (k == "_aciklama") return oku_metin(v, d._aciklama) ? std::nullopt : tur("metin");
    if (k == "sunucu") return oku_metin(v, d.sunucu) ? std::nullopt : tur("metin");
    if (k == "sunucu_anahtari") return oku_metin(v, d.sunucu_anahtari) ? std::nullopt : tur("metin");
    if (k == "sunucu_parmak_izi") return oku_metin(v, d.sunucu_parmak_izi) ? std::nullopt : tur("metin");
    if (k == "parola") return oku_metin(v, d.parola) ? std::nullopt : tur("metin");
    if (k == "parola_ozeti") return oku_metin(v, d.parola_ozeti) ? std::nullopt : tur("metin");
    if (k == "cihaz_adi") return oku_metin(v, d.cihaz_adi) ? std::nullopt : tur("metin");
    if (k == "dil") return oku_metin(v, d.dil) ? std::nullopt : tur("metin");
    if (k == "gelen_baglanti") return oku_bool(v, d.gelen_baglanti) ? std::nullopt : tur("true ya da false");
    if (k == "onay_ile_baglanti") return oku_bool(v, d.onay_ile_baglanti) ? std::nullopt : tur("true ya da false");
    if (k == "yalniz_bilinen_cihazlar") {
        return oku_bool(v, d.yalniz_bilinen_cihazlar) ? std::nullopt : tur("true ya da false");
    }
    if (k == "kurum_destegi") return oku_bool(v, d.kurum_destegi) ? std::nullopt : tur("true ya da false");
    if (k == "pano_esitleme") return oku_bool(v, d.pano_esitleme) ? std::nullopt : tur("true ya da false");
    if (k == "izinler_gozetimsiz") {
        return oku_bool(v, d.izinler_gozetimsiz) ? std::nullopt : tur("true ya da false");
    }
    if (k == "izinler_onay" || k == "izinler_gozetimsiz_kume") {
        auto perms = proto::json::read_perms(v);
        if (!perms) return fmt::format("\"{}\": {}", k, perms.error().to_string());
        (k == "izinler_onay" ? d.izinler_onay : d.izinler_gozetimsiz_kume) = *perms;
        return std::nullopt;
    }
    if (k == "dosya_koklari") return oku_liste(v, d.dosya_koklari) ? std::nullopt : tur("metin dizisi");
    if (k == "oturum_gunlugu") return oku_bool(v, d.oturum_gunlugu) ? std::nullopt : tur("true ya da false");
    if (k == "oturum_gunlugu_gun") {
        return oku_sayi(v, d.oturum_gunlugu_gun) ? std::nullopt : tur("0 ile 4294967295 arasında bir tamsayı");
    }
    if (k == "dogrudan_dinle") return oku_bool(v, d.dogrudan_dinle) ? std::nullopt : tur("true ya da false");
    if (k == "dogrudan_port") {
        return oku_sayi(v, d.dogrudan_port) ? std::nullopt : tur("0 ile 65535 arasında bir tamsayı");
    }
    if (k == "hizmet_kur") return oku_bool(v, d.hizmet_kur) ? std::nullopt : tur("true ya da false");
    return fmt::format("bilinmeyen anahtar \"{}\"; beklenen anahtarlar: {}", k, beklenen_anahtarlar());
}

// The file's bytes, read through one descriptor that was checked: a file that
// someone else owns or may write could set the server, its pin and the
// password of this computer.
struct Okunan {
    enum class Durum { Tamam, OkunamadI, Guvensiz } durum = Durum::Tamam;
    std::string bytes;
    std::string neden;
};

Okunan dosya_oku(const fs::path& path) {
    Okunan out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.durum = Okunan::Durum::OkunamadI;
        out.neden = std::generic_category().message(errno);
        return out;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        out.durum = Okunan::Durum::OkunamadI;
        out.neden = std::generic_category().message(errno);
        ::close(fd);
        return out;
    }
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        out.durum = Okunan::Durum::Guvensiz;
        out.neden = "dosya root'a ya da bu kullanıcıya ait olmalı, grup ve diğerleri yazamamalı";
        ::close(fd);
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.durum = Okunan::Durum::OkunamadI;
            out.neden = std::generic_category().message(errno);
            break;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.durum == Okunan::Durum::Tamam && !proto::valid_utf8(out.bytes)) {
        out.durum = Okunan::Durum::OkunamadI;
        out.neden = "dosya geçerli UTF-8 değil";
    }
    return out;
}

bool duzenli_dosya(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string acik_kapali(bool v) { return v ? "açık" : "kapalı"; }

std::string bosluk_kirp(std::string_view s) {
    const char* ws = " \t\n\v\f\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

core::Result<Dagitim> Dagitim::coz(std::string_view text) {
    Kurucu kurucu(text);
    SayanIterator first(text.data(), kurucu.cursor());
    SayanIterator last(text.data() + text.size(), nullptr);
    const bool ok = ordered_json::sax_parse(first, last, &kurucu, nlohmann::detail::input_format_t::json, true);
    if (!ok || kurucu.hata()) {
        return core::fail(kurucu.hata().value_or(konum(text, text.size()) + ": geçersiz JSON"));
    }
    const ordered_json& kok = kurucu.kok();
    if (!kok.is_object()) {
        std::size_t at = text.find_first_not_of(" \t\n\r");
        return core::fail(konum(text, at == std::string_view::npos ? 0 : at) + ": bir JSON nesnesi bekleniyordu");
    }
    Dagitim d;
    std::size_t i = 0;
    for (const auto& [k, v] : kok.items()) {
        if (auto hata = alan_oku(d, k, v)) return core::fail(konum(text, kurucu.ust_konumlar()[i]) + ": " + *hata);
        ++i;
    }
    return d;
}

core::Result<Dagitim> Dagitim::oku(const fs::path& path) {
    Okunan dosya = dosya_oku(path);
    if (dosya.durum != Okunan::Durum::Tamam) {
        return core::fail(core::Error(fmt::format("{} okunamadı", path.string())).caused_by(dosya.neden));
    }
    auto d = coz(dosya.bytes);
    if (!d) return core::fail(core::Error(fmt::format("{} geçerli bir kurulum dosyası değil", path.string()))
                                  .caused_by(d.error()));
    return d;
}

std::vector<std::string> Dagitim::uygula(config::Config& cfg) const {
    std::vector<std::string> notlar;
    if (sunucu) {
        if (bosluk_kirp(cfg.server).empty() || cfg.server == *sunucu) {
            cfg.server = *sunucu;
            notlar.push_back(fmt::format("sunucu: {}", *sunucu));
        } else {
            notlar.push_back("sunucu: derlemeye gömülü sunucu kullanılıyor, dosyadaki değer yok sayıldı");
        }
    }
    if (sunucu_anahtari) {
        cfg.server_key = *sunucu_anahtari;
        notlar.push_back("sunucu erişim anahtarı ayarlandı");
    }
    if (sunucu_parmak_izi) {
        cfg.server_fingerprint = *sunucu_parmak_izi;
        notlar.push_back("sunucu parmak izi ayarlandı");
    }
    if (parola_ozeti) {
        std::string oz = bosluk_kirp(*parola_ozeti);
        for (char& c : oz) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        const bool gecerli = oz.size() == 64 && oz.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (gecerli) {
            cfg.permanent_password_key = oz;
            notlar.push_back("kalıcı parola özeti ayarlandı");
        } else {
            notlar.push_back("parola özeti geçersiz (64 haneli onaltılık olmalı), yok sayıldı");
        }
    } else if (parola) {
        if (config::kod_noktasi_sayisi(config::trim(*parola)) < 6) {
            notlar.push_back("parola en az 6 karakter olmalı, yok sayıldı");
        } else {
            cfg.permanent_password_key = config::derive_password_key(*parola);
            notlar.push_back("kalıcı parola ayarlandı");
        }
    }
    if (cihaz_adi) {
        std::string ad = *cihaz_adi;
        const std::string makine = "{makine}";
        if (ad.find(makine) != std::string::npos) {
            const std::string ev = config::hostname();
            for (auto at = ad.find(makine); at != std::string::npos; at = ad.find(makine, at + ev.size())) {
                ad.replace(at, makine.size(), ev);
            }
        }
        if (!config::trim(ad).empty()) {
            cfg.display_name = ad;
            notlar.push_back(fmt::format("cihaz adı: {}", ad));
        }
    }
    if (dil) {
        cfg.language = *dil;
        ::dil::baslat(*dil);
        notlar.push_back(fmt::format("arayüz dili: {}", ::dil::yerel_ad(::dil::kod_coz(*dil))));
    }
    const auto bayrak = [&](const std::optional<bool>& v, bool& alan, const char* not_) {
        if (!v) return;
        alan = *v;
        notlar.push_back(fmt::format("{}: {}", not_, acik_kapali(*v)));
    };
    bayrak(gelen_baglanti, cfg.accept_incoming, "gelen bağlantı");
    bayrak(onay_ile_baglanti, cfg.allow_approval, "onayla bağlanma");
    bayrak(yalniz_bilinen_cihazlar, cfg.only_known_devices, "yalnız bilinen cihazlar");
    bayrak(kurum_destegi, cfg.allow_org_support, "kurum desteği");
    bayrak(pano_esitleme, cfg.clipboard_sync, "pano eşitleme");
    if (izinler_onay) {
        cfg.perms_approval = *izinler_onay;
        cfg.perms_approval.view = true;
        notlar.push_back("onaylı bağlantı izinleri ayarlandı");
    }
    if (izinler_gozetimsiz_kume) {
        cfg.perms_unattended = *izinler_gozetimsiz_kume;
        cfg.perms_unattended.view = true;
        notlar.push_back("gözetimsiz erişim izinleri ayarlandı");
    } else if (izinler_gozetimsiz) {
        const bool v = *izinler_gozetimsiz;
        cfg.perms_unattended = proto::SessionPerms{true, v, v, v, v, v, v, v};
        notlar.push_back(fmt::format("gözetimsiz erişim izinleri: {}", v ? "tümü açık" : "yalnız izleme"));
    }
    if (dosya_koklari) {
        cfg.browse_roots = *dosya_koklari;
        notlar.push_back(fmt::format("dosya tarayıcısı klasörleri: {}", dosya_koklari->size()));
    }
    bayrak(oturum_gunlugu, cfg.session_log, "oturum geçmişi");
    if (oturum_gunlugu_gun) {
        cfg.session_log_days = *oturum_gunlugu_gun;
        notlar.push_back(fmt::format("oturum geçmişi saklama: {} gün", *oturum_gunlugu_gun));
    }
    bayrak(dogrudan_dinle, cfg.direct_listen, "doğrudan bağlantı");
    if (dogrudan_port) {
        cfg.direct_port = *dogrudan_port;
        notlar.push_back(fmt::format("doğrudan bağlantı portu: {}", *dogrudan_port));
    }
    return notlar;
}

std::optional<fs::path> dosya_bul() {
    if (const char* env = std::getenv("ZELTRIX_KURULUM"); env != nullptr) {
        if (duzenli_dosya(env)) return fs::path(env);
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / kDosyaAdi;
        if (duzenli_dosya(beside)) return beside;
    }
    const fs::path sistem = fs::path(kSistemKlasoru) / kDosyaAdi;
    if (duzenli_dosya(sistem)) return sistem;
    return std::nullopt;
}

std::string ozet(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

std::optional<UygulamaSonucu> otomatik_uygula(config::Config& cfg) {
    auto path = dosya_bul();
    if (!path) return std::nullopt;
    auto log = core::log::get("dagitim");
    Okunan dosya = dosya_oku(*path);
    if (dosya.durum == Okunan::Durum::Guvensiz) {
        log->warn("kurulum dosyası yok sayıldı ({}): {}", path->string(), dosya.neden);
        return std::nullopt;
    }
    if (dosya.durum != Okunan::Durum::Tamam) return std::nullopt;
    const std::string oz = ozet(dosya.bytes);
    if (oz == cfg.deployment_hash) return std::nullopt;
    auto d = Dagitim::coz(dosya.bytes);
    if (!d) {
        log->warn("kurulum dosyası okunamadı ({}): {}", path->string(), d.error().to_string());
        return std::nullopt;
    }
    UygulamaSonucu sonuc{*path, d->uygula(cfg), d->hizmet_kur.value_or(false)};
    cfg.deployment_hash = oz;
    (void)cfg.save();
    log->info("kurum kurulum dosyası uygulandı: {} ({} ayar)", path->string(), sonuc.notlar.size());
    return sonuc;
}

}  // namespace dagitim
