#include "app/viewer/dosyalar.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/dil.hpp"
#include "core/base/text.hpp"

namespace dosyalar {

namespace {

viewer::ViewerCmd listele(std::string yol) {
    return viewer::ViewerCmd{viewer::ViewerCmd::Queue{kuyruk::Komut{kuyruk::Komut::Listele{std::move(yol)}}}};
}

// "<description> (os error N)", as every folder message shows a system error.
std::string sistem_hatasi(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

bool parca_dosyasi(const std::string& ad) {
    static constexpr std::string_view kSon = ".zeltrix-parca";
    return ad.size() >= kSon.size() && ad.compare(ad.size() - kSon.size(), kSon.size(), kSon) == 0;
}

}  // namespace

Tarayici yeni(std::filesystem::path yerel_klasor) {
    Tarayici t;
    t.yerel_klasor = std::move(yerel_klasor);
    return t;
}

Etki gozatma_durumu(Tarayici& t, bool izin) {
    Etki e;
    t.izin = izin;
    if (!izin && t.acik) {
        t.acik = false;
        e.bildirim = std::string(dil::t("Uzak bilgisayar dosyalara göz atma iznini geri aldı"));
    }
    return e;
}

Etki liste_geldi(Tarayici& t, proto::DirListing liste) {
    Etki e;
    t.liste_bekleniyor = false;
    t.uzak_hata.reset();
    t.uzak_secim.clear();
    if (liste.path.empty() && liste.roots.size() == 1) {
        e.komutlar.push_back(listele(liste.roots.front().path));
        t.liste_bekleniyor = true;
    }
    t.uzak_liste = std::move(liste);
    return e;
}

Etki istek_sonucu(Tarayici& t, bool basarili, const std::string& mesaj) {
    Etki e;
    t.liste_bekleniyor = false;
    if (basarili) {
        t.uzak_hata.reset();
        if (t.uzak_liste) {
            e.komutlar.push_back(listele(t.uzak_liste->path));
            t.liste_bekleniyor = true;
        }
    } else {
        e.bildirim = dil::t_tel(mesaj);
        t.uzak_hata = mesaj;
    }
    return e;
}

void ozet_geldi(Tarayici& t, kuyruk::Ozet ozet) { t.ozet = std::move(ozet); }

std::vector<viewer::ViewerCmd> ac_kapat(Tarayici& t) {
    std::vector<viewer::ViewerCmd> out;
    if (t.acik) {
        t.acik = false;
        return out;
    }
    t.acik = true;
    yerel_klasoru_oku(t);
    if (!t.uzak_liste && !t.liste_bekleniyor) {
        t.liste_bekleniyor = true;
        out.push_back(listele(""));
    }
    return out;
}

void yerel_klasoru_oku(Tarayici& t) {
    t.yerel_girdiler.clear();
    t.yerel_secim.clear();
    t.yerel_hata.reset();
    std::error_code ec;
    // create_directories leaves the bits to the umask, as mkdir(0777) does.
    std::filesystem::create_directories(t.yerel_klasor, ec);
    if (ec) {
        t.yerel_hata = dil::bicimle(dil::t("Klasör açılamadı: {}"), {sistem_hatasi(ec.value())});
        return;
    }
    const int fd = ::open(t.yerel_klasor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        t.yerel_hata = dil::bicimle(dil::t("Klasör okunamadı: {}"), {sistem_hatasi(e)});
        return;
    }
    const std::string klasor = t.yerel_klasor.string();
    const bool egik = !klasor.empty() && klasor.back() == '/';
    for (;;) {
        errno = 0;
        const dirent* de = ::readdir(d);
        if (!de) break;
        const std::string ham = de->d_name;
        if (ham == "." || ham == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        YerelGirdi g;
        g.ad = core::utf8_lossy(ham);
        if (parca_dosyasi(g.ad)) continue;
        g.degistirilme = st.st_mtim.tv_sec > 0 ? std::uint64_t(st.st_mtim.tv_sec) : 0;
        g.klasor = S_ISDIR(st.st_mode);
        g.boyut = g.klasor ? 0 : std::uint64_t(st.st_size);
        g.yol = std::filesystem::path(egik ? klasor + ham : klasor + "/" + ham);
        t.yerel_girdiler.push_back(std::move(g));
    }
    ::closedir(d);
}

std::vector<viewer::ViewerCmd> pencere(Tarayici& t, qor_cizici::Ui&) {
    // The browser window itself comes later; until then it shows nothing and,
    // as a closed window does, asks for nothing.
    (void)t;
    return {};
}

}  // namespace dosyalar
