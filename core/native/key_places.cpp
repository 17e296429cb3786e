/*
 * Translates a virtual key number into a physical place on the keyboard, given as an XKB key name
 * and a kernel evdev code. The table is built at compile time and read through key_place, so
 * lookups share no changing state. The input code searches the server's keymap for the name and
 * uses the evdev code plus 8 when the server names no keys.
 */
#include "core/native/key_places.hpp"

#include <array>

namespace qrz {

namespace {

// Indexed by virtual key, with gaps left value-initialised and so with evdev 0, which key_place
// reads as no key. A number of 128 or more would index past the array and fail to compile. The
// names are string literals, so the views in copied entries stay valid.
constexpr std::array<KeyPlace, 128> kPlaces = [] {
    std::array<KeyPlace, 128> t{};
    auto at = [&](int vk, std::string_view name, int evdev) { t[std::size_t(vk)] = KeyPlace{name, evdev}; };
    // Letters, by row.
    at(12, "AD01", 16); at(13, "AD02", 17); at(14, "AD03", 18); at(15, "AD04", 19); at(17, "AD05", 20);
    // Entries follow the position on the row, so the key numbers need not rise: AD05 is 17 and
    // AD06 is 16. Sorting them would swap keys.
    at(16, "AD06", 21); at(32, "AD07", 22); at(34, "AD08", 23); at(31, "AD09", 24); at(35, "AD10", 25);
    at(0, "AC01", 30); at(1, "AC02", 31); at(2, "AC03", 32); at(3, "AC04", 33); at(5, "AC05", 34);
    at(4, "AC06", 35); at(38, "AC07", 36); at(40, "AC08", 37); at(37, "AC09", 38);
    at(6, "AB01", 44); at(7, "AB02", 45); at(8, "AB03", 46); at(9, "AB04", 47); at(11, "AB05", 48);
    at(45, "AB06", 49); at(46, "AB07", 50);
    // Digits 1 to 0, then - and =.
    at(18, "AE01", 2); at(19, "AE02", 3); at(20, "AE03", 4); at(21, "AE04", 5); at(23, "AE05", 6);
    at(22, "AE06", 7); at(26, "AE07", 8); at(28, "AE08", 9); at(25, "AE09", 10); at(29, "AE10", 11);
    at(27, "AE11", 12); at(24, "AE12", 13);
    // Punctuation: [ ] ; ' \ ` , . / and the ISO key beside left Shift.
    at(33, "AD11", 26); at(30, "AD12", 27); at(41, "AC10", 39); at(39, "AC11", 40); at(42, "BKSL", 43);
    at(50, "TLDE", 41); at(43, "AB08", 51); at(47, "AB09", 52); at(44, "AB10", 53); at(10, "LSGT", 86);
    // Editing and movement.
    at(53, "ESC", 1); at(48, "TAB", 15); at(51, "BKSP", 14); at(36, "RTRN", 28); at(49, "SPCE", 57);
    at(114, "INS", 110); at(117, "DELE", 111); at(115, "HOME", 102); at(119, "END", 107);
    at(116, "PGUP", 104); at(121, "PGDN", 109);
    at(123, "LEFT", 105); at(124, "RGHT", 106); at(126, "UP", 103); at(125, "DOWN", 108);
    // Modifiers and locks.
    at(57, "CAPS", 58); at(56, "LFSH", 42); at(60, "RTSH", 54); at(59, "LCTL", 29); at(62, "RCTL", 97);
    at(58, "LALT", 56); at(61, "RALT", 100); at(55, "LWIN", 125); at(54, "RWIN", 126);
    at(110, "COMP", 127); at(71, "NMLK", 69);
    // F1 to F20; PrintScreen, ScrollLock and Pause arrive as F13 to F15.
    at(122, "FK01", 59); at(120, "FK02", 60); at(99, "FK03", 61); at(118, "FK04", 62); at(96, "FK05", 63);
    at(97, "FK06", 64); at(98, "FK07", 65); at(100, "FK08", 66); at(101, "FK09", 67); at(109, "FK10", 68);
    at(103, "FK11", 87); at(111, "FK12", 88); at(105, "FK13", 183); at(107, "FK14", 184); at(113, "FK15", 185);
    at(106, "FK16", 186); at(64, "FK17", 187); at(79, "FK18", 188); at(80, "FK19", 189); at(90, "FK20", 190);
    return t;
}();

}  // namespace

// Takes any int: negative, too large and unassigned numbers give nullopt. Emptiness is judged by
// evdev and not by the key number, since 0 is a real key (AC01, evdev 30).
std::optional<KeyPlace> key_place(int mac_vk) {
    if (mac_vk < 0 || mac_vk >= int(kPlaces.size()) || kPlaces[std::size_t(mac_vk)].evdev == 0) return std::nullopt;
    return kPlaces[std::size_t(mac_vk)];
}

}  // namespace qrz
