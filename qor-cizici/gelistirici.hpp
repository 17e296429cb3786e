// Developer hooks driven from the environment: resize the window once, inject
// one scroll, take a PNG screenshot (after a delay, or once a marker file
// appears) and end the program. Both window paths run them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor-cizici/arayuz.hpp"

namespace qor_cizici::gelistirici {

struct Kaydirma {
    float miktar = 0;
    std::optional<Pos2> konum;
};

struct Kancalar {
    std::optional<std::filesystem::path> goruntu_yolu;  // QOR_CIZICI_GORUNTU
    float goruntu_gecikmesi = 2.5f;                     // QOR_CIZICI_GORUNTU_SN
    // QOR_CIZICI_GORUNTU_ISARET: the screenshot also waits until this file
    // exists, so a test takes it once the window shows what it waited for.
    std::optional<std::filesystem::path> goruntu_isareti;
    std::optional<Kaydirma> kaydirma;                   // QOR_CIZICI_KAYDIR, _KAYDIR_KONUM
    std::optional<Vec2> boyut;                          // QOR_CIZICI_BOYUT
    std::chrono::steady_clock::time_point baslangic;
    bool boyut_gonderildi = false;
    bool kaydirma_yapildi = false;
    bool goruntu_istendi = false;
    // Frames drawn since the start or since the resize hook's request; the
    // screenshot also waits for a few, so that a slow start (a loaded
    // machine, a cold font cache) still shows the settled window.
    unsigned kareler = 0;

    // Nothing when no hook variable holds a usable value.
    static std::optional<Kancalar> ortamdan();
    // After the application's ui, every frame.
    void kare(Context& ctx);
    // After the application's raw_input_hook, every frame.
    void girdi(RawInput& input);
};

// A number in the hooks' grammar: optional sign, digits with an optional
// fraction, optional exponent, or inf/infinity/nan; no spaces, no hex.
std::optional<float> sayi_coz(std::string_view metin);

// The screenshot callback: writes the PNG, logs, and ends the process with
// exit code 0 whether or not the write worked.
[[noreturn]] void goruntu_yaz(const std::filesystem::path& yol, const ColorImage& resim);

// The PNG file of a premultiplied RGBA picture, un-premultiplied.
std::vector<std::uint8_t> png_kodla(const ColorImage& resim);

// Appends one chunk: length, type, data, CRC-32 of type and data.
void png_parcasi(std::vector<std::uint8_t>& cikti, const char tur[4], const std::vector<std::uint8_t>& veri);

}  // namespace qor_cizici::gelistirici
