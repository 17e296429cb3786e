// Test support: a window on $DISPLAY that takes the keyboard focus and reports
// the text each key press makes there, read as an application of that display
// reads it: its layout, Shift and AltGr levels, and dead keys composed by the
// locale's input method (Xlib's own; set a UTF-8 locale in the environment).
//
//   key_recorder
//
// Prints "HAZIR" once the window has the focus, then one flushed line per key
// press: "+<key symbol name>" and, when the press makes text (control
// characters aside), a tab and that text. The window shows everything typed so far, for screenshots. Ends at
// SIGTERM or SIGINT.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

}  // namespace

int main() {
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "key_recorder: the locale is not supported\n");
        return 2;
    }
    XSetLocaleModifiers("@im=none");
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "key_recorder: no display\n");
        return 2;
    }
    XSetWindowAttributes at{};
    at.override_redirect = True;
    at.background_pixel = WhitePixel(d, DefaultScreen(d));
    at.event_mask = KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 640, 120, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &at);
    XStoreName(d, w, "key_recorder");
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
                            XNFocusWindow, w, nullptr)
                : nullptr;
    if (ic == nullptr) {
        std::fprintf(stderr, "key_recorder: no input context\n");
        return 2;
    }
    char** missing = nullptr;
    int n_missing = 0;
    char* def = nullptr;
    XFontSet fonts = XCreateFontSet(d, "-misc-fixed-medium-r-normal--18-*-*-*-*-*-*-*,*", &missing, &n_missing, &def);
    if (missing != nullptr) XFreeStringList(missing);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    XMapRaised(d, w);
    XSetICFocus(ic);

    std::string typed;
    bool ready = false;
    const auto redraw = [&] {
        XClearWindow(d, w);
        if (fonts != nullptr) Xutf8DrawString(d, w, fonts, gc, 10, 40, typed.data(), int(typed.size()));
        XFlush(d);
    };
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    while (g_stop == 0) {
        if (XPending(d) == 0) {
            XFlush(d);
            poll(&p, 1, 200);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (XFilterEvent(&ev, None)) continue;  // a dead key waiting for its letter
        if (ev.type == MapNotify && !ready) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            ready = true;
            std::printf("HAZIR\n");
            std::fflush(stdout);
        } else if (ev.type == Expose) {
            redraw();
        } else if (ev.type == KeyPress) {
            char buf[64];
            KeySym sym = NoSymbol;
            Status status = 0;
            const int n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf - 1, &sym, &status);
            std::string text;
            // Control characters (Escape, Return, Backspace…) are keys, not text.
            if ((status == XLookupChars || status == XLookupBoth) && n > 0)
                for (int i = 0; i < n; ++i)
                    if (static_cast<unsigned char>(buf[i]) >= 0x20 && buf[i] != 0x7f) text += buf[i];
            const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
            std::printf("+%s%s%s\n", name ? name : "?", text.empty() ? "" : "\t", text.c_str());
            std::fflush(stdout);
            typed += text;
            redraw();
        }
    }
    if (fonts != nullptr) XFreeFontSet(d, fonts);
    XFreeGC(d, gc);
    XDestroyIC(ic);
    XCloseIM(im);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return 0;
}
