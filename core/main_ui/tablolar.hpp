// Two fixed tables the main window's lists and dialogs share: the session
// permissions a person can switch, and the six colours a device can carry.
// Titles, descriptions and names are Turkish texts for dil::t.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace main_ui {

struct PermRow {
    std::string_view key;  // the field's name in proto::SessionPerms
    std::string_view title;
    std::string_view description;
};

// Seeing the screen has no row: every session has it.
inline constexpr std::array<PermRow, 7> PERM_ROWS{{
    {"input", "Fare ve klavye denetimi", "Uzaktaki kişi bu bilgisayarı kullanabilir."},
    {"clipboard", "Pano", "Kopyalanan metin ve dosyalar iki yönde paylaşılır."},
    {"file_send", "Dosya gönderme", "Uzaktaki kişi bu bilgisayara dosya gönderebilir."},
    {"file_browse", "Uzak dosyalara göz atma", "Bu bilgisayardaki dosyaları listeleyip indirebilir, yükleyebilir."},
    {"audio_out", "Sistem sesini dinleme", "Bu bilgisayarda çalan ses karşı tarafa gider."},
    {"audio_in", "Mikrofonla konuşma", "Uzaktaki kişinin sesi bu bilgisayarda duyulur."},
    {"restart", "Yeniden başlatma", "Uzaktaki kişi bu bilgisayarı yeniden başlatabilir."},
}};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct DeviceColour {
    std::string_view name;
    Rgb top;     // the tile's upper colour
    Rgb bottom;  // its lower colour
};

inline constexpr std::array<DeviceColour, 6> DEVICE_COLOURS{{
    {"Okyanus", {0x2F, 0x6F, 0xDB}, {0x1B, 0x3F, 0x8F}},
    {"Gün batımı", {0xF2, 0x78, 0x5C}, {0xC2, 0x41, 0x6B}},
    {"Orman", {0x2E, 0x9E, 0x6B}, {0x17, 0x69, 0x4A}},
    {"Lavanta", {0x8B, 0x6F, 0xE0}, {0x5B, 0x3F, 0xB0}},
    {"Grafit", {0x6B, 0x72, 0x80}, {0x37, 0x41, 0x51}},
    {"Kehribar", {0xE1, 0xB7, 0x7E}, {0xC4, 0x93, 0x4F}},
}};

// The row a device's tint shows: the tint modulo 6.
inline const DeviceColour& device_colour(std::uint8_t tint) { return DEVICE_COLOURS[tint % DEVICE_COLOURS.size()]; }

}  // namespace main_ui
