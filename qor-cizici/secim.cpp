#include "qor-cizici/secim.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "core/base/text.hpp"
#include "proto/wire.hpp"
#include "qor-cizici/dusme.hpp"
#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/gl/calistirici.hpp"
#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/kopru.hpp"
#include "qor-cizici/pencere.hpp"
#include "qor-cizici/yazilim_pencere.hpp"

extern char** environ;

namespace qor_cizici::secim {

std::atomic<std::uint8_t> ETKIN_CIZICI{0};

namespace {

std::atomic<const IlkCalisma*> g_ilk{nullptr};

std::mutex g_girdi_mu;
std::optional<std::string> g_girdi;

auto logger() { return core::log::get("qor_cizici::secim"); }

bool usable(const std::filesystem::path& p) { return p.native().find('\0') == std::string::npos; }

// Whole-file write in one call; every failure is ignored.
void write_file(const std::filesystem::path& p, std::string_view text) {
    if (!usable(p)) return;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    // The settings folder's files are never written through a link.
    auto opened = core::open_own_file(p, O_WRONLY | O_TRUNC);
    if (!opened) return;
    if (opened->replaced)
        logger()->warn("çizici dosyasının yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: {}", p.string());
    [[maybe_unused]] const ssize_t n = ::write(opened->fd, text.data(), text.size());
    ::close(opened->fd);
}

void remove_file(const std::filesystem::path& p) {
    if (!usable(p)) return;
    ::unlink(p.c_str());
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
    if (!usable(p)) return std::nullopt;
    // The settings folder's files are read only when they are the user's own.
    auto read = core::read_own_file(p);
    if (!read || !*read || !proto::valid_utf8(**read)) return std::nullopt;
    return std::move(**read);
}

std::filesystem::path base_folder(const Secenekler& s) {
    if (auto b = gunluk::bilgi()) return b->klasor;
    return temel_klasor(s.ad);
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        out.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string_view dosya_metni(Cizici c) {
    switch (c) {
        case Cizici::Gpu: return "Gpu";
        case Cizici::OpenGl: return "OpenGl";
        default: return "Yazilim";
    }
}

std::string_view gorunen_ad(Cizici c) {
    switch (c) {
        case Cizici::Gpu: return "DirectX 12 / Vulkan";
        case Cizici::OpenGl: return "OpenGL";
        default: return "yazılım çizicisi (CPU)";
    }
}

std::optional<Cizici> adi_coz(std::string_view metin) {
    if (!proto::valid_utf8(metin)) return std::nullopt;
    auto u = icu::UnicodeString::fromUTF8(std::string(core::trim(metin)));
    u.toLower(icu::Locale::getRoot());
    std::string s;
    u.toUTF8String(s);
    if (s == "gpu" || s == "dx12" || s == "vulkan" || s == "directx") return Cizici::Gpu;
    if (s == "gl" || s == "opengl") return Cizici::OpenGl;
    if (s == "cpu" || s == "software" || s == "yazilim" || s == "yazılım") return Cizici::Yazilim;
    return std::nullopt;
}

bool yazilim_gl_mi(std::string_view ad) {
    std::string s(ad);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view ic : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (s.find(ic) != std::string::npos) return true;
    return false;
}

std::filesystem::path temel_klasor(std::string_view ad) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] != '\0') return std::filesystem::path(xdg) / ad;
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".config" / ad;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : tmp) / ad;
}

std::optional<Cizici> tercih_oku(const std::filesystem::path& yol) {
    struct stat st {};
    if (!usable(yol) || ::stat(yol.c_str(), &st) != 0) return std::nullopt;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (mtime < now && now - mtime > std::chrono::seconds(2'592'000)) {
        logger()->info("Çizici tercihi 30 günden eski; GPU yeniden denenecek.");
        remove_file(yol);
        return std::nullopt;
    }
    auto text = read_text(yol);
    return text ? adi_coz(*text) : std::nullopt;
}

