// Input injection through XTest. The calling thread (the host's input thread)
// keeps its own X connection, its scroll remainders and its spare keycodes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/native/key_places.hpp"
#include "core/native/qrz.h"
#include "core/native/shim.hpp"
#include "core/native/x11.hpp"

namespace qrz {
namespace {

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
    // The server's keycode of every key name in its keymap, read again after
    // a keymap change; empty when the server names no keys.
    std::map<std::string, KeyCode, std::less<>> places;
    bool places_known = false;
    int min_kc = 8, max_kc = 255;
    int xkb_event = -1;
    // Modifiers pressed for a key's flags, released after the key itself.
    std::map<KeyCode, std::vector<KeyCode>> added_mods;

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
        places.clear();
        places_known = false;
        added_mods.clear();
        xkb_event = -1;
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
                int op = 0, xkb_err = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
                if (XkbQueryExtension(conn->get(), &op, &xkb_event, &xkb_err, &xkb_major, &xkb_minor)) {
                    // A new layout (setxkbmap) reaches XKB clients as these events only.
                    const unsigned long which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
                    XkbSelectEvents(conn->get(), XkbUseCoreKbd, which, which);
                } else {
                    xkb_event = -1;
                }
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
            if (ev.type == MappingNotify || (xkb_event >= 0 && ev.type == xkb_event)) places_known = false;
        }
    }

    // Key names to keycodes, aliases included (AC12 is another name of BKSL).
    void read_places() {
        places_known = true;
        places.clear();
        ::Display* d = conn->get();
        XDisplayKeycodes(d, &min_kc, &max_kc);
        XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
        if (xkb == nullptr) return;
        if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names != nullptr) {
            auto name = [](const char* n) { return std::string(n, strnlen(n, XkbKeyNameLength)); };
            if (xkb->names->keys != nullptr)
                for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
                    const std::string n = name(xkb->names->keys[kc].name);
                    if (!n.empty()) places.emplace(n, KeyCode(kc));
                }
            if (xkb->names->key_aliases != nullptr)
                for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
                    const auto& a = xkb->names->key_aliases[i];
                    if (auto real = places.find(name(a.real)); real != places.end())
                        places.emplace(name(a.alias), real->second);
                }
        }
        XkbFreeKeyboard(xkb, 0, True);
    }

    // The keycode at a place of the keyboard; 0 when the server has no key
    // there, or one that types nothing in its layout.
    KeyCode keycode_at(const KeyPlace& place) {
        if (!places_known) read_places();
        ::Display* d = conn->get();
        int kc = 0;
        if (places.empty()) {
            kc = place.evdev + 8;  // a server without key names: the kernel's codes
        } else if (auto found = places.find(place.xkb_name); found != places.end()) {
            kc = found->second;
        }
        if (kc < min_kc || kc > max_kc) return 0;
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, KeyCode(kc), 1, &per);
        bool any = false;
        for (int i = 0; syms != nullptr && i < per; ++i) any = any || syms[i] != NoSymbol;
        if (syms != nullptr) XFree(syms);
        return any ? KeyCode(kc) : 0;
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

// A key pressed with event flags: each flagged modifier not already down
// (either of its keys) is pressed first, in the table's order, and stays down
// until the key goes up, as when a person types the shortcut. A modifier key
// does not add its own flag.
void press_with_flags(::Display* d, KeyCode kc, int vk, std::uint64_t flags) {
    std::vector<KeyCode> added;
    bool queried = false;
    char down[32] = {};
    const auto is_down = [&](KeyCode k) { return k != 0 && (down[k / 8] & (1 << (k % 8))) != 0; };
    for (const auto& m : kFlagKeys) {
        if ((flags & m.flag) == 0 || vk == m.left_vk || vk == m.right_vk) continue;
        const auto left = key_place(m.left_vk), right = key_place(m.right_vk);
        const KeyCode l = left ? t_input.keycode_at(*left) : 0, r = right ? t_input.keycode_at(*right) : 0;
        if (!queried) {
            XQueryKeymap(d, down);
            queried = true;
        }
        if (l == 0 || is_down(l) || is_down(r)) continue;
        XTestFakeKeyEvent(d, l, True, CurrentTime);
        added.push_back(l);
    }
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
    // An auto-repeat keeps what the first press added.
    if (!added.empty()) {
        auto& held = t_input.added_mods[kc];
        held.insert(held.end(), added.begin(), added.end());
    }
}

void release_with_flags(::Display* d, KeyCode kc) {
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    const auto it = t_input.added_mods.find(kc);
    if (it == t_input.added_mods.end()) return;
    for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) XTestFakeKeyEvent(d, *m, False, CurrentTime);
    t_input.added_mods.erase(it);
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

void qrz_key(int vk, int pressed, uint64_t flags) noexcept {
    try {
        const auto place = qrz::key_place(vk);
        if (!place) return;
        ::Display* d = qrz::t_input.display();
        if (d == nullptr) return;
        const KeyCode kc = qrz::t_input.keycode_at(*place);
        if (kc == 0) return;
        if (pressed != 0)
            qrz::press_with_flags(d, kc, vk, flags);
        else
            qrz::release_with_flags(d, kc);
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

int qrz_lock_screen(void) noexcept {
    try {
        return qrz::lock_session() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

double qrz_double_click_interval(void) noexcept { return 0.0; }

}  // extern "C"
