// One entry of a file list, as every window's file lists draw it: glyph,
// name, size and time in a 26-pt row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor-cizici/arayuz.hpp"

struct ImFont;

namespace kit {

// A file name is drawn as one line of at most this many characters (the
// longest a name may be on the common file systems).
inline constexpr std::size_t kFileNameChars = 255;

// The longest start of `text` that, with "…" after it, is at most `width`
// wide in `font` at `size`; the text itself when it fits. Cut between
// characters, never inside one.
std::string cut_to_width(const ImFont* font, float size, std::string_view text, float width);
// A template's "{}" filled with `value`, at most `width` wide: where it is
// too wide the template's own words give way (cut as cut_to_width cuts, the
// words before the value first) and the value stays whole ("Bildsch… 2").
std::string fill_to_width(const ImFont* font, float size, std::string_view sablon, std::string_view value,
                          float width);

}  // namespace kit

namespace main_ui {

// The row's right-hand text: the time alone for a folder, else the size,
// three spaces and the time (UTC; empty for a time of 0).
std::string file_entry_detail(bool folder, std::uint64_t size, std::uint64_t modified);

// Draws the row over the available width, the name as one line without
// control or direction characters, cut with "…" where the size and time
// begin; mirrored in a right-to-left language (glyph and name at the right,
// size and time at the left). It takes no input of its own.
void file_entry_row(qor_cizici::Ui& ui, std::string_view name, bool folder, std::uint64_t size, std::uint64_t modified,
                    bool selected);

}  // namespace main_ui
