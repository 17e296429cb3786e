// The main window's keychain bookkeeping against a real Secret Service: runs
// inside a private D-Bus session with a fresh, unlocked gnome-keyring
// (core/stores/tests/keychain/keyring_session.sh).
#include <gtest/gtest.h>

#include <fstream>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_cihazlar.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "core/stores/anahtarlik.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// Carries out dialog outcomes against the session's keyring, with a script as the viewer. Unlike
// the launch tests it leaves the session bus address alone, so keychain calls can reach the
// service. Passwords live in that service and not in the temporary directory, so they outlast a
// test: a test must write or delete the entries it relies on, and a target expected to have none
// must not be stored by another test.
class Keychain : public ::testing::Test {
protected:
    Keychain() {
        ::setenv("ZELTRIX_HOME", (dir_.yol() / "home").c_str(), 1);
        std::filesystem::create_directories(dir_.yol() / "home");
        recorder_ = dir_.yol() / "kaydedici";
        // The input appears under its final name only after cat has read it to the end, so line()
        // cannot pick up half a password. The arguments are not recorded here.
        std::ofstream(recorder_) << "#!/bin/sh\nout='" << (dir_.yol() / "kayit").string()
                                 << "'\ncat > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
        std::filesystem::permissions(recorder_, std::filesystem::perms::owner_all);
        auto [tx, rx] = core::channel<host::HostEvent>();
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), config::Config{});
        app->viewer_launcher.executable = [this]() -> core::Result<std::string> { return recorder_.string(); };
    }
    ~Keychain() override { ::unsetenv("ZELTRIX_HOME"); }
    // The line the child read.
    std::string line() {
        const auto f = dir_.yol() / "kayit";
        EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(f); }, 20s));
        std::string s = testsupport::dosya_oku(f);
        // Without the removal the next call would return this child's line instead of waiting for
        // the next one.
        std::filesystem::remove(f);
        return s;
    }

    // Declared before app and so destroyed after it, which keeps the script's directory in place
    // as long as the launcher exists.
    testsupport::GeciciKlasor dir_;
    std::filesystem::path recorder_;
    std::unique_ptr<main_ui::MainApp> app;
};

TEST_F(Keychain, TheConnectDialogsSwitchAgainstTheKeychain) {
    // Saved with spaces, while the dialog below uses "123456789". The flag checks on devices[0]
    // therefore hold only if both spellings lead to the same device.
    config::SavedDevice dev;
    dev.key = "k";
    dev.target = "123 456 789";
    dev.parola_kayitli = true;
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {dev}; });
    struct Case {
        const char* name;
        std::optional<std::string> before;  // in the keychain when the dialog opens
        std::string password;
        bool save, from_keychain, support;
        std::optional<std::string> after;
        bool flag;  // parola_kayitli afterwards
        std::string child;
    } cases[] = {
        {"switch on: written", std::nullopt, "gizli 1", true, false, false, "gizli 1", true, "gizli 1\n"},
        {"switch on, only spaces: the older one stays", "eski", "   ", true, false, false, "eski", true, "   \n"},
        {"switch off for a keychain password: removed", "eski", "eski", false, true, false, std::nullopt, false,
         "eski\n"},
        {"switch off, typed by hand: nothing removed", "eski", "el ile", false, false, false, "eski", true,
         "el ile\n"},
        {"support leaves the keychain alone", "eski", "gizli", true, true, true, "eski", true, "\n"},
    };
    for (const auto& c : cases) {
        // All cases share one keyring and one app. Deleting the entry and then writing the case's
        // own starting value keeps a case from depending on what the one ahead of it left behind.
        anahtarlik::sil("123456789");
        if (c.before) {
            ASSERT_TRUE(anahtarlik::yaz("123456789", *c.before)) << c.name;
        }
        // The flag is brought into line with the keychain first, so a difference afterwards comes
        // from the launch and not from the previous case.
        main_ui::change_settings(*app, [&](config::Config& seeded) {
            seeded.devices[0].parola_kayitli = c.before.has_value();
        });
        main_ui::ConnectDialog d;
        d.target = "123456789";
        d.password = c.password;
        d.save_password = c.save;
        // With the switch off, this decides whether the stored password goes. In the third case it
        // is true: "eski" is removed, though the child still receives it. In the fourth it is
        // false: "eski" stays and the child gets the typed "el ile".
        d.from_keychain = c.from_keychain;
        app->connect_dialog = d;
        main_ui::ConnectDialogOutcome out;
        (c.support ? out.support : out.connect) = true;
        main_ui::carry_out_connect(*app, out);
        EXPECT_EQ(line(), c.child) << c.name;
        // The entry was written under the digits alone and is read here with spaces, so the
        // keychain functions have to treat both spellings as one name.
        EXPECT_EQ(anahtarlik::oku("123 456 789"), c.after) << c.name;
        EXPECT_EQ(app->config.devices[0].parola_kayitli, c.flag) << c.name;
        EXPECT_TRUE(app->notices.empty()) << c.name;
    }
}

