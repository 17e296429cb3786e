/*
 * Draws a file picker inside the program's own window and turns what is typed or clicked into
 * paths. pencerede_sec chooses the starting folder and runs kare once a frame in a modal loop
 * until an answer sets bitti_. Clicks go to sec and ac, the OK button and Enter to tamam, which
 * resolves typed text through yazilani_coz first and falls back on the selection. Entering a
 * folder goes through git, which reloads liste_ from klasoru_listele. bitir stores the answer and
 * leaves the shown folder, under a mutex, for the next picker.
 */
#include "app/dosya_secici/dosya_secici_ic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/ortak/brand.hpp"
#include "app/kit/dosya_satiri.hpp"
#include "app/ortak/dosyalar_sira.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/modal.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "qor-cizici/uygulama.hpp"

namespace dosya_secici {

namespace fs = std::filesystem;

namespace {

// Times before 1970 become 0; cast to unsigned, a negative second count would turn into a huge
// one.
std::uint64_t secici_saniye(const struct timespec& t) { return t.tv_sec > 0 ? std::uint64_t(t.tv_sec) : 0; }

// A relative or unset HOME counts as none, since the picker works with absolute paths.
std::optional<fs::path> secici_ev_klasoru() {
    const char* h = std::getenv("HOME");
    if (!h || *h != '/') return std::nullopt;
    return fs::path(h);
}

// The folder the last picker of this process ended in: the next one opens there.
std::mutex g_secici_son_mu;
// Read and written only with the mutex above held. The folder may have vanished since, so
// pencerede_sec tests it before use.
std::optional<fs::path> g_secici_son_klasor;

// stat follows links, so a link to a folder counts as a folder and a broken link does not.
bool secici_klasor_mu(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone, without the disk: "/a/../b/" first becomes "/b/" and then "/b". The
// root has no relative part and stays "/".
fs::path secici_normal(fs::path p) {
    p = p.lexically_normal();
    // "/a/b/" names the folder "/a/b".
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

}  // namespace

// Reads the folder and returns its entries sorted. A folder that cannot be opened gives an error
// and no entries; a read that fails midway gives the error along with the entries found so far.
Liste klasoru_listele(const fs::path& klasor, bool gizliler) {
    Liste out;
    DIR* d = ::opendir(klasor.c_str());
    if (!d) {
        out.hata = dil::bicimle(dil::t("Klasör okunamadı: {}"), {std::strerror(errno)});
        return out;
    }
    // This descriptor belongs to d and is closed with it, so it must not be closed on its own.
    const int fd = ::dirfd(d);
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared again after each entry because the calls in the loop may set it.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view ham(e->d_name);
        if (ham == "." || ham == "..") continue;
        if (!gizliler && ham.front() == '.') continue;
        Girdi g;
        // The shown name may have undecodable bytes replaced, while yol keeps the raw bytes so
        // that the file can still be opened.
        g.ad = core::utf8_lossy(ham);
        g.yol = klasor / std::string(ham);
        struct stat st {};
        // What a link points at; a broken link stands as a file of its own.
        if (::fstatat(fd, e->d_name, &st, 0) == 0 || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // When both attempts fail the entry is still listed, with the fields as Girdi starts
            // them.
            g.klasor = S_ISDIR(st.st_mode);
            g.boyut = g.klasor ? 0 : std::uint64_t(st.st_size);
            g.zaman = secici_saniye(st.st_mtim);
        }
        out.girdiler.push_back(std::move(g));
        errno = 0;
    }
    // Saved at once, since closedir may change errno.
    const int hata = errno;
    ::closedir(d);
    if (hata != 0) out.hata = dil::bicimle(dil::t("Klasör okunamadı: {}"), {std::strerror(hata)});
    // Lower-cased once per entry rather than at each comparison. The names are found by original
    // position, which is why the sort below moves indices and leaves the entries in place.
    std::vector<std::string> kucuk;
    kucuk.reserve(out.girdiler.size());
    for (const Girdi& g : out.girdiler) kucuk.push_back(dosyalar::kucuk_harf(g.ad));
    std::vector<std::size_t> sira(out.girdiler.size());
    for (std::size_t i = 0; i < sira.size(); ++i) sira[i] = i;
    const dosyalar::SiraAyari ayar{};
    // Stable, so entries that compare equal keep the order in which the folder gave them.
    std::stable_sort(sira.begin(), sira.end(), [&](std::size_t a, std::size_t b) {
        const Girdi& x = out.girdiler[a];
        const Girdi& y = out.girdiler[b];
        return dosyalar::once_gelir_kucuk(ayar, {kucuk[a], x.boyut, x.zaman, x.klasor},
                                          {kucuk[b], y.boyut, y.zaman, y.klasor});
    });
    std::vector<Girdi> sirali;
    sirali.reserve(sira.size());
    // Each index occurs once in sira, so no entry is moved from twice.
    for (std::size_t i : sira) sirali.push_back(std::move(out.girdiler[i]));
    out.girdiler = std::move(sirali);
    return out;
}

// "/a/b" gives "/a" and "/a" gives "/"; the root is its own parent, so going up never leaves the
// tree.
fs::path ust_klasor(const fs::path& klasor) {
    const fs::path p = secici_normal(klasor);
    return p.has_relative_path() ? p.parent_path() : p;
}

// Decides what typed text means in this mode: a folder to enter, a path to answer with, or an
// error to show. It reads the disk but changes nothing, and leaves acting on the result to tamam.
Cozum yazilani_coz(Bicim bicim, const fs::path& klasor, std::string_view yazilan) {
    if (yazilan.find_first_not_of(" \t") == std::string_view::npos) return {};
    const auto hata = [](std::string_view metin) { return Cozum{Cozum::Tur::Hata, {}, std::string(metin)}; };
    fs::path p;
    if (yazilan == "~" || yazilan.substr(0, 2) == "~/") {
        const auto ev = secici_ev_klasoru();
        if (!ev) return hata(dil::t("Klasör ya da dosya bulunamadı"));
        // "~/x" drops two characters and "~" one. A bare "~" with HOME at /home/u gives
        // "/home/u/", whose last slash secici_normal removes below.
        p = *ev / std::string(yazilan.substr(yazilan.size() > 1 ? 2 : 1));
    } else if (yazilan.front() == '/') {
        p = std::string(yazilan);
    } else if (bicim == Bicim::Kayit &&
               (yazilan.find('/') != std::string_view::npos || yazilan == "." || yazilan == "..")) {
        // A relative name for a new file stays in the folder shown.
        return hata(dil::t("Geçersiz dosya adı"));
    } else {
        p = klasor / std::string(yazilan);
    }
    p = secici_normal(p);
    // An existing folder is entered in every mode, even when a folder is being picked; there a
    // second OK with the field empty answers with it.
    if (secici_klasor_mu(p)) return {Cozum::Tur::Git, p, {}};
    struct stat st {};
    const bool var = ::stat(p.c_str(), &st) == 0;
    switch (bicim) {
        case Bicim::Dosyalar:
            if (var) return {Cozum::Tur::Sec, p, {}};
            return hata(dil::t("Klasör ya da dosya bulunamadı"));
        case Bicim::Klasor:
            return hata(var ? dil::t("Bu bir klasör değil") : dil::t("Klasör ya da dosya bulunamadı"));
        // The file itself need not exist, but its parent folder must. The root is refused because
        // it has no name to save under.
        case Bicim::Kayit:
            if (!p.has_relative_path()) return hata(dil::t("Geçersiz dosya adı"));
            if (!secici_klasor_mu(p.parent_path())) return hata(dil::t("Klasör ya da dosya bulunamadı"));
            return {Cozum::Tur::Sec, p, {}};
    }
    return {};
}

IcSecici::IcSecici(Bicim bicim, std::string baslik, fs::path baslangic, std::string ad)
    : bicim_(bicim), baslik_(std::move(baslik)) {
    // A suggested name is a name, never a path.
    if (bicim_ == Bicim::Kayit) oneri_ = yazilan_ = fs::path(ad).filename().string();
    git(baslangic);
}

// Selection, pending overwrite and warning all belong to the folder being left, so they are
// cleared before the new listing is read.
void IcSecici::git(const fs::path& klasor) {
    klasor_ = secici_normal(klasor);
    secili_.clear();
    uzerine_yaz_.reset();
    uyari_.reset();
    yenile();
}

void IcSecici::yenile() { liste_ = klasoru_listele(klasor_, gizliler_); }

void IcSecici::gizlileri_goster(bool g) {
    if (g == gizliler_) return;
    gizliler_ = g;
    // A selected entry could become hidden, and would then be answered without being visible.
    secili_.clear();
    yenile();
}

// The list is taken by value, so callers may pass secili_ itself. What is remembered is the folder
// shown, even when the answer was a typed path somewhere else.
void IcSecici::bitir(std::vector<fs::path> yollar) {
    bitti_ = true;
    cevap_ = std::move(yollar);
    std::lock_guard l(g_secici_son_mu);
    g_secici_son_klasor = klasor_;
}

// A click on a row. For files, a plain click replaces the selection and Ctrl adds the row or takes
// it out again; for a folder, one row at most is selected; for saving, a file's name is copied
// into the field. An index beyond the listing is ignored.
void IcSecici::sec(std::size_t i, bool ekle) {
    if (i >= liste_.girdiler.size()) return;
    const Girdi& g = liste_.girdiler[i];
    uyari_.reset();
    switch (bicim_) {
        case Bicim::Dosyalar: {
            // Folders are never part of a file selection; they are entered through ac.
            if (g.klasor) return;
            auto it = std::find(secili_.begin(), secili_.end(), g.yol);
            if (!ekle) {
                secili_.assign(1, g.yol);
            } else if (it != secili_.end()) {
                secili_.erase(it);
            } else {
                secili_.push_back(g.yol);
            }
            return;
        }
        case Bicim::Klasor:
            if (g.klasor) secili_.assign(1, g.yol);
            return;
        case Bicim::Kayit:
            if (!g.klasor) yazilan_ = g.yol.filename().string();
            return;
    }
}

void IcSecici::ac(std::size_t i) {
    if (i >= liste_.girdiler.size()) return;
    // A copy, not a reference: git replaces liste_ and would leave a reference dangling.
    const Girdi g = liste_.girdiler[i];
    if (g.klasor) return git(g.yol);
    if (bicim_ == Bicim::Dosyalar) return bitir({g.yol});
    if (bicim_ == Bicim::Kayit) {
        yazilan_ = g.yol.filename().string();
        // Goes through tamam instead of bitir so that double-clicking an existing file still asks
        // before overwriting.
        tamam();
    }
}

// Typed text comes before the selection. An error or an entered folder keeps the picker open; the
// selection is consulted only when there was no text to resolve.
void IcSecici::tamam() {
    const Cozum c = yazilani_coz(bicim_, klasor_, yazilan_);
    switch (c.tur) {
        case Cozum::Tur::Hata: uyari_ = c.hata; return;
        case Cozum::Tur::Git:
            // A folder typed for saving is opened; the name goes back to
            // the suggestion.
            git(c.yol);
            yazilan_ = oneri_;
            return;
        case Cozum::Tur::Sec:
            if (bicim_ == Bicim::Kayit) {
                struct stat st {};
                // An existing file is replaced only on a second request for it.
                if (::stat(c.yol.c_str(), &st) == 0 && uzerine_yaz_ != c.yol) {
                    uzerine_yaz_ = c.yol;
                    uyari_ = std::string(dil::t("Bu dosya zaten var; üzerine yazmak için yeniden Kaydet'e basın"));
                    return;
                }
            }
            return bitir({c.yol});
        case Cozum::Tur::Bos: break;
    }
    switch (bicim_) {
        case Bicim::Dosyalar:
            // OK with nothing selected does nothing and leaves the picker open.
            if (!secili_.empty()) bitir(secili_);
            return;
        // With no folder selected, the one being shown is the answer.
        case Bicim::Klasor: return bitir({secili_.empty() ? klasor_ : secili_.front()});
        case Bicim::Kayit: uyari_ = std::string(dil::t("Geçersiz dosya adı")); return;
    }
}

namespace {


}  // namespace

// Draws one frame and acts on its input. Returns true while the picker should stay open, which is
// what keeps the modal loop going.
bool IcSecici::kare(qor_cizici::Ui& ui) {
    const brand::Brand& b = brand::BRAND();
    katman_.begin_frame();
    // The picker puts the keyboard on its field itself (not over a
    // suggested name in a mirrored picker).
    katman_.focus_first_field = false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The window's width less 48, held between 280 and 640: 1000 gives 640, 500 gives 452, and 300
    // would give 252 but is raised to 280.
    const float genislik = std::clamp(vp->Size.x - 48, 280.0f, 640.0f);
    const bool rtl = kit::right_to_left();
    const float aralik = ImGui::GetStyle().ItemSpacing.x;
    const bool escape = katman_.show(ui, b, "dosya-secici", genislik, 20, [&](qor_cizici::Ui& u) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // The title, on the side the language starts from.
        {
            ImFont* f = kit::font(u.ctx(), kit::kBold, 17);
            if (f) ImGui::PushFont(f);
            const ImVec2 ts = ImGui::CalcTextSize(baslik_.c_str());
            const ImVec2 at = ImGui::GetCursorScreenPos();
            if (rtl) ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(0.0f, avail - ts.x), at.y));
            ImGui::TextUnformatted(baslik_.c_str());
            kit::kutular::son_oge("secici-baslik");
            if (f) ImGui::PopFont();
        }
        ImGui::Dummy(ImVec2(1, 4));
        // "Üst klasör" and the folder shown, mirrored as a row.
        {
            const std::string ust(dil::t("Üst klasör"));
            const kit::Button dugme = kit::outline_button(b.panel, b.text, ust).disabled(!klasor_.has_relative_path());
            const qor_cizici::Vec2 ds = dugme.measure(u);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float h = std::max(ds.y, ImGui::GetFrameHeight());
            kit::EdgeRow row(rtl ? at.x + avail : at.x, at.y + h / 2, !rtl, aralik);
            row.place(ds.x, ds.y);
            if (dugme.add(u).clicked) yukari();
            const std::string yol = core::utf8_lossy(klasor_.string());
            // The path gets what the button leaves of the row, and the clip rectangle below cuts
            // off a longer one. The floor of 1 keeps the width positive in a very narrow window.
            const float yw = std::min(ImGui::CalcTextSize(yol.c_str()).x, std::max(1.0f, avail - ds.x - aralik));
            row.place(yw, ImGui::GetTextLineHeight());
            ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                                ImVec2(ImGui::GetCursorScreenPos().x + yw, ImGui::GetCursorScreenPos().y + h), true);
            ImGui::TextUnformatted(yol.c_str());
            ImGui::PopClipRect();
            kit::kutular::son_oge("secici-klasor");
            // The widgets were placed by hand, so the cursor returns to the row's start and one
            // Dummy reserves the whole row; what follows then lands below it in either direction.
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(avail, h));
        }
        // The listing, or the folder's error.
        const float liste_h = std::clamp(vp->Size.y - 300, 120.0f, 360.0f);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kit::to_imu32(b.background));
        ImGui::BeginChild("##secici-liste", ImVec2(avail, liste_h), true);
        if (liste_.hata) {
            kit::error_line(b, u, *liste_.hata);
            kit::kutular::son_oge("secici-hata");
        } else if (liste_.girdiler.empty()) {
            const std::string bos(dil::t("Bu klasörde gösterilecek öğe yok"));
            if (rtl)
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                     std::max(0.0f, ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(bos.c_str()).x));
            ImGui::TextDisabled("%s", bos.c_str());
            kit::kutular::son_oge("secici-bos");
        }
        // Clicks are only noted while the rows are drawn, since acting on them may replace the
        // listing the loop is walking.
        std::optional<std::size_t> tiklanan, acilan;
        bool ekle = false;
        ImGuiListClipper c;
        // The clipper skips rows out of view, so a huge folder stays cheap to draw. It relies on
        // one fixed height for all rows, so the 26 here must match the button's below.
        c.Begin(int(liste_.girdiler.size()), 26 + ImGui::GetStyle().ItemSpacing.y);
        while (c.Step()) {
            for (int i = c.DisplayStart; i < c.DisplayEnd; ++i) {
                const Girdi& g = liste_.girdiler[std::size_t(i)];
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
                // Rows are known by name: the release of a double click that
                // opened a folder must not click the row now at its place.
                ImGui::PushID(g.ad.data(), g.ad.data() + g.ad.size());
                if (ImGui::InvisibleButton("##satir", ImVec2(w, 26))) {
                    tiklanan = std::size_t(i);
                    ekle = ImGui::GetIO().KeyCtrl;
                }
                if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) acilan = std::size_t(i);
                ImGui::PopID();
                kit::kutular::kaydet("secici:" + g.ad, {{at.x, at.y}, {at.x + w, at.y + 26}});
                const bool secili = std::find(secili_.begin(), secili_.end(), g.yol) != secili_.end();
                // Back to the row's corner: the visible row is drawn over the invisible button,
                // which takes the mouse input.
                ImGui::SetCursorScreenPos(at);
                main_ui::file_entry_row(u, g.ad, g.klasor, g.boyut, g.zaman, secili);
            }
        }
        c.End();
        ImGui::EndChild();
        ImGui::PopStyleColor();
        // Acting after the list is drawn: entering a folder replaces it.
        if (acilan) {
            // A double click can also report a click in the same frame; opening wins and the click
            // is dropped.
            ac(*acilan);
        } else if (tiklanan) {
            sec(*tiklanan, ekle);
        }
        if (uyari_) {
            kit::error_line(b, u, *uyari_);
            kit::kutular::son_oge("secici-uyari");
        }
        // The typed path or name; Enter answers as OK does.
        ImGui::SetNextItemWidth(avail);
        // The field takes the keys at once, but not over a suggested name in
        // a mirrored picker: a field being typed in shows its text from the
        // left, and the name waits, set from the right, until it is clicked.
        if (kareler_ < 3 && !(rtl && !yazilan_.empty())) ImGui::SetKeyboardFocusHere();
        // Read before the field handles this frame's keys, so that Enter in another active widget
        // is not taken for OK further down.
        const bool hicbiri_etkin_degil = !ImGui::IsAnyItemActive();
        const std::string ipucu(bicim_ == Bicim::Kayit    ? dil::t("Dosya adı")
                                : bicim_ == Bicim::Klasor ? dil::t("Klasör yolu")
                                                          : dil::t("Dosya ya da klasör yolu"));
        // Hint and name from the start side, as every line of the picker.
        const bool girildi = kit::hint_field("##secici-yol", ipucu, yazilan_, ImGuiInputTextFlags_EnterReturnsTrue);
        kit::kutular::son_oge("secici-yol");
        kit::kutular::yazi("secici-yol", yazilan_);
        // Editing the text makes the last warning out of date.
        if (ImGui::IsItemEdited()) uyari_.reset();
        // The box on the start side with its text beside it.
        {
            const std::string yazi(dil::t("Gizli dosyaları göster"));
            const float kutu = ImGui::GetFrameHeight();
            const ImVec2 at = ImGui::GetCursorScreenPos();
            kit::EdgeRow row(rtl ? at.x + avail : at.x, at.y + kutu / 2, !rtl, ImGui::GetStyle().ItemInnerSpacing.x);
            row.place(kutu, kutu);
            // A copy is handed to the checkbox because gizlileri_goster compares against
            // gizliler_; if the box changed the member directly, the call would see no difference
            // and skip the reload.
            bool gizli = gizliler_;
            if (ImGui::Checkbox("##secici-gizli", &gizli)) gizlileri_goster(gizli);
            kit::kutular::son_oge("secici-gizli");
            row.place(ImGui::CalcTextSize(yazi.c_str()).x, ImGui::GetTextLineHeight());
            ImGui::TextUnformatted(yazi.c_str());
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(avail, kutu));
        }
        ImGui::Dummy(ImVec2(1, 6));
        // OK at the far edge with "Vazgeç" inside it, as the other dialogs.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Starts from the edge opposite the text's start, so OK lies outermost in both directions.
        // 19 is half the buttons' height of 38.
        kit::EdgeRow far(rtl ? at.x : at.x + avail, at.y + 19, rtl, 8);
        const std::string tamam_yazi(bicim_ == Bicim::Kayit ? dil::t("Kaydet") : dil::t("Seç"));
        far.place(96, 38);
        // Uses the same blank test as yazilani_coz, so the button is off just when tamam would
        // have nothing to answer with. The other modes keep it on: a folder pick can answer with
        // the folder shown, and saving shows an error.
        const bool bos_secim = bicim_ == Bicim::Dosyalar && secili_.empty() &&
                               yazilan_.find_first_not_of(" \t") == std::string::npos;
        const bool ok = kit::solid_button(b.primary, b.primary_text, tamam_yazi)
                            .with_size({96, 38})
                            .disabled(bos_secim)
                            .add(u)
                            .clicked;
        far.place(96, 38);
        const bool iptal =
            kit::outline_button(b.panel, b.text, std::string(dil::t("Vazgeç"))).with_size({96, 38}).add(u).clicked;
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(avail, 38));
        // Cancel is tested first, so it wins over an OK or Enter arriving in the same frame.
        if (iptal) {
            vazgec();
        } else if (ok || girildi ||
                   (hicbiri_etkin_degil && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))) {
            // Enter answers as OK does, in the field or with no field active.
            tamam();
        }
    });
    // Escape counts only while this frame has not already produced an answer.
    if (escape && !bitti_) vazgec();
    // Counts frames drawn; the field asks for the keyboard while this is 0, 1 or 2.
    ++kareler_;
    kit::kutular::kare_bitti();
    return !bitti_;
}

// Runs the picker to its end. No value means that the modal loop did not run it to an answer,
// which the caller tells apart from an empty list.
std::optional<std::vector<fs::path>> pencerede_sec(Bicim bicim, const std::string& baslik, const std::string& ad) {
    fs::path baslangic;
    {
        // Held only for this block: bitir takes the same mutex from inside the loop below, and
        // still holding it there would deadlock.
        std::lock_guard l(g_secici_son_mu);
        if (g_secici_son_klasor && secici_klasor_mu(*g_secici_son_klasor)) baslangic = *g_secici_son_klasor;
    }
    // Without a usable remembered folder the picker starts in HOME, and without that at the root.
    if (baslangic.empty()) baslangic = secici_ev_klasoru().value_or(fs::path("/"));
    IcSecici s(bicim, baslik, baslangic, ad);
    if (!qor_cizici::modal_dongu([&](qor_cizici::Ui& ui) { return s.kare(ui); })) return std::nullopt;
    return s.cevap();
}

}  // namespace dosya_secici
