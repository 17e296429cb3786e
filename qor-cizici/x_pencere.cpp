// The X side of the window layer: the X window behind an SDL window, the
// frame the window manager gives it, and the OpenGL renderer the display
// offers. Apart from the window layer because Xlib's macros clash with the
// toolkit's names.
#include <poll.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>

#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qor_cizici::pencere {

// Declared in pencere.hpp, which this file cannot include.
unsigned long x_pencere(SDL_Window* w);
void x_adini_yaz(SDL_Window* w, const std::string& baslik);
std::optional<std::string> gl_cizici_adi();
bool alt_tampon_kopyalanir();
bool alt_tampon_kopyala(int x, int y, int w, int h);
int x_cerceve(SDL_Window* w, bool iste, int kenar[4]);

unsigned long x_pencere(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

void x_adini_yaz(SDL_Window* w, const std::string& baslik) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    Display* d = info.info.x11.display;
    char* liste[] = {const_cast<char*>(baslik.c_str())};
    XTextProperty ad{};
    if (Xutf8TextListToTextProperty(d, liste, 1, XStdICCTextStyle, &ad) != Success) return;
    XSetWMName(d, info.info.x11.window, &ad);
    XFree(ad.value);
    XFlush(d);
}

namespace {

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom) on `d`.
bool kenarlari_oku(Display* d, Window w, int kenar[4]) {
    const Atom ad = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom tur = None;
    int bicim = 0;
    unsigned long n = 0, kalan = 0;
    unsigned char* veri = nullptr;
    const bool var = XGetWindowProperty(d, w, ad, 0, 4, False, XA_CARDINAL, &tur, &bicim, &n, &kalan, &veri) ==
                         Success &&
                     tur == XA_CARDINAL && bicim == 32 && n == 4;
    if (var) {
        const auto* k = reinterpret_cast<const long*>(veri);
        for (int i = 0; i < 4; ++i) kenar[i] = k[i] >= 0 && k[i] < 4096 ? int(k[i]) : 0;
    }
    if (veri) XFree(veri);
    return var;
}

// The root window's property `ad` as 32-bit items.
std::vector<long> kok_ozelligi(Display* d, const char* ad, Atom tur) {
    Atom gelen = None;
    int bicim = 0;
    unsigned long n = 0, kalan = 0;
    unsigned char* veri = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, ad, False), 0, 4096, False, tur, &gelen, &bicim,
                           &n, &kalan, &veri) == Success &&
        gelen == tur && bicim == 32) {
        const auto* k = reinterpret_cast<const long*>(veri);
        out.assign(k, k + n);
    }
    if (veri) XFree(veri);
    return out;
}

}  // namespace

// 0: no window manager runs; 1: `kenar` holds the frame it gives the window;
// 2: one runs and has not said. With `iste`, a window manager that answers
// _NET_REQUEST_FRAME_EXTENTS is asked first (before the window is mapped,
// as it would frame it now), and its answer waited for a short while.
int x_cerceve(SDL_Window* w, bool iste, int kenar[4]) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    Display* d = info.info.x11.display;
    const Window xw = info.info.x11.window;
    if (kok_ozelligi(d, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) return 0;
    if (kenarlari_oku(d, xw, kenar)) return 1;
    if (!iste) return 2;
    const Atom istek = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    bool destekli = false;
    for (long a : kok_ozelligi(d, "_NET_SUPPORTED", XA_ATOM)) destekli |= Atom(a) == istek;
    if (!destekli) return 2;
    // A connection of its own to wait on: SDL's keeps the events it reads.
    Display* o = XOpenDisplay(DisplayString(d));
    if (o == nullptr) return 2;
    XSelectInput(o, xw, PropertyChangeMask);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xw;
    e.xclient.message_type = XInternAtom(o, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(o, DefaultRootWindow(o), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(o);
    // A window manager answers at once; one that is busy is not waited for
    // long, and the window takes a frame's usual size instead.
    const auto son = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int sonuc = 2;
    while (true) {
        while (XPending(o) > 0) XNextEvent(o, &e);
        if (kenarlari_oku(o, xw, kenar)) {
            sonuc = 1;
            break;
        }
        const auto kalan = std::chrono::ceil<std::chrono::milliseconds>(son - std::chrono::steady_clock::now());
        if (kalan.count() <= 0) break;
        pollfd p{ConnectionNumber(o), POLLIN, 0};
        poll(&p, 1, int(kalan.count()));
    }
    XCloseDisplay(o);
    return sonuc;
}

namespace {

// X errors of the probe (a refused context) must not end the process.
int hatayi_yut(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<std::string> gl_cizici_adi() {
    // A connection of its own: closing it takes the driver's screen, its
    // threads and its memory with it, whatever renderer the window then uses.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> ad;
    auto* olustur = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    const int nitelikler[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, None};
    int n = 0;
    GLXFBConfig* yapilar = olustur ? glXChooseFBConfig(d, DefaultScreen(d), nitelikler, &n) : nullptr;
    if (yapilar != nullptr && n > 0) {
        auto* onceki = XSetErrorHandler(hatayi_yut);
        // The context the window would ask for: 3.3 core.
        const int baglam[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        GLXContext c = olustur(d, yapilar[0], nullptr, True, baglam);
        const int boyut[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        GLXPbuffer p = c ? glXCreatePbuffer(d, yapilar[0], boyut) : 0;
        XSync(d, False);
        if (c && p && glXMakeContextCurrent(d, p, p, c)) {
            if (const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) ad = s;
            glXMakeContextCurrent(d, None, None, nullptr);
        }
        if (p) glXDestroyPbuffer(d, p);
        if (c) glXDestroyContext(d, c);
        XSync(d, False);
        XSetErrorHandler(onceki);
    }
    if (yapilar != nullptr) XFree(yapilar);
    XCloseDisplay(d);
    return ad;
}

namespace {

using AltKopya = void (*)(Display*, GLXDrawable, int, int, int, int);

AltKopya alt_kopya() {
    static const AltKopya f = reinterpret_cast<AltKopya>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    return f;
}

bool uzanti_var(const char* liste, const char* ad) {
    const std::size_t n = std::strlen(ad);
    for (const char* p = liste; p && (p = std::strstr(p, ad)) != nullptr; p += n)
        if ((p == liste || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

}  // namespace

bool alt_tampon_kopyalanir() {
    Display* d = glXGetCurrentDisplay();
    if (d == nullptr || alt_kopya() == nullptr) return false;
    return uzanti_var(glXQueryExtensionsString(d, DefaultScreen(d)), "GLX_MESA_copy_sub_buffer");
}

bool alt_tampon_kopyala(int x, int y, int w, int h) {
    Display* d = glXGetCurrentDisplay();
    const GLXDrawable hedef = glXGetCurrentDrawable();
    if (d == nullptr || hedef == 0 || alt_kopya() == nullptr) return false;
    alt_kopya()(d, hedef, x, y, w, h);
    return true;
}

}  // namespace qor_cizici::pencere
