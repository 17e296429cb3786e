// The menu-bar icon on a private session bus, with a fake watcher that
// plays the panel: registration, properties, the menu's layout and clicks;
// then the main window's own icon driven the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/kit.hpp"
#include "tests/support/acici.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "app/tests/veri_yolu.hpp"
#include "app/tray/tray.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using testsupport::in_background;

using namespace std::chrono_literals;
using tray::MenuItem;

// A private session bus with a fake tray watcher on it, over the fixture
// `Base` (a plain test, or one with its own X server).
template <class Base>
class WithTrayBus : public Base {
protected:
    // Order matters here: the daemon has to be up before the watcher connects to it, and the
    // watcher has to own its name before a test creates an icon, because creating one fails when
    // no watcher is present.
    void SetUp() override {
        Base::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed Base::SetUp still
        // returns here. Without this check the setup would go on, for example without an X server.
        if (::testing::Test::HasFatalFailure()) return;
        std::string why;
        bus_ = tray_test::PrivateBus::start(why);
        ASSERT_TRUE(bus_) << why;
        watcher_ = std::make_unique<tray_test::FakeWatcher>();
        ASSERT_TRUE(watcher_->ok());
    }
    // Takes things down in reverse: the watcher drops its connection while the daemon still runs,
    // then the daemon goes, then whatever Base set up.
    void TearDown() override {
        watcher_.reset();
        bus_.reset();
        Base::TearDown();
    }
    std::unique_ptr<tray_test::PrivateBus> bus_;
    std::unique_ptr<tray_test::FakeWatcher> watcher_;
};

using Tray = WithTrayBus<::testing::Test>;

// Follows one icon, created inside the test process, through its whole life: registration,
// properties, layout, clicks, menu changes and a watcher restart. The steps build on each other,
// so the later expectations count on the clicks and registrations made before them.
TEST_F(Tray, IconRegistersOnceAndServesItsMenu) {
    // One item of each kind plus a disabled one. The first label holds an underscore on purpose,
    // to show the escaping in the layout.
    auto menu = std::make_shared<tray::Menu>(std::vector<MenuItem>{
        {1, MenuItem::Kind::Item, "aç_kapa", true, false},
        {2, MenuItem::Kind::Check, "İşaretli", true, true},
        {3, MenuItem::Kind::Separator, "", true, false},
        {4, MenuItem::Kind::Item, "Kapalı", false, false},
    });
    // on_click runs on the icon's bus thread while the test reads the list, so both sides take
    // this mutex. The mutex and the list are declared before the icon and so outlive it; its
    // destructor joins that thread.
    std::mutex mu;
    std::vector<std::int32_t> clicks;
    tray::IconSpec spec;
    spec.title = "Zeltrix";
    // 44 * 44 * 4 = 7744 bytes is the one buffer size the icon turns into a pixmap.
    spec.rgba.assign(44 * 44 * 4, 200);
    spec.menu = menu;
    spec.on_click = [&](std::int32_t id) {
        std::lock_guard lock(mu);
        clicks.push_back(id);
    };
    auto icon = tray::create_icon(spec);
    ASSERT_TRUE(icon) << icon.error().to_string();
    // The icon lives in this process, so the test can build the same name from its own pid.
    const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // The registration call is sent without waiting for its answer, so create_icon can return
    // before the watcher has recorded it.
    ASSERT_TRUE(testsupport::eventually([&] { return !watcher_->registrations().empty(); }, 10s));
    EXPECT_EQ(watcher_->registrations(), std::vector<std::string>{service});

    tray_test::Panel panel;
    ASSERT_TRUE(panel.ok());
    auto items = panel.layout(service);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    // The underscore comes back doubled, since a menu reader takes a single one as a mnemonic
    // mark.
    EXPECT_EQ((*items)[0].props["label"], "aç__kapa");
    EXPECT_EQ((*items)[1].props["toggle-type"], "checkmark");
    EXPECT_EQ((*items)[1].props["toggle-state"], "1");
    EXPECT_EQ((*items)[2].props["type"], "separator");
    EXPECT_EQ((*items)[3].props["enabled"], "0");
    // One pixmap of 44 by 44 with four bytes per pixel: 44 * 44 * 4 = 7744.
    EXPECT_EQ(panel.pixmaps(service), (std::vector<std::tuple<int, int, std::size_t>>{{44, 44, 7744}}));
    EXPECT_EQ(panel.tooltip_title(service), "Zeltrix");
    EXPECT_EQ(panel.item_is_menu(service), true);
    EXPECT_EQ(panel.string_property(service, "Category"), "ApplicationStatus");
    EXPECT_EQ(panel.string_property(service, "Status"), "Active");
    EXPECT_EQ(panel.string_property(service, "Id"), "Zeltrix");
    EXPECT_FALSE(panel.malformed_get_layout(service).empty()) << "a malformed call gets a D-Bus error";

    // Clicks on the disabled item, the separator and an unknown id do
    // nothing; the item's own arrive, each once.
    for (std::int32_t id : {4, 3, 99, 1, 2}) EXPECT_TRUE(panel.click(service, id)) << id;
    // The icon answers the panel before it runs on_click, so a click that returned true may not be
    // in the list yet. The ids 4, 3 and 99 were sent first and are handled in order on one thread,
    // so a wrong click from them would stand ahead of 1 and 2 in the list.
    ASSERT_TRUE(testsupport::eventually([&] { std::lock_guard l(mu); return clicks.size() >= 2; }, 10s));
    // A second click on the same item must arrive as a click of its own, giving 1, 2, 1 below.
    EXPECT_TRUE(panel.click(service, 1));
    ASSERT_TRUE(testsupport::eventually([&] { std::lock_guard l(mu); return clicks.size() >= 3; }, 10s));
    {
        std::lock_guard l(mu);
        EXPECT_EQ(clicks, (std::vector<std::int32_t>{1, 2, 1}));
    }

    // Changes made by the window show in the next layout.
    menu->set_checked(2, false);
    // No wait is needed after these two calls: the table changes before they return, and the
    // layout request reads the table when it arrives.
    menu->set_label(1, "Yeni");
    items = panel.layout(service);
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[1].props["toggle-state"], "0");
    EXPECT_EQ((*items)[0].props["label"], "Yeni");

    // A panel that restarts gets the icon again.
    watcher_->restart();
    // The fake watcher keeps its old records, so the icon's second registration brings the count
    // from one to two.
    EXPECT_TRUE(testsupport::eventually([&] { return watcher_->registrations().size() == 2; }, 10s));
}

