#include "destek.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <stb_image.h>

#include "tests/support/wait.hpp"

extern char** environ;

namespace shell_test {

namespace {

// Folds a wait status into one number the way a shell does: an exit code stays as it is, a death
// by signal becomes 128 plus the signal, so SIGKILL (9) gives 137.
std::optional<int> durum_kodu(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

// Polls with WNOHANG instead of blocking, so the wait can end at `sure`. The poll that collects
// the child also ends the loop, since its pid must not be waited for again. Running out of time
// gives nullopt and leaves the child uncollected; a pid that is not a child of this process looks
// the same.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds sure) {
    std::optional<int> kod;
    bekle(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) kod = durum_kodu(status);
            return kod.has_value();
        },
        sure);
    return kod;
}

// A connection for one scope, to the display named by DISPLAY. `d` is null when no server answers,
// so callers test it before use.
struct Baglanti {
    Display* d = XOpenDisplay(nullptr);
    ~Baglanti() {
        if (d) XCloseDisplay(d);
    }
};

std::string window_name(Display* d, Window w) {
    const Atom net = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // A window without the property still yields Success, but with null data; that is what sends
    // the search on to the older WM_NAME below. The length 1024 counts 32-bit units, so up to 4096
    // bytes of name are read.
    if (XGetWindowProperty(d, w, net, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        return out;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// Depth-first search for an exact name, 0 when there is none. `depth` is how many levels below `w`
// are still visited: with 3 from the root, its children, grandchildren and great-grandchildren are
// compared, which reaches a window that a window manager has put inside a frame.
Window find(Display* d, Window w, const std::string& ad, int depth) {
    if (window_name(d, w) == ad) return w;
    if (depth == 0) return 0;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, kids[i], ad, depth - 1);
    if (kids) XFree(kids);
    return found;
}

}  // namespace

Klasor::Klasor() {
    // mkdtemp writes the chosen name over the X's in this buffer, so it has to be a mutable
    // string.
    std::string t = (std::filesystem::temp_directory_path() / "qor-cizici-XXXXXX").string();
    yol_ = mkdtemp(t.data());
}

Klasor::~Klasor() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(yol_, ec);
}

// Reads to the end of the stream instead of asking for the size first, which also suits /proc
// files, whose reported size is 0. A file that cannot be opened reads as an empty string, not as
// an error.
std::string oku(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void yaz(const std::filesystem::path& p, const std::string& metin) {
    // The temporary stream closes at the end of the statement, so the text is in the file when the
    // function returns.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << metin;
}

// The child inherits this process's environment with `env` laid over it: a value sets or replaces
// a variable, nullopt removes it. Its stdin delivers `girdi` and then end of file, stdout is
// dropped, and stderr goes to the file `err_`.
Ornek::Ornek(const std::filesystem::path& klasor, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, const std::string& girdi)
    : err_(klasor / ("stderr-" + std::to_string(std::rand()) + ".txt")) {
    std::map<std::string, std::string> ortam;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        ortam[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v)
            ortam[k] = *v;
        else
            ortam.erase(k);
    }
    std::vector<std::string> env_lines, argv_s = {QOR_CIZICI_ORNEK};
    for (const auto& [k, v] : ortam) env_lines.push_back(k + "=" + v);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These hold pointers into the strings of argv_s and env_lines, so both vectors must be
    // complete before this point: a later push_back could move the strings. The closing nulls mark
    // the ends for posix_spawn.
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child, while the dup2 onto 0 makes a
    // copy that stays open. If the child inherited the write end, it would never see end of file
    // on its stdin.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // Written after the spawn, so a text longer than the pipe can hold has a reader to drain it.
    // Closing the write end is what ends the child's input, at once when `girdi` is empty.
    if (!girdi.empty()) [[maybe_unused]] auto n = write(in[1], girdi.data(), girdi.size());
    close(in[1]);
}

