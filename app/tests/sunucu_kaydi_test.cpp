// A host's registration at the stand-in server as real processes: whichever
// way a host ends (its console stopped by a signal, its window closed, its
// menu's quit, the service stopping), the server takes its ID offline at once
// and a viewer asking for it right after hears so; and two computers with one
// copied settings folder, where the one turned away says why and leaves the
// ID to the other instead of taking it back at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>
#include <thread>

#include "app/tests/veri_yolu.hpp"
#include "core/org/tests/org_ortam.hpp"
#include "hizmet/program.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServerRegistration : public testx::XServerTest {
protected:
    // A settings folder that reaches the stand-in, its ID made and returned.
    std::string make_home(const fs::path& home) {
        fs::create_directories(home);
        nlohmann::json cfg = {{"direct_port", testsupport::free_udp_port()},
                              {"server", stand_in_.adres()},
                              {"server_fingerprint", stand_in_.pin()}};
        std::ofstream(home / "config.json") << cfg.dump() << "\n";
        const auto r = testsupport::run({ZELTRIX_BIN, "--set-password", "kayit-parolasi-5", "--print-id"}, env(home));
        EXPECT_EQ(r.code, 0) << r.err;
        return nlohmann::json::parse(testsupport::dosya_oku(home / "config.json")).value("id", "");
    }
    testsupport::ChildOptions env(const fs::path& home, bool tray_bus = false) {
        testsupport::ChildOptions o;
        o.env["ZELTRIX_HOME"] = home.string();
        o.env["DISPLAY"] = server()->name();
        o.env["QOR_CIZICI"] = "Yazilim";
        o.env["PULSE_SERVER"] = "unix:/nonexistent";
        o.env["ZELTRIX_LOG"] = std::nullopt;
        o.env["XDG_CONFIG_HOME"] = (tmp_.yol() / "xdg").string();
        // Without a panel closing the window quits.
        if (!tray_bus) o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        return o;
    }
    // Registrations of `id` the stand-in has taken.
    std::size_t count(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& e : stand_in_.olaylar("Registered")) n += e.value("id", "") == id;
        return n;
    }
    // `zeltrix --test-connect ID` from a folder of its own: what it printed
    // once it ended, and how long that took.
    std::pair<std::string, std::chrono::milliseconds> ask_for(const std::string& id) {
        const auto home = tmp_.yol() / ("viewer-" + std::to_string(++viewers_));
        fs::create_directories(home);
        nlohmann::json cfg = {{"server", stand_in_.adres()}, {"server_fingerprint", stand_in_.pin()}};
        std::ofstream(home / "config.json") << cfg.dump() << "\n";
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = testsupport::run(
            {ZELTRIX_BIN, "--test-connect", id, "--password", "kayit-parolasi-5", "--seconds", "20"}, env(home), 30s);
        return {r.out + r.err,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
    }

    testsupport::GeciciKlasor tmp_{"zx-kayit"};
    orgtest::StandIn stand_in_;
    int viewers_ = 0;
};

