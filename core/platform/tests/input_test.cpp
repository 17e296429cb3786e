// Input injection: MacInput's bookkeeping against a recording poster, and the
// XTest shim seen by a real window on Xvfb.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "core/native/key_places.hpp"
#include "core/native/qrz.h"
#include "core/native/x11.hpp"
#include "core/platform/input.hpp"
#include "core/platform/tests/x_display_test.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using platform::mac::MacInput;
using proto::InputEvent;
using Key = proto::keys::KeyCode;
using Clock = std::chrono::steady_clock;

// Writes each native call as one line of text, so that a test compares a whole sequence, order
// included, with a list of strings. The log belongs to the test and must outlive the MacInput that
// owns this recorder.
class InputRecorder final : public platform::mac::InputPoster {
public:
    explicit InputRecorder(std::vector<std::string>& log) : log_(log) {}
    // The line holds kind, button, click count, flags and position. In the tables kind 0 is a
    // move, 1 a press, 2 a release and 3 a drag. Flags are in hexadecimal, and %#llx prints zero
    // as a plain 0 without the prefix.
    void mouse(int kind, int button, int clicks, std::uint64_t flags, double x, double y) override {
        char buf[96];
        std::snprintf(buf, sizeof buf, "mouse %d %d %d %#llx %.1f %.1f", kind, button, clicks,
                      static_cast<unsigned long long>(flags), x, y);
        log_.push_back(buf);
    }
    // The horizontal amount comes first. Unlike the other lines, the flags are printed in decimal
    // here.
    void scroll(int first, int second, std::uint64_t flags) override {
        log_.push_back("scroll " + std::to_string(first) + " " + std::to_string(second) + " " +
                       std::to_string(flags));
    }
    void key(int vk, bool pressed, std::uint64_t flags) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "key %d %d %#llx", vk, pressed ? 1 : 0, static_cast<unsigned long long>(flags));
        log_.push_back(buf);
    }
    // Records just the number of UTF-16 units, so the tables check the length and not the
    // characters.
    void text(std::u16string_view units) override { log_.push_back("text " + std::to_string(units.size())); }
    double double_click_interval() override { return 0; }  // as on X: the 0.5 s default applies

private:
    std::vector<std::string>& log_;
};

// Positions in events are fractions of the display, 0 to 1 on each axis; MacInput turns them into
// points.
InputEvent move(float x, float y) { return {InputEvent::MouseMove{x, y}}; }
InputEvent button(proto::MouseButton b, bool pressed, float x, float y) {
    return {InputEvent::MouseButton{b, pressed, x, y}};
}
InputEvent key(Key c, bool pressed) { return {InputEvent::Key{c, pressed}}; }
InputEvent scroll(float dx, float dy) { return {InputEvent::Scroll{dx, dy}}; }
InputEvent text(std::string t) { return {InputEvent::Text{std::move(t)}}; }
InputEvent release_all() { return {InputEvent::ReleaseAll{}}; }

struct Step {
    int at_ms;  // clock reading when the event is handled
    InputEvent event;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> posted;
};

