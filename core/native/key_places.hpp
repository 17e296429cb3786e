// Where each key a viewer sends sits on the keyboard, by macOS virtual key:
// the XKB name of its place and its Linux input code. The host presses the
// key at that place, so its own layout (Shift and AltGr levels, dead keys)
// decides what is typed, as on its own keyboard. No X here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qrz {

struct KeyPlace {
    std::string_view xkb_name;  // "AD11": the place of [ on a US keyboard
    int evdev = 0;              // the kernel's code; X keycode = evdev + 8 on servers without key names
};

// None for virtual keys this system never sends.
std::optional<KeyPlace> key_place(int mac_vk);

// The modifier keys behind the event flags that a key carries, in the order
// they are pressed: Control, Option (Alt), Shift, Command (Super). A flag
// counts as held when either of its two keys is down.
struct FlagKeys {
    std::uint64_t flag;
    int left_vk, right_vk;
};
inline constexpr FlagKeys kFlagKeys[] = {
    {0x40000, 59, 62},   // Control
    {0x80000, 58, 61},   // Option
    {0x20000, 56, 60},   // Shift
    {0x100000, 55, 54},  // Command
};

}  // namespace qrz