// Every way a host ends closes its server link: a viewer asking for the ID
// right after is told at once that the host is not online, instead of
// waiting on a link the server still holds for the dead host.
TEST_F(ServerRegistration, EveryWayAHostEndsTakesItsIdOfflineAtOnce) {
    enum class Way { Signal, WindowClosed, MenuQuit, ServiceStopped };
    struct Case {
        const char* name;
        bool headless;
        Way way;
        int signal;
    } cases[] = {
        {"headless, SIGTERM", true, Way::Signal, SIGTERM},
        {"headless, SIGINT", true, Way::Signal, SIGINT},
        {"service stopped", true, Way::ServiceStopped, 0},
        {"main window closed", false, Way::WindowClosed, 0},
        {"main window, SIGTERM", false, Way::Signal, SIGTERM},
        {"main window, SIGINT", false, Way::Signal, SIGINT},
        {"menu quit", false, Way::MenuQuit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = tmp_.yol() / ("host-" + std::to_string(&c - cases));
        const std::string id = make_home(home);
        ASSERT_EQ(id.size(), 9u);

        std::unique_ptr<tray_test::PrivateBus> bus;
        std::unique_ptr<tray_test::FakeWatcher> watcher;
        if (c.way == Way::MenuQuit) {
            std::string why;
            bus = tray_test::PrivateBus::start(why);
            ASSERT_TRUE(bus) << why;
            watcher = std::make_unique<tray_test::FakeWatcher>();
            ASSERT_TRUE(watcher->ok());
        }

        std::unique_ptr<testsupport::Child> host;
        std::stop_source stop_service;
        std::thread service;
        std::optional<testsupport::Ortam> service_env;
        if (c.way == Way::ServiceStopped) {
            // The service's loop with its machine folder here: it starts the
            // program beside it with --headless and SIGTERMs it when stopped.
            service_env.emplace();
            service_env->koy("DISPLAY", server()->name());
            service_env->koy("PULSE_SERVER", "unix:/nonexistent");
            service_env->kaldir("DBUS_SESSION_BUS_ADDRESS");
            zeltrix_hizmet::CalistirAyarlari a;
            a.program_yolu = fs::path(ZELTRIX_BIN).parent_path() / "zeltrix-hizmet";
            a.makine_klasoru = home;
            a.bekleme = 60s;
            a.dur = stop_service.get_token();
            service = std::thread([a] { (void)zeltrix_hizmet::calistir(a); });
        } else {
            std::vector<std::string> argv{ZELTRIX_BIN};
            if (c.headless) argv.push_back("--headless");
            host = testsupport::in_background(argv, env(home, c.way == Way::MenuQuit), tmp_.yol() / "host.out",
                                              tmp_.yol() / "host.err");
        }
        const auto diagnose = [&] { return host ? host->output() + host->errors() : std::string("(service)"); };
        ASSERT_TRUE(testsupport::eventually([&] { return count(id) >= 1; }, 30s)) << diagnose();
        unsigned long window = 0;
        if (!c.headless) {
            // The window's signal handling is in place once it shows.
            testsupport::Ortam x;
            x.koy("DISPLAY", server()->name());
            ASSERT_TRUE(testsupport::eventually([&] { return (window = shell_test::pencere_bul("Zeltrix")) != 0; }, 20s))
                << diagnose();
        }

        const auto t0 = std::chrono::steady_clock::now();
        switch (c.way) {
            case Way::Signal: ASSERT_EQ(::kill(host->pid(), c.signal), 0); break;
            case Way::ServiceStopped: stop_service.request_stop(); break;
            case Way::WindowClosed: {
                testsupport::Ortam x;
                x.koy("DISPLAY", server()->name());
                ASSERT_TRUE(shell_test::kapatma_iste(window));
                break;
            }
            case Way::MenuQuit: {
                ASSERT_TRUE(testsupport::eventually([&] { return watcher->registrations().size() == 1; }, 30s))
                    << diagnose();
                tray_test::Panel panel;
                ASSERT_TRUE(panel.click(watcher->registrations().front(), 11));
                break;
            }
        }
        if (service.joinable()) {
            service.join();
        } else {
            const auto code = host->wait(15s);
            ASSERT_TRUE(code) << "the host did not end\n" << diagnose();
            EXPECT_EQ(*code, 0) << diagnose();
        }
        const auto ended = std::chrono::steady_clock::now() - t0;

        const auto [said, took] = ask_for(id);
        EXPECT_NE(said.find("çevrimiçi değil"), std::string::npos) << said;
        EXPECT_LT(took, 5s) << said;
        EXPECT_LT(ended, 10s);
        host.reset();
    }
}

// Two computers with one copied settings folder: the host the server turns
// away for the copy says so in its own words (not as a server it cannot
// reach), and the ID stays with the copy instead of changing hands again
// within moments (the long wait is a minute; a drop would retry in 1-2 s).
TEST_F(ServerRegistration, TheHostACopiedFolderTurnsAwaySaysSoAndLeavesTheIdAlone) {
    const fs::path home = tmp_.yol() / "ilk", copy = tmp_.yol() / "kopya";
    const std::string id = make_home(home);
    auto first = testsupport::in_background({ZELTRIX_BIN, "--headless"}, env(home), tmp_.yol() / "ilk.out",
                                            tmp_.yol() / "ilk.err");
    ASSERT_TRUE(testsupport::eventually([&] { return count(id) == 1; }, 30s)) << first->output() << first->errors();

    // Copied while the first host runs, as a person would: a file it renames
    // into place meanwhile (a store's temporary file) is not there to copy.
    fs::create_directory(copy);
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path to = copy / fs::relative(it->path(), home);
        std::error_code ec;
        if (it->is_directory(ec))
            fs::create_directories(to);
        else if (!fs::copy_file(it->path(), to, ec) && ec != std::errc::no_such_file_or_directory)
            FAIL() << "copy " << it->path() << ": " << ec.message();
    }
    {
        // Its own direct port, as on another computer.
        auto cfg = nlohmann::json::parse(testsupport::dosya_oku(copy / "config.json"));
        cfg["direct_port"] = testsupport::free_udp_port();
        std::ofstream(copy / "config.json") << cfg.dump() << "\n";
    }
    auto second = testsupport::in_background({ZELTRIX_BIN, "--headless"}, env(copy), tmp_.yol() / "kopya.out",
                                             tmp_.yol() / "kopya.err");
    ASSERT_TRUE(testsupport::eventually([&] { return count(id) == 2; }, 30s)) << second->output() << second->errors();

    const std::string told =
        "[durum] ○ Bu cihazın ID'si başka bir bilgisayarda da kullanılıyor: ayar klasörü kopyalanmış olabilir. Her "
        "bilgisayarın kendi ayar klasörü olmalı.";
    EXPECT_TRUE(first->wait_output(told, 10s)) << first->output();
    // A drop would be followed by a new registration within 1-2 s.
    EXPECT_FALSE(testsupport::eventually([&] { return count(id) != 2; }, 6s))
        << "the ID changed hands again\n" << first->output() << second->output();
    EXPECT_EQ(stand_in_.olaylar("yerine_gecti").size(), 1u);
    EXPECT_EQ(second->output().find("kopyalanmış"), std::string::npos) << second->output();
    first->stop();
    second->stop();
}

}  // namespace