// Each case feeds timed events to a fresh MacInput and compares all it posted. A click count grows
// when the same button is pressed again soon and close by. In the triple click the third press
// comes 600 ms after the first but 300 ms after the second, and still counts 3, so the interval
// runs from the previous press.
TEST(MacInput, TurnsEventsIntoNativeCalls) {
    using B = proto::MouseButton;
    // 1441 x 901 points: a position step of 1/1440 is one point.
    const float pt = 1.0f / 1440.0f;
    // Flags add up while modifiers are held: Command 0x100000, then Option makes 0x180000, then
    // Control 0x1c0000. A modifier's own press already carries its flag, its release no longer
    // does. Forty-three letters and one emoji, a surrogate pair, make 45 units. In the last case
    // Caps Lock gets no release, since it is a toggle and not a held key, and the button goes up
    // at 1440, 900, where the pointer last was, not where it was pressed.
    const std::vector<Case> cases = {
        {"corner and clamping",
         {{0, move(1.0f, 1.0f)}, {0, move(1.7f, -0.2f)}, {0, move(NAN, INFINITY)}},
         {"mouse 0 0 0 0 1440.0 900.0", "mouse 0 0 0 0 1440.0 0.0", "mouse 0 0 0 0 0.0 900.0"}},
        {"double and triple click",
         {{0, button(B::Left, true, 0, 0)},
          {10, button(B::Left, false, 0, 0)},
          {300, button(B::Left, true, 3 * pt, 0)},
          {310, button(B::Left, false, 3 * pt, 0)},
          {600, button(B::Left, true, 3 * pt, 0)}},
         {"mouse 1 0 1 0 0.0 0.0", "mouse 2 0 1 0 0.0 0.0", "mouse 1 0 2 0 3.0 0.0", "mouse 2 0 2 0 3.0 0.0",
          "mouse 1 0 3 0 3.0 0.0"}},
        {"another button starts again",
         {{0, button(B::Left, true, 0, 0)}, {1, button(B::Right, true, 0, 0)}},
         {"mouse 1 0 1 0 0.0 0.0", "mouse 1 1 1 0 0.0 0.0"}},
        {"too far or too late starts again",
         {{0, button(B::Left, true, 0, 0)}, {100, button(B::Left, true, 6 * pt, 0)}, {700, button(B::Left, true, 6 * pt, 0)}},
         {"mouse 1 0 1 0 0.0 0.0", "mouse 1 0 1 0 6.0 0.0", "mouse 1 0 1 0 6.0 0.0"}},
        {"a release without a click counts one",
         {{0, button(B::Middle, false, 0, 0)}},
         {"mouse 2 2 1 0 0.0 0.0"}},
        {"drags follow the held button",
         {{0, button(B::Right, true, 0, 0)}, {0, move(0, 0)}, {0, button(B::Right, false, 0, 0)}, {0, move(0, 0)}},
         {"mouse 1 1 1 0 0.0 0.0", "mouse 3 1 0 0 0.0 0.0", "mouse 2 1 1 0 0.0 0.0", "mouse 0 0 0 0 0.0 0.0"}},
        {"a modifier carries its own flag only while held",
         {{0, key(Key::ShiftLeft, true)}, {0, key(Key::KeyA, true)}, {0, key(Key::ShiftLeft, false)}},
         {"key 56 1 0x20000", "key 0 1 0x20000", "key 56 0 0"}},
        {"modifier table",
         {{0, key(Key::MetaRight, true)},
          {0, key(Key::AltRight, true)},
          {0, key(Key::ControlLeft, true)},
          {0, move(0, 0)}},
         {"key 54 1 0x100000", "key 61 1 0x180000", "key 59 1 0x1c0000", "mouse 0 0 0 0x1c0000 0.0 0.0"}},
        {"caps lock toggles on presses only",
         {{0, key(Key::CapsLock, true)},
          {0, key(Key::CapsLock, false)},
          {0, key(Key::KeyB, true)},
          {0, key(Key::CapsLock, true)},
          {0, key(Key::CapsLock, false)}},
         {"key 57 1 0x10000", "key 57 0 0x10000", "key 11 1 0x10000", "key 57 1 0", "key 57 0 0"}},
        {"keys without a macOS code are ignored", {{0, key(Key::MediaStop, true)}}, {}},
        {"scroll rounds halves away from zero and saturates",
         {{0, scroll(2.5f, -2.5f)}, {0, scroll(0.49f, 1e20f)}, {0, scroll(NAN, -1e20f)}},
         {"scroll 3 -3 0", "scroll 0 2147483647 0", "scroll 0 -2147483648 0"}},
        {"text goes as UTF-16 units, empty text as nothing",
         {{0, text(std::string(43, 'x') + "\xF0\x9F\x98\x80")}, {0, text("")}},
         {"text 45"}},
        {"release all: keys first, then buttons at the last position, flags cleared",
         {{0, key(Key::ShiftLeft, true)},
          {0, key(Key::CapsLock, true)},
          {0, button(B::Left, true, 0.5f, 0.5f)},
          {0, move(1, 1)},
          {0, release_all()},
          {0, move(0, 0)}},
         {"key 56 1 0x20000", "key 57 1 0x30000", "mouse 1 0 1 0x30000 720.0 450.0", "mouse 3 0 0 0x30000 1440.0 900.0",
          "key 56 0 0", "mouse 2 0 1 0 1440.0 900.0", "mouse 0 0 0 0 0.0 0.0"}},
    };
    platform::Display display;
    display.width = 1441;
    display.height = 901;
    for (const auto& c : cases) {
        std::vector<std::string> log;
        // The clock given to MacInput reads this variable by reference, so the test decides the
        // time and no case depends on how fast it runs.
        Clock::time_point now{};
        MacInput input(std::make_unique<InputRecorder>(log), [&] { return now; });
        for (const auto& step : c.steps) {
            // Set before the event is handled, since that is when the clock is read. Only the
            // differences between steps matter to the click count.
            now = Clock::time_point(std::chrono::milliseconds(1000 + step.at_ms));
            input.handle(display, step.event);
        }
        EXPECT_EQ(log, c.posted) << c.name;
    }
}