DosyaYollari dosya_yollari(const Secenekler& s) {
    const auto base = base_folder(s);
    return {base / "cizici-deneniyor", base / "cizici"};
}

void tercih_yaz(const Secenekler& s, std::optional<Cizici> c) {
    const auto yol = dosya_yollari(s).tercih;
    if (c)
        write_file(yol, dosya_metni(*c));
    else
        remove_file(yol);
}

void Deneme::kare_sayildi() const {
    if (*sonuclandi) return;
    if (++*kare_sayisi < 3) return;
    if (std::chrono::steady_clock::now() - baslangic < std::chrono::milliseconds(1500)) return;
    sonuclandir();
}

void Deneme::sonuclandir() const {
    const bool onceden = *sonuclandi;
    *sonuclandi = true;
    if (!onceden && isaret_yolu) remove_file(*isaret_yolu);
}

Deneme deneme_isaretle(const Secenekler& s, Cizici c) {
    Deneme d;
    if (s.kalici_tercih) {
        d.isaret_yolu = dosya_yollari(s).isaret;
        write_file(*d.isaret_yolu, dosya_metni(c));
    }
    d.baslangic = std::chrono::steady_clock::now();
    return d;
}

const IlkCalisma* ilk_calisma() { return g_ilk.load(std::memory_order_acquire); }

bool ilk_calisma_ayarla(IlkCalisma deger) {
    if (g_ilk.load(std::memory_order_acquire) != nullptr) return false;
    auto* k = new IlkCalisma(std::move(deger));
    const IlkCalisma* expected = nullptr;
    if (g_ilk.compare_exchange_strong(expected, k)) return true;
    delete k;
    return false;
}

std::optional<std::filesystem::path> dusme_isareti_yolu() {
    const IlkCalisma* ilk = ilk_calisma();
    return ilk ? std::optional(ilk->klasor / "cizici-dusme") : std::nullopt;
}

void yazilim_tercihini_yaz() {
    const IlkCalisma* ilk = ilk_calisma();
    if (ilk == nullptr || !ilk->kalici_tercih) return;
    write_file(ilk->klasor / "cizici", dosya_metni(Cizici::Yazilim));
    logger()->info("Kalıcı çizici tercihi {} olarak yazıldı.", gorunen_ad(Cizici::Yazilim));
}

void yeniden_baslatma_girdisi(std::string bayt) {
    std::lock_guard lock(g_girdi_mu);
    g_girdi = std::move(bayt);
}

