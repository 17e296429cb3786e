#include "core/files/gezgin.hpp"
#include "proto/wire.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdlib>
#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/stores/config_util.hpp"
#include "core/files/disk.hpp"
#include "core/platform/services.hpp"
#include "proto/text.hpp"

namespace gezgin {

namespace {

constexpr const char* kYolYok = "Yol belirtilmedi";
constexpr const char* kGecersizYol = "Geçersiz yol";
constexpr const char* kKokYok = "Bu bilgisayarda göz atılabilecek klasör tanımlı değil";
constexpr const char* kSistemKapali = "Sistem klasörleri kapalı";
constexpr const char* kAyarKlasoru = "Bu klasör uygulamanın kendi ayarlarını tutar; açılamaz";
constexpr const char* kErisimYok = "Bu klasöre erişim yok";
constexpr const char* kZatenVar = "Bu adda bir öğe zaten var";
constexpr const char* kGecersizDosyaYolu = "Geçersiz dosya yolu";

// Anything at the name, a dangling link included.
bool bir_sey_var(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool nul_var(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::optional<fs::path> ev_klasoru() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* out = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
        return fs::path(out->pw_dir);
    return std::nullopt;
}

// The configuration folder, canonical, or nothing when it cannot be resolved.
std::optional<fs::path> ayar_kanonik() { return kanonik(config::config_dir()); }

bool ayar_altinda(const fs::path& yol, const std::optional<fs::path>& ayar) { return ayar && altinda(yol, *ayar); }

// Splits a file name the way paths do: ("rapor.tar", "gz"), (".profile", none).
std::pair<std::string, std::optional<std::string>> govde_uzanti(const std::string& ad) {
    if (ad == "..") return {ad, std::nullopt};
    const auto nokta = ad.rfind('.');
    if (nokta == std::string::npos || nokta == 0) return {ad, std::nullopt};
    return {ad.substr(0, nokta), ad.substr(nokta + 1)};
}

fs::path numarali(const fs::path& yol, std::uint64_t n) {
    const auto [govde, uzanti] = govde_uzanti(yol.filename().native());
    std::string ad = core::utf8_lossy(govde) + " (" + std::to_string(n) + ")";
    if (uzanti) ad += "." + core::utf8_lossy(*uzanti);
    return yol.parent_path() / ad;
}

// The first free one of yol, "yol (1)" ... "yol (sinir)"; a dangling link
// takes its name too.
std::optional<fs::path> ilk_bos(const fs::path& yol, std::uint64_t sinir,
                                const std::function<bool(const fs::path&)>& dolu = {}) {
    auto bos = [&](const fs::path& p) { return !bir_sey_var(p) && !(dolu && dolu(p)); };
    if (bos(yol)) return yol;
    for (std::uint64_t n = 1; n <= sinir; ++n) {
        fs::path aday = numarali(yol, n);
        if (bos(aday)) return aday;
    }
    return std::nullopt;
}

std::uint64_t unix_saniye(const struct timespec& ts) { return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec); }

struct DirKapat {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Rules that do not depend on which root holds the path.
core::Result<void> kurallar(const config::Config& ayarlar, const fs::path& yol, const std::optional<fs::path>& ayar) {
    if (!ayarlar.browse_system && sistem_yolu(yol)) return core::fail(kSistemKapali);
    if (ayar_altinda(yol, ayar)) return core::fail(kAyarKlasoru);
    return {};
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string yazi(const fs::path& yol) {
    std::string s = core::utf8_lossy(yol.native());
    if (s.rfind("\\\\?\\", 0) == 0) s.erase(0, 4);
    return s;
}

std::optional<fs::path> kanonik(const fs::path& yol) {
    if (yol.empty() || nul_var(yol.native())) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(yol.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return fs::path(r.get());
}

bool altinda(const fs::path& yol, const fs::path& kok) {
    auto y = yol.begin();
    for (auto k = kok.begin(); k != kok.end(); ++k, ++y) {
        // A trailing separator shows up as an empty last element.
        if (k->empty() && std::next(k) == kok.end()) return true;
        if (y == yol.end() || *y != *k) return false;
    }
    return true;
}

std::optional<std::string> son_ad(std::string_view yol) {
    std::string_view son;
    bool var = false;
    std::size_t i = 0;
    while (i <= yol.size()) {
        const std::size_t j = std::min(yol.find('/', i), yol.size());
        std::string_view parca = yol.substr(i, j - i);
        if (!parca.empty() && parca != ".") {
            son = parca;
            var = true;
        }
        i = j + 1;
    }
    if (!var || son == "..") return std::nullopt;
    return std::string(son);
}

void kok_ekle(std::vector<proto::DirRoot>& kokler, const fs::path& yol, std::string ad) {
    auto k = kanonik(yol);
    if (!k) return;
    struct stat st {};
    if (::stat(k->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::string metin = yazi(*k);
    for (const auto& r : kokler)
        if (r.path == metin) return;
    kokler.push_back(proto::DirRoot{std::move(metin), std::move(ad)});
}

std::vector<proto::DirRoot> kokler(const config::Config& ayarlar) {
    std::vector<proto::DirRoot> out;
    if (!ayarlar.browse_roots.empty()) {
        for (const auto& giris : ayarlar.browse_roots) {
            const std::string_view kirpik = core::trim(giris);
            if (kirpik.empty()) continue;
            auto ad = son_ad(kirpik);
            kok_ekle(out, fs::path(std::string(kirpik)),
                     ad ? core::utf8_lossy(*ad) : yazi(fs::path(std::string(kirpik))));
        }
    } else if (auto ev = ev_klasoru()) {
        kok_ekle(out, *ev, "Ana klasör");
    }
    if (ayarlar.browse_system) kok_ekle(out, "/", "/");
    return out;
}

std::vector<fs::path> kok_yollari(const config::Config& ayarlar) {
    std::vector<fs::path> out;
    for (const auto& r : kokler(ayarlar))
        if (auto k = kanonik(fs::path(r.path))) out.push_back(std::move(*k));
    return out;
}

core::Result<fs::path> coz(const config::Config& ayarlar, std::string_view metin) {
    const std::string_view t = core::trim(metin);
    if (t.empty()) return core::fail(kYolYok);
    for (const auto& parca : fs::path(std::string(t)))
        if (parca == "..") return core::fail(kGecersizYol);
    auto k = kanonik(fs::path(std::string(t)));
    if (!k) return core::fail(kBulunamadi);
    const auto roots = kok_yollari(ayarlar);
    if (roots.empty()) return core::fail(kKokYok);
    for (const auto& r : roots) {
        if (!altinda(*k, r)) continue;
        if (auto ok = kurallar(ayarlar, *k, ayar_kanonik()); !ok) return tl::unexpected(ok.error());
        return *k;
    }
    return core::fail(kErisimYok);
}

std::string kucuk(std::string_view metin) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(metin.data(), static_cast<int32_t>(metin.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool sistem_yolu(const fs::path& yol) {
    std::string t = kucuk(yazi(yol));
    std::replace(t.begin(), t.end(), '\\', '/');
    for (std::string_view parca : SISTEM_YOLLARI) {
        if (t.size() >= parca.size() && t.compare(t.size() - parca.size(), parca.size(), parca) == 0) return true;
        if (t.find(std::string(parca) + "/") != std::string::npos) return true;
    }
    return false;
}

bool ayar_klasorunde(const fs::path& yol) { return ayar_altinda(yol, ayar_kanonik()); }

bool ad_gecerli(std::string_view ad) {
    const std::string_view t = core::trim(ad);
    if (t.empty() || t.size() > 255 || t == "." || t == "..") return false;
    if (!proto::valid_utf8(t)) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < t.size()) {
            const auto d = static_cast<unsigned char>(t[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return true;
}

core::Result<fs::path> benzersiz(const fs::path& yol) {
    if (auto bos = ilk_bos(yol, kEnCokNumara)) return std::move(*bos);
    return tl::unexpected(core::Error(kAdTukendi).caused_by(core::utf8_lossy(yol.filename().string())));
}

std::optional<fs::path> serbest_ad(const fs::path& yol) { return ilk_bos(yol, kEnCokNumara); }

std::optional<fs::path> serbest_ad(const fs::path& yol, const std::function<bool(const fs::path&)>& dolu) {
    return ilk_bos(yol, kEnCokNumara, dolu);
}

namespace {

// A partial file's entry stands for this user's own partial file of that
// target: the one under the name when it is the user's, else the hidden one
// of the user's beside it (kendi_parcasi), which then takes the name's
// place. The queue reads a resume off it; the browser shows no partial file.
void kendi_parcalarini_goster(const fs::path& klasor, std::vector<proto::RemoteEntry>& girdiler,
                              const std::vector<std::string>& ham) {
    std::map<std::string, std::size_t> adlar;
    for (std::size_t i = 0; i < girdiler.size(); ++i)
        if (parca_dosyasi_mi(girdiler[i].name) && !kendi_parcasinin_adi(girdiler[i].name)) adlar[girdiler[i].name] = i;
    std::vector<bool> cikar(girdiler.size(), false);
    for (std::size_t i = 0; i < girdiler.size(); ++i) {
        const auto ad = kendi_parcasinin_adi(girdiler[i].name);
        if (!ad || !files::own_part_size(klasor / ham[i])) continue;
        const auto it = adlar.find(*ad);
        if (it == adlar.end()) {
            girdiler[i].name = *ad;
            continue;
        }
        cikar[i] = true;
        proto::RemoteEntry& adi = girdiler[it->second];
        if (files::own_part_size(klasor / ham[it->second])) continue;
        adi.size = girdiler[i].size;
        adi.modified = girdiler[i].modified;
    }
    std::vector<proto::RemoteEntry> kalan;
    kalan.reserve(girdiler.size());
    for (std::size_t i = 0; i < girdiler.size(); ++i)
        if (!cikar[i]) kalan.push_back(std::move(girdiler[i]));
    girdiler = std::move(kalan);
}

}  // namespace

core::Result<proto::DirListing> listele(const config::Config& ayarlar, std::string_view klasor) {
    proto::DirListing out;
    out.roots = kokler(ayarlar);
    if (core::trim(klasor).empty()) return out;
    auto k = coz(ayarlar, klasor);
    if (!k) return tl::unexpected(k.error());
    struct stat st {};
    if (::stat(k->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return core::fail("Bu bir klasör değil");
    std::unique_ptr<DIR, DirKapat> dir(::opendir(k->c_str()));
    if (!dir) return tl::unexpected(files::system_error("Klasör okunamadı", errno));
    const int dfd = ::dirfd(dir.get());
    const auto ayar = ayar_kanonik();
    std::vector<std::string> ham_adlar;
    while (true) {
        errno = 0;
        struct dirent* e = ::readdir(dir.get());
        if (!e) break;
        const std::string_view ham(e->d_name);
        if (ham == "." || ham == "..") continue;
        struct stat es {};
        if (::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(es.st_mode)) continue;
        const fs::path tam = *k / std::string(ham);
        if (!ayarlar.browse_system && sistem_yolu(tam)) continue;
        if (ayar_altinda(tam, ayar)) continue;
        const bool klasor_mu = S_ISDIR(es.st_mode);
        out.entries.push_back(proto::RemoteEntry{core::utf8_lossy(ham),
                                                 klasor_mu ? 0 : static_cast<std::uint64_t>(es.st_size), klasor_mu,
                                                 unix_saniye(es.st_mtim)});
        ham_adlar.emplace_back(ham);
    }
    kendi_parcalarini_goster(*k, out.entries, ham_adlar);
    if (out.entries.size() >= 2) {
        std::vector<std::string> anahtar;
        std::vector<std::size_t> sira(out.entries.size());
        anahtar.reserve(out.entries.size());
        for (std::size_t i = 0; i < out.entries.size(); ++i) {
            anahtar.push_back(kucuk(out.entries[i].name));
            sira[i] = i;
        }
        std::stable_sort(sira.begin(), sira.end(), [&](std::size_t a, std::size_t b) {
            if (out.entries[a].is_dir != out.entries[b].is_dir) return out.entries[a].is_dir;
            return anahtar[a] < anahtar[b];
        });
        std::vector<proto::RemoteEntry> sirali;
        sirali.reserve(sira.size());
        for (std::size_t i : sira) sirali.push_back(std::move(out.entries[i]));
        out.entries = std::move(sirali);
    }
    struct stat ys {};
    out.writable = ::stat(k->c_str(), &ys) == 0 && (ys.st_mode & 0222) != 0;
    out.path = yazi(*k);
    const fs::path ust = k->parent_path();
    if (ust != *k && coz(ayarlar, yazi(ust))) out.parent = yazi(ust);
    return out;
}

core::Result<std::string> yeni_klasor(const config::Config& ayarlar, std::string_view klasor, std::string_view ad) {
    if (!ad_gecerli(ad)) return core::fail("Geçersiz klasör adı");
    auto k = coz(ayarlar, klasor);
    if (!k) return tl::unexpected(k.error());
    const fs::path hedef = *k / std::string(core::trim(ad));
    if (bir_sey_var(hedef)) return core::fail(kZatenVar);
    if (::mkdir(hedef.c_str(), 0777) != 0) return tl::unexpected(files::system_error("Klasör oluşturulamadı", errno));
    return yazi(hedef);
}

core::Result<std::string> yeniden_adlandir(const config::Config& ayarlar, std::string_view oge,
                                           std::string_view yeni_ad) {
    if (!ad_gecerli(yeni_ad)) return core::fail("Geçersiz ad");
    auto k = coz(ayarlar, oge);
    if (!k) return tl::unexpected(k.error());
    const fs::path ust = k->parent_path();
    if (ust == *k || !k->has_relative_path()) return core::fail("Kök klasörün adı değiştirilemez");
    if (!coz(ayarlar, yazi(ust))) return core::fail("Bu öğenin adı değiştirilemez");
    const fs::path hedef = ust / std::string(core::trim(yeni_ad));
    if (bir_sey_var(hedef)) return core::fail(kZatenVar);
    // No-replace, so an item that appears at the name after the check above
    // is never overwritten.
    int rc = ::renameat2(AT_FDCWD, k->c_str(), AT_FDCWD, hedef.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) rc = ::rename(k->c_str(), hedef.c_str());
    if (rc != 0) {
        if (errno == EEXIST) return core::fail(kZatenVar);
        return tl::unexpected(files::system_error("Ad değiştirilemedi", errno));
    }
    return yazi(hedef);
}

core::Result<void> sil(const config::Config& ayarlar, std::string_view oge) {
    auto k = coz(ayarlar, oge);
    if (!k) return tl::unexpected(k.error());
    for (const auto& r : kok_yollari(ayarlar))
        if (*k == r) return core::fail("Kök klasör silinemez");
    if (auto ok = platform::mac::cop_kutusuna(*k); !ok)
        return tl::unexpected(core::Error("Çöp kutusuna taşınamadı").caused_by(ok.error()));
    return {};
}

fs::path parca_yolu(const fs::path& hedef) { return fs::path(yazi(hedef) + std::string(kParcaUzantisi)); }

fs::path parca_yani(const fs::path& parca, std::string_view ara) {
    std::string ad = parca.filename().native();
    if (ad.size() > kParcaUzantisi.size() &&
        std::string_view(ad).substr(ad.size() - kParcaUzantisi.size()) == kParcaUzantisi)
        ad.resize(ad.size() - kParcaUzantisi.size());
    return parca.parent_path() / ("." + ad + std::string(ara) + std::string(kParcaUzantisi));
}

namespace {

std::string kendi_eki() { return ".u" + std::to_string(::geteuid()); }

}  // namespace

fs::path kendi_parcasi(const fs::path& parca) { return parca_yani(parca, kendi_eki()); }

std::optional<std::string> kendi_parcasinin_adi(std::string_view ad) {
    const std::string ek = kendi_eki() + std::string(kParcaUzantisi);
    if (ad.size() <= ek.size() + 1 || ad.front() != '.' || ad.substr(ad.size() - ek.size()) != ek) return std::nullopt;
    return std::string(ad.substr(1, ad.size() - ek.size() - 1)) + std::string(kParcaUzantisi);
}

core::Result<std::optional<YuklemeHedefi>> yukleme_hedefi(const config::Config& ayarlar, std::string_view klasor,
                                                          std::string_view goreli, proto::CakismaKipi kip) {
    auto k = coz(ayarlar, klasor);
    if (!k) return tl::unexpected(k.error());
    struct stat st {};
    if (::stat(k->c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return core::fail("Bu klasöre yazılamıyor");
    auto parcalar = proto::sanitize_rel_path(goreli);
    if (!parcalar) return core::fail("Geçersiz dosya adı");
    const auto ayar = ayar_kanonik();

    // The application's own folder and system folders stay closed to uploads
    // as they are to browsing: judged before anything is created, on the path
    // as named, and again below on the resolved folder.
    fs::path sozel = *k;
    for (const auto& p : *parcalar) sozel /= p;
    if (auto ok = kurallar(ayarlar, sozel.parent_path(), ayar); !ok) return tl::unexpected(ok.error());
    if (auto ok = kurallar(ayarlar, sozel, ayar); !ok) return tl::unexpected(ok.error());

    // Sub-folders are made one component at a time, each relative to a
    // descriptor of the folder already reached, so no link can lead the
    // creation anywhere else. A link that resolves inside the upload folder is
    // followed; one that leads out refuses the upload before anything more is made.
    fs::path ust = *k;
    Fd dizin(::open(k->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dizin.fd < 0) return tl::unexpected(files::system_error("Klasör açılamadı", errno));
    for (std::size_t i = 0; i + 1 < parcalar->size(); ++i) {
        const std::string& ad = (*parcalar)[i];
        // The owner's only, as every folder a transfer makes.
        if (::mkdirat(dizin.fd, ad.c_str(), 0700) != 0 && errno != EEXIST)
            return tl::unexpected(files::system_error("Klasör oluşturulamadı", errno));
        Fd alt(::openat(dizin.fd, ad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (alt.fd < 0) {
            const int hata = errno;
            if (hata == ENOTDIR) {
                // A link (O_NOFOLLOW reports it as ENOTDIR or ELOOP) or a file.
                struct stat ls {};
                if (::fstatat(dizin.fd, ad.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(ls.st_mode))
                    return tl::unexpected(files::system_error("Klasör oluşturulamadı", hata));
            } else if (hata != ELOOP) {
                return tl::unexpected(files::system_error("Klasör açılamadı", hata));
            }
            auto hedef = kanonik(ust / ad);
            if (!hedef) return tl::unexpected(files::system_error("Klasör açılamadı", errno ? errno : ENOENT));
            if (!altinda(*hedef, *k)) return core::fail(kGecersizDosyaYolu);
            alt = Fd(::open(hedef->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (alt.fd < 0) return tl::unexpected(files::system_error("Klasör açılamadı", errno));
            ust = *hedef;
        } else {
            ust /= ad;
        }
        dizin = std::move(alt);
    }
    auto ust_k = kanonik(ust);
    if (!ust_k) return tl::unexpected(files::system_error("Klasör açılamadı", errno ? errno : ENOENT));
    if (!altinda(*ust_k, *k)) return core::fail(kGecersizDosyaYolu);
    fs::path hedef = *ust_k / parcalar->back();
    if (auto ok = kurallar(ayarlar, *ust_k, ayar); !ok) return tl::unexpected(ok.error());
    if (auto ok = kurallar(ayarlar, hedef, ayar); !ok) return tl::unexpected(ok.error());

    switch (kip) {
        // A link under the name, dangling or not, is a name in use.
        case proto::CakismaKipi::Atla:
            if (bir_sey_var(hedef)) return std::optional<YuklemeHedefi>{};
            break;
        case proto::CakismaKipi::YenidenAdlandir:
            if (bir_sey_var(hedef)) {
                auto bos = benzersiz(hedef);
                if (!bos) return tl::unexpected(std::move(bos.error()));
                hedef = std::move(*bos);
            }
            break;
        case proto::CakismaKipi::UzerineYaz:
        case proto::CakismaKipi::Surdur:
            break;
    }
    return std::optional<YuklemeHedefi>{YuklemeHedefi{parca_yolu(hedef), hedef}};
}

}  // namespace gezgin
