// What the main window asks of saved addresses: whether another saved item
// holds the same address, a target's display text, a device by its key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stores/config.hpp"
#include "proto/defter.hpp"

namespace main_ui {

// True when a device other than the one keyed `editing` has the address,
// both normalised.
bool library_has_address(const std::vector<config::SavedDevice>& devices, std::string_view address,
                         const std::optional<std::string>& editing);
// The same over the team book's entries and their keys.
bool book_has_address(const std::vector<proto::DefterKaydi>& entries, std::string_view address,
                      const std::optional<std::string>& editing);

// A device ID in three groups of three digits; any other target trimmed,
// as written.
std::string target_text(std::string_view target);

// The first device whose key is exactly `key`.
const config::SavedDevice* device_by_key(const std::vector<config::SavedDevice>& devices, std::string key);

}  // namespace main_ui