Ornek::~Ornek() {
    // The guard matters beyond saving a call: kill with -1 would signal every process this user
    // may signal. The waitpid after it keeps a zombie from staying behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// The exit code is handed out once: after that pid_ is -1, so the destructor cannot kill an
// unrelated process that got the same pid, and a further call gives nullopt. After a timeout pid_
// stays, and the wait can be repeated.
std::optional<int> Ornek::bekle(std::chrono::milliseconds sure) {
    if (pid_ <= 0) return std::nullopt;
    auto kod = reap(pid_, sure);
    if (kod) pid_ = -1;
    return kod;
}

// Orphaned descendants are handed to this process instead of init, which is what lets torun_bekle
// wait for them. It has to be set before the process between them exits.
void yetim_toplayici_ol() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::optional<int> torun_bekle(pid_t pid, std::chrono::milliseconds sure) { return reap(pid, sure); }

bool bekle(const std::function<bool()>& kosul, std::chrono::milliseconds sure) {
    return testsupport::eventually(kosul, sure);
}

// Lines that start with `onek`, in file order and with the prefix cut off: for "rect a ", the line
// "rect a 1 2 3 4" gives "1 2 3 4". A missing file gives no lines.
std::vector<std::string> satirlar(const std::filesystem::path& dokum, const std::string& onek) {
    std::vector<std::string> out;
    std::istringstream in(oku(dokum));
    for (std::string l; std::getline(in, l);)
        if (l.rfind(onek, 0) == 0) out.push_back(l.substr(onek.size()));
    return out;
}

std::optional<Kutu> kutu(const std::filesystem::path& dokum, const std::string& ad) {
    // The space after the name keeps "a" from matching "ab". Of several matching lines the last
    // counts, so a dump that is appended to yields its newest rectangle.
    auto s = satirlar(dokum, "rect " + ad + " ");
    if (s.empty()) return std::nullopt;
    Kutu k;
    std::istringstream(s.back()) >> k.x0 >> k.y0 >> k.x1 >> k.y1;
    return k;
}

std::optional<std::array<int, 3>> renk(const std::filesystem::path& dokum, const std::string& ad) {
    // Searched like the rectangles: whole name, last line wins.
    auto s = satirlar(dokum, "renk " + ad + " ");
    if (s.empty()) return std::nullopt;
    std::array<int, 3> c{};
    std::istringstream(s.back()) >> c[0] >> c[1] >> c[2];
    return c;
}

std::optional<Resim> png_coz(const std::vector<std::uint8_t>& bytes) {
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file stores, so the buffer is w * h * 4 bytes long;
    // `n` receives the file's own channel count and is not used.
    unsigned char* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!p) return std::nullopt;
    Resim r{w, h, std::vector<std::uint8_t>(p, p + std::size_t(w) * h * 4)};
    stbi_image_free(p);
    return r;
}

std::optional<Resim> png_oku(const std::filesystem::path& p) {
    const std::string s = oku(p);
    // A missing file arrives here as zero bytes, which fail to decode, so it ends in nullopt too.
    return png_coz(std::vector<std::uint8_t>(s.begin(), s.end()));
}

// Compares red, green and blue separately and ignores the alpha in a[3]. The bound is inclusive:
// with a tolerance of 2, 200 matches 202 but not 203.
bool yakin(const std::array<int, 4>& a, const std::array<int, 3>& b, int tolerans) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > tolerans) return false;
    return true;
}

unsigned long pencere_bul(const std::string& ad) {
    Baglanti b;
    if (!b.d) return 0;
    return find(b.d, DefaultRootWindow(b.d), ad, 3);
}

std::optional<std::pair<int, int>> pencere_boyutu(unsigned long w) {
    Baglanti b;
    if (!b.d) return std::nullopt;
    // Xlib's default handler ends the process on an error such as BadWindow, while a window that
    // is already gone is an ordinary answer here. The handler is process-wide and stays installed
    // after the return.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a;
    if (XGetWindowAttributes(b.d, w, &a) == 0) return std::nullopt;
    return std::pair{a.width, a.height};
}

