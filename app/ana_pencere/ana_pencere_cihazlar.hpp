// The devices and favourites pages: the page body, the grid of painted device
// cards with their menu, and the dashed tile that adds a device. Cards and
// tiles only report what was chosen; the page carries it out after the grid.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/ortak/brand.hpp"
#include "core/main_ui/cihaz_suzgec.hpp"
#include "core/stores/config.hpp"
#include "qor-cizici/arayuz.hpp"

namespace main_ui {

class MainApp;
struct DeviceDialog;

// One saved device as a 204 × 192 card; what the user chose on it this frame.
// `now` is the wall clock in Unix seconds, for the last-connection texts.
CardAction device_card(qor_cizici::Ui& ui, const config::SavedDevice& device, Presence presence, std::uint64_t now);
// The card's context menu; a chosen item is written into `result`.
void device_card_menu(CardAction& result, const config::SavedDevice& device, const brand::Brand& b);
// The dashed "Cihaz ekle" tile, the size of a card; whether it was clicked.
bool add_device_tile(qor_cizici::Ui& ui);
// One row of the grid: the cards of `entries` (null: the add tile), 16 pt
// apart; cards' choices go to `actions`, the tile's click to `add`.
void device_grid_row(qor_cizici::Ui& ui, std::span<const config::SavedDevice* const> entries,
                     const std::map<std::string, Presence>& presence, std::vector<DeviceAction>& actions, bool& add,
                     std::uint64_t now);

// The form of an edited device: its fields, whether the keychain holds its
// password (the password itself is dropped at once).
DeviceDialog edit_form_of(const config::SavedDevice& device);
// A blank add form; a favourite on the favourites page.
DeviceDialog blank_device_form(const MainApp& app);
// The cards' choices, in order: connect, favourite, edit, delete.
void carry_out_card_actions(MainApp& app, const std::vector<DeviceAction>& actions);

// The body of the devices page, or of the favourites page when `favourites_only`.
void devices_page(MainApp& app, qor_cizici::Ui& ui, bool favourites_only);

}  // namespace main_ui
