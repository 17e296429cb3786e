// Platform-neutral key codes carried in input events.
#pragma once

#include <cstdint>
#include <optional>

namespace proto::keys {

enum class KeyCode : std::uint8_t {
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    Escape, Tab, Backspace, Enter, Space,
    Insert, Delete, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
    Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
    Comma, Period, Slash, IntlBackslash,
    CapsLock, ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, MetaLeft, MetaRight,
    ContextMenu, PrintScreen, ScrollLock, Pause, NumLock,
    MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop,
};

constexpr std::uint32_t enum_size(KeyCode) { return 101; }

// The macOS virtual key of a key code; the four media keys have none.
std::optional<std::uint16_t> mac_vk(KeyCode code);

}  // namespace proto::keys