TEST(MacInput, CornerOfA1440By900DisplayIsTheLastPoint) {
    std::vector<std::string> log;
    MacInput input(std::make_unique<InputRecorder>(log), [] { return Clock::now(); });
    platform::Display display;
    display.x = 100;
    display.y = -50;
    display.width = 1440;
    display.height = 900;
    input.handle(display, move(1.0f, 1.0f));
    // The far corner is origin plus size minus one: 100 + 1440 - 1 = 1539 and -50 + 900 - 1 = 849.
    // Without the minus one the pointer would land just outside the display.
    EXPECT_EQ(log, std::vector<std::string>{"mouse 0 0 0 0 1539.0 849.0"});
}

TEST(MacInput, ReleaseAllLeavesNothingHeldButCapsLock) {
    std::vector<std::string> log;
    MacInput input(std::make_unique<InputRecorder>(log), [] { return Clock::now(); });
    platform::Display display;
    display.width = 100;
    display.height = 100;
    input.handle(display, key(Key::CapsLock, true));
    input.handle(display, key(Key::ControlLeft, true));
    input.handle(display, key(Key::KeyZ, true));
    // Called directly here, where the table sends it as an event. The flags drop to 0 although
    // Caps Lock stays on, so the toggle and the flags have to be kept apart.
    input.release_all();
    EXPECT_TRUE(input.held_keys().empty());
    EXPECT_EQ(input.modifier_flags(), 0u);
    EXPECT_TRUE(input.caps_lock());
}

// ---- where each key code lands ----

TEST(KeyPlaces, EveryKeyCodeHasTheXkbNameOfItsPlaceOnAUsKeyboard) {
    // Names for a selection of the codes. The loop below visits the whole enumeration; a code
    // missing from this table is still checked for having a place and for not sharing it.
    const std::map<Key, std::string_view> known = {
        {Key::KeyA, "AC01"},        {Key::KeyQ, "AD01"},         {Key::KeyZ, "AB01"},      {Key::KeyY, "AD06"},
        {Key::KeyI, "AD08"},        {Key::KeyM, "AB07"},         {Key::Digit1, "AE01"},    {Key::Digit0, "AE10"},
        {Key::Minus, "AE11"},       {Key::Equal, "AE12"},        {Key::BracketLeft, "AD11"}, {Key::BracketRight, "AD12"},
        {Key::Semicolon, "AC10"},   {Key::Quote, "AC11"},        {Key::Backquote, "TLDE"}, {Key::Backslash, "BKSL"},
        {Key::Comma, "AB08"},       {Key::Period, "AB09"},       {Key::Slash, "AB10"},     {Key::IntlBackslash, "LSGT"},
        {Key::Escape, "ESC"},       {Key::Tab, "TAB"},           {Key::Backspace, "BKSP"}, {Key::Enter, "RTRN"},
        {Key::Space, "SPCE"},       {Key::Insert, "INS"},        {Key::Delete, "DELE"},    {Key::Home, "HOME"},
        {Key::End, "END"},          {Key::PageUp, "PGUP"},       {Key::PageDown, "PGDN"},  {Key::ArrowLeft, "LEFT"},
        {Key::ArrowRight, "RGHT"},  {Key::ArrowUp, "UP"},        {Key::ArrowDown, "DOWN"}, {Key::CapsLock, "CAPS"},
        {Key::ShiftLeft, "LFSH"},   {Key::ShiftRight, "RTSH"},   {Key::ControlLeft, "LCTL"}, {Key::ControlRight, "RCTL"},
        {Key::AltLeft, "LALT"},     {Key::AltRight, "RALT"},     {Key::MetaLeft, "LWIN"},  {Key::MetaRight, "RWIN"},
        {Key::ContextMenu, "COMP"}, {Key::NumLock, "NMLK"},      {Key::F1, "FK01"},        {Key::F12, "FK12"},
        {Key::F13, "FK13"},         {Key::F20, "FK20"},          {Key::PrintScreen, "FK13"}, {Key::Pause, "FK15"},
    };
    std::map<std::string_view, Key> owner;
    // Goes through the codes by number and relies on their order: the media keys must be the last
    // ones, starting at MediaPlayPause. A new code added after them would be expected to have no
    // place.
    for (std::uint32_t i = 0; i < proto::keys::enum_size(Key{}); ++i) {
        const auto code = Key(i);
        const auto vk = proto::keys::mac_vk(code);
        // Two steps, from the key code to the macOS code and from there to the place. If either
        // has no answer the code has no place.
        const auto place = vk ? qrz::key_place(*vk) : std::nullopt;
        // The media keys have no place; every other code has one.
        EXPECT_EQ(place.has_value(), i < std::uint32_t(Key::MediaPlayPause)) << i;
        if (!place) continue;
        if (const auto k = known.find(code); k != known.end()) {
            EXPECT_EQ(place->xkb_name, k->second) << i;
        }
        // The kernel reserves code 0, so it cannot belong to a real key.
        EXPECT_GT(place->evdev, 0) << i;
        // One place per key, but PrintScreen, ScrollLock and Pause, which arrive as F13 to F15.
        const auto [at, fresh] = owner.emplace(place->xkb_name, code);
        // emplace does not replace an entry, so a second code for the same place comes back with
        // fresh false and the first owner. The exception covers PrintScreen to Pause alone, which
        // works because F13 to F15 have lower numbers and claim their places first.
        EXPECT_TRUE(fresh || (i >= std::uint32_t(Key::PrintScreen) && i <= std::uint32_t(Key::Pause)))
            << i << " shares " << place->xkb_name << " with " << int(at->second);
    }
}

