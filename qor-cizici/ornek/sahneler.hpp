// The demo's two scenes: `basit`, a small window with one of each common
// widget, and `yogun`, a window as busy as the main window. A scene can
// report what happens in it to a file, for the shell's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qor-cizici/uygulama.hpp"

namespace qor_cizici::ornek {

// Appends one line at a time and flushes it, since the process may end
// without unwinding (screenshot, relaunch).
class Dokum {
public:
    Dokum() = default;
    explicit Dokum(const std::filesystem::path& yol);
    ~Dokum();
    Dokum(const Dokum&) = delete;
    Dokum& operator=(const Dokum&) = delete;
    void yaz(const std::string& satir);
    explicit operator bool() const { return f_ != nullptr; }

private:
    std::FILE* f_ = nullptr;
};

struct Secimler {
    std::string sahne = "basit";
    std::shared_ptr<Dokum> dokum;
    std::optional<std::uint32_t> kapat_karesi;  // send Close at this frame
    bool ilk_kapatmayi_iptal = false;           // answer the first close request with CancelClose
    bool gizle = false;                         // hide at the first frame, change the picture (blue first) while hidden
    bool surekli = false;                       // ask for the next frame every frame
    // Ask for a frame this many ms after every frame, changing nothing (a
    // window's timer), and report each pass with the frames presented so far.
    std::optional<std::uint32_t> aralik_ms;
    std::optional<std::uint32_t> istisna_karesi;  // an uncaught exception at this frame
    // The button opens a modal loop with a text field (Enter ends it); each
    // of its passes is reported with the frames presented so far.
    bool ic_dongu = false;
};

// The window description of a scene: 640×400 or 1280×800.
ViewportBuilder pencere_tarifi(const std::string& sahne);

// DejaVu Sans in three sizes and bold, with the symbol font.
void yazitiplerini_kur(Context& ctx);

// The four colours of the basit scene's 64×64 picture, quadrant by quadrant
// (top left, top right, bottom left, bottom right), and the ones it takes
// when the scene changes it.
inline constexpr std::uint8_t kResimRenkleri[4][3] = {{230, 30, 30}, {30, 200, 60}, {40, 70, 220}, {250, 210, 20}};
inline constexpr std::uint8_t kDegisikRenkler[4][3] = {{20, 20, 20}, {255, 255, 255}, {250, 0, 40}, {0, 255, 255}};

std::unique_ptr<Uygulama> sahne_olustur(Context& ctx, const Secimler& secimler);

// Frames drawn so far by the scene of this process.
std::uint64_t kare_sayisi();

// A scene's frame taken from the toolkit layer without a window, for the
// renderer's tests and benchmark: the last pass's draw data (alive as long
// as the context) and every texture update made on the way to it.
struct YakalananKare {
    Context ctx;
    std::unique_ptr<Uygulama> sahne{};
    FrameOutput cikti{};
    TexturesDelta dokular{};  // straight alpha, in the order they were made
    std::vector<ClippedPrimitive> primitives{};
    Color32 zemin{};
    int genislik = 0, yukseklik = 0;

    // One more pass with the pointer at `imlec` (none: gone); textures it
    // changes go to `yeni_dokular`.
    void gecis(std::optional<Pos2> imlec, TexturesDelta* yeni_dokular = nullptr);
};
std::unique_ptr<YakalananKare> kare_yakala(const std::string& sahne, int gecisler = 4);

}  // namespace qor_cizici::ornek