// 43 * 43 * 4 = 7396 bytes is not the expected 7744. The icon is still created and registered;
// just its pixmap list stays empty.
TEST_F(Tray, AnIconOfTheWrongSizeHasNoPicture) {
    tray::IconSpec spec;
    spec.title = "Zeltrix";
    spec.rgba.assign(43 * 43 * 4, 1);
    spec.menu = std::make_shared<tray::Menu>(std::vector<MenuItem>{{1, MenuItem::Kind::Item, "a", true, false}});
    auto icon = tray::create_icon(spec);
    ASSERT_TRUE(icon);
    tray_test::Panel panel;
    EXPECT_TRUE(panel.pixmaps("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1").empty());
}

// Uses a plain test instead of the fixture because the fixture would put a watcher on the bus. The
// bus itself works, so the failure has to come from the missing watcher.
TEST(TrayWithoutWatcher, CreatingTheIconFails) {
    std::string why;
    auto bus = tray_test::PrivateBus::start(why);
    ASSERT_TRUE(bus) << why;
    tray::IconSpec spec;
    spec.title = "Zeltrix";
    // An empty menu, but not a null one: the icon's destructor clears the menu's listener even
    // when the start has failed.
    spec.menu = std::make_shared<tray::Menu>(std::vector<MenuItem>{});
    auto icon = tray::create_icon(spec);
    ASSERT_FALSE(icon);
    // The error has to name the watcher, which tells this failure apart from one in opening the
    // bus.
    EXPECT_NE(icon.error().to_string().find("StatusNotifierWatcher"), std::string::npos) << icon.error().to_string();
}

// ---- the main window's icon ---------------------------------------------------

class MainWindowTray : public WithTrayBus<testx::XServerTest> {
protected:
    // Holds the settings folder, the XDG folder and the captured output of the programs a test
    // starts, so tests do not see each other's files.
    testsupport::GeciciKlasor tmp_;
};

// Reads the file anew at each call, so it can be polled while the program rewrites it.
std::string config_text(const std::filesystem::path& home) { return testsupport::dosya_oku(home / "config.json"); }