// ---- on Xvfb ----

class InputX : public testx::XDisplayTest {
protected:
    // Puts one window over the whole screen and gives it the keyboard focus, so that pointer and
    // key events posted through the shim arrive on this connection.
    void SetUp() override {
        testx::XDisplayTest::SetUp();
        // A failed ASSERT in the base set-up returns only from that function, so without this
        // check the code below could use a null connection.
        if (HasFatalFailure()) return;
        XSetWindowAttributes attrs{};
        // Keeps a window manager from placing or decorating the window, so that window and screen
        // coordinates agree.
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                           StructureNotifyMask;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(d_, win_);
        XEvent ev;
        // The server refuses to focus a window that is not viewable yet, so the focus has to wait
        // for this event.
        ASSERT_TRUE(next(MapNotify, ev));
        XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
        // The focus must be in place on the server before the shim posts a key, because the order
        // between two connections is otherwise open.
        XSync(d_, False);
        display_.width = 1920;
        display_.height = 1080;
    }
    void TearDown() override {
        if (d_ != nullptr) {
            XDestroyWindow(d_, win_);
            XSync(d_, False);
        }
    }

    // The next event of a type on the test window, keeping the keymap current.
    bool next(int type, XEvent& ev) {
        // Events of other types read on the way are thrown away, so tests must wait in the order
        // in which events arrive. After five seconds without a match the result is false.
        return testsupport::eventually(
            [&] {
                while (XPending(d_) > 0) {
                    XNextEvent(d_, &ev);
                    // Typing text can bind new symbols to keycodes. Xlib looks symbols up in a
                    // cached copy of the keymap, which would give the old ones without this
                    // refresh.
                    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
                    if (ev.type == type) return true;
                }
                return false;
            },
            std::chrono::seconds(5));
    }

    // Every event up to a marker posted through the shim after what the test
    // posted: the server handles one client's requests in order, so whatever
    // the earlier calls caused has arrived once the marker has.
    std::vector<XEvent> until_marker() {
        // The server reports no motion when the pointer does not move. An earlier marker may have
        // left it at the marker's position, so it is sent elsewhere first and the second call is
        // sure to be a move.
        qrz_mouse(0, 0, 0, 0, 1, 1);
        qrz_mouse(0, 0, 0, 0, 1234, 567);
        std::vector<XEvent> out;
        XEvent ev;
        const bool seen = testsupport::eventually(
            [&] {
                while (XPending(d_) > 0) {
                    XNextEvent(d_, &ev);
                    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
                    // The marker itself is left out of the result, but the motion to 1, 1 before
                    // it is included. Callers therefore filter by event type.
                    if (ev.type == MotionNotify && ev.xmotion.x_root == 1234 && ev.xmotion.y_root == 567)
                        return true;
                    out.push_back(ev);
                }
                return false;
            },
            std::chrono::seconds(5));
        // Not an ASSERT, since those cannot be used in a function that returns a value. On a
        // time-out the caller gets the events read so far.
        EXPECT_TRUE(seen);
        return out;
    }

    Window win_ = 0;
    platform::Display display_;
};

