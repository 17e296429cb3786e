// What the main window does with its dialogs' outcomes and its tasks'
// results, without drawing: saving a device or a team-book entry, the two
// deletions, the sign-in, the results table and the presence query.
#include <gtest/gtest.h>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "core/org/ortak_defter.hpp"
#include "tests/support/ortam.hpp"

namespace {

using namespace std::chrono_literals;
using main_ui::Clock;

// Shared setup: each test gets its own app on a null host handle and drives it by setting dialog
// state and calling the carry_out and take functions directly. The clocks are replaced, so time
// moves only when a test moves it.
class Outcomes : public ::testing::Test {
protected:
    // The environment is changed before the app is built, so nothing the app reads while starting
    // can come from the real user's home or session bus.
    Outcomes() {
        ::setenv("ZELTRIX_HOME", dir_.yol().c_str(), 1);
        // The value is copied into a string because the pointer from getenv may not be used once
        // the variable is unset. An empty copy stands for "was not set", and the destructor then
        // restores nothing.
        saved_bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The test never sends on tx, so no host event reaches the app and every change seen comes
        // from the calls a test makes.
        auto [tx, rx] = core::channel<host::HostEvent>();
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), config::Config{});
        // The lambda reads t at each call instead of copying it, so a later `t += 1ms` in a test
        // is also the app's new time.
        app->now = [this] { return t; };
        // Wall time is fixed at 1000, which makes a session ending at 10 expired and one ending at
        // 5000 still valid.
        app->wall_clock = [] { return std::uint64_t{1000}; };
    }
    ~Outcomes() override {
        ::unsetenv("ZELTRIX_HOME");
        if (!saved_bus_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
    }
    // The 77 is a marker: an edit must carry it over, while a newly created device shows 0.
    static config::SavedDevice device(std::string key, std::string target, std::string name = "Ofis") {
        config::SavedDevice d;
        d.key = std::move(key);
        d.target = std::move(target);
        d.name = std::move(name);
        d.last_connected = 77;
        return d;
    }
    static proto::DefterKaydi entry(std::string key, std::string target, std::string name = "Sunucu") {
        proto::DefterKaydi e;
        e.anahtar = std::move(key);
        e.hedef = std::move(target);
        e.ad = std::move(name);
        e.ekip = "BT";
        return e;
    }
    // Copies the texts in list order, so a test can compare the whole sequence and catch an extra
    // or misplaced notice.
    std::vector<std::string> notices() const {
        std::vector<std::string> v;
        for (const auto& n : app->notices) v.push_back(n.text);
        return v;
    }
    // Carries only the decision to save. The field values are taken from app->device_dialog, which
    // must be set before the outcome is carried out.
    static main_ui::DeviceDialogOutcome save() {
        main_ui::DeviceDialogOutcome o;
        o.save = true;
        return o;
    }

    testsupport::GeciciKlasor dir_;
    std::string saved_bus_;
    Clock::time_point t = Clock::now();
    // Declared last so that it is destroyed first, while the t its clock lambda reads and the
    // temporary folder still exist.
    std::unique_ptr<main_ui::MainApp> app;
};

