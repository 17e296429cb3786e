// The main window's start against the stand-in server and with a broken
// identity: the organisation query when a server is set, none for a server
// of spaces; a host that cannot start ends the role before any window.
#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
