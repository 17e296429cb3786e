#include "bench/x_girdi.hpp"

#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace bench {

namespace {

Display* d(void* p) { return static_cast<Display*>(p); }

std::string name_of(Display* dpy, Window w) {
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 8)
        out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    if (out.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name) out = name;
        if (name) XFree(name);
    }
    return out;
}

// A window may go between listing it and asking about it: the call fails
// and the caller sees that, where Xlib's own handler would end the process
// (and leave its children behind).
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

XGirdi::XGirdi() {
    XSetErrorHandler(ignore_error);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy);
        return;
    }
    dpy_ = dpy;
}

XGirdi::~XGirdi() {
    if (dpy_) XCloseDisplay(d(dpy_));
}

unsigned long XGirdi::window(const std::string& prefix) {
    Display* dpy = d(dpy_);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
        if (name_of(dpy, kids[i]).rfind(prefix, 0) == 0) found = kids[i];
    }
    if (kids) XFree(kids);
    return found;
}

bool XGirdi::click(unsigned long w, int x, int y) {
    Display* dpy = d(dpy_);
    int rx = 0, ry = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child)) return false;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

void XGirdi::focus(unsigned long w) {
    XSetInputFocus(d(dpy_), w, RevertToParent, CurrentTime);
    XSync(d(dpy_), False);
}

bool XGirdi::type(char c) {
    Display* dpy = d(dpy_);
    const char name[2] = {c, '\0'};
    const KeySym sym = XStringToKeysym(name);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    return true;
}

bool XGirdi::size(unsigned long w, int& width, int& height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d(dpy_), w, &a)) return false;
    width = a.width, height = a.height;
    return true;
}

std::vector<std::uint8_t> XGirdi::pixels(unsigned long w, int x0, int y0, int x1, int y1) {
    Display* dpy = d(dpy_);
    if (x1 <= x0 || y1 <= y0) return {};
    XImage* img = XGetImage(dpy, w, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<std::uint8_t> out(std::size_t(x1 - x0) * std::size_t(y1 - y0) * 4);
    for (int y = 0; y < y1 - y0; ++y)
        for (int x = 0; x < x1 - x0; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* o = &out[(std::size_t(y) * std::size_t(x1 - x0) + std::size_t(x)) * 4];
            o[0] = std::uint8_t((p & img->red_mask) >> 16);
            o[1] = std::uint8_t((p & img->green_mask) >> 8);
            o[2] = std::uint8_t(p & img->blue_mask);
            o[3] = 255;
        }
    XDestroyImage(img);
    return out;
}

bool write_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
    if (w <= 0 || h <= 0 || rgba.size() != std::size_t(w) * std::size_t(h) * 4) return false;
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

}  // namespace bench
