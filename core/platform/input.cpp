/*
 * Replays viewer events as system input through an InputPoster, by default the one that calls the
 * shim. Mouse moves and buttons first go through map_position, which stores the pointer position
 * that release_all later reuses. Key events rebuild flags_ from the held keys and Caps Lock, and
 * the mouse, scroll and key posts made by handle() carry it. Held keys and buttons are remembered
 * so that release_all can let go of them. Nothing here locks, so calls on one MacInput must not
 * overlap.
 */
#include "core/platform/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/native/qrz.h"
#include "proto/keys.hpp"

namespace platform::mac {

namespace {

constexpr std::uint16_t kCapsLockVk = 57;
constexpr std::uint64_t kCommand = 0x100000, kShift = 0x20000, kAlternate = 0x80000, kControl = 0x40000,
                        kAlphaShift = 0x10000;
constexpr double kClickSlop = 5.0;

std::uint64_t flag_of(std::uint16_t vk) {
    switch (vk) {
        case 54:
        case 55: return kCommand;
        case 56:
        case 60: return kShift;
        case 58:
        case 61: return kAlternate;
        case 59:
        case 62: return kControl;
        default: return 0;
    }
}

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            std::size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (need != 0 && i + need <= s.size()) {
                // Keeps the lead byte's payload bits: 5, 4 or 3 of them for 2, 3 or 4 bytes. E2 82
                // AC starts as 2, then grows to 82 and 20AC.
                char32_t v = c & (0xFF >> (need + 1));
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    const auto b = static_cast<unsigned char>(s[i + k]);
                    if ((b & 0xC0) != 0x80) ok = false;
                    v = (v << 6) | (b & 0x3F);
                }
                // Rejects overlong forms, surrogates and values past U+10FFFF. len then stays 1,
                // so scanning resumes at the next byte: E0 80 80 gives three U+FFFD.
                const char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
                    cp = v;
                    len = need;
                }
            }
        }
        // Needs a surrogate pair in UTF-16: U+1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += len;
    }
    return out;
}

class NativePoster final : public InputPoster {
public:
    void mouse(int kind, int button, int clicks, std::uint64_t flags, double x, double y) override {
        qrz_mouse(kind, button, clicks, flags, x, y);
    }
    void scroll(int first, int second, std::uint64_t flags) override { qrz_scroll(first, second, flags); }
    void key(int vk, bool pressed, std::uint64_t flags) override { qrz_key(vk, pressed ? 1 : 0, flags); }
    void text(std::u16string_view units) override {
        qrz_text(reinterpret_cast<const std::uint16_t*>(units.data()), int(units.size()));
    }
    double double_click_interval() override { return qrz_double_click_interval(); }
};

}  // namespace

std::int32_t round_saturate(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);  // halves away from zero
    // The limits are tested before the cast, which is undefined out of range. 2147483647 has no
    // exact float, hence the test against 2147483648.
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

std::unique_ptr<InputPoster> native_poster() { return std::make_unique<NativePoster>(); }

MacInput::MacInput() : MacInput(native_poster(), [] { return std::chrono::steady_clock::now(); }) {}

MacInput::MacInput(std::unique_ptr<InputPoster> poster, Clock clock)
    : poster_(std::move(poster)), clock_(std::move(clock)) {
    const double native = poster_->double_click_interval();
    // An interval of zero, below zero or NaN falls back to half a second.
    double_click_interval_ = std::chrono::duration<double>(native > 0 ? native : 0.5);
}

void MacInput::map_position(const Display& display, float fx, float fy) {
    // NaN lands on the display's corner rather than anywhere on the screen.
    fx = std::isnan(fx) ? 0.0f : std::clamp(fx, 0.0f, 1.0f);
    fy = std::isnan(fy) ? 0.0f : std::clamp(fy, 0.0f, 1.0f);
    // Minus one keeps fraction 1 on the display: with x 0 and width 1920 it gives 1919, not 1920,
    // where a neighbour may begin.
    pointer_x_ = display.x + (display.width - 1) * double(fx);
    pointer_y_ = display.y + (display.height - 1) * double(fy);
}

