/*
 * Shows a known picture in a screen-sized window on an X display, then reads back what the server
 * displays and which input arrived. The Canvas constructor opens one connection, maps and paints
 * the window and takes the focus; painting, reading and input all use that connection, so they
 * need ok() to be true. Input waits in Xlib's queue until typed(), keys() or buttons() calls
 * pump(), which sorts it into three growing records. read_screen() opens and closes a connection
 * of its own.
 */
#include "tests/support/canvas.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testx {

namespace {
Display* D(void* p) { return static_cast<Display*>(p); }
}  // namespace

Canvas::Canvas(const std::string& display, Picture picture) : picture_(picture) {
    Display* dpy = XOpenDisplay(display.c_str());
    dpy_ = dpy;
    if (!dpy) return;
    const int s = DefaultScreen(dpy);
    w_ = DisplayWidth(dpy, s);
    h_ = DisplayHeight(dpy, s);
    XSetWindowAttributes at{};
    // Override-redirect keeps a window manager from framing, moving or resizing the window, so its
    // coordinates stay equal to the screen's.
    at.override_redirect = True;
    at.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ExposureMask;
    win_ = XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, unsigned(w_), unsigned(h_), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &at);
    XMapRaised(dpy, win_);
    XSync(dpy, False);
    draw();
    // X refuses the focus to a window that is not viewable, so this has to come after the mapping.
    XSetInputFocus(dpy, win_, RevertToParent, CurrentTime);
    XSync(dpy, False);
}

Canvas::~Canvas() {
    if (dpy_) XCloseDisplay(D(dpy_));
}

void Canvas::draw() {
    Display* dpy = D(dpy_);
    GC gc = XCreateGC(dpy, win_, 0, nullptr);
    if (picture_ == Picture::Quadrants) {
        for (int q = 0; q < 4; ++q) {
            XSetForeground(dpy, gc, kQuadrants[std::size_t(q)]);
            // Sizes round up so that an odd screen is fully covered: at width 1367 the right half
            // starts at 683 and is 684 wide, ending exactly at 1367.
            XFillRectangle(dpy, win_, gc, (q % 2) * (w_ / 2), (q / 2) * (h_ / 2), unsigned(w_ - w_ / 2),
                           unsigned(h_ - h_ / 2));
        }
    } else {
        // Broad colour blocks and a gradient: smooth enough to survive the
        // encoder, varied enough that a shifted or swapped picture fails.
        const unsigned long colours[] = {0xd02020, 0x20b040, 0x2040d0, 0xe0e040, 0x20c0c0, 0xc020c0, 0xffffff, 0x404040};
        const int cols = 4, rows = 2;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                XSetForeground(dpy, gc, colours[r * cols + c]);
                XFillRectangle(dpy, win_, gc, c * w_ / cols, r * (h_ / 2) / rows, unsigned(w_ / cols),
                               unsigned((h_ / 2) / rows));
            }
        for (int x = 0; x < w_; x += 4) {
            const unsigned v = unsigned(255 * x / w_);
            // Red rises as green falls, with blue fixed: at x = 640 of 1280, v is 127 and the
            // colour is (127, 128, 128).
            XSetForeground(dpy, gc, (v << 16) | ((255 - v) << 8) | 0x80);
            XFillRectangle(dpy, win_, gc, x, h_ / 2, 4, unsigned(h_ / 2));
        }
    }
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

namespace {

std::vector<std::uint8_t> root_rgb(Display* dpy, int w, int h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    XImage* img = XGetImage(dpy, RootWindow(dpy, DefaultScreen(dpy)), 0, 0, unsigned(w), unsigned(h), AllPlanes,
                            ZPixmap);
    if (!img) return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = XGetPixel(img, x, y);
            auto* d = &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
            // Relies on 8 bits per channel with red highest, the layout the drawing colours use
            // too: 0xd02020 becomes 208, 32, 32.
            d[0] = std::uint8_t(p >> 16);
            d[1] = std::uint8_t(p >> 8);
            d[2] = std::uint8_t(p);
        }
    XDestroyImage(img);
    return rgb;
}

}  // namespace

Screen read_screen(const std::string& display) {
    Screen s;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return s;
    s.w = DisplayWidth(dpy, DefaultScreen(dpy));
    s.h = DisplayHeight(dpy, DefaultScreen(dpy));
    s.rgb = root_rgb(dpy, s.w, s.h);
    // Keeps the size in step with the pixels, so a failed read looks the same as a display that
    // did not open.
    if (s.rgb.empty()) s.w = s.h = 0;
    XCloseDisplay(dpy);
    return s;
}

std::vector<std::uint8_t> Canvas::screen() { return root_rgb(D(dpy_), w_, h_); }

std::pair<int, int> Canvas::pointer() {
    Display* dpy = D(dpy_);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, RootWindow(dpy, DefaultScreen(dpy)), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void Canvas::pump() {
    Display* dpy = D(dpy_);
    // XPending does not block, so this takes what has arrived and returns.
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == ButtonPress) buttons_.push_back(ev.xbutton.button);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        char buf[16];
        KeySym sym = NoSymbol;
        const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        // Only presses add text, and a key such as Shift gives n = 0. Typing a capital A adds "A"
        // here, while keys_ gets "+Shift_L" and "+a".
        if (ev.type == KeyPress) typed_.append(buf, std::size_t(n > 0 ? n : 0));
        // The key's own name, without the modifiers' effect (Shift+a is "a").
        const KeySym base = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(base != NoSymbol ? base : sym);
        keys_.push_back(std::string(ev.type == KeyPress ? "+" : "-") + (name ? name : "?"));
    }
}

const std::string& Canvas::typed() {
    pump();
    return typed_;
}

const std::vector<std::string>& Canvas::keys() {
    pump();
    return keys_;
}

const std::vector<unsigned>& Canvas::buttons() {
    pump();
    return buttons_;
}

}  // namespace testx
