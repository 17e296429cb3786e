// The two texts of a one-line transfer display: the file's name as title and
// the direction (with the transfer's name when the title is another) below.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace main_ui {

// Title: what follows the last "/" of `current`, or of `name` when `current`
// is empty. Subtitle: the direction text, then " · " and `name` unless the
// title is `name` byte for byte.
std::pair<std::string, std::string> transfer_line(bool outgoing, std::string_view name, std::string_view current);

}  // namespace main_ui