void MacInput::handle(const Display& display, const proto::InputEvent& event) {
    using E = proto::InputEvent;
    if (const auto* m = std::get_if<E::MouseMove>(&event.v)) {
        map_position(display, m->x, m->y);
        // Kind 3 is a move with a button down, 0 a plain move. With several held, only one is
        // reported: left before right before other.
        if (left_)
            poster_->mouse(3, 0, 0, flags_, pointer_x_, pointer_y_);
        else if (right_)
            poster_->mouse(3, 1, 0, flags_, pointer_x_, pointer_y_);
        else if (other_)
            poster_->mouse(3, 2, 0, flags_, pointer_x_, pointer_y_);
        else
            poster_->mouse(0, 0, 0, flags_, pointer_x_, pointer_y_);
    } else if (const auto* b = std::get_if<E::MouseButton>(&event.v)) {
        map_position(display, b->x, b->y);
        const auto button = static_cast<std::uint8_t>(b->button);
        std::uint32_t count = 1;
        if (b->pressed) {
            const auto now = clock_();
            // Each press is timed from the one before, so presses 300 ms apart with a 0.5 s
            // interval count 1, 2, 3. A clock reading earlier than the last counts as no time
            // passed.
            if (last_click_time_ && last_click_button_ == button) {
                const auto elapsed = now > *last_click_time_ ? now - *last_click_time_
                                                             : std::chrono::steady_clock::duration::zero();
                if (elapsed < double_click_interval_ && std::fabs(pointer_x_ - last_click_x_) < kClickSlop &&
                    std::fabs(pointer_y_ - last_click_y_) < kClickSlop)
                    count = last_click_count_ + 1;
            }
            last_click_time_ = now;
            last_click_x_ = pointer_x_;
            last_click_y_ = pointer_y_;
            last_click_button_ = button;
            last_click_count_ = count;
        } else {
            // A release repeats the latest press's count, so both halves of a double click's
            // second click say 2.
            count = last_click_time_ ? last_click_count_ : 1;
        }
        if (button == 0) left_ = b->pressed;
        if (button == 1) right_ = b->pressed;
        if (button == 2) other_ = b->pressed;
        poster_->mouse(b->pressed ? 1 : 2, button, int(count), flags_, pointer_x_, pointer_y_);
    } else if (const auto* s = std::get_if<E::Scroll>(&event.v)) {
        poster_->scroll(round_saturate(s->dx), round_saturate(s->dy), flags_);
    } else if (const auto* k = std::get_if<E::Key>(&event.v)) {
        const auto vk = proto::keys::mac_vk(k->code);
        if (!vk) return;
        // Caps Lock toggles on press alone and never enters held_, so release_all posts no release
        // for it and leaves caps_lock_ as it was.
        if (*vk == kCapsLockVk) {
            if (k->pressed) caps_lock_ = !caps_lock_;
        } else if (k->pressed) {
            held_.insert(*vk);
        } else {
            held_.erase(*vk);
        }
        // Rebuilt from scratch because two keys share each flag: with 56 and 60 both down,
        // releasing 56 must keep kShift. Done before posting, so a modifier's own press already
        // carries its flag.
        std::uint64_t flags = caps_lock_ ? kAlphaShift : 0;
        for (std::uint16_t h : held_) flags |= flag_of(h);
        flags_ = flags;
        poster_->key(*vk, k->pressed, flags_);
    } else if (const auto* t = std::get_if<E::Text>(&event.v)) {
        if (t->text.empty()) return;
        poster_->text(to_utf16(t->text));
    } else {
        release_all();
    }
}

void MacInput::release_all() {
    std::set<std::uint16_t> keys;
    // Empties held_ first, so a second call posts no key again.
    keys.swap(held_);
    for (std::uint16_t vk : keys) poster_->key(vk, false, 0);
    // The order must match the button numbers, as the index b is what the poster receives.
    bool* held[3] = {&left_, &right_, &other_};
    for (int b = 0; b < 3; ++b) {
        if (!*held[b]) continue;
        poster_->mouse(2, b, 1, 0, pointer_x_, pointer_y_);
        *held[b] = false;
    }
    flags_ = 0;
}

}  // namespace platform::mac
