// Input injection through XTest. The calling thread (the host's input thread)
// keeps its own X connection, its scroll remainders and its spare keycodes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/native/qrz.h"
#include "core/native/shim.hpp"
#include "core/native/x11.hpp"

namespace qrz {
namespace {

// macOS virtual key code -> X keysym; 0 where the key has no X equivalent.
// F13-F15 share their codes with PrintScreen, ScrollLock and Pause, as on macOS.
constexpr std::array<KeySym, 128> kKeysyms = [] {
    std::array<KeySym, 128> t{};
    const KeySym letters[26] = {XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j, XK_k, XK_l, XK_m,
                                XK_n, XK_o, XK_p, XK_q, XK_r, XK_s, XK_t, XK_u, XK_v, XK_w, XK_x, XK_y, XK_z};
    const int letter_vk[26] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
    for (int i = 0; i < 26; ++i) t[letter_vk[i]] = letters[i];
    const int digit_vk[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) t[digit_vk[i]] = XK_0 + i;
    const int f_vk[20] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int i = 0; i < 20; ++i) t[f_vk[i]] = XK_F1 + i;
    t[53] = XK_Escape;
    t[48] = XK_Tab;
    t[51] = XK_BackSpace;
    t[36] = XK_Return;
    t[49] = XK_space;
    t[114] = XK_Insert;
    t[117] = XK_Delete;
    t[115] = XK_Home;
    t[119] = XK_End;
    t[116] = XK_Prior;
    t[121] = XK_Next;
    t[123] = XK_Left;
    t[124] = XK_Right;
    t[126] = XK_Up;
    t[125] = XK_Down;
    t[27] = XK_minus;
    t[24] = XK_equal;
    t[33] = XK_bracketleft;
    t[30] = XK_bracketright;
    t[42] = XK_backslash;
    t[41] = XK_semicolon;
    t[39] = XK_apostrophe;
    t[50] = XK_grave;
    t[43] = XK_comma;
    t[47] = XK_period;
    t[44] = XK_slash;
    t[10] = XK_less;  // the ISO key beside left shift
    t[57] = XK_Caps_Lock;
    t[56] = XK_Shift_L;
    t[60] = XK_Shift_R;
    t[59] = XK_Control_L;
    t[62] = XK_Control_R;
    t[58] = XK_Alt_L;
    t[61] = XK_Alt_R;
    t[55] = XK_Super_L;
    t[54] = XK_Super_R;
    t[110] = XK_Menu;
    t[71] = XK_Num_Lock;
    return t;
}();

// Positions come from the peer: saturate, NaN to 0, halves away from zero,
// then into the 16-bit range of X coordinates.
int to_x_coord(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    return int(std::clamp(r, -32768.0, 32767.0));
}

// A peer's huge scroll amount must not turn into millions of events.
constexpr std::int64_t kMaxClicksPerCall = 100;
constexpr std::int64_t kPixelsPerClick = 40;

struct InputState {
    std::unique_ptr<x11::Connection> conn;
    std::string name;  // $DISPLAY when conn was opened
    bool has_xtest = false;
    int buttons = 0;  // buttons the pointer has
    std::int64_t scroll_h = 0, scroll_v = 0;
    // Keycodes without symbols, borrowed for characters the layout lacks; the
    // front is the least recently used. Mappings are undone when the thread's
    // connection closes: clients look a mapping up only when they read the key
    // event, so undoing it right after the event could make them miss it.
    std::vector<KeyCode> spare;
    std::vector<KeySym> spare_sym;
    bool spare_known = false;

    ~InputState() { close(); }

    void close() {
        if (!conn) return;
        if (!conn->lost()) {
            ::Display* d = conn->get();
            for (std::size_t i = 0; i < spare.size(); ++i) {
                if (spare_sym[i] == NoSymbol) continue;
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(d, spare[i], 2, none, 1);
            }
            XSync(d, False);
        }
        conn.reset();
        spare.clear();
        spare_sym.clear();
        spare_known = false;
    }

    // The connection is kept between calls. It is opened again when $DISPLAY
    // names another server, and when it turns out lost: a server that went
    // away (and perhaps came back) is noticed only at the next read, and the
    // event the caller is about to post then goes to the fresh connection
    // instead of being dropped.
    ::Display* display() {
        const char* env = std::getenv("DISPLAY");
        const std::string wanted = env != nullptr ? env : "";
        if (conn && (conn->lost() || wanted != name)) close();
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!conn) {
                conn = x11::Connection::open();
                if (!conn) return nullptr;
                name = wanted;
                int ev = 0, err = 0, major = 0, minor = 0;
                has_xtest = XTestQueryExtension(conn->get(), &ev, &err, &major, &minor);
                unsigned char map[256];
                buttons = XGetPointerMapping(conn->get(), map, sizeof map);
            }
            if (!has_xtest) return nullptr;
            // A layout change since the last call must reach the keysym lookups.
            drain_events();
            if (!conn->lost()) return conn->get();
            close();
        }
        return nullptr;
    }

    // Applies keymap changes (ours included) to Xlib's cached copy, and keeps
    // the unread event queue of this connection from growing.
    void drain_events() {
        ::Display* d = conn->get();
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        }
    }

    void find_spare() {
        spare_known = true;
        ::Display* d = conn->get();
        int min_kc = 0, max_kc = 0;
        XDisplayKeycodes(d, &min_kc, &max_kc);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d, KeyCode(min_kc), max_kc - min_kc + 1, &per);
        if (map == nullptr) return;
        for (int kc = max_kc; kc >= min_kc && spare.size() < 16; --kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                if (map[(kc - min_kc) * per + i] != NoSymbol) empty = false;
            if (empty) {
                spare.push_back(KeyCode(kc));
                spare_sym.push_back(NoSymbol);
            }
        }
        XFree(map);
    }

    // A keycode that produces the keysym at level 0, borrowing a spare one.
    KeyCode borrow(KeySym sym) {
        if (!spare_known) find_spare();
        if (spare.empty()) return 0;
        ::Display* d = conn->get();
        std::size_t slot = spare.size();
        for (std::size_t i = 0; i < spare.size(); ++i)
            if (spare_sym[i] == sym) slot = i;
        if (slot == spare.size()) {
            slot = 0;
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(d, spare[0], 2, both, 1);
            XSync(d, False);
            drain_events();
            spare_sym[0] = sym;
        }
        // Most recently used to the back.
        const KeyCode kc = spare[slot];
        spare.erase(spare.begin() + std::ptrdiff_t(slot));
        spare_sym.erase(spare_sym.begin() + std::ptrdiff_t(slot));
        spare.push_back(kc);
        spare_sym.push_back(sym);
        return kc;
    }
};