tl::expected<std::uint32_t, std::string> yazilimla_yeniden_baslat(std::optional<std::string> sebep) {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return tl::unexpected(std::string("çalışan programın yolu bulunamadı: ") + std::strerror(errno));
    exe[n] = '\0';

    std::vector<std::string> args = own_arguments();
    if (args.empty()) args.push_back(exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv(*e);
        const auto name = kv.substr(0, kv.find('='));
        if (name == "QOR_CIZICI" || name == "QOR_CIZICI_EBEVEYN" || name == "QOR_CIZICI_DENEME_HATA" ||
            name == "QOR_CIZICI_DUSME")
            continue;
        env.emplace_back(kv);
    }
    env.push_back("QOR_CIZICI=Yazilim");
    env.push_back("QOR_CIZICI_EBEVEYN=" + std::to_string(::getpid()));
    if (sebep) env.push_back("QOR_CIZICI_DUSME=" + *sebep);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::optional<std::string> girdi;
    {
        std::lock_guard lock(g_girdi_mu);
        girdi = g_girdi;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (girdi) {
        // The registered bytes wait in a fresh pipe that becomes the child's
        // standard input; the parent's end never reaches the child.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return tl::unexpected(std::string("boru açılamadı: ") + std::strerror(errno));
        }
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, int(std::max<std::size_t>(girdi->size() + 1, 4096)));
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (girdi) {
        ::close(pipe_fds[0]);
        if (rc == 0) {
            const char* p = girdi->data();
            std::size_t left = girdi->size();
            while (left > 0) {
                const ssize_t w = ::write(pipe_fds[1], p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                p += w;
                left -= std::size_t(w);
            }
        }
        ::close(pipe_fds[1]);
    }
    if (rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
    return std::uint32_t(pid);
}

namespace {

// `dongu_kuruldu`: the event loop was set up already (the usual order asked
// the display for its OpenGL renderer first).
tl::expected<void, Hata> yazilim_yolu(const Secenekler& s, std::shared_ptr<std::optional<UygulamaKurucu>> hucre,
                                      bool dongu_kuruldu) {
    UygulamaKurucu kurucu;
    if (*hucre) {
        kurucu = std::move(**hucre);
        hucre->reset();
    }
    logger()->info("Çizici: {}", gorunen_ad(Cizici::Yazilim));
    const Deneme deneme = deneme_isaretle(s, Cizici::Yazilim);
    ETKIN_CIZICI.store(std::uint8_t(Cizici::Yazilim) + 1);
    if (!dongu_kuruldu)
        if (auto dongu = pencere::dongu_kur(); !dongu)
            return tl::unexpected(Hata("Olay döngüsü kurulamadı: " + dongu.error()));
    yazilim::Durum durum(yazilim::Durum::Ayarlar{s.pencere, s.ortala, s.pano_kisayollari}, deneme,
                         gelistirici::Kancalar::ortamdan(), std::move(kurucu));
    pencere::dongu_calistir(durum);
    deneme.sonuclandir();
    if (durum.baslatma_hatasi()) return tl::unexpected(Hata(*durum.baslatma_hatasi()));
    return {};
}

}  // namespace

tl::expected<void, Hata> calistir(Secenekler s, UygulamaKurucu kurucu) {
    const auto base = base_folder(s);
    ilk_calisma_ayarla(IlkCalisma{base, s.kalici_tercih});
    auto hucre = std::make_shared<std::optional<UygulamaKurucu>>(std::move(kurucu));
    std::vector<std::string> hatalar;

    std::vector<Cizici> adaylar;
    // OpenGL named by the variable or the preference runs even when it draws
    // in software; in the usual order such an OpenGL gives way to the CPU.
    bool gl_istendi = false;
    const char* ortam = std::getenv("QOR_CIZICI");
    if (ortam != nullptr && proto::valid_utf8(ortam)) {
        const auto c = adi_coz(ortam);
        if (c == Cizici::Yazilim) {
            logger()->info("Çizici ortam değişkeniyle seçildi: {}", gorunen_ad(Cizici::Yazilim));
            adaylar = {Cizici::Yazilim};
        } else if (c == Cizici::OpenGl) {
            logger()->info("Çizici ortam değişkeniyle seçildi: {}", "OpenGL");
            adaylar = {Cizici::OpenGl, Cizici::Yazilim};
            gl_istendi = true;
        } else {
            logger()->warn("{}={} bu sistemde geçerli değil; olağan sıra kullanılacak", "QOR_CIZICI", ortam);
        }
    }
    if (adaylar.empty()) {
        const auto yollar = dosya_yollari(s);
        if (s.kalici_tercih) {
            if (auto isaret = read_text(yollar.isaret)) {
                remove_file(yollar.isaret);
                const auto c = adi_coz(*isaret);
                if (c == Cizici::Yazilim) {
                    logger()->warn("Önceki açılış {} ile yarıda kaldı; çizici tercihi sıfırlanıyor.",
                                   gorunen_ad(Cizici::Yazilim));
                    tercih_yaz(s, std::nullopt);
                } else if (c) {
                    logger()->warn(
                        "Önceki açılış {} başlatılırken yarıda kaldı (süreç çökmüş olabilir); bundan sonra {} "
                        "kullanılacak.",
                        gorunen_ad(*c), gorunen_ad(Cizici::Yazilim));
                    tercih_yaz(s, Cizici::Yazilim);
                }
            }
        }
        const auto tercih = tercih_oku(yollar.tercih);
        if (tercih == Cizici::Yazilim || tercih == Cizici::OpenGl) {
            if (s.kalici_tercih)
                logger()->info("Kalıcı çizici tercihi: {} ({})", gorunen_ad(*tercih), yollar.tercih.string());
        }
        if (tercih == Cizici::Yazilim) {
            adaylar = {Cizici::Yazilim};
        } else {
            adaylar = {Cizici::OpenGl, Cizici::Yazilim};
            gl_istendi = tercih == Cizici::OpenGl;
        }
    }

    if (adaylar.front() == Cizici::Yazilim) return yazilim_yolu(s, hucre, false);

    // No display at all is not a GPU failure: a replacement would fail the same way.
    if (auto dongu = pencere::dongu_kur(); !dongu)
        return tl::unexpected(Hata("Olay döngüsü kurulamadı: " + dongu.error()));
    // No GPU here: OpenGL would rasterise every frame on the processor, which
    // the CPU renderer does at a fraction of the cost.
    if (!gl_istendi) {
        if (auto ad = pencere::gl_cizici_adi(); ad && yazilim_gl_mi(*ad)) {
            logger()->info("OpenGL işlemcide çiziyor ({}); {} kullanılacak.", *ad, gorunen_ad(Cizici::Yazilim));
            return yazilim_yolu(s, hucre, true);
        }
    }
    for (std::size_t i = 0; i < adaylar.size() && adaylar[i] != Cizici::Yazilim; ++i) {
        const Cizici aday = adaylar[i];
        const Deneme deneme = deneme_isaretle(s, aday);
        logger()->info("Çizici deneniyor: {}", gorunen_ad(aday));
        ETKIN_CIZICI.store(std::uint8_t(aday) + 1);
        gl::Ayarlar ayarlar{s.pencere, s.ad, s.ortala, s.pano_kisayollari};
        auto sonuc = gl::calistir(ayarlar, [&](Context& ctx) { return kopru::Kopru::yeni(ctx, deneme, hucre, aday); });
        if (sonuc) {
            dusme::KAPANIYOR.store(true);
            deneme.sonuclandir();
            return {};
        }
        const std::string metin = sonuc.error();
        deneme.sonuclandir();
        logger()->warn("{} başlatılamadı: {}", gorunen_ad(aday), metin);
        hatalar.push_back(std::string(gorunen_ad(aday)) + ": " + metin);
        if (!*hucre) return tl::unexpected(Hata("Grafik arayüz hatası: " + metin));
        if (i + 1 < adaylar.size() && adaylar[i + 1] == Cizici::Yazilim) {
            std::string birlesik, satirlar;
            for (std::size_t k = 0; k < hatalar.size(); ++k) {
                birlesik += (k ? "; " : "") + hatalar[k];
                satirlar += (k ? "\n" : "") + hatalar[k];
            }
            logger()->warn("GPU çizicileri açılamadı ({}); yazılım çizicisiyle yeniden başlatılıyor.", birlesik);
            if (s.kalici_tercih) tercih_yaz(s, Cizici::Yazilim);
            auto yeni = yazilimla_yeniden_baslat(std::nullopt);
            if (!yeni)
                return tl::unexpected(Hata("Grafik arayüz başlatılamadı ve program yazılım çizicisiyle yeniden "
                                           "başlatılamadı: " +
                                           yeni.error() + "\n\n" + satirlar));
            logger()->info("Yazılım çizicili süreç başlatıldı (pid {}); bu süreç çıkıyor.", *yeni);
            logger()->flush();
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        }
    }
    return tl::unexpected(Hata("Grafik arayüz başlatılamadı"));
}

}  // namespace qor_cizici::secim