TEST_F(InputX, AWindowSeesMotionButtonsKeysAndTypedText) {
    MacInput input;
    input.handle(display_, move(0.5f, 0.25f));
    XEvent ev;
    ASSERT_TRUE(next(MotionNotify, ev));
    // (1920 - 1) * 0.5 = 959.5 rounds away from zero; (1080 - 1) * 0.25 = 269.75.
    EXPECT_EQ(ev.xmotion.x_root, 960);
    EXPECT_EQ(ev.xmotion.y_root, 270);

    input.handle(display_, button(proto::MouseButton::Left, true, 0.5f, 0.25f));
    ASSERT_TRUE(next(ButtonPress, ev));
    EXPECT_EQ(ev.xbutton.button, 1u);
    input.handle(display_, button(proto::MouseButton::Left, false, 0.5f, 0.25f));
    ASSERT_TRUE(next(ButtonRelease, ev));
    EXPECT_EQ(ev.xbutton.button, 1u);

    input.handle(display_, key(Key::KeyA, true));
    ASSERT_TRUE(next(KeyPress, ev));
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), KeySym(XK_a));
    input.handle(display_, key(Key::KeyA, false));
    ASSERT_TRUE(next(KeyRelease, ev));

    input.handle(display_, text("A\xC4\x9F\xE2\x82\xAC"));  // "Ağ€"
    std::vector<KeySym> typed;
    std::vector<unsigned> states;
    // Stops at three characters or at the time-out of next, so a lost character gives a short list
    // and a failed comparison, not an endless wait.
    while (typed.size() < 3 && next(KeyPress, ev)) {
        // The same key types "a" or "A" depending on Shift, so the event's state picks the level.
        // The Shift press itself is skipped below because it is not a character.
        const KeySym sym = XkbKeycodeToKeysym(d_, KeyCode(ev.xkey.keycode), 0, (ev.xkey.state & ShiftMask) ? 1 : 0);
        if (sym == XK_Shift_L) continue;
        typed.push_back(sym);
    }
    // X writes a Unicode symbol as 0x01000000 plus the code point: U+011F gives 0x0100011F and
    // U+20AC gives 0x010020AC.
    EXPECT_EQ(typed, (std::vector<KeySym>{XK_A, 0x0100011F, 0x010020AC}));
}

TEST_F(InputX, OtherButtonsAndScrollClicksCarryTheirRemainder) {
    // Reads away what the set-up and earlier posts caused, so that the list below starts with this
    // test's own events.
    until_marker();
    qrz_mouse(1, 3, 1, 0, 10, 10);  // back: X button 8
    qrz_mouse(2, 3, 1, 0, 10, 10);
    // A click is 40 units, and what does not fill one is kept for the next call, separately for
    // each axis: 100 gives two clicks and leaves 20, and the 20 after it completes the third.
    // Vertically positive is up, horizontally positive is left.
    qrz_scroll(0, 100, 0);    // two clicks up (4), 20 left over
    qrz_scroll(0, 20, 0);     // the 40 make a third
    qrz_scroll(-40, -39, 0);  // one click right (7); -39 is no click yet
    qrz_scroll(0, -1, 0);     // -40: one click down (5)
    qrz_scroll(50, 0, 0);     // one click left (6), 10 left over
    std::vector<unsigned> presses;
    for (const auto& ev : until_marker())
        if (ev.type == ButtonPress) presses.push_back(ev.xbutton.button);
    EXPECT_EQ(presses, (std::vector<unsigned>{8, 4, 4, 4, 7, 5, 6}));
}

