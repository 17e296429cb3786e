#include "proto/keys.hpp"

#include <array>

namespace proto::keys {

namespace {
// Indexed by key code; the media keys (97-100) have no entry.
constexpr std::array<std::uint16_t, 97> kMacVk = {
    // KeyA..KeyZ
    0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6,
    // Digit0..Digit9
    29, 18, 19, 20, 21, 23, 22, 26, 28, 25,
    // F1..F20
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90,
    // Escape, Tab, Backspace, Enter, Space
    53, 48, 51, 36, 49,
    // Insert, Delete, Home, End, PageUp, PageDown
    114, 117, 115, 119, 116, 121,
    // arrows: left, right, up, down
    123, 124, 126, 125,
    // punctuation
    27, 24, 33, 30, 42, 41, 39, 50, 43, 47, 44, 10,
    // CapsLock and modifiers
    57, 56, 60, 59, 62, 58, 61, 55, 54,
    // ContextMenu, PrintScreen (F13), ScrollLock (F14), Pause (F15), NumLock (keypad clear)
    110, 105, 107, 113, 71,
};
}  // namespace

std::optional<std::uint16_t> mac_vk(KeyCode code) {
    const auto i = static_cast<std::size_t>(code);
    if (i >= kMacVk.size()) return std::nullopt;
    return kMacVk[i];
}

}  // namespace proto::keys
