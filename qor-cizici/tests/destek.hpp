// What the shell's tests share: the demo as a child process with its own
// environment and files, the windows it opens on the private X server, and
// its screenshots decoded by stb_image.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell_test {

using namespace std::chrono_literals;

// A fresh folder under the temporary folder, removed at the end of its life.
class Klasor {
public:
    Klasor();
    ~Klasor();
    Klasor(const Klasor&) = delete;
    Klasor& operator=(const Klasor&) = delete;
    const std::filesystem::path& yol() const { return yol_; }
    std::filesystem::path operator/(const std::string& ad) const { return yol_ / ad; }

private:
    std::filesystem::path yol_;
};

std::string oku(const std::filesystem::path& p);
void yaz(const std::filesystem::path& p, const std::string& metin);

// The demo program started with `args`; `env` entries are set (or, with
// nullopt, removed) on top of this process's environment. Standard output and
// error go to files in `klasor`; `girdi` is written to its standard input,
// which is then closed. Killed (SIGKILL) and reaped at the end of its life
// unless it was waited for.
class Ornek {
public:
    Ornek(const std::filesystem::path& klasor, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env, const std::string& girdi = "");
    ~Ornek();
    Ornek(const Ornek&) = delete;
    Ornek& operator=(const Ornek&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal for a signal), or nothing at the deadline.
    std::optional<int> bekle(std::chrono::milliseconds sure = 30s);
    std::string err() const { return oku(err_); }

private:
    pid_t pid_ = -1;
    std::filesystem::path err_;
};

// Makes this process the reaper of its orphaned descendants, so that a
// relaunched copy of the demo can be waited for after its parent exited.
void yetim_toplayici_ol();
// Waits for a descendant (not only a child) to end; its exit code.
std::optional<int> torun_bekle(pid_t pid, std::chrono::milliseconds sure = 30s);

// Polls `kosul` every few milliseconds until it holds or the deadline passes.
bool bekle(const std::function<bool()>& kosul, std::chrono::milliseconds sure = 20s);

// The lines of the demo's report file that begin with `onek`, without it.
std::vector<std::string> satirlar(const std::filesystem::path& dokum, const std::string& onek);
// "rect AD x0 y0 x1 y1" of the report.
struct Kutu {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};
std::optional<Kutu> kutu(const std::filesystem::path& dokum, const std::string& ad);
// "renk AD r g b" of the report.
std::optional<std::array<int, 3>> renk(const std::filesystem::path& dokum, const std::string& ad);

struct Resim {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    std::array<int, 4> px(int x, int y) const {
        const auto* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};
std::optional<Resim> png_coz(const std::vector<std::uint8_t>& bytes);
std::optional<Resim> png_oku(const std::filesystem::path& p);
// Keeps a picture for the developer to look at: as `ad` in `klasor` when one
// is given, and in ZELTRIX_GORUNTU_KLASORU when that is set.
void png_sakla(const Resim& r, const std::string& ad, const std::filesystem::path& klasor = {});

bool yakin(const std::array<int, 4>& a, const std::array<int, 3>& b, int tolerans = 4);

// ---- the X server ----------------------------------------------------------

// The top-level window whose _NET_WM_NAME (else WM_NAME) is `ad`, or 0.
unsigned long pencere_bul(const std::string& ad);
// The window's inner size in pixels, and the smallest size its hints let a
// window manager give it.
std::optional<std::pair<int, int>> pencere_boyutu(unsigned long w);
std::optional<std::pair<int, int>> pencere_en_az(unsigned long w);
// The window's top-left corner on the screen.
std::optional<std::pair<int, int>> pencere_konumu(unsigned long w);
// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
bool kapatma_iste(unsigned long w);
bool pencere_var(unsigned long w);
// Mapped and on the screen (a window is shown after its first drawn frame).
bool pencere_gorunur(unsigned long w);
// How many rectangles make the window's input region (0: the pointer passes
// through it); -1 when it cannot be read.
int girdi_dikdortgenleri(unsigned long w);
// Sets the X resources (the root window's RESOURCE_MANAGER); "" removes them.
void kaynak_yaz(const std::string& metin);
// Gives the window the keyboard focus.
void odakla(unsigned long w);

// The window's pixels as the X server holds them (what is on the screen).
std::optional<Resim> pencere_resmi(unsigned long w);
// Tells the window its pixels were lost (an Expose of all of it), as when a
// window that covered it goes away.
void aciga_cikar(unsigned long w);
// The rectangles the X server reports drawn into a window (XDamage, each
// drawing as it comes), from its creation on.
class CizimIzleyici {
public:
    explicit CizimIzleyici(unsigned long w);
    ~CizimIzleyici();
    CizimIzleyici(const CizimIzleyici&) = delete;
    CizimIzleyici& operator=(const CizimIzleyici&) = delete;
    bool ok() const { return d_ != nullptr && hasar_ != 0; }
    // What was drawn since the last call: x, y, w, h each.
    std::vector<std::array<int, 4>> al();

private:
    void* d_ = nullptr;  // Display*
    unsigned long hasar_ = 0;
    int olay_tabani_ = 0;
};

// ---- a window manager's desktop --------------------------------------------

// The root window's _NET_WORKAREA for the first desktop: x, y, w, h; none
// while no window manager has set it.
std::optional<std::array<int, 4>> calisma_alani();
// What the window's frame covers on the screen (the top-level window that
// holds it, its border included): x, y, w, h.
std::optional<std::array<int, 4>> cerceve_disi(unsigned long w);
// A panel along the top or bottom edge of the screen, as a desktop's task
// bar: a dock window that reserves its strip (_NET_WM_STRUT_PARTIAL), on the
// screen while it lives.
class Panel {
public:
    Panel(bool ustte, int kalinlik);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    bool ok() const { return d_ != nullptr && w_ != 0; }

private:
    void* d_ = nullptr;  // Display*
    unsigned long w_ = 0;
};

// What a window manager tells its clients, told by the test in its place:
// that one runs (_NET_SUPPORTING_WM_CHECK), what it supports (_NET_SUPPORTED,
// without _NET_REQUEST_FRAME_EXTENTS: it tells a frame only once it has
// framed a window) and the work area; removed at the end of its life.
class SahteYonetici {
public:
    explicit SahteYonetici(const std::array<int, 4>& calisma_alani);
    ~SahteYonetici();
    SahteYonetici(const SahteYonetici&) = delete;
    SahteYonetici& operator=(const SahteYonetici&) = delete;
    bool ok() const { return d_ != nullptr && w_ != 0; }
    // Tells the window its frame (left, right, top, bottom), as once framed.
    void cerceve_bildir(unsigned long w, const std::array<int, 4>& kenar);
    // Moves the window, as the window manager does when it frames it.
    void tasi(unsigned long w, int x, int y);

private:
    void* d_ = nullptr;  // Display*
    unsigned long w_ = 0;
};

// The session bus processes (dbus-launch, dbus-daemon) whose environment
// holds `girdi` ("XDG_RUNTIME_DIR=/tmp/..."): a bus autolaunched by a
// program started with it. Other tests' buses on the same display (a
// keyring's, a menu icon's) are not counted.
std::vector<pid_t> birakilan_veri_yollari(const std::string& girdi);

// Runs a program (xdotool, xclip) to its end; its exit code.
int program(const std::vector<std::string>& argv);

}  // namespace shell_test