// The cases share one app and run in order, so each sees the devices saved before it: three
// seeded, still three after the refusals and the edit, four after the stale key, five at the end.
// Moving a case changes the expected counts.
TEST_F(Outcomes, DeviceSaveTable) {
    struct Case {
        const char* name;
        main_ui::DeviceDialog dialog;
        std::optional<std::string> error;  // the dialog stays open with it
        // Called only for accepted saves, with the settings read back from disk; refused cases can
        // therefore leave it null.
        std::function<void(const config::Config&)> check;
    };
    main_ui::DeviceDialog base;
    base.target = "  123456789 ";
    std::vector<Case> cases;
    {
        main_ui::DeviceDialog d = base;
        d.target = "   ";
        cases.push_back({"no target", d, "ID ya da adres girilmeli.", nullptr});
    }
    {
        main_ui::DeviceDialog d = base;
        // The dialog has no key, so this is a new device, and its target collides with k1.
        d.target = "987654321";
        cases.push_back({"another device's ID", d, "Bu adres kütüphanede zaten kayıtlı.", nullptr});
        // Collides with k3, stored as host.example, which shows that addresses are compared
        // without regard to case.
        d.target = "HOST.example";
        cases.push_back({"another device's address in other letters", d, "Bu adres kütüphanede zaten kayıtlı.", nullptr});
    }
    {
        main_ui::DeviceDialog d = base;
        d.key = "k1";
        // Without its spaces this is k1's own target, so the save passes only if the edited device
        // is left out of the duplicate search. What gets stored is trimmed at the ends but keeps
        // its inner spaces.
        d.target = " 987 654 321 ";
        d.name = "  Yeni ad ";
        d.note = " not ";
        d.group = " grup ";
        // Both comma and semicolon separate tags, and the empty piece between the two semicolons
        // is dropped, leaving a, b and c.
        d.tags = "a, b;;c";
        d.tint = 4;
        d.os = "windows";
        cases.push_back({"itself is no duplicate", d, std::nullopt, [](const config::Config& c) {
                             ASSERT_EQ(c.devices.size(), 3u);
                             const auto& e = c.devices[0];
                             EXPECT_EQ(e.key, "k1");
                             EXPECT_EQ(e.name, "Yeni ad");
                             EXPECT_EQ(e.target, "987 654 321");
                             EXPECT_EQ(e.not_, "not");
                             EXPECT_EQ(e.grup, "grup");
                             EXPECT_EQ(e.etiketler, (std::vector<std::string>{"a", "b", "c"}));
                             EXPECT_EQ(e.tint, 4);
                             EXPECT_EQ(e.os, "windows");
                             EXPECT_EQ(e.last_connected, 77u) << "kept";
                         }});
    }
    {
        main_ui::DeviceDialog d = base;
        // No seeded device has this key, as when the device was deleted while its dialog was open.
        // The save must not revive the old key but make a fresh one of 16 characters.
        d.key = "silinmis";
        cases.push_back({"a stale key saves a new device; an empty name is the ID's display form", d, std::nullopt,
                         [](const config::Config& c) {
                             ASSERT_EQ(c.devices.size(), 4u);
                             const auto& e = c.devices.back();
                             EXPECT_NE(e.key, "silinmis");
                             EXPECT_EQ(e.key.size(), 16u);
                             EXPECT_EQ(e.name, "123 456 789");
                             EXPECT_EQ(e.target, "123456789");
                             EXPECT_EQ(e.last_connected, 0u);
                         }});
    }
    {
        main_ui::DeviceDialog d = base;
        // Needs a target of its own: the case before has already stored 123456789, and the base
        // target would now be refused as a duplicate.
        d.target = "555 555 555";
        d.has_saved_password = true;
        d.forget_password = true;
        d.password = "yeni";
        cases.push_back({"forgetting wins over a new password", d, std::nullopt, [](const config::Config& c) {
                             EXPECT_FALSE(c.devices.back().parola_kayitli);
                         }});
    }
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        seeded.devices = {device("k1", "987654321"), device("k2", "111111111"), device("k3", "host.example")};
    });
    for (auto& c : cases) {
        // Replaces whatever dialog a refused case left open, so no error text carries over into
        // the next one.
        app->device_dialog = c.dialog;
        main_ui::carry_out_device(*app, save());
        if (c.error) {
            ASSERT_TRUE(app->device_dialog) << c.name;
            EXPECT_EQ(app->device_dialog->error, c.error) << c.name;
            continue;
        }
        EXPECT_FALSE(app->device_dialog) << c.name;
        // Reading the file again shows that the save reached the disk and not just the app's
        // memory.
        const auto saved = config::Config::load();
        ASSERT_TRUE(saved) << c.name;
        c.check(*saved);
        // The settings draft has to follow each save as well, or it would hold an older device
        // list than the file.
        EXPECT_EQ(app->settings_draft.devices.size(), saved->devices.size()) << c.name;
    }
    // Refusals are told inside the dialog and successes silently, so neither adds a notice.
    EXPECT_TRUE(notices().empty());
}

