// The file browser's state, one per viewer window, and its contract with the
// window: how the session's answers change it, opening and closing, and the
// local folder read. The browser never talks to the session: what it wants
// sent comes back as a list of commands for the window to send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/kuyruk.hpp"
#include "core/viewer/viewer.hpp"
#include "proto/session.hpp"

namespace qor_cizici {
class Ui;
}

namespace dosyalar {

enum class Siralama : std::uint8_t { Ad = 0, Boyut = 1, Tarih = 2 };

// One entry of a local folder.
struct YerelGirdi {
    std::string ad;             // invalid UTF-8 replaced by U+FFFD
    std::filesystem::path yol;  // the folder joined with the raw name
    std::uint64_t boyut = 0;    // 0 for a folder
    std::uint64_t degistirilme = 0;  // seconds since the epoch; 0 before it
    bool klasor = false;        // a symbolic link never is one
};

struct AdDegistir {
    std::string yol;
    std::string yeni_ad;
};

struct CopOnayi {
    std::string yol;
    std::string ad;
};

struct Tarayici {
    kuyruk::Ozet ozet;
    std::filesystem::path yerel_klasor;
    std::vector<YerelGirdi> yerel_girdiler;
    std::vector<std::string> yerel_secim;
    std::string yerel_suzgec;
    std::optional<std::string> yerel_hata;
    std::vector<std::string> uzak_secim;
    std::string uzak_suzgec;
    std::optional<proto::DirListing> uzak_liste;
    std::optional<std::string> uzak_hata;
    std::optional<std::string> yeni_klasor;
    std::optional<AdDegistir> ad_degistir;
    std::optional<CopOnayi> cop_onayi;
    bool acik = false;
    bool izin = false;
    bool liste_bekleniyor = false;
    bool ters = false;
    bool kalanlara_uygula = false;
    Siralama siralama = Siralama::Ad;
};

// A fresh record showing `yerel_klasor` (not read yet).
Tarayici yeni(std::filesystem::path yerel_klasor);

// What a session event does to the browser: commands to send at once, and a
// notice for the window when there is one.
struct Etki {
    std::vector<viewer::ViewerCmd> komutlar;
    std::optional<std::string> bildirim;
};
Etki gozatma_durumu(Tarayici& t, bool izin);
Etki liste_geldi(Tarayici& t, proto::DirListing liste);
Etki istek_sonucu(Tarayici& t, bool basarili, const std::string& mesaj);
void ozet_geldi(Tarayici& t, kuyruk::Ozet ozet);

// The toolbar's "Dosyalar" button: closes an open window; opens a closed one,
// reads the local folder and asks for the browse roots when nothing is
// listed or asked for yet.
std::vector<viewer::ViewerCmd> ac_kapat(Tarayici& t);

// Reads `yerel_klasor` (made first, with its parents) into the entries;
// empties the selection; a failure leaves its message in `yerel_hata`.
void yerel_klasoru_oku(Tarayici& t);

// The browser window for one frame; the commands it wants sent. Nothing is
// drawn while it is closed.
std::vector<viewer::ViewerCmd> pencere(Tarayici& t, qor_cizici::Ui& ui);

}  // namespace dosyalar