TEST_F(InputX, PeerValuesOutOfRangeAreClampedAndNaNIsZero) {
    // Asks the server where the pointer is. The shim's move travels over another connection and
    // may not have been handled yet, hence the repeated checks below.
    auto pointer = [&] {
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(d_, DefaultRootWindow(d_), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return std::pair(rx, ry);
    };
    // Starts from a point in the middle, so the corners expected next are reached by real moves.
    qrz_mouse(0, 0, 0, 0, 500, 400);
    EXPECT_TRUE(testsupport::eventually([&] { return pointer() == std::pair(500, 400); }, std::chrono::seconds(2)));
    // NaN becomes 0 and infinity the last row, 1079. In the next call 1e300 becomes the last
    // column, 1919, and -1e300 becomes 0.
    qrz_mouse(0, 0, 0, 0, NAN, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(testsupport::eventually([&] { return pointer() == std::pair(0, 1079); }, std::chrono::seconds(2)));
    qrz_mouse(0, 0, 0, 0, 1e300, -1e300);
    EXPECT_TRUE(testsupport::eventually([&] { return pointer() == std::pair(1919, 0); }, std::chrono::seconds(2)));
    // Buttons beyond the five the viewer has, unknown keys: nothing is posted.
    until_marker();
    // Valid buttons are numbered 0 to 4, so 5 and -1 lie just outside on either side. Both are
    // presses, which would show up below if they were posted.
    qrz_mouse(1, 5, 1, 0, 10, 10);
    qrz_mouse(1, -1, 1, 0, 10, 10);
    qrz_key(127, 1, 0);
    qrz_key(-3, 1, 0);
    qrz_key(1000, 1, 0);
    for (const auto& ev : until_marker()) {
        EXPECT_NE(ev.type, ButtonPress);
        EXPECT_NE(ev.type, KeyPress);
    }
}

TEST_F(InputX, AKeysymWithoutAKeycodeIsNotPosted) {
    // Take the Menu key out of the layout, as a layout without it would be.
    const KeyCode menu = XKeysymToKeycode(d_, XK_Menu);
    // Without a Menu key in the starting layout there would be nothing to remove, and the test
    // would pass without testing anything.
    ASSERT_NE(menu, 0);
    int per = 0;
    // Keeps the key's symbols for putting them back. The server reports how many there are per
    // keycode, and the same count is needed for both changes.
    KeySym* saved = XGetKeyboardMapping(d_, menu, 1, &per);
    std::vector<KeySym> none(std::size_t(per), NoSymbol);
    XChangeKeyboardMapping(d_, menu, per, none.data(), 1);
    XSync(d_, False);
    until_marker();
    qrz_key(110, 1, 0);
    qrz_key(110, 0, 0);
    // Shows that the shim keeps working after a key it had to drop. Without it, an empty list
    // could also mean that nothing arrives at all.
    qrz_key(0, 1, 0);  // "a" still reaches the window
    qrz_key(0, 0, 0);
    std::vector<KeySym> pressed;
    for (auto& ev : until_marker())
        if (ev.type == KeyPress) pressed.push_back(XLookupKeysym(&ev.xkey, 0));
    // Put back before the comparison. The keymap belongs to the server, so later tests would
    // otherwise run without the Menu key.
    XChangeKeyboardMapping(d_, menu, per, saved, 1);
    XFree(saved);
    XSync(d_, False);
    EXPECT_EQ(pressed, std::vector<KeySym>{XK_a});
}

TEST_F(InputX, AfterReleaseAllNothingIsHeld) {
    MacInput input;
    input.handle(display_, key(Key::ShiftLeft, true));
    input.handle(display_, key(Key::ControlRight, true));
    input.handle(display_, key(Key::KeyQ, true));
    input.handle(display_, button(proto::MouseButton::Left, true, 0.1f, 0.1f));
    input.handle(display_, button(proto::MouseButton::Right, true, 0.1f, 0.1f));
    // Returns the number of keys down, counted as bits in the server's 256-bit key map, together
    // with the state of three buttons, Shift and Control. Lock modifiers are masked out, since
    // they are not held keys.
    auto held = [&] {
        char keys[32] = {};
        XQueryKeymap(d_, keys);
        Window r, c;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(d_, DefaultRootWindow(d_), &r, &c, &rx, &ry, &wx, &wy, &mask);
        int down = 0;
        // Without the cast a byte with its top bit set would be sign-extended, and 0x80 would
        // count as 25 bits instead of one.
        for (char k : keys) down += __builtin_popcount(static_cast<unsigned char>(k));
        return std::pair(down, mask & (Button1Mask | Button2Mask | Button3Mask | ShiftMask | ControlMask));
    };
    // Waits until the three keys are really down. Otherwise the check after the release could pass
    // simply because nothing had been pressed yet.
    EXPECT_TRUE(testsupport::eventually([&] { return held().first == 3 && held().second != 0; }, std::chrono::seconds(2)));
    input.handle(display_, release_all());
    EXPECT_TRUE(testsupport::eventually([&] { return held() == std::pair(0, 0u); }, std::chrono::seconds(2)));
}

TEST_F(InputX, BorrowedKeycodesAreGivenBackWhenTheInputThreadEnds) {
    // The letter is not on the US layout, so a keycode has to be borrowed for it. join returns
    // after the thread's own clean-up has run, so the keymap read below is the final one.
    std::thread([] {
        const std::u16string s = u"\u0416";
        qrz_text(reinterpret_cast<const std::uint16_t*>(s.data()), int(s.size()));
    }).join();
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(d_, &min_kc, &max_kc);
    int per = 0;
    // Reads the whole keymap from the server: per symbols for each keycode, one after another. The
    // search therefore covers (max - min + 1) * per entries, and the symbol sought is 0x01000000
    // plus U+0416.
    KeySym* map = XGetKeyboardMapping(d_, KeyCode(min_kc), max_kc - min_kc + 1, &per);
    int found = 0;
    for (int i = 0; i < (max_kc - min_kc + 1) * per; ++i)
        if (map[i] == 0x01000416) ++found;  // no other test types this letter
    XFree(map);
    EXPECT_EQ(found, 0);
}

// Under the evdev rules (Xvfb's, and most Linux desktops') a key name and
// the kernel's code + 8 are one key, so servers without names get the same places.
TEST_F(InputX, EveryPlaceNamesTheServersKeyAtItsKernelCode) {
    XkbDescPtr xkb = XkbGetMap(d_, 0, XkbUseCoreKbd);
    ASSERT_NE(xkb, nullptr);
    ASSERT_EQ(XkbGetNames(d_, XkbKeyNamesMask, xkb), Success);
    std::map<std::string, int> by_name;
    // Key names are fixed fields of four characters with no terminator when all four are used, so
    // their length has to be limited. The copies in the map outlive the description freed below.
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
        by_name.emplace(std::string(xkb->names->keys[kc].name, strnlen(xkb->names->keys[kc].name, XkbKeyNameLength)), kc);
    XkbFreeKeyboard(xkb, 0, True);
    for (int vk = 0; vk < 128; ++vk) {
        const auto place = qrz::key_place(vk);
        if (!place) continue;
        const auto found = by_name.find(std::string(place->xkb_name));
        ASSERT_NE(found, by_name.end()) << place->xkb_name;
        // For instance the place AC01 has kernel code 30 and server keycode 38. X keycodes start
        // at 8, which is where the difference comes from.
        EXPECT_EQ(found->second, place->evdev + 8) << place->xkb_name;
    }
}

// Keys go to their places and the host's own layout makes of them what its
// keyboard would: on a Turkish layout the [ ; ' places type ğ ş i, Shift
// and AltGr reach their levels there.
TEST_F(InputX, KeysLandOnTheirPlacesUnderTheDisplaysLayout) {
    MacInput input;
    // First under the US layout, so that the places were read before the change.
    input.handle(display_, key(Key::KeyA, true));
    input.handle(display_, key(Key::KeyA, false));
    // Makes sure that the first key has been handled under the US layout before another program
    // changes it.
    until_marker();
    ASSERT_EQ(testsupport::run({"setxkbmap", "tr"}).code, 0);
    const std::vector<std::pair<Key, bool>> steps = {
        {Key::BracketLeft, true},  {Key::BracketLeft, false}, {Key::Semicolon, true},   {Key::Semicolon, false},
        {Key::Quote, true},        {Key::Quote, false},       {Key::KeyI, true},        {Key::KeyI, false},
        {Key::ShiftLeft, true},    {Key::BracketLeft, true},  {Key::BracketLeft, false}, {Key::ShiftLeft, false},
        {Key::AltRight, true},     {Key::KeyQ, true},         {Key::KeyQ, false},       {Key::Digit8, true},
        {Key::Digit8, false},      {Key::AltRight, false},
    };
    for (const auto& [k, down] : steps) input.handle(display_, key(k, down));
    // Stores raw keycodes and states, not symbols, because they are translated later with a keymap
    // that is known to be the Turkish one.
    std::vector<std::pair<unsigned, unsigned>> presses;  // keycode, state
    for (auto& ev : until_marker())
        if (ev.type == KeyPress) presses.push_back({ev.xkey.keycode, ev.xkey.state});
    testsupport::run({"setxkbmap", "us"});
    // Read back with the Turkish keymap, on a connection opened while it held.
    ASSERT_EQ(testsupport::run({"setxkbmap", "tr"}).code, 0);
    // A new connection fetches the keymap that holds now, so the result does not depend on what
    // the fixture's connection has cached.
    Display* tr = XOpenDisplay(nullptr);
    ASSERT_NE(tr, nullptr);
    std::vector<std::string> typed;
    for (const auto& [kc, state] : presses) {
        unsigned mods = 0;
        KeySym sym = NoSymbol;
        // Takes the full state into account, so Shift and AltGr select their levels: keycode and
        // state of Q with AltGr give "at".
        XkbLookupKeySym(tr, KeyCode(kc), state, &mods, &sym);
        const char* name = XKeysymToString(sym);
        typed.push_back(name ? name : "?");
    }
    XCloseDisplay(tr);
    // The layout belongs to the server, so it goes back to US before the comparison for the tests
    // that follow.
    testsupport::run({"setxkbmap", "us"});
    // Nine entries for nine presses, the two modifiers among them. KeyI types the dotless letter
    // here, while the dotted one sits on the Quote place.
    EXPECT_EQ(typed, (std::vector<std::string>{"gbreve", "scedilla", "i", "idotless", "Shift_L", "Gbreve",
                                               "ISO_Level3_Shift", "at", "bracketleft"}));
}

// A key's event flags press the modifiers that are not down yet before it and
// let them go after it; the modifiers already down stay as they are.
TEST_F(InputX, FlagsPressTheModifiersThatAreNotDownAroundTheKey) {
    constexpr std::uint64_t kCmd = 0x100000, kShift = 0x20000, kAlt = 0x80000, kCtrl = 0x40000;
    struct Post {
        int vk;
        bool pressed;
        std::uint64_t flags;
    };
    struct FlagCase {
        const char* name;
        std::vector<Post> posts;
        std::vector<std::string> seen;
    };
    // The added modifiers stay down from the key's press to its release and are let go in reverse
    // order: Alt, Super, Escape, then Escape, Super, Alt. In the auto-repeat case the second press
    // causes no events, yet the Control added by the first must still be let go at the release.
    const FlagCase cases[] = {
        {"force quit: Escape with Command and Option",
         {{53, true, kCmd | kAlt}, {53, false, kCmd | kAlt}},
         {"+Alt_L", "+Super_L", "+Escape", "-Escape", "-Super_L", "-Alt_L"}},
        {"Delete with Control and Option",
         {{117, true, kCtrl | kAlt}, {117, false, kCtrl | kAlt}},
         {"+Control_L", "+Alt_L", "+Delete", "-Delete", "-Alt_L", "-Control_L"}},
        {"a Shift already down adds nothing",
         {{56, true, kShift}, {0, true, kShift}, {0, false, kShift}, {56, false, 0}},
         {"+Shift_L", "+a", "-a", "-Shift_L"}},
        {"the right Option counts as Option",
         {{61, true, kAlt}, {12, true, kAlt}, {12, false, kAlt}, {61, false, 0}},
         {"+Alt_R", "+q", "-q", "-Alt_R"}},
        // The server takes no second press of a key that is down.
        {"an auto-repeat adds no modifier and keeps the first press's",
         {{8, true, kCtrl}, {8, true, kCtrl}, {8, false, kCtrl}},
         {"+Control_L", "+c", "-c", "-Control_L"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the events of the case before, so that the list holds this case's keys alone.
        until_marker();
        for (const auto& p : c.posts) qrz_key(p.vk, p.pressed ? 1 : 0, p.flags);
        std::vector<std::string> seen;
        for (auto& ev : until_marker()) {
            if (ev.type != KeyPress && ev.type != KeyRelease) continue;
            // Xvfb repeats no keys: every event here is one the shim posted.
            const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
            seen.push_back(std::string(ev.type == KeyPress ? "+" : "-") + (name ? name : "?"));
        }
        EXPECT_EQ(seen, c.seen);
        // Asks the server after each case, since a modifier left down would also change the events
        // of the next one.
        char down[32] = {};
        XQueryKeymap(d_, down);
        for (char b : down) EXPECT_EQ(b, 0) << "a key stayed down";
    }
}

// The input thread keeps its connection between events. When the server it
// spoke to went away and another took its place, or $DISPLAY now names
// another server, the very first event goes to the current server.
TEST(InputServerChange, TheFirstEventAfterTheServerChangedReachesTheCurrentOne) {
    // First round: the old server is gone before the new one starts. Second round: both run, so a
    // connection that is still alive but points to the wrong server must be noticed too.
    for (const bool first_stays : {false, true}) {
        SCOPED_TRACE(first_stays ? "DISPLAY names another server" : "the server was replaced");
        std::string why;
        auto first = testx::Xvfb::start(why, "640x480x24");
        ASSERT_NE(first, nullptr) << why;
        std::unique_ptr<testx::Xvfb> second;
        // A thread of its own: its connection is the one under test.
        std::thread([&] {
            // Makes this thread's connection to the first server. Without it, the later event
            // would simply open a fresh connection and the test would show nothing.
            qrz_mouse(0, 0, 0, 0, 10, 10);
            if (!first_stays) first.reset();
            second = testx::Xvfb::start(why, "640x480x24");
            if (second) qrz_mouse(0, 0, 0, 0, 123, 45);
        }).join();
        // Checked after the join and outside the thread, where a failed ASSERT ends the test and
        // not just the lambda.
        ASSERT_NE(second, nullptr) << why;
        auto conn = qrz::x11::Connection::open();
        ASSERT_NE(conn, nullptr);
        ::Display* d = conn->get();
        auto at = [&] {
            Window r, c;
            int rx = 0, ry = 0, wx, wy;
            unsigned mask;
            XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
            return std::pair(rx, ry);
        };
        // The second server has just started and received one event, so the pointer is at 123, 45
        // only if that event reached it.
        EXPECT_TRUE(testsupport::eventually([&] { return at() == std::pair(123, 45); }, std::chrono::seconds(2)))
            << at().first << "," << at().second;
        // Closed before the server stops, because Xlib's default handler ends the process when a
        // connection breaks.
        conn.reset();
        second.reset();
    }
}

}  // namespace