TEST_F(Outcomes, TeamBookSavesLandInItsFileWithTheHeldSessionsWriter) {
    app->team_book.kayitlar = {entry("e1", "123456789")};
    kurum::Oturum expired;
    expired.kullanici = "ayse";
    expired.jeton = "j";
    expired.bitis = 10;  // long past: still the writer
    app->org_session = expired;
    main_ui::DeviceDialog d;
    // A non-empty team is what sends the save to the team book instead of the device library.
    d.team = "BT";
    // Matches e1, stored as 123456789, because spaces inside an ID do not count in the comparison.
    d.target = "123 456 789";
    app->device_dialog = d;
    main_ui::carry_out_device(*app, save());
    ASSERT_TRUE(app->device_dialog);
    EXPECT_EQ(app->device_dialog->error, "Bu adres ortak defterde zaten kayıtlı.");
    EXPECT_TRUE(app->config.devices.empty()) << "the library is not asked";

    // Corrects the dialog the refusal left open and saves it again, the way a user would.
    app->device_dialog->target = "222 222 222";
    app->device_dialog->name = " Yazıcı ";
    main_ui::carry_out_device(*app, save());
    EXPECT_FALSE(app->device_dialog);
    const defter::OrtakDefter stored = defter::ortak_oku();
    ASSERT_EQ(stored.bekleyen.size(), 1u);
    EXPECT_EQ(stored.bekleyen[0].ad, "Yazıcı");
    EXPECT_EQ(stored.bekleyen[0].hedef, "222 222 222");
    EXPECT_EQ(stored.bekleyen[0].ekip, "BT");
    EXPECT_EQ(stored.bekleyen[0].yazan, "ayse");
    EXPECT_EQ(stored.bekleyen[0].anahtar.size(), 16u);

    // Editing keeps the key.
    main_ui::DeviceDialog edit;
    edit.key = "e1";
    edit.team = "BT";
    // The same target as e1 itself, accepted because the dialog carries e1's key.
    edit.target = "123456789";
    app->org_session.reset();
    app->device_dialog = edit;
    main_ui::carry_out_device(*app, save());
    const defter::OrtakDefter again = defter::ortak_oku();
    // The edit is appended after the first save instead of replacing it, so index 1 is the newer
    // change.
    ASSERT_EQ(again.bekleyen.size(), 2u);
    EXPECT_EQ(again.bekleyen[1].anahtar, "e1");
    EXPECT_EQ(again.bekleyen[1].yazan, "") << "no session, no writer";
    EXPECT_TRUE(app->config.devices.empty());
}

// Asking to delete from the dialog removes nothing yet. It closes the dialog and puts the key into
// one of two confirmation slots, chosen by whether the dialog has a team.
TEST_F(Outcomes, DeleteKeysGoToTheirConfirmations) {
    struct Case {
        std::string team;
        bool library;
    } cases[] = {{"", true}, {"BT", false}};
    for (const auto& c : cases) {
        main_ui::DeviceDialog d;
        d.key = "k";
        d.team = c.team;
        app->device_dialog = d;
        main_ui::DeviceDialogOutcome o;
        o.delete_key = "k";
        main_ui::carry_out_device(*app, o);
        EXPECT_FALSE(app->device_dialog);
        EXPECT_EQ(app->device_delete_key.has_value(), c.library);
        EXPECT_EQ(app->team_book_delete_key.has_value(), !c.library);
        // Both slots are emptied so that the next row cannot pass or fail on a key left by this
        // one.
        app->device_delete_key.reset();
        app->team_book_delete_key.reset();
    }
}

