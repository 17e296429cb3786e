#include "app/ana_pencere/tests/x_okuyucu.hpp"

#include <clocale>
#include <cstddef>
#include <cstdint>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ana_pencere_test {

XWindow::XWindow() : d(XOpenDisplay(nullptr)) {}

XWindow::XWindow(const std::string& display) : d(XOpenDisplay(display.c_str())) {}

XWindow::~XWindow() {
    if (d) XCloseDisplay(d);
}

std::optional<std::pair<int, int>> XWindow::min_size(unsigned long w) const {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<shell_test::Resim> XWindow::grab(unsigned long w) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    shell_test::Resim r;
    r.w = a.width;
    r.h = a.height;
    r.rgba.resize(std::size_t(r.w) * std::size_t(r.h) * 4);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            auto* o = &r.rgba[(std::size_t(y) * std::size_t(r.w) + std::size_t(x)) * 4];
            o[0] = std::uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            o[1] = std::uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            o[2] = std::uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
            o[3] = 255;
        }
    XDestroyImage(img);
    return r;
}

std::optional<std::pair<unsigned long, unsigned long>> XWindow::icon_size(unsigned long w) const {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) != Success ||
        !data || n < 2) {
        if (data) XFree(data);
        return std::nullopt;
    }
    const auto* v = reinterpret_cast<unsigned long*>(data);
    std::pair size{v[0], v[1]};
    XFree(data);
    return size;
}

std::optional<std::string> XWindow::text(unsigned long w, const char* property) const {
    XTextProperty p{};
    if (!XGetTextProperty(d, w, &p, XInternAtom(d, property, False)) || !p.value) return std::nullopt;
    // Xlib's converters come from the character locale: a UTF-8 one for the
    // reading, this process's own again afterwards.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::optional<std::string> out;
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(d, &p, &list, &n) == Success && list) {
            out.emplace();
            for (int i = 0; i < n; ++i) *out += list[i];
            XFreeStringList(list);
        }
        std::setlocale(LC_CTYPE, before.c_str());
    }
    XFree(p.value);
    return out;
}

}  // namespace ana_pencere_test
