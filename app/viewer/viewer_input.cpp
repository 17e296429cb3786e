// Input forwarding: the raw-input hook before each frame and the input step
// after the panels, which turns the pointer, wheel and keys over the picture
// into the session's input events, and dropped files into a send or upload.
#include <algorithm>

#include "app/viewer/viewer_input.hpp"
#include "app/viewer/viewer_ui.hpp"
#include "core/base/dil.hpp"

namespace viewer_ui {

namespace {

using qor_cizici::Event;
using K = qor_cizici::Key;
using proto::keys::KeyCode;

bool in_unit(float x, float y) { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }

std::pair<float, float> normalised(const qor_cizici::Rect& r, qor_cizici::Pos2 p) {
    return {(p.x - r.min.x) / r.width(), (p.y - r.min.y) / r.height()};
}

bool is_plain_tab(const Event::Key& k) {
    const K key = k.physical_key.value_or(k.key);
    if (key != K::Tab) return false;
    const auto& m = k.modifiers;
    const bool none = !m.alt && !m.ctrl && !m.shift && !m.mac_cmd && !m.command;
    // Shift without Alt and Command; Ctrl+Shift+Tab counts, Ctrl+Tab does not.
    const bool shift_only = m.shift && !m.alt && !m.command && !m.mac_cmd;
    return none || shift_only;
}

}  // namespace

std::optional<KeyCode> key_code(K k) {
    const int v = int(k);
    if (v >= int(K::A) && v <= int(K::Z)) return KeyCode(v - int(K::A));
    if (v >= int(K::Num0) && v <= int(K::Num9)) return KeyCode(int(KeyCode::Digit0) + v - int(K::Num0));
    if (v >= int(K::F1) && v <= int(K::F20)) return KeyCode(int(KeyCode::F1) + v - int(K::F1));
    switch (k) {
        case K::Escape: return KeyCode::Escape;
        case K::Tab: return KeyCode::Tab;
        case K::Backspace: return KeyCode::Backspace;
        case K::Enter: return KeyCode::Enter;
        case K::Space: return KeyCode::Space;
        case K::Insert: return KeyCode::Insert;
        case K::Delete: return KeyCode::Delete;
        case K::Home: return KeyCode::Home;
        case K::End: return KeyCode::End;
        case K::PageUp: return KeyCode::PageUp;
        case K::PageDown: return KeyCode::PageDown;
        case K::ArrowLeft: return KeyCode::ArrowLeft;
        case K::ArrowRight: return KeyCode::ArrowRight;
        case K::ArrowUp: return KeyCode::ArrowUp;
        case K::ArrowDown: return KeyCode::ArrowDown;
        case K::Minus: return KeyCode::Minus;
        case K::Plus: case K::Equals: return KeyCode::Equal;
        case K::OpenBracket: return KeyCode::BracketLeft;
        case K::CloseBracket: return KeyCode::BracketRight;
        case K::Backslash: case K::Pipe: return KeyCode::Backslash;
        case K::Semicolon: case K::Colon: return KeyCode::Semicolon;
        case K::Quote: return KeyCode::Quote;
        case K::Backtick: return KeyCode::Backquote;
        case K::Comma: return KeyCode::Comma;
        case K::Period: return KeyCode::Period;
        case K::Slash: case K::Questionmark: return KeyCode::Slash;
        case K::IntlBackslash: return KeyCode::IntlBackslash;
        case K::CapsLock: return KeyCode::CapsLock;
        case K::ShiftLeft: return KeyCode::ShiftLeft;
        case K::ShiftRight: return KeyCode::ShiftRight;
        case K::ControlLeft: return KeyCode::ControlLeft;
        case K::ControlRight: return KeyCode::ControlRight;
        case K::AltLeft: return KeyCode::AltLeft;
        case K::AltRight: return KeyCode::AltRight;
        case K::SuperLeft: return KeyCode::MetaLeft;
        case K::SuperRight: return KeyCode::MetaRight;
        case K::ContextMenu: return KeyCode::ContextMenu;
        case K::PrintScreen: return KeyCode::PrintScreen;
        case K::ScrollLock: return KeyCode::ScrollLock;
        case K::Pause: return KeyCode::Pause;
        case K::NumLock: return KeyCode::NumLock;
        case K::MediaPlayPause: return KeyCode::MediaPlayPause;
        case K::MediaTrackNext: return KeyCode::MediaTrackNext;
        case K::MediaTrackPrevious: return KeyCode::MediaTrackPrevious;
        case K::MediaStop: return KeyCode::MediaStop;
        default: return std::nullopt;
    }
}

std::optional<KeyCode> forwarded_code(const Event::Key& k, bool swap) {
    auto c = key_code(k.physical_key.value_or(k.key));
    if (!c || !swap) return c;
    switch (*c) {
        case KeyCode::ControlLeft: return KeyCode::MetaLeft;
        case KeyCode::MetaLeft: return KeyCode::ControlLeft;
        case KeyCode::ControlRight: return KeyCode::MetaRight;
        case KeyCode::MetaRight: return KeyCode::ControlRight;
        default: return c;
    }
}

void ViewerApp::raw_input_hook(qor_cizici::Context&, qor_cizici::RawInput& in) {
    // Tab belongs to the remote screen while no text field, dialog or open
    // list has the keys; the toolkit would otherwise move its focus with it.
    if (state.connected() && !text_field_active && !layer_above) {
        std::vector<Event> kept;
        kept.reserve(in.events.size());
        for (auto& e : in.events) {
            if (const auto* k = std::get_if<Event::Key>(&e.v); k && is_plain_tab(*k))
                held_events.push_back(std::move(e));
            else
                kept.push_back(std::move(e));
        }
        in.events = std::move(kept);
    }
    // Ctrl+C/X/V are the clipboard keys of a text field, and only while one
    // is being edited: with the picture focused they reach the host.
    if (text_field_active) {
        for (auto& e : in.events) {
            const auto* k = std::get_if<Event::Key>(&e.v);
            if (!k || !k->pressed || !k->modifiers.command) continue;
            if (k->key == K::C) {
                e = Event{Event::Copy{}};
            } else if (k->key == K::X) {
                e = Event{Event::Cut{}};
            } else if (k->key == K::V) {
                if (auto text = seams.clipboard_text()) e = Event{Event::Paste{std::move(*text)}};
            }
        }
    }
    frame_events = in.events;
    frame_drops = in.dropped_files;
    window_focused = in.focused;
    for (const auto& e : in.events) {
        if (const auto* m = std::get_if<Event::PointerMoved>(&e.v)) pointer = m->pos;
        if (std::holds_alternative<Event::PointerGone>(e.v)) pointer.reset();
    }
}

void ViewerApp::forward_input(qor_cizici::Context&) {
    const qor_cizici::Rect P = *picture_rect;
    // 1: keys and buttons held on the remote side go up when we lose the keys.
    if (!window_focused && (!pressed_keys.empty() || !pressed_buttons.empty())) {
        pressed_keys.clear();
        pressed_buttons.clear();
        input(proto::InputEvent{proto::InputEvent::ReleaseAll{}});
    }
    std::vector<Event> todo = std::move(held_events);
    held_events.clear();
    todo.insert(todo.end(), frame_events.begin(), frame_events.end());

    std::optional<std::pair<float, float>> pending;
    auto flush_move = [&] {
        if (!pending) return;
        input(proto::InputEvent{proto::InputEvent::MouseMove{pending->first, pending->second}});
        last_pointer = pending;
        pending.reset();
    };
    // A dialog or an open list over the picture has the keyboard from the
    // frame it is drawn in to the frame it is last drawn in: what is typed
    // at it, the Escape or Enter that closes it included, is its own. Its
    // releases find no press on record and are not sent either.
    const bool layer_keys = layer_above || layer_was_above;
    // Keys held on the remote side when such a layer comes up go up there
    // at once: their own releases will come while it has the keys.
    if (layer_above && !layer_was_above) {
        for (const KeyCode held : pressed_keys) input(proto::InputEvent{proto::InputEvent::Key{held, false}});
        pressed_keys.clear();
    }
    // A press reaches the host only through the picture: not under a menu,
    // popup, window or modal drawn above it.
    const bool press_allowed = picture_takes_press && !layer_keys;

    for (const auto& e : todo) {
        if (const auto* m = std::get_if<Event::PointerMoved>(&e.v)) {
            auto [nx, ny] = normalised(P, m->pos);
            if (in_unit(nx, ny) || !pressed_buttons.empty())
                pending = std::pair{std::clamp(nx, 0.0f, 1.0f), std::clamp(ny, 0.0f, 1.0f)};
        } else if (const auto* b = std::get_if<Event::PointerButton>(&e.v)) {
            auto [nx, ny] = normalised(P, b->pos);
            const bool held = std::find(pressed_buttons.begin(), pressed_buttons.end(), b->button) != pressed_buttons.end();
            const bool counted = b->pressed ? in_unit(nx, ny) && press_allowed : held;
            if (!counted) continue;
            flush_move();
            if (b->pressed) {
                if (!held) pressed_buttons.push_back(b->button);
            } else {
                std::erase(pressed_buttons, b->button);
            }
            input(proto::InputEvent{proto::InputEvent::MouseButton{proto::MouseButton(std::min<std::uint8_t>(b->button, 4)),
                                                                   b->pressed, std::clamp(nx, 0.0f, 1.0f),
                                                                   std::clamp(ny, 0.0f, 1.0f)}});
        } else if (const auto* w = std::get_if<Event::MouseWheel>(&e.v)) {
            if (!pointer || !press_allowed) continue;
            auto [nx, ny] = normalised(P, *pointer);
            if (!in_unit(nx, ny)) continue;
            const float f = w->unit == qor_cizici::MouseWheelUnit::Line   ? 40.0f
                            : w->unit == qor_cizici::MouseWheelUnit::Page ? 400.0f
                                                                          : 1.0f;
            // The wire's first amount is the host's horizontal wheel, which
            // counts a turn to the left as positive; the toolkit counts one
            // to the right so. Up is positive on both.
            input(proto::InputEvent{proto::InputEvent::Scroll{-w->delta.x * f, w->delta.y * f}});
        } else if (const auto* k = std::get_if<Event::Key>(&e.v)) {
            if (text_field_active || layer_keys) continue;
            auto code = forwarded_code(*k, swap_cmd_ctrl);
            if (!code) continue;
            if (k->pressed) {
                pressed_keys.insert(*code);
                input(proto::InputEvent{proto::InputEvent::Key{*code, true}});
            } else if (pressed_keys.erase(*code) > 0) {
                input(proto::InputEvent{proto::InputEvent::Key{*code, false}});
            }
        } else if (const auto* f = std::get_if<Event::WindowFocused>(&e.v); f && !f->focused) {
            pressed_keys.clear();
            pressed_buttons.clear();
            input(proto::InputEvent{proto::InputEvent::ReleaseAll{}});
            // The host's copied files come over when the user turns to another
            // program, if the session may share the clipboard.
            if (clipboard_offer && perms.clipboard) {
                ClipboardOffer offer = std::move(*clipboard_offer);
                clipboard_offer.reset();
                send(viewer::ViewerCmd{viewer::ViewerCmd::FetchRemoteClipboardFiles{}});
                notice(dil::bicimle(dil::t("Uzak panodaki dosyalar alınıyor: {}"), {offer_text(offer)}));
            }
        }
    }
    if (pending && pending != last_pointer) flush_move();

    // Dropped files: into the open remote folder, else sent to the host.
    if (!frame_drops.empty()) {
        const auto n = std::int64_t(frame_drops.size());
        if (browser.acik && browser.izin && browser.uzak_liste) {
            if (!browser.uzak_liste->path.empty() && browser.uzak_liste->writable) {
                send(viewer::ViewerCmd{viewer::ViewerCmd::Queue{
                    kuyruk::Komut{kuyruk::Komut::Yukle{frame_drops, browser.uzak_liste->path}}}});
                notice(dil::sayili("{n} öğe uzak klasöre yükleniyor…", n));
            } else {
                browser.uzak_hata = std::string(dil::t("Bu klasöre yazılamıyor; önce yazılabilir bir klasör açın"));
            }
        } else {
            notice(dil::sayili("{n} öğe gönderiliyor…", n));
            send(viewer::ViewerCmd{viewer::ViewerCmd::SendFiles{frame_drops}});
        }
    }
}

std::string offer_text(const ClipboardOffer& offer) {
    const std::string first = offer.names.empty() ? std::string() : offer.names.front();
    if (offer.count <= 1) return first;
    return dil::sayili("{} ve {n} dosya daha", std::int64_t(offer.count) - 1, {first});
}

}  // namespace viewer_ui