thread_local InputState t_input;

void tap(::Display* d, KeyCode kc, KeyCode shift) {
    if (shift != 0) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    if (shift != 0) XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

void type_code_point(::Display* d, char32_t cp) {
    KeySym sym = NoSymbol;
    if (cp == U'\n' || cp == U'\r') {
        sym = XK_Return;
    } else if (cp == U'\t') {
        sym = XK_Tab;
    } else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
        return;  // other control characters have no key
    } else if (cp < 0x100) {
        sym = KeySym(cp);  // Latin-1 keysyms equal their code points
    } else {
        sym = KeySym(0x01000000u | cp);
    }
    const KeyCode kc = XKeysymToKeycode(d, sym);
    if (kc != 0) {
        if (XkbKeycodeToKeysym(d, kc, 0, 0) == sym) {
            tap(d, kc, 0);
            return;
        }
        if (XkbKeycodeToKeysym(d, kc, 0, 1) == sym) {
            tap(d, kc, XKeysymToKeycode(d, XK_Shift_L));
            return;
        }
    }
    if (const KeyCode borrowed = t_input.borrow(sym); borrowed != 0) tap(d, borrowed, 0);
}

void post_clicks(::Display* d, std::int64_t& acc, int amount, unsigned up, unsigned down) {
    acc += amount;
    const std::int64_t clicks = acc / kPixelsPerClick;
    acc -= clicks * kPixelsPerClick;
    const unsigned button = clicks > 0 ? up : down;
    const std::int64_t n = std::min(clicks < 0 ? -clicks : clicks, kMaxClicksPerCall);
    if (int(button) > t_input.buttons) return;
    for (std::int64_t i = 0; i < n; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
}

}  // namespace
}  // namespace qrz

extern "C" {

void qrz_mouse(int kind, int button, int, uint64_t, double x, double y) noexcept {
    try {
        ::Display* d = qrz::t_input.display();
        if (d == nullptr) return;
        XTestFakeMotionEvent(d, DefaultScreen(d), qrz::to_x_coord(x), qrz::to_x_coord(y), CurrentTime);
        if (kind == 1 || kind == 2) {
            static constexpr unsigned kButtons[5] = {1, 3, 2, 8, 9};
            if (button >= 0 && button < 5 && int(kButtons[button]) <= qrz::t_input.buttons)
                XTestFakeButtonEvent(d, kButtons[button], kind == 1 ? True : False, CurrentTime);
        }
        XFlush(d);
    } catch (...) {
    }
}

void qrz_scroll(int first, int second, uint64_t) noexcept {
    try {
        ::Display* d = qrz::t_input.display();
        if (d == nullptr) return;
        qrz::post_clicks(d, qrz::t_input.scroll_v, second, 4, 5);
        qrz::post_clicks(d, qrz::t_input.scroll_h, first, 6, 7);
        XFlush(d);
    } catch (...) {
    }
}

void qrz_key(int vk, int pressed, uint64_t) noexcept {
    try {
        if (vk < 0 || vk >= int(qrz::kKeysyms.size()) || qrz::kKeysyms[std::size_t(vk)] == 0) return;
        ::Display* d = qrz::t_input.display();
        if (d == nullptr) return;
        const KeyCode kc = XKeysymToKeycode(d, qrz::kKeysyms[std::size_t(vk)]);
        if (kc == 0) return;
        XTestFakeKeyEvent(d, kc, pressed != 0 ? True : False, CurrentTime);
        XFlush(d);
    } catch (...) {
    }
}

void qrz_text(const uint16_t* units, int count) noexcept {
    try {
        if (units == nullptr || count <= 0) return;
        ::Display* d = qrz::t_input.display();
        if (d == nullptr) return;
        for (int i = 0; i < count; ++i) {
            char32_t cp = units[i];
            if (cp >= 0xd800 && cp < 0xdc00) {
                if (i + 1 < count && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (char32_t(units[i + 1]) - 0xdc00);
                    ++i;
                } else {
                    continue;  // lone high surrogate
                }
            } else if (cp >= 0xdc00 && cp < 0xe000) {
                continue;  // lone low surrogate
            }
            // "\r\n" is one line break.
            if (cp == U'\n' && i > 0 && units[i - 1] == u'\r') continue;
            qrz::type_code_point(d, cp);
        }
        XFlush(d);
    } catch (...) {
    }
}

void qrz_lock_screen(void) noexcept {
    try {
        qrz::lock_session();
    } catch (...) {
    }
}

double qrz_double_click_interval(void) noexcept { return 0.0; }

}  // extern "C"