// Runs the real program and works its menu from the panel's side. The three switches start as on,
// off and on, so the marks checked below must come from the settings file and not from one common
// default.
TEST_F(MainWindowTray, MenuItemsTogglesAndQuit) {
    const auto home = tmp_.yol() / "home";
    std::filesystem::create_directories(home);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the program starts.
    std::ofstream(home / "config.json") << "{\"direct_port\": " << testsupport::free_udp_port()
                                         << ", \"accept_incoming\": true, \"allow_approval\": false, "
                                            "\"clipboard_sync\": true}\n";
    testsupport::ChildOptions s;
    s.env["ZELTRIX_HOME"] = home.string();
    s.env["DISPLAY"] = server()->name();
    s.env["QOR_CIZICI"] = "Yazilim";
    s.env["ZELTRIX_LOG"] = std::nullopt;
    s.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    auto& app = *app_p;
    ASSERT_TRUE(testsupport::eventually([&] { return watcher_->registrations().size() == 1; }, 30s)) << app.errors();
    // The service name holds the pid of the child process, so it is taken from the registration
    // and not built from getpid() here.
    const std::string service = watcher_->registrations().front();

    tray_test::Panel panel;
    auto items = panel.layout(service);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 11u);
    // A null entry means the label is not compared: rows 2, 7 and 9 are separators, and row 1 is
    // the status line, whose text depends on the state of the host.
    const char* labels[] = {"Zeltrix'ı Aç", nullptr, nullptr, "Gelen bağlantılara izin ver",
                            "Şifresiz bağlantıda onay iste", "Pano eşitleme", "Ayarlar…", nullptr,
                            "Güncellemeleri denetle", nullptr, "Zeltrix'tan Çık"};
    for (std::size_t i = 0; i < 11; ++i)
        if (labels[i]) {
            EXPECT_EQ((*items)[i].props["label"], labels[i]) << i;
        }
    for (std::size_t i : {2u, 7u, 9u}) EXPECT_EQ((*items)[i].props["type"], "separator") << i;
    EXPECT_EQ((*items)[1].props["enabled"], "0") << "the status item";
    EXPECT_FALSE((*items)[1].props["label"].empty());
    EXPECT_EQ((*items)[3].props["toggle-state"], "1");
    EXPECT_EQ((*items)[4].props["toggle-state"], "0");
    EXPECT_EQ((*items)[5].props["toggle-state"], "1");
    EXPECT_EQ(panel.pixmaps(service), (std::vector<std::tuple<int, int, std::size_t>>{{44, 44, 7744}}));
    EXPECT_EQ(panel.tooltip_title(service), "Zeltrix");

    // Incoming connections off, then on again: the file follows each click.
    const std::int32_t accept = (*items)[3].id;
    ASSERT_TRUE(panel.click(service, accept));
    // The click is answered before the program acts on it, so the file is polled and not read
    // once.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return config_text(home).find("\"accept_incoming\": false") != std::string::npos; }, 20s))
        << config_text(home);
    // Asks for a fresh layout on each try, since the mark is changed apart from the file and may
    // follow later. A failed call counts as not yet and is tried again.
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            auto now = panel.layout(service);
            return now && (*now)[3].props["toggle-state"] == "0";
        },
        20s))
        << "the mark follows the settings";
    ASSERT_TRUE(panel.click(service, accept));
    EXPECT_TRUE(testsupport::eventually(
        [&] { return config_text(home).find("\"accept_incoming\": true") != std::string::npos; }, 20s))
        << config_text(home);

    ASSERT_TRUE(panel.click(service, (*items)[10].id));
    // An empty result means the process was still running after 3 s; it is checked before the exit
    // code is read.
    const auto code = app.wait(3s);
    ASSERT_TRUE(code) << "quit ends the process";
    EXPECT_EQ(*code, 0) << app.errors();
}

