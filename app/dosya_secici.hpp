// The desktop's file pickers for the windows (many files, a folder, a place
// to save): zenity with a fixed
// argument vector, the title passed as one argument. Blocks until the user
// answers; empty when cancelled or when no picker could start.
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

}  // namespace dosya_secici
