// The main window's start against the stand-in server and with a broken
// identity: the organisation query when a server is set, none for a server
// of spaces; a host that cannot start ends the role before any window.
#include <gtest/gtest.h>

#include <fstream>

#include "app/ana_pencere.hpp"
#include "app/ana_pencere_adimlar.hpp"
#include "core/org/ortak_defter.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "core/org/tests/org_ortam.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

class MainWindowStart : public testx::XServerTest {
protected:
    testsupport::ChildOptions env(const std::filesystem::path& home) {
        testsupport::ChildOptions s;
        s.env["ZELTRIX_HOME"] = home.string();
        s.env["DISPLAY"] = server()->name();
        s.env["ZELTRIX_LOG"] = std::nullopt;
        s.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        s.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
        s.env["QOR_CIZICI"] = "Yazilim";
        s.env["QOR_CIZICI_GORUNTU"] = (tmp_.yol() / "a.png").string();
        s.env["QOR_CIZICI_GORUNTU_SN"] = "1.5";
        return s;
    }
    testsupport::GeciciKlasor tmp_;
};

TEST_F(MainWindowStart, AsksTheServerForItsSignInMethodsOnlyWhenOneIsSet) {
    orgtest::StandIn stand_in;
    struct Case {
        std::string server;
        bool asks;
    } cases[] = {{"   ", false}, {stand_in.adres(), true}};
    for (const auto& c : cases) {
        const auto home = tmp_.yol() / (c.asks ? "with" : "spaces");
        std::filesystem::create_directories(home);
        nlohmann::json cfg = {{"direct_port", testsupport::free_udp_port()},
                              {"server", c.server},
                              {"server_fingerprint", stand_in.pin()}};
        std::ofstream(home / "config.json") << cfg.dump() << "\n";
        const auto r = testsupport::run({ZELTRIX_BIN}, env(home));
        ASSERT_EQ(r.code, 0) << r.err;
        if (c.asks) {
            EXPECT_TRUE(stand_in.olay_bekle("KurumGiris")) << "the methods query reached the server";
        } else {
            // Only the server's own start line: no query, and no host registration.
            for (const auto& line : stand_in.gunluk()) EXPECT_EQ(line.value("olay", ""), "basladi") << line.dump();
        }
    }
}

TEST_F(MainWindowStart, AHostThatCannotStartEndsTheRoleBeforeAnyWindow) {
    const auto home = tmp_.yol() / "home";
    std::filesystem::create_directories(home / "host.key.der");
    std::ofstream(home / "config.json") << "{\"direct_port\": " << testsupport::free_udp_port() << "}\n";
    const auto r = testsupport::run({ZELTRIX_BIN}, env(home));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Zeltrix başlatılamadı:"), std::string::npos) << r.err;
    const std::string log = testsupport::dosya_oku(home / "zeltrix.log");
    EXPECT_EQ(log.find("Çizici"), std::string::npos) << "no renderer was chosen, so no window: " << log;
    EXPECT_FALSE(std::filesystem::exists(tmp_.yol() / "a.png"));
}


// The window's record against the stand-in: both sign-ins through the
// dialog's outcome, a refusal shown in the dialog, and a sign-out while a
// sync is held by the server.
class MainWindowOrg : public ::testing::Test {
protected:
    MainWindowOrg() {
        auto [tx, rx] = core::channel<host::HostEvent>();
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), s.ayarlar());
        app->runtime = *core::runtime();
    }
    // Takes in results until `done` holds.
    bool results_until(const std::function<bool()>& done) {
        return testsupport::eventually(
            [&] {
                main_ui::take_task_results(*app);
                return done();
            },
            20s);
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> v;
        for (const auto& n : app->notices) v.push_back(n.text);
        return v;
    }
    orgtest::KonfigKlasoru home;
    orgtest::StandIn s;
    std::unique_ptr<main_ui::MainApp> app;
};