TEST_F(Outcomes, ConfirmedDeletions) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        // Two devices share k1 on purpose, to show that a deletion removes every match and not
        // just the first.
        seeded.devices = {device("k1", "1"), device("k2", "2"), device("k1", "3")};
    });
    app->device_delete_key = "k1";
    main_ui::carry_out_device_delete(*app, main_ui::ConfirmAnswer::None);
    EXPECT_TRUE(app->device_delete_key) << "no answer keeps the question";
    main_ui::carry_out_device_delete(*app, main_ui::ConfirmAnswer::Cancel);
    EXPECT_FALSE(app->device_delete_key);
    EXPECT_EQ(app->config.devices.size(), 3u);
    // The cancel has cleared the key, so the question must be raised again before it can be
    // confirmed.
    app->device_delete_key = "k1";
    main_ui::carry_out_device_delete(*app, main_ui::ConfirmAnswer::Confirm);
    EXPECT_FALSE(app->device_delete_key);
    const auto saved = config::Config::load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->devices.size(), 1u) << "both devices with the key go";
    EXPECT_EQ(saved->devices[0].key, "k2");

    app->team_book.kayitlar = {entry("e1", "1"), entry("e2", "2")};
    app->team_book_delete_key = "e1";
    main_ui::carry_out_team_book_delete(*app, main_ui::ConfirmAnswer::Confirm);
    EXPECT_FALSE(app->team_book_delete_key);
    // A team-book deletion is recorded as a key in the stored file, and the visible list leaves
    // that entry out, so only e2 remains.
    EXPECT_EQ(defter::ortak_oku().silinen, std::vector<std::string>{"e1"});
    ASSERT_EQ(app->team_book.gorunen().size(), 1u);
}

TEST_F(Outcomes, SignInOutcomes) {
    app->org_login = main_ui::SignInDialog{};
    // A leftover error from an earlier attempt, which a new attempt must clear.
    app->org_login->error = "eski";
    main_ui::SignInOutcome creds;
    creds.credentials = std::pair{std::string("ayse"), std::string("parola")};
    main_ui::carry_out_sign_in(*app, creds);
    ASSERT_TRUE(app->org_login);
    // Still busy because results reach the dialog only through take_task_results, which this test
    // never calls.
    EXPECT_TRUE(app->org_login->busy);
    EXPECT_FALSE(app->org_login->error);
    main_ui::SignInOutcome cancel;
    cancel.cancel = true;
    main_ui::carry_out_sign_in(*app, cancel);
    EXPECT_FALSE(app->org_login);
}

