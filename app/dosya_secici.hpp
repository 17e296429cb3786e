// The desktop's multi-file picker for the windows: zenity with a fixed
// argument vector, the title passed as one argument. Blocks until the user
// answers; empty when cancelled or when no picker could start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dosya_secici {

std::vector<std::filesystem::path> dosyalar_sec(const std::string& baslik);

// zenity's answer: paths separated by '\n' (its --separator), the last line
// break dropped; only absolute paths are kept.
std::vector<std::filesystem::path> cevabi_coz(const std::string& cikti);

}  // namespace dosya_secici
