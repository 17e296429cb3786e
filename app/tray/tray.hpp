// The menu-bar icon: a StatusNotifierItem with a dbusmenu menu on the
// session bus, served by one bus thread; its menu as a table the window
// reads and changes; what a click asks of the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base_error/error.hpp"

namespace tray {

struct TrayCommand {
    struct Show {
        std::optional<std::string> page;  // "ayarlar" or none
    };
    struct ConfigChanged {
        std::optional<std::string> unsaved;  // why the change could not be saved
    };
    struct CheckUpdates {};
    // The menu's quit: the window closes as when its last window is closed.
    struct Quit {};
    std::variant<Show, ConfigChanged, CheckUpdates, Quit> v;
};

struct MenuItem {
    enum class Kind : std::uint8_t { Item, Check, Separator };
    std::int32_t id = 0;  // dbusmenu id, from 1 in menu order
    Kind kind = Kind::Item;
    std::string label;
    bool enabled = true;
    bool checked = false;
};

// The items, shared by the window (main thread) and the bus thread.
class Menu {
public:
    explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}
    std::vector<MenuItem> items() const;
    std::uint32_t revision() const;
    // Changes that differ from what is there bump the revision and tell the
    // listener (the bus thread), which announces them.
    void set_label(std::int32_t id, std::string label);
    void set_checked(std::int32_t id, bool checked);
    void set_listener(std::function<void(std::int32_t id)> on_change);

private:
    void changed(std::int32_t id);
    mutable std::mutex mu_;
    std::vector<MenuItem> items_;
    std::uint32_t revision_ = 1;
    std::function<void(std::int32_t)> listener_;
};

// The icon on the bus; dropping it removes the icon and joins its thread.
class Icon {
public:
    virtual ~Icon() = default;
};

struct IconSpec {
    std::string title;                // Id, Title and tool tip
    std::vector<std::uint8_t> rgba;   // 44 × 44 straight RGBA, else no picture
    std::shared_ptr<Menu> menu;
    // A clicked item's id, called on the bus thread: the caller posts it on.
    std::function<void(std::int32_t id)> on_click;
};

// Registers the icon with the desktop's StatusNotifierWatcher; fails when
// there is no session bus or no watcher.
core::Result<std::unique_ptr<Icon>> create_icon(IconSpec spec);

// The menu's handler, on the main thread: the item with this id was chosen.
void on_menu_event(std::int32_t id);

}  // namespace tray

namespace main_ui {

struct TrayState {
    std::unique_ptr<tray::Icon> icon;
    std::shared_ptr<tray::Menu> menu;
    std::int32_t status_item = 0;
    std::int32_t check_items[3] = {0, 0, 0};  // accept, approval, clipboard
    std::int32_t updates_item = 0;
    // 0 check for updates, 1 a newer version on the download page, 2 an
    // installed update waits for a restart.
    std::shared_ptr<std::atomic<std::uint8_t>> update_state;
};

}  // namespace main_ui