TEST_F(Outcomes, TaskResultTable) {
    using R = main_ui::TaskResult;
    // A failed ASSERT returns from this lambda only, not from the test, and needs a function
    // returning void.
    auto send = [&](R r) { ASSERT_TRUE(app->task_tx.send(std::move(r))); };
    // Closed dialog: failures and browser details leave no trace.
    send({R::SignInFailed{"reddedildi"}});
    send({R::BrowserSignIn{"https://giris", "KOD", "t"}});
    main_ui::take_task_results(*app);
    EXPECT_FALSE(app->org_login);
    EXPECT_TRUE(notices().empty());

    app->org_login = main_ui::SignInDialog{};
    // Set by hand as if a request were running, so the failure below can be seen to end it.
    app->org_login->busy = true;
    send({R::BrowserSignIn{"https://giris", "KOD", "t"}});
    main_ui::take_task_results(*app);
    ASSERT_TRUE(app->org_login->browser);
    EXPECT_EQ(app->org_login->browser->code, "KOD");
    // A failure keeps the dialog open for another try, but drops the browser code along with the
    // busy state.
    send({R::SignInFailed{"sunucu reddetti"}});
    main_ui::take_task_results(*app);
    EXPECT_FALSE(app->org_login->busy);
    EXPECT_FALSE(app->org_login->browser);
    EXPECT_EQ(app->org_login->error, "sunucu reddetti");

    kurum::Oturum o;
    o.ad = "Ayşe Yılmaz";
    o.jeton = "j";
    o.bitis = 5000;
    o.ekipler = {"BT", "Lab"};
    send({R::SignedIn{o}});
    // This and the results sent around it wait in the channel until one take_task_results call
    // handles them all, in the order sent.
    send({R::OnlineIds{{"123456789", "987654321"}}});
    // A server whose book is another than this one's: the entries it
    // lacked are said to go out again.
    send({R::TeamBookSynced{false, 2}});
    // A change that the server's book, put back from an older copy, could
    // not take is told as that, never as another user's.
    send({R::TeamBookSynced{false, 0, 1}});
    send({R::TeamBookSynced{true}});
    send({R::TeamBookSyncFailed{"zaman aşımı"}});
    main_ui::take_task_results(*app);
    EXPECT_FALSE(app->org_login) << "a sign-in closes the dialog";
    ASSERT_TRUE(app->org_session);
    EXPECT_EQ(app->org_session->ad, "Ayşe Yılmaz");
    EXPECT_EQ(app->online_ids.size(), 2u);
    EXPECT_TRUE(app->team_book_conflict);
    // Five notices for six results: the online IDs arrive without one. The exact comparison also
    // fixes their order.
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "Hoş geldiniz, Ayşe Yılmaz",
                             "Sunucudaki ortak defter bu bilgisayardakinden başka bir defter; eksik 2 kayıt "
                             "yeniden gönderiliyor",
                             "Sunucudaki ortak defter daha eski bir kopyadan geri yüklendiği için bir değişikliğiniz "
                             "uygulanmadı; listeyi gözden geçirin",
                             "Ortak defterdeki bir kaydı sizden önce başka bir kullanıcı değiştirmiş; onun "
                             "değişikliği korundu, sizinki uygulanmadı",
                             "Ortak defter eşitlenemedi: zaman aşımı"}));
    // A closed channel leaves everything as it was.
    app->task_tx = core::Sender<R>();
    main_ui::take_task_results(*app);
    EXPECT_EQ(notices().size(), 5u);
}

TEST_F(Outcomes, PresenceAsksForSortedUniqueIdsAtMostEvery20Seconds) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        // Only a and c count as IDs. The others are an IP address, a number of eight digits, and
        // nine digits that are not ASCII.
        seeded.devices = {device("a", "987 654 321"), device("b", "10.0.0.5"), device("c", "123456789"),
            device("d", "12345678"), device("e", "١٢٣٤٥٦٧٨٩")};
    });
    // x repeats device c once its spaces are removed, and z is listed as deleted below, so y is
    // the only ID the book adds.
    app->team_book.kayitlar = {entry("x", "123 456 789"), entry("y", "555555555"), entry("z", "444444444")};
    app->team_book.silinen = {"z"};
    EXPECT_EQ(main_ui::presence_ids(*app), (std::vector<std::string>{"123456789", "555555555", "987654321"}));

    // A minute has passed, so the interval allows a query and the blank server name alone must
    // stop it.
    app->presence_queried_at = t - 60s;
    app->config.server = "   ";
    main_ui::query_presence(*app);
    EXPECT_EQ(app->presence_queried_at, t - 60s) << "no server, no query";
    app->config.server = "sunucu.example";
    main_ui::query_presence(*app);
    EXPECT_EQ(app->presence_queried_at, t);
    // Elapsed time is cut to whole seconds: 19,999 ms gives 19, which is below 20. One millisecond
    // more gives exactly 20, and that is enough.
    t += 19'999ms;
    main_ui::query_presence(*app);
    EXPECT_EQ(app->presence_queried_at, t - 19'999ms) << "19.999 s is not 20 whole seconds";
    t += 1ms;
    main_ui::query_presence(*app);
    EXPECT_EQ(app->presence_queried_at, t);
    const auto stamped = t;
    // The last query now lies an hour in the future. The negative difference must count as too
    // early and leave the stamp alone.
    t -= 1h;
    main_ui::query_presence(*app);
    EXPECT_EQ(app->presence_queried_at, stamped) << "a clock reading earlier asks nothing";
}

}  // namespace