// Closing the window must leave the process and the window alive and merely hide it. Incoming
// connections start switched off, which also fixes the text of the status row.
TEST_F(MainWindowTray, CloseHidesTheWindowBehindTheIconAndOpenBringsItBack) {
    const auto home = tmp_.yol() / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / "config.json") << "{\"direct_port\": " << testsupport::free_udp_port()
                                         << ", \"accept_incoming\": false}\n";
    testsupport::ChildOptions s;
    s.env["ZELTRIX_HOME"] = home.string();
    s.env["DISPLAY"] = server()->name();
    s.env["QOR_CIZICI"] = "Yazilim";
    s.env["ZELTRIX_LOG"] = std::nullopt;
    s.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    auto& app = *app_p;
    ASSERT_TRUE(testsupport::eventually([&] { return watcher_->registrations().size() == 1; }, 30s)) << app.errors();
    const std::string service = watcher_->registrations().front();
    unsigned long w = 0;
    // The assignment inside the condition keeps the window found for the steps below; 0 means it
    // does not exist yet.
    ASSERT_TRUE(testsupport::eventually([&] { return (w = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s));
    // Existing and being visible are separate states here, and the test later depends on the
    // difference, so it first waits until the window is really shown.
    ASSERT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s));

    tray_test::Panel panel;
    // The icon registers before the status text has to be settled, so the label is polled.
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            auto items = panel.layout(service);
            return items && (*items)[1].props["label"] == "Paylaşım kapalı";
        },
        20s))
        << "the status item says sharing is off";

    ASSERT_TRUE(shell_test::kapatma_iste(w));
    // Three facts together mean hidden: the window is no longer visible, the process still runs,
    // and the window still exists.
    ASSERT_TRUE(testsupport::eventually([&] { return !shell_test::pencere_gorunur(w); }, 20s)) << "hidden, not closed";
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(shell_test::pencere_var(w));

    auto items = panel.layout(service);
    ASSERT_TRUE(items);
    ASSERT_TRUE(panel.click(service, (*items)[0].id));
    EXPECT_TRUE(testsupport::eventually([&] { return shell_test::pencere_gorunur(w); }, 20s)) << "the open item shows it";
    // This test never clicks the quit item, so it has to end the program itself.
    app.stop();
}