TEST_F(MainWindowOrg, BothSignInsCloseTheDialogWithAWelcomeAndARefusalStaysInIt) {
    app->org_login = main_ui::SignInDialog{};
    main_ui::SignInOutcome wrong;
    wrong.credentials = std::pair{std::string("ayse"), std::string("yanlış")};
    main_ui::carry_out_sign_in(*app, wrong);
    ASSERT_TRUE(results_until([&] { return app->org_login && app->org_login->error.has_value(); }));
    EXPECT_FALSE(app->org_login->busy);
    EXPECT_FALSE(app->org_session);

    main_ui::SignInOutcome right;
    right.credentials = std::pair{std::string("ayse"), std::string(orgtest::kAyseParola)};
    main_ui::carry_out_sign_in(*app, right);
    EXPECT_TRUE(app->org_login->busy);
    ASSERT_TRUE(results_until([&] { return !app->org_login.has_value(); }));
    ASSERT_TRUE(app->org_session);
    EXPECT_EQ(app->org_session->kullanici, "ayse");
    EXPECT_EQ(notices(), std::vector<std::string>{"Hoş geldiniz, Ayşe Yılmaz"});
    EXPECT_TRUE(s.olay_bekle("DefterGonder")) << "the sign-in started a sync";

    app->org_session.reset();
    app->notices.clear();
    app->org_login = main_ui::SignInDialog{};
    main_ui::SignInOutcome browser;
    browser.browser = true;
    main_ui::carry_out_sign_in(*app, browser);
    ASSERT_TRUE(results_until([&] { return app->org_login && app->org_login->browser.has_value(); }));
    ASSERT_EQ(s.komut("onayla " + app->org_login->browser->code + " mehmet"), "tamam");
    ASSERT_TRUE(results_until([&] { return !app->org_login.has_value(); }));
    EXPECT_EQ(app->org_session->kullanici, "mehmet");
    EXPECT_EQ(notices(), std::vector<std::string>{"Hoş geldiniz, Mehmet Kaya"});
}

TEST_F(MainWindowOrg, SignOutDuringAHeldSyncLeavesNoBookBehind) {
    app->org_login = main_ui::SignInDialog{};
    main_ui::SignInOutcome right;
    right.credentials = std::pair{std::string("ayse"), std::string(orgtest::kAyseParola)};
    main_ui::carry_out_sign_in(*app, right);
    ASSERT_TRUE(results_until([&] { return app->org_session.has_value(); }));
    // The sign-in's own sync ends first.
    ASSERT_TRUE(results_until([&] { return std::filesystem::exists(home.yol / "ortak-defter.json"); }));
    for (const auto& h : app->team_book_syncs) h.wait();
    main_ui::take_task_results(*app);

    ASSERT_EQ(s.komut("hata DefterGonder ertele"), "tamam");
    const auto pushes = s.olaylar("DefterGonder").size();
    ASSERT_TRUE(app->start_team_book_sync());
    ASSERT_TRUE(s.olay_bekle("DefterGonder", [&](const orgtest::json&) { return s.olaylar("DefterGonder").size() > pushes; }));

    // The sign-out: the syncs end, then the book goes.
    main_ui::stop_team_book_syncs(*app);
    for (const auto& h : app->team_book_syncs) EXPECT_TRUE(h.is_finished());
    app->org_session.reset();
    defter::ortak_temizle();
    app->team_book = defter::OrtakDefter{};
    app->notices.clear();

    ASSERT_EQ(s.komut("birak"), "tamam");
    ASSERT_EQ(s.komut("hata DefterGonder yok"), "tamam");
    main_ui::take_task_results(*app);
    EXPECT_FALSE(std::filesystem::exists(home.yol / "ortak-defter.json"));
    EXPECT_EQ(app->team_book, defter::OrtakDefter{});
    EXPECT_TRUE(notices().empty()) << notices()[0];
}

}  // namespace
