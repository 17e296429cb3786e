#include "core/hizmet/hizmet.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/fd.hpp"
#include "core/base/text.hpp"

extern char** environ;

namespace hizmet {

namespace fs = std::filesystem;

namespace {

std::string hata_metni(int e) { return std::strerror(e); }

// A path as text for the unit and the shell line; invalid bytes become U+FFFD.
std::string metin(const fs::path& p) { return core::utf8_lossy(p.native()); }

bool var_mi(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// An owned descriptor; closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { kapat(); }
    void kapat() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The temporary unit: made exclusively by mkstemp, removed by its owner.
class GeciciDosya {
public:
    static core::Result<GeciciDosya> yaz(const fs::path& klasor, const std::string& icerik) {
        std::string sablon = (klasor / (std::string(kEtiket) + ".XXXXXX")).native();
        const int fd = ::mkostemp(sablon.data(), O_CLOEXEC);
        if (fd < 0) return core::fail(hata_metni(errno));
        GeciciDosya d(sablon);
        Fd sahip(fd);
        if (const int e = core::write_fully(fd, icerik.data(), icerik.size())) return core::fail(hata_metni(e));
        if (::fsync(fd) != 0) return core::fail(hata_metni(errno));
        return d;
    }
    GeciciDosya(GeciciDosya&& o) noexcept : yol_(std::exchange(o.yol_, {})) {}
    GeciciDosya& operator=(GeciciDosya&&) = delete;
    ~GeciciDosya() {
        if (!yol_.empty()) ::unlink(yol_.c_str());
    }
    const fs::path& yol() const { return yol_; }

private:
    explicit GeciciDosya(fs::path yol) : yol_(std::move(yol)) {}
    fs::path yol_;
};

// systemd's quoted-word form: C-style escapes, and "%" / "$" doubled so that
// neither a specifier nor a variable is expanded inside the path.
std::string systemd_tirnakla(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string q(std::string_view s) { return kabuk_tirnakla(core::utf8_lossy(s)); }
std::string q(const std::string& s) { return q(std::string_view(s)); }
std::string q(const fs::path& p) { return q(std::string_view(p.native())); }

// Runs one shell line as root through the authentication dialog.
core::Result<void> yonetici_olarak_calistir(const Baglam& b, const std::string& satir) {
    const std::vector<std::string> argv{b.pkexec, b.sh, "-c", satir};
    auto sonuc = b.calistir(argv);
    if (!sonuc) return core::fail(sonuc.error());
    if (sonuc->durum == 0) return {};
    // pkexec's status when the dialog was dismissed or the user not authorised.
    if (sonuc->durum == 126) return core::fail("İşlem iptal edildi");
    return core::fail("Hizmet işlemi başarısız: " +
                      std::string(core::trim(core::utf8_lossy(sonuc->hata))));
}

// Whether root may run `program` where it is: the file and every folder on
// its resolved path belong to root (or to `sahip`) and nobody else may write
// them; a folder others may write counts only with the sticky bit, which
// keeps them from replacing entries they do not own. The resolved path, if so.
std::optional<fs::path> korunakli_yol(const fs::path& program, unsigned sahip) {
    std::error_code ec;
    const fs::path gercek = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    const auto guvenilir = [&](const fs::path& p, bool klasor) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return false;
        if (st.st_uid != 0 && st.st_uid != sahip) return false;
        if (klasor != S_ISDIR(st.st_mode)) return false;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
        return klasor && (st.st_mode & S_ISVTX) != 0;
    };
    if (!guvenilir(gercek, false)) return std::nullopt;
    for (fs::path p = gercek.parent_path();; p = p.parent_path()) {
        if (!guvenilir(p, true)) return std::nullopt;
        if (p == p.root_path()) break;
    }
    return gercek;
}

std::mutex g_baglam_kilidi;
std::optional<Baglam> g_baglam;

}  // namespace

std::string kabuk_tirnakla(std::string_view s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

core::Result<Cikti> surec_calistir(const std::vector<std::string>& argv) {
    if (argv.empty()) return core::fail(hata_metni(EINVAL));
    int cikti_boru[2];
    int hata_boru[2];
    if (::pipe2(cikti_boru, O_CLOEXEC) != 0) return core::fail(hata_metni(errno));
    Fd cikti_oku(cikti_boru[0]), cikti_yaz(cikti_boru[1]);
    if (::pipe2(hata_boru, O_CLOEXEC) != 0) return core::fail(hata_metni(errno));
    Fd hata_oku(hata_boru[0]), hata_yaz(hata_boru[1]);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, cikti_yaz.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, hata_yaz.fd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return core::fail(hata_metni(rc));
    cikti_yaz.kapat();
    hata_yaz.kapat();

    // Both streams are drained together: a child that fills one pipe while
    // the other is read would otherwise block for ever.
    Cikti c;
    pollfd pf[2] = {{cikti_oku.fd, POLLIN, 0}, {hata_oku.fd, POLLIN, 0}};
    std::string* hedef[2] = {&c.cikti, &c.hata};
    int acik = 2;
    while (acik > 0) {
        if (::poll(pf, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (pf[i].fd < 0 || pf[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(pf[i].fd, buf, sizeof buf);
            if (n > 0) {
                hedef[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pf[i].fd = -1;
                --acik;
            }
        }
    }
    // Should polling ever fail, a child still writing gets EPIPE instead of
    // blocking the wait below for ever.
    cikti_oku.kapat();
    hata_oku.kapat();
    int durum = 0;
    while (::waitpid(pid, &durum, 0) < 0) {
        if (errno != EINTR) return core::fail(hata_metni(errno));
    }
    if (WIFEXITED(durum))
        c.durum = WEXITSTATUS(durum);
    else if (WIFSIGNALED(durum))
        c.durum = 128 + WTERMSIG(durum);
    return c;
}

Baglam varsayilan_baglam() {
    Baglam b;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) b.program_klasoru = exe.parent_path();
    const fs::path tmp = fs::temp_directory_path(ec);
    b.gecici_klasor = ec ? fs::path("/tmp") : tmp;
    return b;
}

Baglam baglam() {
    std::lock_guard lock(g_baglam_kilidi);
    if (!g_baglam) g_baglam = varsayilan_baglam();
    return *g_baglam;
}

void baglami_degistir(Baglam yeni) {
    std::lock_guard lock(g_baglam_kilidi);
    g_baglam = std::move(yeni);
}

fs::path makine_yapilandirma_klasoru() { return "/var/lib/zeltrix"; }

std::optional<fs::path> hizmet_yolu(const Baglam& b) {
    if (b.program_klasoru.empty()) return std::nullopt;
    return b.program_klasoru / kHizmetProgrami;
}
std::optional<fs::path> hizmet_yolu() { return hizmet_yolu(baglam()); }

std::string birim_metni(const fs::path& program) {
    std::string s;
    s += "[Unit]\n";
    s += "Description=Zeltrix gözetimsiz erişim hizmeti\n";
    s += "\n";
    s += "[Service]\n";
    s += "ExecStart=" + systemd_tirnakla(metin(program)) + " calistir\n";
    s += "Restart=always\n";
    // The window-less host prints its temporary password on standard output;
    // the journal would keep it.
    s += "StandardOutput=null\n";
    s += "StandardError=append:" + std::string(kGunlukDosyasi) + "\n";
    s += "\n";
    s += "[Install]\n";
    s += "WantedBy=multi-user.target\n";
    return s;
}

core::Result<void> kur(const Baglam& b) {
    const auto kaynak = hizmet_yolu(b);
    if (!kaynak) return core::fail("zeltrix-hizmet bulunamadı");
    if (!var_mi(*kaynak)) return core::fail("zeltrix-hizmet bulunamadı; Zeltrix'ı yeniden kurun");
    // The unit would only restart-loop without the application it supervises.
    fs::path uygulama = b.program_klasoru / kUygulama;
    if (!var_mi(uygulama)) uygulama = b.program_klasoru / kUygulamaBuyuk;
    if (!var_mi(uygulama)) return core::fail("Zeltrix uygulaması hizmetin yanında bulunamadı");

    const fs::path birim = b.birim_klasoru / kEtiket;
    const std::string kok = " -o root -g root -m ";
    const auto birim_kur = [&](const GeciciDosya& gecici) {
        return q(b.install) + kok + "0644 " + q(gecici.yol()) + " " + q(birim) +
               " && " + q(b.systemctl) + " daemon-reload" +
               " && " + q(b.systemctl) + " enable --now " + q(kEtiket);
    };

    // An installed tree (<prefix>/bin) only root can change: the unit runs the
    // installed service program, which an upgrade of the installation then
    // replaces. A build folder is never run in place, even root's; nor are
    // links that part the two, since the service looks for the application
    // beside its own resolved path.
    const auto yerinde = b.program_klasoru.filename() == "bin" ? korunakli_yol(*kaynak, b.guvenilen_sahip)
                                                                 : std::nullopt;
    const auto uygulama_yerinde = yerinde ? korunakli_yol(uygulama, b.guvenilen_sahip) : std::nullopt;
    if (uygulama_yerinde && uygulama_yerinde->parent_path() == yerinde->parent_path()) {
        auto gecici = GeciciDosya::yaz(b.gecici_klasor, birim_metni(*yerinde));
        if (!gecici) return core::fail(gecici.error());
        return yonetici_olarak_calistir(b, birim_kur(*gecici));
    }

    // Root runs copies it owns: the delivered programs may sit in a folder
    // any local user can write.
    const fs::path hedef_klasor = b.kurulum_klasoru;
    const fs::path hedef_hizmet = hedef_klasor / kHizmetProgrami;
    const fs::path hedef_uygulama = hedef_klasor / kUygulama;

    auto gecici = GeciciDosya::yaz(b.gecici_klasor, birim_metni(hedef_hizmet));
    if (!gecici) return core::fail(gecici.error());

    const std::string satir =
        q(b.install) + " -d" + kok + "0755 " + q(hedef_klasor) +
        " && " + q(b.install) + kok + "0755 " + q(*kaynak) + " " + q(hedef_hizmet) +
        " && " + q(b.install) + kok + "0755 " + q(uygulama) + " " + q(hedef_uygulama) +
        " && " + birim_kur(*gecici);
    return yonetici_olarak_calistir(b, satir);
}
core::Result<void> kur() { return kur(baglam()); }

core::Result<void> kaldir(const Baglam& b) {
    const fs::path birim = b.birim_klasoru / kEtiket;
    const fs::path klasor = b.kurulum_klasoru;
    // Every step runs whatever the one before did, so a half-installed
    // service is removed too; the reload's status is the line's.
    const std::string satir =
        q(b.systemctl) + " disable --now " + q(kEtiket) +
        " ; " + q(b.rm) + " -f " + q(birim) + " " + q(klasor / kHizmetProgrami) + " " +
        q(klasor / kUygulama) +
        " ; " + q(b.rmdir) + " " + q(klasor) +
        " ; " + q(b.systemctl) + " daemon-reload";
    return yonetici_olarak_calistir(b, satir);
}
core::Result<void> kaldir() { return kaldir(baglam()); }

HizmetDurumu durum(const Baglam& b) {
    if (!var_mi(b.birim_klasoru / kEtiket)) return {"Kurulu değil", false, false};
    const HizmetDurumu durmus{"Kurulu, durdurulmuş", true, false};
    auto sonuc = b.calistir({b.systemctl, "is-active", std::string(kEtiket)});
    if (!sonuc) return durmus;
    // Compared whole: "inactive" contains "active".
    if (core::trim(sonuc->cikti) == "active") return {"Çalışıyor", true, true};
    return durmus;
}
HizmetDurumu durum() { return durum(baglam()); }

}  // namespace hizmet
