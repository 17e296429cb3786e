// The one way a byte count is shown to a person, wherever it is shown: a
// file's row, a transfer's progress, a rate, a refusal. Two rules for the
// same file ("3.0 GB" beside "3221.2 MB") read as two files.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// Below 1024 the count and " B"; else the count divided by 1024 as long as
// it would show as 1024.0 or more and a larger unit is left, with one
// decimal and "KB", "MB", "GB" or "TB" ("1023 B", "1.0 KB", "1.5 MB",
// "3.0 GB"; 1,048,575 bytes is "1.0 MB", never "1024.0 KB"). The
// unit is in the current language ("3,0"-style digits stay as they are).
std::string boyut_yazisi(std::uint64_t bayt);

}  // namespace core
