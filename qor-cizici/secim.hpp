// Renderer choice: the kinds and their names, the preference and start-marker
// files, one attempt's record, the relaunch on the CPU renderer, and the entry
// point that runs a window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qor-cizici/uygulama.hpp"

namespace qor_cizici::secim {

enum class Cizici : std::uint8_t { Gpu = 0, OpenGl = 1, Yazilim = 2 };

// "Gpu", "OpenGl", "Yazilim": what the files hold.
std::string_view dosya_metni(Cizici c);
// "DirectX 12 / Vulkan", "OpenGL", "yazılım çizicisi (CPU)": what messages say.
std::string_view gorunen_ad(Cizici c);

// Trims Unicode white space, lower-cases fully and matches the known names.
std::optional<Cizici> adi_coz(std::string_view metin);

// Whether an OpenGL renderer's name (GL_RENDERER) is a rasteriser on the
// processor (Mesa's llvmpipe, softpipe, swrast): a machine without a GPU.
bool yazilim_gl_mi(std::string_view gl_renderer);

// $XDG_CONFIG_HOME/<ad>, else $HOME/.config/<ad>, else <temp>/<ad>.
std::filesystem::path temel_klasor(std::string_view ad);

// The preference in `yol`; one older than 30 days is removed and gives none.
std::optional<Cizici> tercih_oku(const std::filesystem::path& yol);
// Writes the kind into the base folder's `cizici`, or removes it with none.
void tercih_yaz(const Secenekler& secenekler, std::optional<Cizici> c);

struct DosyaYollari {
    std::filesystem::path isaret;  // cizici-deneniyor
    std::filesystem::path tercih;  // cizici
};
DosyaYollari dosya_yollari(const Secenekler& secenekler);

// One renderer attempt; copies share the two cells, so the marker is dealt
// with once.
struct Deneme {
    std::optional<std::filesystem::path> isaret_yolu;
    std::chrono::steady_clock::time_point baslangic;
    std::shared_ptr<bool> sonuclandi = std::make_shared<bool>(false);
    std::shared_ptr<std::uint32_t> kare_sayisi = std::make_shared<std::uint32_t>(0);

    // After every drawn frame: settles the attempt from the third frame at
    // least 1.5 s after it began.
    void kare_sayildi() const;
    // Marks the attempt settled and removes the marker if it was not yet.
    void sonuclandir() const;
};

// Writes the marker when `kalici_tercih` is on, then starts the record.
Deneme deneme_isaretle(const Secenekler& secenekler, Cizici c);

struct IlkCalisma {
    std::filesystem::path klasor;
    bool kalici_tercih = false;
};
// Set once, by the first calistir of the process; readable from any thread.
const IlkCalisma* ilk_calisma();
bool ilk_calisma_ayarla(IlkCalisma deger);

// The renderer of the current attempt, kind + 1; 0 before any.
extern std::atomic<std::uint8_t> ETKIN_CIZICI;

// cizici-dusme in the first window's folder, or nothing before calistir.
std::optional<std::filesystem::path> dusme_isareti_yolu();

// After a GPU crash: writes "Yazilim" into the first window's preference when
// that window keeps one.
void yazilim_tercihini_yaz();

// Bytes the replacement process is to find on its standard input (the viewer's
// password line); they never go on its command line or into its environment.
void yeniden_baslatma_girdisi(std::string bayt);

// Starts this executable again with the same arguments on the CPU renderer;
// the new process id, or the system's error text.
tl::expected<std::uint32_t, std::string> yazilimla_yeniden_baslat(std::optional<std::string> sebep);

// Runs one window to its end on the main thread. May end the process with
// exit code 0 after starting a replacement on the CPU renderer.
tl::expected<void, Hata> calistir(Secenekler secenekler, UygulamaKurucu kurucu);

}  // namespace qor_cizici::secim