// The first dialog sets no key and adds a device. The second carries that device's key and changes
// the same entry, which is why devices[0] can be checked both times.
TEST_F(Keychain, TheDeviceDialogWritesOrForgets) {
    main_ui::DeviceDialog d;
    d.target = "987654321";
    d.password = "yeni";
    app->device_dialog = d;
    main_ui::DeviceDialogOutcome save;
    save.save = true;
    main_ui::carry_out_device(*app, save);
    ASSERT_EQ(app->config.devices.size(), 1u);
    EXPECT_TRUE(app->config.devices[0].parola_kayitli);
    EXPECT_EQ(anahtarlik::oku("987654321"), std::optional<std::string>("yeni"));

    // Forgetting with a new password typed: only the removal.
    d.key = app->config.devices[0].key;
    d.password = "daha yeni";
    d.has_saved_password = true;
    d.forget_password = true;
    app->device_dialog = d;
    main_ui::carry_out_device(*app, save);
    EXPECT_FALSE(app->config.devices[0].parola_kayitli);
    EXPECT_EQ(anahtarlik::oku("987654321"), std::nullopt);
}

TEST_F(Keychain, TheDevicesPageFillsItsFormsFromTheKeychain) {
    config::SavedDevice dev;
    dev.key = "k";
    dev.name = "Ofis";
    dev.target = "123 456 789";
    dev.os = "macos";
    dev.tint = 3;
    dev.parola_kayitli = true;
    // The copy takes over parola_kayitli as true, but no password is stored for this target. Flag
    // and keychain disagree for this device, and the checks below show which of them counts.
    config::SavedDevice other = dev;
    other.key = "k2";
    other.name = "Depo";
    other.target = "10.0.0.5";
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {dev, other}; });
    ASSERT_TRUE(anahtarlik::yaz("123 456 789", "gizli"));

    // Typed without spaces: the saved device and its password after normalisation.
    main_ui::saved_password(*app, "123456789");
    ASSERT_TRUE(app->connect_dialog);
    EXPECT_EQ(app->connect_dialog->title, "Ofis");
    EXPECT_EQ(app->connect_dialog->os, "macos");
    EXPECT_EQ(app->connect_dialog->tint, 3);
    EXPECT_EQ(app->connect_dialog->password, "gizli");
    EXPECT_TRUE(app->connect_dialog->from_keychain);
    EXPECT_TRUE(app->connect_dialog->save_password);
    EXPECT_FALSE(app->connect_dialog->focus_password);

    // No password stored: empty, focused, not remembered.
    main_ui::saved_password(*app, "10.0.0.5");
    ASSERT_TRUE(app->connect_dialog);
    EXPECT_EQ(app->connect_dialog->title, "Depo");
    EXPECT_EQ(app->connect_dialog->password, "");
    // The saved flag is true, yet the lookup found nothing, so the form opens with the cursor
    // where the password has to be typed.
    EXPECT_TRUE(app->connect_dialog->focus_password);
    EXPECT_FALSE(app->connect_dialog->save_password);

    // The editor knows whether a password is kept, never the password.
    const main_ui::DeviceDialog f = main_ui::edit_form_of(dev);
    EXPECT_TRUE(f.has_saved_password);
    EXPECT_TRUE(f.password.empty());
    // The flag in other is true as well, so false here shows that the form asks the keychain and
    // does not trust the flag.
    EXPECT_FALSE(main_ui::edit_form_of(other).has_saved_password);
}

TEST_F(Keychain, ConfirmingADeletionRemovesEveryDeviceOfTheKeyAndTheFirstOnesPassword) {
    // a and b share the key "ayni" but have different targets, and keep has a key of its own. In
    // the list keep stands between them, so the removal has to go on past the first match.
    config::SavedDevice a;
    a.key = "ayni";
    a.name = "Birinci";
    a.target = "111 222 333";
    config::SavedDevice b = a;
    b.name = "İkinci";
    b.target = "444 555 666";
    config::SavedDevice keep = a;
    keep.key = "baska";
    keep.target = "777 888 999";
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {a, keep, b}; });
    for (const char* t : {"111 222 333", "444 555 666", "777 888 999"}) ASSERT_TRUE(anahtarlik::yaz(t, "p"));
    // Holds the key while its deletion awaits an answer. None leaves it set and changes nothing;
    // Confirm deletes and clears it.
    app->device_delete_key = "ayni";
    main_ui::carry_out_device_delete(*app, main_ui::ConfirmAnswer::None);
    EXPECT_EQ(app->config.devices.size(), 3u) << "no answer: the dialog stays";
    EXPECT_TRUE(app->device_delete_key);
    main_ui::carry_out_device_delete(*app, main_ui::ConfirmAnswer::Confirm);
    ASSERT_EQ(app->config.devices.size(), 1u);
    EXPECT_EQ(app->config.devices[0].key, "baska");
    EXPECT_FALSE(app->device_delete_key);
    EXPECT_FALSE(anahtarlik::oku("111 222 333")) << "the first match's password is gone";
    EXPECT_TRUE(anahtarlik::oku("444 555 666")) << "deleted once, for the first match only";
    EXPECT_TRUE(anahtarlik::oku("777 888 999"));
    // Searched as plain text, so the deleted key may not remain in any field. Finding "baska"
    // shows that the file was written and is not just empty.
    const std::string saved = testsupport::dosya_oku(dir_.yol() / "home" / "config.json");
    EXPECT_EQ(saved.find("ayni"), std::string::npos) << saved;
    EXPECT_NE(saved.find("baska"), std::string::npos) << saved;
}

}  // namespace