// A viewer holds a live session while the quit item is clicked. The host must end with code 0, and
// the viewer must be told that the host ended the session instead of seeing the connection vanish.
TEST_F(MainWindowTray, QuitEndsARunningSessionBeforeTheProcess) {
    const auto home = tmp_.yol() / "home";
    const auto port = testsupport::free_udp_port();
    std::filesystem::create_directories(home);
    std::ofstream(home / "config.json") << "{\"direct_port\": " << port << "}\n";
    testsupport::ChildOptions base;
    base.env["ZELTRIX_HOME"] = home.string();
    base.env["DISPLAY"] = server()->name();
    base.env["ZELTRIX_LOG"] = std::nullopt;
    base.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
    // Runs to its end before the program starts, on the same settings folder, so the password is
    // already stored when the host comes up.
    const auto set = testsupport::run({ZELTRIX_BIN, "--set-password", "gizli-parola-42", "--print-id"}, base);
    ASSERT_EQ(set.code, 0) << set.err;

    auto s = base;
    s.env["QOR_CIZICI"] = "Yazilim";
    auto app_p = in_background({ZELTRIX_BIN}, s, tmp_.yol() / "out", tmp_.yol() / "err");
    auto& app = *app_p;
    ASSERT_TRUE(testsupport::eventually([&] { return watcher_->registrations().size() == 1; }, 30s)) << app.errors();
    const std::string service = watcher_->registrations().front();

    testsupport::ChildOptions v;
    // The viewer gets a settings folder of its own; on the host's folder the two processes would
    // share one configuration.
    v.env["ZELTRIX_HOME"] = (tmp_.yol() / "viewer").string();
    v.env["DISPLAY"] = server()->name();
    v.env["ZELTRIX_LOG"] = std::nullopt;
    // The 60 s session outlasts the waits that follow the connection, 15 s + 20 s = 35 s, so it
    // does not run out by itself within them.
    auto viewer_p = in_background({ZELTRIX_BIN, "--test-connect", "127.0.0.1:" + std::to_string(port), "--password",
                           "gizli-parola-42", "--seconds", "60"},
                          v, tmp_.yol() / "viewer.out", tmp_.yol() / "viewer.err");
    auto& viewer = *viewer_p;
    // The quit has to meet a running session, so nothing is clicked until the viewer reports that
    // it is connected.
    ASSERT_TRUE(viewer.wait_output("BAĞLANDI", 30s)) << viewer.output() << viewer.errors();

    tray_test::Panel panel;
    // Clicks by id without reading the layout first, so this line has to follow if the quit item's
    // id changes.
    ASSERT_TRUE(panel.click(service, 11));
    // The quit waits at most 2 s for the sessions; the rest is the frame that
    // takes the menu's command, which a loaded machine may hold up.
    const auto code = app.wait(15s);
    ASSERT_TRUE(code) << "quit did not end the process";
    EXPECT_EQ(*code, 0) << app.errors();
    EXPECT_TRUE(viewer.wait_output("bağlantı bitti: ", 20s)) << viewer.output();
    const std::string out = viewer.output();
    // The search for the reason starts at the line that reports the end, so the same words printed
    // earlier would not count.
    const auto at = out.find("bağlantı bitti: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(out.find("Host bağlantıyı sonlandırdı", at), std::string::npos) << out;
}

// ---- the menu's handler in-process ------------------------------------------

TEST(MenuHandler, TogglesRoundTripAndTheUpdatesItemFollowsItsState) {
    testsupport::GeciciKlasor dir;
    ::setenv("ZELTRIX_HOME", dir.yol().c_str(), 1);
    config::Config cfg;
    cfg.accept_incoming = true;
    cfg.direct_port = testsupport::free_udp_port();
    auto started = host::start(**core::runtime(), cfg);
    ASSERT_TRUE(started) << started.error().to_string();
    // The handler writes to tx; the test stands in for the window and drains rx after each step to
    // see exactly what that step sent.
    auto [tx, rx] = core::channel<tray::TrayCommand>();
    main_ui::MenuHandler h{tx, qor_cizici::Context::create(), started->first,
                           std::make_shared<std::atomic<std::uint8_t>>(0)};

    main_ui::handle_menu_event(h, main_ui::kMenuAccept);
    EXPECT_FALSE(h.host.config().accept_incoming);
    main_ui::handle_menu_event(h, main_ui::kMenuAccept);
    EXPECT_TRUE(h.host.config().accept_incoming);
    // The file must show the state after the second click, true, so both the switch and its saving
    // are covered.
    EXPECT_NE(testsupport::dosya_oku(dir.yol() / "config.json").find("\"accept_incoming\": true"), std::string::npos);
    auto sent = rx.drain();
    // Two toggles give two commands, one for each click.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& c : sent) EXPECT_TRUE(std::holds_alternative<tray::TrayCommand::ConfigChanged>(c.v));

    // State 1: the download page opens and the window hears nothing.
    const testsupport::RecordingOpener opener(dir.yol());
    // Links go to a recording program from here on, so the test opens no browser and can read the
    // arguments.
    kit::set_link_opener(opener.path().string());
    h.update_state->store(1);
    main_ui::handle_menu_event(h, main_ui::kMenuUpdates);
    // Stands for exactly one start with exactly one argument, the download page.
    const std::vector<testsupport::RecordingOpener::Args> once = {{brand::BRAND().download_page}};
    EXPECT_TRUE(testsupport::eventually([&] { return opener.opened() == once; }, 10s))
        << opener.opened().size() << " starts";
    EXPECT_TRUE(rx.drain().empty());

    // State 0: the window is asked to check, nothing opens.
    h.update_state->store(0);
    main_ui::handle_menu_event(h, main_ui::kMenuUpdates);
    sent = rx.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<tray::TrayCommand::CheckUpdates>(sent[0].v));
    // Separators, the status item and unknown ids do nothing.
    for (std::int32_t id : {std::int32_t(main_ui::kMenuStatus), std::int32_t(main_ui::kMenuSep1), 0, 99}) main_ui::handle_menu_event(h, id);
    EXPECT_TRUE(rx.drain().empty());
    kit::set_link_opener("");
    ::unsetenv("ZELTRIX_HOME");
}

