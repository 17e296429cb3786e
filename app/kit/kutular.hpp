// A test-only record of where labelled items were drawn, so that a test
// driving a real window can find a button by its text rather than by
// coordinates. Off unless ZELTRIX_TEST_KUTULAR names a file; then every
// frame's labelled rectangles (window points) replace the file's lines
// "rect LABEL x0 y0 x1 y1" whenever they change, followed by the text some
// labelled fields show, one "yazi LABEL TEXT" line each.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qor-cizici/arayuz.hpp"

namespace kit::kutular {

// Whether the record is on for this process (read once).
bool acik();
// One labelled rectangle of the frame being drawn; the last one of a label wins.
void kaydet(std::string_view ad, qor_cizici::Rect r);
// Where a text was drawn at its whole size, under kMetin + `ad`: a layout
// test tells by it a text that runs past its control or its column.
inline constexpr std::string_view kMetin = "yazı:";
void metin(std::string_view ad, qor_cizici::Rect r);
// The rectangle of the last ImGui item under `ad`.
void son_oge(std::string_view ad);
// The one-line text a field under `ad` shows in the frame being drawn (line
// breaks are written as spaces).
void yazi(std::string_view ad, std::string_view metin);
// At the end of a frame: writes the file when the set changed, and starts over.
void kare_bitti();
// In-process tests: keeps the record without a file.
void bellekte_ac();
// A label's rectangle in the last finished frame.
std::optional<qor_cizici::Rect> son_kare(std::string_view ad);
// A field's text in the last finished frame.
std::optional<std::string> son_yazi(std::string_view ad);
// Every labelled rectangle of the last finished frame, by label.
const std::map<std::string, qor_cizici::Rect>& son_kareler();

}  // namespace kit::kutular
