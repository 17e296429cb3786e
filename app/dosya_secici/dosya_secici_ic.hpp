// The in-window picker: the last of the pickers, drawn inside the calling
// window (a modal loop of its own frame) when neither the desktop portal nor
// zenity could start. Its rules (a folder's listing and order, the typed
// path) stand apart from its drawing, so that they can be checked without a
// window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/modal.hpp"
#include "qor-cizici/arayuz.hpp"

namespace dosya_secici {

enum class Bicim : std::uint8_t { Dosyalar, Klasor, Kayit };

struct Girdi {
    std::string ad;              // invalid UTF-8 replaced by U+FFFD
    std::filesystem::path yol;   // the folder joined with the raw name
    bool klasor = false;         // a link counts as what it points at
    std::uint64_t boyut = 0;     // 0 for a folder
    std::uint64_t zaman = 0;     // modification, seconds since the epoch
};

struct Liste {
    std::vector<Girdi> girdiler;
    std::optional<std::string> hata;  // the folder could not be read
};

// The folder's entries: folders first, then files, each by name (the file
// browser's order); names beginning with '.' only when `gizliler`.
Liste klasoru_listele(const std::filesystem::path& klasor, bool gizliler);

// What a typed text means in the folder shown.
struct Cozum {
    enum class Tur : std::uint8_t { Bos, Git, Sec, Hata };
    Tur tur = Tur::Bos;
    std::filesystem::path yol;
    std::string hata;
};

// Blank: nothing. An absolute path (or "~", "~/…") is taken as typed; a
// relative one is read in `klasor`, and for a place to save only a plain
// file name is taken. A folder is opened (Git); what the picker answers
// with is chosen (Sec); anything else is an error text.
Cozum yazilani_coz(Bicim bicim, const std::filesystem::path& klasor, std::string_view yazilan);

// The folder above; the root stays the root.
std::filesystem::path ust_klasor(const std::filesystem::path& klasor);

// The picker's state between frames.
class IcSecici {
public:
    IcSecici(Bicim bicim, std::string baslik, std::filesystem::path baslangic, std::string ad = {});

    void git(const std::filesystem::path& klasor);
    void yukari() { git(ust_klasor(klasor_)); }
    // OK: the typed text, else the selection (a folder: the one shown).
    void tamam();
    void vazgec() { bitti_ = true, cevap_.clear(); }
    // One frame of the dialog; false once it is answered.
    bool kare(qor_cizici::Ui& ui);

    bool bitti() const { return bitti_; }
    // The chosen paths; empty when cancelled.
    const std::vector<std::filesystem::path>& cevap() const { return cevap_; }
    const std::filesystem::path& klasor() const { return klasor_; }
    const Liste& liste() const { return liste_; }
    std::string& yazilan() { return yazilan_; }
    const std::optional<std::string>& uyari() const { return uyari_; }
    // A row picked by a click: files toggle in a many-file picker, a folder
    // is the folder picker's choice, a file's name goes to the save field.
    void sec(std::size_t i, bool ekle);
    // A row opened by a double click: a folder is entered, a file chosen.
    void ac(std::size_t i);
    void gizlileri_goster(bool g);

private:
    void bitir(std::vector<std::filesystem::path> yollar);
    void yenile();

    Bicim bicim_;
    std::string baslik_;
    std::filesystem::path klasor_;
    Liste liste_;
    std::vector<std::filesystem::path> secili_;
    std::string yazilan_;
    std::string oneri_;  // the suggested name of a save
    std::optional<std::string> uyari_;
    std::optional<std::filesystem::path> uzerine_yaz_;  // the save place confirmed once
    bool gizliler_ = false;
    bool bitti_ = false;
    int kareler_ = 0;  // the field takes the keys in the first frames
    kit::ModalLayer katman_;
    std::vector<std::filesystem::path> cevap_;
};

// Shows the picker over the window whose frame is being drawn and waits for
// its answer; none when there is no such window.
std::optional<std::vector<std::filesystem::path>> pencerede_sec(Bicim bicim, const std::string& baslik,
                                                                const std::string& ad = {});

}  // namespace dosya_secici
