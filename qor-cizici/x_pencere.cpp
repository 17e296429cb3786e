// The X side of the window layer: the X window behind an SDL window, and the
// OpenGL renderer the display offers. Apart from the window layer because
// Xlib's macros clash with the toolkit's names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstring>
#include <optional>
#include <string>

namespace qor_cizici::pencere {

// Declared in pencere.hpp, which this file cannot include.
unsigned long x_pencere(SDL_Window* w);
void x_adini_yaz(SDL_Window* w, const std::string& baslik);
std::optional<std::string> gl_cizici_adi();
bool alt_tampon_kopyalanir();
bool alt_tampon_kopyala(int x, int y, int w, int h);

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