std::optional<std::pair<int, int>> pencere_en_az(unsigned long w) {
    Baglanti b;
    if (!b.d) return std::nullopt;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSizeHints hints{};
    long supplied = 0;
    // The size fields mean something only when PMinSize is set, so hints without it count as no
    // minimum.
    if (!XGetWMNormalHints(b.d, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<Resim> pencere_resmi(unsigned long w) {
    Baglanti b;
    if (!b.d) return std::nullopt;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a{};
    // XGetImage on a window that is not viewable is a BadMatch error, hence the check first.
    if (!XGetWindowAttributes(b.d, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* img = XGetImage(b.d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    Resim r;
    r.w = a.width, r.h = a.height;
    r.rgba.resize(std::size_t(r.w) * std::size_t(r.h) * 4);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            auto* o = &r.rgba[(std::size_t(y) * std::size_t(r.w) + std::size_t(x)) * 4];
            // Takes the pixel as 0xRRGGBB: 0x304050 becomes 48, 64, 80. Alpha is set to opaque
            // instead of being read from the pixel.
            o[0] = std::uint8_t(p >> 16), o[1] = std::uint8_t(p >> 8), o[2] = std::uint8_t(p), o[3] = 255;
        }
    XDestroyImage(img);
    return r;
}

void aciga_cikar(unsigned long w) {
    Baglanti b;
    if (!b.d) return;
    // Zero width and height reach to the window's edges, and True makes the server send Expose
    // events, so the program is asked to draw as if it had just been uncovered.
    XClearArea(b.d, w, 0, 0, 0, 0, True);
    XSync(b.d, False);
}

CizimIzleyici::CizimIzleyici(unsigned long w) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    d_ = d;
    int hata = 0;
    if (!XDamageQueryExtension(d, &olay_tabani_, &hata)) return;
    // Raw rectangles report each drawing operation by itself, so nothing has to be subtracted
    // between events to get the next one. The XSync makes sure the watch is in place before the
    // constructor returns; drawing after that is recorded.
    hasar_ = XDamageCreate(d, w, XDamageReportRawRectangles);
    XSync(d, False);
}

CizimIzleyici::~CizimIzleyici() {
    if (!d_) return;
    auto* d = static_cast<Display*>(d_);
    if (hasar_) XDamageDestroy(d, hasar_);
    XCloseDisplay(d);
}

// Returns the rectangles reported since the last call, as x, y, width, height. The XSync first
// brings in the events the server has already sent; its False keeps them in the queue.
std::vector<std::array<int, 4>> CizimIzleyici::al() {
    std::vector<std::array<int, 4>> out;
    if (!ok()) return out;
    auto* d = static_cast<Display*>(d_);
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        // Extension event numbers are assigned by the server at run time, so the type is compared
        // relative to the base.
        if (e.type != olay_tabani_ + XDamageNotify) continue;
        const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
        out.push_back({n.area.x, n.area.y, n.area.width, n.area.height});
    }
    return out;
}

std::optional<std::array<int, 4>> calisma_alani() {
    Baglanti b;
    if (!b.d) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::array<int, 4>> out;
    if (XGetWindowProperty(b.d, DefaultRootWindow(b.d), XInternAtom(b.d, "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && n == 4) {
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits. Only the
        // first four values are asked for, which is the first desktop's x, y, width and height.
        const auto* v = reinterpret_cast<const long*>(data);
        out = std::array<int, 4>{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::array<int, 4>> cerceve_disi(unsigned long w) {
    Baglanti b;
    if (!b.d) return std::nullopt;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window kok = DefaultRootWindow(b.d);
    // Up to the window whose parent is the root: the frame, or the window
    // itself where nothing frames it.
    Window ust = w;
    for (int i = 0; i < 8; ++i) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(b.d, ust, &root, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == kok || parent == 0) break;
        ust = parent;
    }
    XWindowAttributes a{};
    if (!XGetWindowAttributes(b.d, ust, &a)) return std::nullopt;
    // The reported size leaves the border out while x and y are the border's outer corner, so it
    // is added on both sides: a width of 300 with a border of 2 gives 304.
    return std::array<int, 4>{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// A dock window along the top or bottom edge of the screen that asks the window manager to keep
// its strip free. It exists as long as the object, since the server destroys it with the
// connection.
Panel::Panel(bool ustte, int kalinlik) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    d_ = d;
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    // At the bottom of a screen 1080 high, a thickness of 30 gives y = 1050.
    const int y = ustte ? 0 : sh - kalinlik;
    XSetWindowAttributes at{};
    at.background_pixel = 0x304050;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, y, unsigned(sw), unsigned(kalinlik), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &at);
    const Atom tur = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, w, tur, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then each strip's start and end.
    long strut[12] = {};
    // The start and end of a strip are inclusive, so on a screen 1920 wide it runs from 0 to 1919.
    if (ustte) {
        strut[2] = kalinlik, strut[8] = 0, strut[9] = sw - 1;
    } else {
        strut[3] = kalinlik, strut[10] = 0, strut[11] = sw - 1;
    }
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    // The older property takes just the first four values, for window managers that do not read
    // the partial one.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    // Where it was put: a window manager places a window without a place of its own.
    XSizeHints yer{};
    yer.flags = USPosition | PPosition;
    yer.x = 0, yer.y = y;
    XSetWMNormalHints(d, w, &yer);
    // Mapped only after type, struts and position are set, since a window manager reads them when
    // the window is mapped.
    XMapWindow(d, w);
    XSync(d, False);
    w_ = w;
}

Panel::~Panel() {
    if (!d_) return;
    auto* d = static_cast<Display*>(d_);
    if (w_) XDestroyWindow(d, w_);
    XCloseDisplay(d);
}

// Makes the root window look as if a window manager ran, by publishing its properties only; it
// frames and places nothing by itself. `alan` is the work area as x, y, width, height.
SahteYonetici::SahteYonetici(const std::array<int, 4>& alan) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    d_ = d;
    const Window kok = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, kok, -10, -10, 1, 1, 0, 0, 0);
    const Atom denetim = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, kok, denetim, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    // Clients accept the check window only if it names itself in the same property, hence the
    // second write.
    XChangeProperty(d, w, denetim, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    const Atom destek[] = {XInternAtom(d, "_NET_WORKAREA", False), XInternAtom(d, "_NET_FRAME_EXTENTS", False)};
    XChangeProperty(d, kok, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(destek), 2);
    const long a[4] = {alan[0], alan[1], alan[2], alan[3]};
    XChangeProperty(d, kok, XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(a), 4);
    XSync(d, False);
    w_ = w;
}

SahteYonetici::~SahteYonetici() {
    if (!d_) return;
    auto* d = static_cast<Display*>(d_);
    const Window kok = DefaultRootWindow(d);
    // Properties on the root outlive the connection that set them, so they are deleted by hand;
    // left behind, they would go on announcing a window manager that is gone.
    for (const char* ad : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA"})
        XDeleteProperty(d, kok, XInternAtom(d, ad, False));
    if (w_) XDestroyWindow(d, w_);
    XCloseDisplay(d);
}

// `k` is in the property's order: left, right, top, bottom. Only the announcement changes; the
// window gets no frame.
void SahteYonetici::cerceve_bildir(unsigned long w, const std::array<int, 4>& k) {
    if (!ok()) return;
    auto* d = static_cast<Display*>(d_);
    const long v[4] = {k[0], k[1], k[2], k[3]};
    XChangeProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v), 4);
    XSync(d, False);
}

void SahteYonetici::tasi(unsigned long w, int x, int y) {
    if (!ok()) return;
    auto* d = static_cast<Display*>(d_);
    XMoveWindow(d, w, x, y);
    XSync(d, False);
}

std::optional<std::pair<int, int>> pencere_konumu(unsigned long w) {
    Baglanti b;
    if (!b.d) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    // Translates the window's inner origin to the root, so the offsets of all frames around it are
    // included. Where there is a frame, this differs from the outer corner cerceve_disi gives.
    if (!XTranslateCoordinates(b.d, w, DefaultRootWindow(b.d), 0, 0, &x, &y, &child)) return std::nullopt;
    return std::pair{x, y};
}

bool pencere_var(unsigned long w) {
    Baglanti b;
    if (!b.d) return false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a;
    // An unmapped window still counts as existing; pencere_gorunur asks for more.
    return XGetWindowAttributes(b.d, w, &a) != 0;
}

bool pencere_gorunur(unsigned long w) {
    Baglanti b;
    if (!b.d) return false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a;
    // IsViewable also requires every ancestor to be mapped, so a mapped window inside a hidden
    // frame is not visible.
    return XGetWindowAttributes(b.d, w, &a) != 0 && a.map_state == IsViewable;
}

int girdi_dikdortgenleri(unsigned long w) {
    Baglanti b;
    if (!b.d) return -1;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(b.d, w, ShapeInput, &count, &ordering);
    // An empty input shape comes back as a null list with count 0, a valid answer meaning the
    // pointer passes through, so null alone is not taken as failure.
    if (r == nullptr && count != 0) return -1;
    if (r) XFree(r);
    return count;
}

// Replaces the whole resource string instead of merging into it; empty text removes the property.
// It stays on the root after this connection closes, so programs started later read it.
void kaynak_yaz(const std::string& metin) {
    Baglanti b;
    if (!b.d) return;
    const Atom rm = XInternAtom(b.d, "RESOURCE_MANAGER", False);
    if (metin.empty())
        XDeleteProperty(b.d, DefaultRootWindow(b.d), rm);
    else
        XChangeProperty(b.d, DefaultRootWindow(b.d), rm, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(metin.data()), int(metin.size()));
    XSync(b.d, False);
}

bool kapatma_iste(unsigned long w) {
    Baglanti b;
    if (!b.d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(b.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(b.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. True says
    // only that the request was sent; whether to close is up to the program.
    const bool ok = XSendEvent(b.d, w, False, NoEventMask, &e) != 0;
    XSync(b.d, False);
    return ok;
}

void odakla(unsigned long w) {
    Baglanti b;
    if (!b.d) return;
    // The window must be viewable by now, otherwise the server answers with BadMatch.
    XSetInputFocus(b.d, w, RevertToParent, CurrentTime);
    XSync(b.d, False);
}

// Runs a command found through PATH and waits for it without a time limit; `args` must hold at
// least the program's name. The result is its exit code, or -1 if it could not be started.
int program(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return durum_kodu(status).value_or(-1);
}

// Finds D-Bus launchers and daemons whose environment holds the entry `girdi`, written as
// NAME=value. A process that exits during the scan, or whose files may not be read, reads as empty
// and is passed over.
std::vector<pid_t> birakilan_veri_yollari(const std::string& girdi) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string komut = oku(e.path() / "comm");
        if (!komut.empty() && komut.back() == '\n') komut.pop_back();
        if (komut != "dbus-launch" && komut != "dbus-daemon") continue;
        const std::string ortam = oku(e.path() / "environ");
        std::size_t bas = 0;
        // Entries in environ end with a zero byte, and each is compared whole: "DISPLAY=:9" does
        // not match "DISPLAY=:99".
        for (std::size_t son; (son = ortam.find('\0', bas)) != std::string::npos; bas = son + 1)
            if (ortam.compare(bas, son - bas, girdi) == 0) out.push_back(pid_t(std::stol(n)));
    }
    return out;
}

}  // namespace shell_test
