// Unicode white space and UTF-8 repair, shared by every layer that reads
// text from people, files or other programs.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The text without Unicode White_Space at either end (tab to carriage
// return, space, next line, no-break space, the other space separators, line
// and paragraph separators).
std::string_view trim(std::string_view text);

// The bytes read as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace core