// Checks when the team book sync may start: a session with a token, an expiry later than now, and
// the setting switched on. The clock is fixed at 1000, so the expiries 999, 1000 and 1001 lie just
// before, at and just after the limit, and just 1001 counts as live.
TEST(MainAppRecord, TeamBookSyncNeedsALiveSessionAndTheSetting) {
    testsupport::GeciciKlasor dir;
    ::setenv("ZELTRIX_HOME", dir.yol().c_str(), 1);
    // The record alone: no host runs behind it, and none is asked here.
    const host::HostHandle no_host(nullptr);
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, std::uint64_t>> session;  // token, expiry
        bool sync_setting;
        bool starts;
    } cases[] = {
        {"no session", std::nullopt, true, false},
        {"empty token", std::pair{std::string(), 2000}, true, false},
        {"expires exactly now", std::pair{std::string("jeton"), 1000}, true, false},
        {"expired", std::pair{std::string("jeton"), 999}, true, false},
        {"sync switched off", std::pair{std::string("jeton"), 1001}, false, false},
        {"live session", std::pair{std::string("jeton"), 1001}, true, true},
    };
    // A new record for each case, so a sync started in one cannot affect the next.
    for (const auto& c : cases) {
        auto [tx, rx] = core::channel<host::HostEvent>();
        config::Config cfg;
        cfg.sync_team_book = c.sync_setting;
        main_ui::MainApp app(no_host, std::move(rx), cfg);
        app.runtime = *core::runtime();
        app.wall_clock = [] { return std::uint64_t{1000}; };
        if (c.session) {
            kurum::Oturum o;
            o.jeton = c.session->first;
            o.bitis = c.session->second;
            app.org_session = o;
        }
        EXPECT_EQ(app.start_team_book_sync(), c.starts) << c.name;
    }
    ::unsetenv("ZELTRIX_HOME");
}

// Drives the window's record frame by frame without a window. Events and commands are queued
// between frames, and their effect shows after the next one.
TEST(MainAppRecord, FrameTakesHostEventsTrayCommandsAndExpiresNotices) {
    testsupport::GeciciKlasor dir;
    ::setenv("ZELTRIX_HOME", dir.yol().c_str(), 1);
    auto [tx, rx] = core::channel<host::HostEvent>();
    main_ui::MainApp app(host::HostHandle(nullptr), std::move(rx), config::Config{});
    EXPECT_EQ(app.status_text, "Başlatılıyor…");
    qor_cizici::Context ctx = qor_cizici::Context::create();
    // ImGui keeps one current context in a global. The theme has to go to this context, and the
    // earlier one is put back afterwards.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    brand::apply_theme(ctx);
    ImGui::SetCurrentContext(prev);
    auto frame = [&] {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {1000, 700}};
        return ctx.run(in, [&](qor_cizici::Ui& ui) { app.ui(ui); });
    };

    // The first pass builds the font atlas, which can take a while on a busy
    // machine: notices are aged from after it.
    frame();
    const auto now = std::chrono::steady_clock::now();
    // Ages of 5.1 s and 3 s lie on both sides of the four second limit, and the younger one leaves
    // time for a slow frame before it would expire too.
    app.notices.push_back({now - std::chrono::milliseconds(5'100), "eski"});
    app.notices.push_back({now - std::chrono::milliseconds(3'000), "yeni"});
    auto req = std::make_shared<host::ApprovalRequest>();
    req->id = 7;
    // Two host events and one tray command are queued before a single frame, which has to take
    // them all.
    ASSERT_TRUE(tx.send({host::HostEvent::Status{"Çevrimiçi", true}}));
    ASSERT_TRUE(tx.send({host::HostEvent::ApprovalRequest{req}}));
    ASSERT_TRUE(app.tray_tx.send({tray::TrayCommand::Show{std::string("ayarlar")}}));
    auto out = frame();
    EXPECT_EQ(app.status_text, "Çevrimiçi");
    EXPECT_TRUE(app.online);
    ASSERT_EQ(app.approvals.size(), 1u);
    EXPECT_EQ(app.page, main_ui::Page::Ayarlar);
    ASSERT_EQ(app.notices.size(), 1u) << "only notices older than four whole seconds go";
    EXPECT_EQ(app.notices[0].text, "yeni");
    EXPECT_EQ(out.repaint_delay, std::chrono::nanoseconds(0)) << "the request's new dialog settles its size at once";
    EXPECT_EQ(frame().repaint_delay, std::chrono::milliseconds(400)) << "then the frame comes back after 400 ms";

    // The closing event names the request by the id given above, 7, and the next frame removes it.
    ASSERT_TRUE(tx.send({host::HostEvent::ApprovalClosed{7}}));
    frame();
    EXPECT_TRUE(app.approvals.empty());
    ::unsetenv("ZELTRIX_HOME");
}

}  // namespace
