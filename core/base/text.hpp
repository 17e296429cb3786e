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

// The text as it may be shown on a terminal or written to a log: UTF-8 repaired
// as by utf8_lossy, and every C0 and C1 control character (escape sequences
// and line breaks included) and every bidirectional embedding, override and
// isolate character replaced by U+FFFD. Texts from peers go through this
// wherever they are printed; what is stored keeps what arrived.
std::string for_display(std::string_view text);

// A text from a peer or the network as one line in a window: UTF-8 repaired
// as by utf8_lossy; tabs, line breaks and every other white space as one
// space, runs of them as one, none at either end; C0 and C1 controls and the
// bidirectional marks, embeddings, overrides and isolates left out; at most
// `max_chars` characters, the last of them "…" when the text was longer.
// Only the first bytes of a long text are read, so a peer's megabytes cost
// nothing here.
std::string one_line(std::string_view text, std::size_t max_chars);

}  // namespace core
