// The desktop's file pickers for the windows (many files, a folder, a place
// to save). The desktop portal's FileChooser on the session bus when the bus
// offers it; else zenity with a fixed argument vector, the title passed as
// one argument; else, when zenity cannot start or show itself, the
// in-window picker over the window whose frame calls (dosya_secici_ic.hpp).
// A cancel in any of them is final: the next is asked only when one gave no
// answer at all. Blocks until the user answers; empty when cancelled or when
// no picker could start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dosya_secici {

std::vector<std::filesystem::path> dosyalar_sec(const std::string& baslik);
// One folder; none when cancelled.
std::optional<std::filesystem::path> klasor_sec(const std::string& baslik);
// Where to save a new file, `ad` suggested; none when cancelled.
std::optional<std::filesystem::path> kayit_yeri_sec(const std::string& baslik, const std::string& ad);

// zenity's answer: paths separated by '\n' (its --separator), the last line
// break dropped; only absolute paths are kept.
std::vector<std::filesystem::path> cevabi_coz(const std::string& cikti);

// A portal's URI as a local path: only file:// with an empty or "localhost"
// host and an absolute path, its %XX escapes decoded; none for anything else
// (another scheme or host, a bad escape, an escaped NUL, a query or fragment).
std::optional<std::filesystem::path> uri_yolu(const std::string& uri);

}  // namespace dosya_secici
