// The deployment file "zeltrix-kurulum.json": an organisation's settings for
// the computers it manages, found, read strictly and applied onto the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "proto/perms.hpp"

namespace dagitim {

// The machine-wide folder, shared with the service.
inline constexpr std::string_view kSistemKlasoru = "/etc/zeltrix";
inline constexpr std::string_view kDosyaAdi = "zeltrix-kurulum.json";

// What one key of the file did: a plain Turkish note, and whether this
// computer took the value (false: the note says why it was left out). One
// note may tell of several values left out together.
struct Not {
    std::string metin;
    bool alindi = true;
    std::size_t deger = 1;
    bool operator==(const Not&) const = default;
};

// How many of the notes took a value.
std::size_t alinan_sayisi(const std::vector<Not>& notlar);
// How many values of the file the notes say were left out.
std::size_t yok_sayilan_sayisi(const std::vector<Not>& notlar);

// One optional field per key of the file, in the file's key order; JSON null
// reads as absent.
struct Dagitim {
    std::optional<std::string> _aciklama;
    std::optional<std::string> sunucu;
    std::optional<std::string> sunucu_anahtari;
    std::optional<std::string> sunucu_parmak_izi;
    std::optional<std::string> parola;
    std::optional<std::string> parola_ozeti;
    std::optional<std::string> cihaz_adi;
    std::optional<std::string> dil;
    std::optional<bool> gelen_baglanti;
    std::optional<bool> onay_ile_baglanti;
    std::optional<bool> yalniz_bilinen_cihazlar;
    std::optional<bool> kurum_destegi;
    std::optional<bool> pano_esitleme;
    std::optional<proto::SessionPerms> izinler_onay;
    std::optional<bool> izinler_gozetimsiz;
    std::optional<proto::SessionPerms> izinler_gozetimsiz_kume;
    std::optional<std::vector<std::string>> dosya_koklari;
    std::optional<bool> oturum_gunlugu;
    std::optional<std::uint32_t> oturum_gunlugu_gun;
    std::optional<bool> dogrudan_dinle;
    std::optional<std::uint16_t> dogrudan_port;
    std::optional<bool> hizmet_kur;

    // Reads and parses the file at `path`. Refuses a file that is not owned
    // by root or this user, or that others may write.
    static core::Result<Dagitim> oku(const std::filesystem::path& path);
    // Parses the file's text; errors name the line and column.
    static core::Result<Dagitim> coz(std::string_view text);

    // Applies the record onto `cfg`, and gives its notes in the file's key
    // order: what a value changed, or why it was left out. Neither saves nor
    // touches `deployment_hash`.
    std::vector<Not> uygula(config::Config& cfg) const;
};

struct UygulamaSonucu {
    std::filesystem::path yol;
    std::vector<Not> notlar;
    bool hizmet_kur = false;
};

// ZELTRIX_KURULUM, then the file beside the executable, then the machine-wide
// folder; each counts only as an existing regular file (links followed).
std::optional<std::filesystem::path> dosya_bul();

// The first 16 lower-case hex digits of the SHA-256 of the file's bytes.
std::string ozet(std::string_view bytes);

// At start: applies the file found when its digest differs from the one
// applied last, records the digest and saves the settings. Every note goes to
// the log, a value left out as a warning, then the one summary line with how
// many values were taken and how many left out.
std::optional<UygulamaSonucu> otomatik_uygula(config::Config& cfg);

}  // namespace dagitim
