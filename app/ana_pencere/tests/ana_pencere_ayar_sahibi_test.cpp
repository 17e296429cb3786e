// The main window's process keeps one settings record: every window-side save
// and every menu toggle, in either order, ends up in "config.json" together;
// a failed save of a device shows the settings' failure notice; the menu's
// quit ends through the window's close, not on the spot.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_ayarlar.hpp"
#include "app/ana_pencere/ana_pencere_cihazlar.hpp"
#include "app/ana_pencere/ana_pencere_sayfalar.hpp"
#include "core/base/dil.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// A host on its own settings owner under a private ZELTRIX_HOME, the window
// record on it and the menu's handler as the menu-bar icon would hold it.
struct Hosted {
    // Declared first and so destroyed last: the folder outlives the record and the menu's handler
    // that work in it.
    testsupport::GeciciKlasor dir{"zx-ayar"};
    std::unique_ptr<main_ui::MainApp> app;
    std::optional<main_ui::MenuHandler> menu;

    Hosted() {
        ::setenv("ZELTRIX_HOME", dir.yol().c_str(), 1);
        // The notices are compared as Turkish text further down, so the language is fixed before
        // anything runs.
        dil::baslat("tr");
        config::Config cfg;
        cfg.id = "123456789";
        cfg.direct_listen = false;
        config::SavedDevice d;
        // The edit and delete cases of window_saves() find this device by the key "var".
        d.key = "var";
        d.name = "Var olan";
        d.target = "111222333";
        cfg.devices = {d};
        EXPECT_TRUE(cfg.save());
        auto started = host::start(**core::runtime(), std::make_shared<config::SettingsOwner>(cfg));
        EXPECT_TRUE(started) << started.error().to_string();
        auto [handle, events] = std::move(*started);
        app = std::make_unique<main_ui::MainApp>(handle, std::move(events), handle.config());
        // The settings page saves the whole draft. Starting it from the live settings makes
        // display_name the one field that the "settings page saved" case changes.
        app->settings_draft = app->config;
        // The handler gets the window's own tray_tx and the same host handle, so what it queues
        // reaches this window and what it toggles reaches this host's settings.
        menu = main_ui::MenuHandler{app->tray_tx, qor_cizici::Context::create(), handle,
                                    std::make_shared<std::atomic<std::uint8_t>>(0)};
    }
    ~Hosted() {
        app->host.disconnect_all();
        app.reset();
        ::unsetenv("ZELTRIX_HOME");
    }
    // Reads the file anew on each call instead of asking the host, so a passing check proves the
    // write. A file that does not parse is recorded as a failure and answered with default
    // settings, which lets the caller run on.
    config::Config on_disk() const {
        auto c = config::Config::parse(testsupport::dosya_oku(dir.yol() / "config.json"));
        EXPECT_TRUE(c) << c.error().to_string();
        return c.value_or(config::Config{});
    }
};

// One way the window changes the settings: `save` performs it on a live record, `saved` recognises
// its effect in whichever Config it is given, the file's or the window's copy.
struct WindowSave {
    const char* what;
    std::function<void(main_ui::MainApp&)> save;
    std::function<bool(const config::Config&)> saved;
};

// The pointer leads into `c.devices` and is good only while `c` lives unchanged; null means that
// no device has the name.
const config::SavedDevice* device_named(const config::Config& c, std::string_view name) {
    for (const auto& d : c.devices)
        if (d.name == name) return &d;
    return nullptr;
}

// The order matters: the failure test takes entries 0 to 3 as the device changes, so a new kind of
// save belongs after them.
std::vector<WindowSave> window_saves() {
    return {
        {"device added",
         [](main_ui::MainApp& app) {
             // The key is left unset here and is "var" in the next case; that is what separates
             // adding a device from editing one.
             main_ui::DeviceDialog d;
             d.name = "Yeni cihaz";
             d.target = "444555666";
             app.device_dialog = d;
             main_ui::carry_out_device(app, main_ui::DeviceDialogOutcome{true, false, {}});
         },
         [](const config::Config& c) { return device_named(c, "Yeni cihaz") != nullptr; }},
        {"device edited",
         [](main_ui::MainApp& app) {
             main_ui::DeviceDialog d;
             d.key = "var";
             d.name = "Yeni ad";
             d.target = "111222333";
             app.device_dialog = d;
             main_ui::carry_out_device(app, main_ui::DeviceDialogOutcome{true, false, {}});
         },
         [](const config::Config& c) { return device_named(c, "Yeni ad") != nullptr; }},
        {"device made a favourite",
         [](main_ui::MainApp& app) {
             main_ui::carry_out_card_actions(app, {{app.config.devices.at(0), main_ui::CardAction::ToggleFavourite}});
         },
         [](const config::Config& c) { return c.devices.size() == 1 && c.devices[0].favorite; }},
        {"device deleted",
         [](main_ui::MainApp& app) {
             app.device_delete_key = "var";
             main_ui::carry_out_device_delete(app, main_ui::ConfirmAnswer::Confirm);
         },
         [](const config::Config& c) { return c.devices.empty(); }},
        {"team-book sync switch",
         [](main_ui::MainApp& app) { main_ui::set_team_book_sync(app, false); },
         [](const config::Config& c) { return !c.sync_team_book; }},
        {"service flag",
         [](main_ui::MainApp& app) { main_ui::record_service_installed(app, true); },
         [](const config::Config& c) { return c.service_installed; }},
        {"settings page saved",
         [](main_ui::MainApp& app) {
             app.settings_draft.display_name = "Taslaktan";
             main_ui::apply_settings_draft(app);
         },
         [](const config::Config& c) { return c.display_name == "Taslaktan"; }},
        {"access switch of this device's page",
         [](main_ui::MainApp& app) {
             // Works on a copy and hands it to the host, so the window's own config is not touched
             // before the host has accepted the change.
             config::Config copy = app.config;
             copy.direct_port = 23456;
             ASSERT_TRUE(main_ui::apply_through_host(app, copy));
         },
         [](const config::Config& c) { return c.direct_port == 23456; }},
    };
}

