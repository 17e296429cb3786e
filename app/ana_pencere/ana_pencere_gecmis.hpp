// The session history page and the pieces its tests reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"
#include "core/base_error/error.hpp"

namespace main_ui {

// "name  ·  bana bağlandı" or "…  ·  bağlandım"; "Adsız cihaz" without a name.
std::string history_row_title(const gunluk::Kayit& k);
// Date, length, route and target; features; files; device key; one a line.
std::string history_row_description(const gunluk::Kayit& k);
// How the session ended, in the current language (cut to its column when drawn).
std::string history_result(const gunluk::Kayit& k);
// The first twelve files, "↑ name (size)" or "↓ …", one a line.
std::string history_files_hover(const gunluk::Kayit& k);
// "{n} kayıt gösteriliyor. Saklama süresi: {…}".
std::string history_summary(std::size_t shown, std::uint32_t days);

void history_list(qor_cizici::Ui& ui, const brand::Brand& b, const std::vector<const gunluk::Kayit*>& records);
void history_info_card(qor_cizici::Ui& ui, const brand::Brand& b, bool& delete_requested);
// The export of `records` to `to` in one whole-file write; how many.
core::Result<std::size_t> export_history(const std::vector<gunluk::Kayit>& records, const std::filesystem::path& to);
// After drawing: the export first (through the save picker), then the deletion.
void carry_out_history(MainApp& app, bool export_requested, bool delete_requested);
void history_page(qor_cizici::Ui& ui, MainApp& app);

}  // namespace main_ui
