/*
 * Finds an organisation's JSON deployment file, checks and parses it, and carries its values into
 * the settings record. On the automatic path dosya_bul chooses the file, dosya_oku reads it, coz
 * turns the text into a Dagitim and uygula changes the Config, returning one note for each outcome
 * it reports. otomatik_uygula joins these steps, and the digest it keeps in deployment_hash stops
 * the same file from being applied twice. uygula does not save, so whoever calls it directly has
 * to do that.
 */
#include "core/stores/dagitim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/net/resolve.hpp"
#include "core/net/tls.hpp"
#include "proto/json.hpp"
#include "proto/wire.hpp"
#include "proto/text.hpp"

namespace fs = std::filesystem;

namespace dagitim {

namespace {

// Code points, not bytes: "çşğüö" is five characters.
std::size_t karakter_sayisi(std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "ç" is C3 A7, where C3
    // counts and A7 does not. The text must be valid UTF-8, which dosya_oku checks for file
    // contents.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The file's bytes, read through one descriptor that was checked: a file that
// someone else owns or may write could set the server, its pin and the
// password of this computer.
struct Okunan {
    // Guvensiz is kept apart from OkunamadI because otomatik_uygula logs a warning for the first
    // and returns quietly on the second. bytes may be used only with Tamam, since a read that
    // fails midway leaves a partial text there; neden then holds the reason.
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
        // The message is taken before close, which may overwrite errno.
        out.neden = std::generic_category().message(errno);
        ::close(fd);
        return out;
    }
    // Root or the effective user must own the file, and neither group nor others may have the
    // write bit: mode 0644 passes, 0664 is refused. Asking the open descriptor rather than the
    // path means that the file checked is the file read, even if the name is replaced in between.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        out.durum = Okunan::Durum::Guvensiz;
        out.neden = "dosya root'a ya da bu kullanıcıya ait olmalı, grup ve diğerleri yazamamalı";
        ::close(fd);
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal before any data arrived is not an error, so the read is repeated.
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
    // Only a complete read is checked, so the reason of an earlier read error is not overwritten.
    if (out.durum == Okunan::Durum::Tamam && !proto::valid_utf8(out.bytes)) {
        out.durum = Okunan::Durum::OkunamadI;
        out.neden = "dosya geçerli UTF-8 değil";
    }
    return out;
}

bool duzenli_dosya(const fs::path& p) {
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file counts; a folder or a missing name
    // does not.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string acik_kapali(bool v) { return v ? "açık" : "kapalı"; }

}  // namespace

// Every key in the file's key order; a key not asked for refuses the file,
// naming itself and these keys.
core::Result<void> read_json(const proto::json::Value& v, Dagitim& d) {
    proto::json::Fields f(v, {.array_form = false, .deny_unknown = true});
    // A new setting needs a line here as well as its step in uygula, since an unlisted key makes
    // the whole file fail. That is why _aciklama is listed although uygula does not use it.
    f.opt("_aciklama", d._aciklama)
        .opt("sunucu", d.sunucu)
        .opt("sunucu_anahtari", d.sunucu_anahtari)
        .opt("sunucu_parmak_izi", d.sunucu_parmak_izi)
        .opt("parola", d.parola)
        .opt("parola_ozeti", d.parola_ozeti)
        .opt("cihaz_adi", d.cihaz_adi)
        .opt("dil", d.dil)
        .opt("gelen_baglanti", d.gelen_baglanti)
        .opt("onay_ile_baglanti", d.onay_ile_baglanti)
        .opt("yalniz_bilinen_cihazlar", d.yalniz_bilinen_cihazlar)
        .opt("kurum_destegi", d.kurum_destegi)
        .opt("pano_esitleme", d.pano_esitleme)
        .opt("izinler_onay", d.izinler_onay)
        .opt("izinler_gozetimsiz", d.izinler_gozetimsiz)
        .opt("izinler_gozetimsiz_kume", d.izinler_gozetimsiz_kume)
        .opt("dosya_koklari", d.dosya_koklari)
        .opt("oturum_gunlugu", d.oturum_gunlugu)
        .opt("oturum_gunlugu_gun", d.oturum_gunlugu_gun)
        .opt("dogrudan_dinle", d.dogrudan_dinle)
        .opt("dogrudan_port", d.dogrudan_port)
        .opt("hizmet_kur", d.hizmet_kur);
    return f.finish();
}

// The first error is returned as it came, without a file name, because only the text is known
// here; oku and otomatik_uygula add the path.
core::Result<Dagitim> Dagitim::coz(std::string_view text) {
    auto value = proto::json::parse(text);
    if (!value) return tl::unexpected(value.error());
    Dagitim d;
    if (auto r = read_json(*value, d); !r) return tl::unexpected(r.error());
    return d;
}

core::Result<Dagitim> Dagitim::oku(const fs::path& path) {
    Okunan dosya = dosya_oku(path);
    // Unlike the automatic path, this one reports each failed status, bad ownership or permissions
    // included, as an error with the reason as its cause.
    if (dosya.durum != Okunan::Durum::Tamam) {
        return core::fail(core::Error(fmt::format("{} okunamadı", path.string())).caused_by(dosya.neden));
    }
    auto d = coz(dosya.bytes);
    if (!d) return core::fail(core::Error(fmt::format("{} geçerli bir kurulum dosyası değil", path.string()))
                                  .caused_by(d.error()));
    return d;
}

std::size_t alinan_sayisi(const std::vector<Not>& notlar) {
    std::size_t n = 0;
    for (const auto& x : notlar) n += x.alindi;
    return n;
}

std::size_t yok_sayilan_sayisi(const std::vector<Not>& notlar) {
    std::size_t n = 0;
    // Adds up values rather than notes, because one note can stand for several: a refused server
    // with its key and fingerprint counts as 3.
    for (const auto& x : notlar) n += x.alindi ? 0 : x.deger;
    return n;
}

// Keys absent from the file leave their settings alone. The server is decided before its key and
// fingerprint, because sunucu_alindi governs whether those two may be taken.
std::vector<Not> Dagitim::uygula(config::Config& cfg) const {
    std::vector<Not> notlar;
    // deger is the number of file values the note covers, which yok_sayilan_sayisi later sums.
    const auto yok_sayildi = [&notlar](std::string metin, std::size_t deger = 1) {
        notlar.push_back({std::move(metin), false, deger});
    };
    const std::size_t anahtar_iz = (sunucu_anahtari ? 1 : 0) + (sunucu_parmak_izi ? 1 : 0);
    // The key and the fingerprint belong to the file's server: given to
    // another server they would leave the computer reaching neither. A file
    // that names no server cannot say its pin is the set server's, so a set
    // server keeps its own.
    bool sunucu_alindi = true;
    // A server of only white space counts as not set. In that case a file without a server still
    // delivers its key and fingerprint.
    if (!sunucu && anahtar_iz > 0 && !core::trim(cfg.server).empty()) {
        sunucu_alindi = false;
        yok_sayildi(
            "sunucu erişim anahtarı ve parmak izi: dosya sunucu belirtmiyor; ayarlı sunucununkiler korunuyor, "
            "dosyadakiler yok sayıldı",
            anahtar_iz);
    }
    if (sunucu) {
        // One server however it is written: "10.0.0.1" is "10.0.0.1:21116".
        const bool ayni = net::address_key(cfg.server, net::kServerDefaultPort) ==
                          net::address_key(*sunucu, net::kServerDefaultPort);
        // There are three outcomes. An empty setting takes the file's server; an equal address
        // keeps its present spelling but still accepts the file's key and fingerprint; a different
        // address keeps everything that was set. The comparison is made above, before cfg.server
        // can change.
        if (core::trim(cfg.server).empty()) {
            cfg.server = *sunucu;
            notlar.push_back({fmt::format("sunucu: {}", *sunucu)});
        } else if (ayni) {
            notlar.push_back({fmt::format("sunucu: {}", cfg.server)});
        } else {
            sunucu_alindi = false;
            yok_sayildi("sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi yok sayıldı",
                        1 + anahtar_iz);
        }
    }
    if (sunucu_anahtari && sunucu_alindi) {
        cfg.server_key = *sunucu_anahtari;
        notlar.push_back({"sunucu erişim anahtarı ayarlandı"});
    }
    if (sunucu_parmak_izi && sunucu_alindi) {
        // A pin that is not a SHA-256 could never match any certificate.
        auto pin = tls::parse_fingerprint(std::string_view(*sunucu_parmak_izi));
        // The parse must succeed, yield a value, and that value must have 32 bytes, the 64 hex
        // digits of a SHA-256. Otherwise the fingerprint already in cfg stays.
        if (pin && *pin && (*pin)->size() == 32) {
            cfg.server_fingerprint = *sunucu_parmak_izi;
            notlar.push_back({"sunucu parmak izi ayarlandı"});
        } else {
            yok_sayildi("sunucu_parmak_izi geçersiz (64 haneli onaltılık olmalı), yok sayıldı");
        }
    }
    // The digest takes precedence over parola, and an invalid one does not fall back to it. It
    // goes unchanged into the field that derive_password_key fills otherwise, so it must be that
    // function's result, label included, and not a bare SHA-256 of the password.
    if (parola_ozeti) {
        std::string oz(core::trim(*parola_ozeti));
        // Upper-case digits are accepted but stored in lower case, the form derive_password_key
        // produces.
        for (char& c : oz) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        const bool gecerli = oz.size() == 64 && oz.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (gecerli) {
            cfg.permanent_password_key = oz;
            notlar.push_back({"kalıcı parola özeti ayarlandı"});
        } else {
            yok_sayildi("parola özeti geçersiz (64 haneli onaltılık olmalı), yok sayıldı");
        }
    } else if (parola) {
        // Counted after trimming because derive_password_key trims too: "  abc  " has 3 characters
        // and is refused.
        if (karakter_sayisi(core::trim(*parola)) < 6) {
            yok_sayildi("parola en az 6 karakter olmalı, yok sayıldı");
        } else {
            cfg.permanent_password_key = config::derive_password_key(*parola);
            notlar.push_back({"kalıcı parola ayarlandı"});
        }
    }
    if (cihaz_adi) {
        std::string ad = *cihaz_adi;
        const std::string makine = "{makine}";
        if (ad.find(makine) != std::string::npos) {
            // Looked up once, and only when the placeholder occurs, since it may start a child
            // process.
            const std::string ev = config::hostname();
            // The search goes on behind the inserted name, so a computer name that itself contains
            // the placeholder cannot loop forever. With the name "pc1", "{makine}-{makine}"
            // becomes "pc1-pc1".
            for (auto at = ad.find(makine); at != std::string::npos; at = ad.find(makine, at + ev.size())) {
                ad.replace(at, makine.size(), ev);
            }
        }
        if (!core::trim(ad).empty()) {
            cfg.display_name = ad;
            notlar.push_back({fmt::format("cihaz adı: {}", ad)});
        }
    }
    if (dil) {
        cfg.language = *dil;
        ::dil::baslat(*dil);
        notlar.push_back({fmt::format("arayüz dili: {}", ::dil::bilgi(::dil::kod_coz(*dil)).ad)});
    }
    // Shared by the plain on/off settings. An explicit false is applied and noted like true; only
    // a missing key changes nothing.
    const auto bayrak = [&](const std::optional<bool>& v, bool& alan, const char* not_) {
        if (!v) return;
        alan = *v;
        notlar.push_back({fmt::format("{}: {}", not_, acik_kapali(*v))});
    };
    bayrak(gelen_baglanti, cfg.accept_incoming, "gelen bağlantı");
    bayrak(onay_ile_baglanti, cfg.allow_approval, "onayla bağlanma");
    bayrak(yalniz_bilinen_cihazlar, cfg.only_known_devices, "yalnız bilinen cihazlar");
    bayrak(kurum_destegi, cfg.allow_org_support, "kurum desteği");
    bayrak(pano_esitleme, cfg.clipboard_sync, "pano eşitleme");
    if (izinler_onay) {
        // Replaces the whole set instead of merging it. Viewing is then switched on whatever the
        // file says.
        cfg.perms_approval = *izinler_onay;
        cfg.perms_approval.view = true;
        notlar.push_back({"onaylı bağlantı izinleri ayarlandı"});
    }
    // The detailed set wins over the single switch when the file has both.
    if (izinler_gozetimsiz_kume) {
        cfg.perms_unattended = *izinler_gozetimsiz_kume;
        cfg.perms_unattended.view = true;
        notlar.push_back({"gözetimsiz erişim izinleri ayarlandı"});
    } else if (izinler_gozetimsiz) {
        const bool v = *izinler_gozetimsiz;
        // The first permission stays on in either case; false turns off the other seven, which the
        // note reports as viewing only.
        cfg.perms_unattended = proto::SessionPerms{true, v, v, v, v, v, v, v};
        notlar.push_back({fmt::format("gözetimsiz erişim izinleri: {}", v ? "tümü açık" : "yalnız izleme")});
    }
    if (dosya_koklari) {
        // The list replaces the earlier folders, so an empty list in the file clears them.
        cfg.browse_roots = *dosya_koklari;
        notlar.push_back({fmt::format("dosya tarayıcısı klasörleri: {}", dosya_koklari->size())});
    }
    bayrak(oturum_gunlugu, cfg.session_log, "oturum geçmişi");
    if (oturum_gunlugu_gun) {
        cfg.session_log_days = *oturum_gunlugu_gun;
        notlar.push_back({fmt::format("oturum geçmişi saklama: {} gün", *oturum_gunlugu_gun)});
    }
    bayrak(dogrudan_dinle, cfg.direct_listen, "doğrudan bağlantı");
    if (dogrudan_port) {
        cfg.direct_port = *dogrudan_port;
        notlar.push_back({fmt::format("doğrudan bağlantı portu: {}", *dogrudan_port)});
    }
    return notlar;
}

// The first regular file wins: the one named by the environment, then the one beside the program,
// then the one in the system folder. A variable that names no regular file does not end the
// search. Contents are not looked at here, so a chosen file that later proves unreadable is not
// replaced by the next candidate.
std::optional<fs::path> dosya_bul() {
    if (const char* env = std::getenv("ZELTRIX_KURULUM"); env != nullptr) {
        if (duzenli_dosya(env)) return fs::path(env);
    }
    std::error_code ec;
    // The link gives the program's real location, independent of the working directory and of how
    // it was started. If it cannot be read, this place is skipped.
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
    // Keeps the first 8 of the 32 digest bytes, giving 16 hex digits. It covers the raw bytes, so
    // a change in white space alone also makes the file count as new.
    return proto::hex(std::span<const std::uint8_t>(digest, 8));
}

// Returns nothing when no file was applied, whether it was absent, refused, unreadable or already
// taken over; cfg is then unchanged.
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
    // Compared before parsing. A file already applied is left alone, so settings changed on this
    // computer afterwards are not put back at each run.
    if (oz == cfg.deployment_hash) return std::nullopt;
    auto d = Dagitim::coz(dosya.bytes);
    // The stored digest is not updated here, so the file is tried again at the next call.
    if (!d) {
        log->warn("kurulum dosyası okunamadı ({}): {}", path->string(), d.error().to_string());
        return std::nullopt;
    }
    // uygula changes cfg while the result is being built. The service request is only passed on to
    // the caller; nothing is installed here.
    UygulamaSonucu sonuc{*path, d->uygula(cfg), d->hizmet_kur.value_or(false)};
    // Set before the save so that the new settings and the digest go out in one write. It is set
    // even if some values were refused, so those are not tried again until the file changes.
    cfg.deployment_hash = oz;
    (void)cfg.save();
    for (const auto& n : sonuc.notlar) {
        if (n.alindi)
            log->info("kurulum dosyası: {}", n.metin);
        else
            log->warn("kurulum dosyası: {}", n.metin);
    }
    // With a different server, its key, its fingerprint and two flags in the file, there are three
    // notes: alinan is 2 and yok is 3. Any ignored value turns the summary into a warning.
    const std::size_t alinan = alinan_sayisi(sonuc.notlar);
    const std::size_t yok = yok_sayilan_sayisi(sonuc.notlar);
    if (yok == 0)
        log->info("kurum kurulum dosyası uygulandı: {} ({} ayar)", path->string(), alinan);
    else
        log->warn("kurum kurulum dosyası uygulandı: {} ({} ayar; {} değer yok sayıldı)", path->string(), alinan, yok);
    return sonuc;
}

}  // namespace dagitim