struct Toggle {
    main_ui::MenuItemId id;
    bool config::Config::*field;
};

// Runs 8 saves with 3 toggles in 2 orders, 48 combinations. Menu first is the telling order: the
// window's copy may then predate the toggle, and a save that wrote that copy back whole would undo
// it.
TEST(OneSettingsOwner, EveryWindowSaveAndEveryMenuToggleInEitherOrderBothReachTheFile) {
    const Toggle toggles[] = {{main_ui::kMenuAccept, &config::Config::accept_incoming},
                              {main_ui::kMenuApproval, &config::Config::allow_approval},
                              {main_ui::kMenuClipboard, &config::Config::clipboard_sync}};
    for (const WindowSave& s : window_saves())
        for (const Toggle& t : toggles)
            for (const bool window_first : {true, false}) {
                SCOPED_TRACE(std::string(s.what) + ", menu item " + std::to_string(t.id) +
                             (window_first ? ", window first" : ", menu first"));
                // A fresh host and folder for each combination, so no earlier change can make a
                // check pass.
                Hosted h;
                // Read before either change is made, because a toggle flips the value and the test
                // needs the one it started from.
                const bool before = h.app->config.*t.field;
                if (window_first) {
                    s.save(*h.app);
                    main_ui::handle_menu_event(*h.menu, t.id);
                } else {
                    main_ui::handle_menu_event(*h.menu, t.id);
                    s.save(*h.app);
                }
                const config::Config disk = h.on_disk();
                EXPECT_TRUE(s.saved(disk)) << "the window's change is on disk";
                EXPECT_NE(disk.*t.field, before) << "the menu's change is on disk";
                // The window and the host see the same record.
                EXPECT_EQ(h.app->host.config().to_json(), disk.to_json());
                // The window's copy may lag behind a menu toggle until it is refreshed, so it is
                // compared with the file only after this call.
                main_ui::refresh_settings(*h.app);
                EXPECT_EQ(h.app->config.to_json(), disk.to_json());
                for (const auto& n : h.app->notices) EXPECT_EQ(n.text.find("kaydedilemedi"), std::string::npos);
            }
}

TEST(OneSettingsOwner, AFailedDeviceSaveShowsTheSettingsFailureNotice) {
    const std::vector<WindowSave> saves = window_saves();
    for (std::size_t i = 0; i < 4; ++i) {  // the four device changes
        SCOPED_TRACE(saves[i].what);
        Hosted h;
        // The folder becomes a file: nothing can be written into it.
        const auto blocked = h.dir.yol() / "engel";
        // A path below a regular file cannot be created by any user, while a folder without write
        // permission would not stop root.
        std::ofstream(blocked) << "x";
        ::setenv("ZELTRIX_HOME", (blocked / "z").c_str(), 1);
        saves[i].save(*h.app);
        ASSERT_FALSE(h.app->notices.empty());
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the reason after it open.
        EXPECT_EQ(h.app->notices.back().text.rfind("Ayarlar kaydedilemedi: ", 0), 0u) << h.app->notices.back().text;
        // The change is in force for the rest of the run all the same.
        EXPECT_TRUE(saves[i].saved(h.app->config));
    }
}

TEST(OneSettingsOwner, TheMenusQuitClosesTheWindowInsteadOfEndingTheProcess) {
    // The host runs threads, and a plain fork would carry only the calling one into the child. The
    // threadsafe style starts the test program again instead. Code 42 then means that the handler
    // returned and the window is quitting, 1 that it returned without that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Run where an early end of the process is seen: the child must come back
    // from the menu's handler and reach the end of this block.
    EXPECT_EXIT(
        {
            Hosted h;
            main_ui::handle_menu_event(*h.menu, main_ui::kMenuQuit);
            qor_cizici::Context ctx = qor_cizici::Context::create();
            main_ui::take_tray_commands(*h.app, ctx);
            const bool quitting = h.app->quitting;
            std::_Exit(quitting ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "");
}

}  // namespace
