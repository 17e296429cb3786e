// The stand-in server, a host and a viewer as three processes on this
// network namespace's loopback (plus a LAN address on it): the viewer
// reaches the host by its ID, directly or through the relay, and the
// password pairing runs over the connection that won.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

// A line of a child's output and when it arrived.
struct Line {
    std::string text;
    Child::Clock::time_point at;
};

class ThreeProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = start({ZX_SUNUCU, "--port", "0", "--relay-port", "0", "--data-dir", (dir_ / "sunucu").string(),
                         "--request-log", log_path().string()},
                        {}, "", "sunucu.err");
        auto port = server_->line_starting("UDP portu: ", 10s);
        auto relay = server_->line_starting("relay portu: ", 2s);
        auto pin = server_->line_starting("parmak izi: ", 2s);
        ASSERT_TRUE(port && relay && pin) << server_->errors();
        ASSERT_EQ(pin->size(), 64u);
        server_addr_ = "127.0.0.1:" + *port;
        pin_ = *pin;

        write_config("host", "123456789", "Ev bilgisayarı");
        write_config("viewer", "987654321", "Ofis dizüstü");
        host_ = start_host("dogru-parola");
        auto st = host_->line_starting("DURUM ", 15s);
        ASSERT_TRUE(st) << host_->errors();
        ASSERT_EQ(*st, "1 Sunucuya bağlı");
    }

    // One program of the run, its output read by line, its errors in `err` of the run's folder.
    std::unique_ptr<Child> start(std::vector<std::string> argv, testsupport::EnvChanges env, const std::string& input,
                                 const std::string& err) {
        testsupport::ChildOptions o;
        o.env = std::move(env);
        o.input = input;
        o.out_pipe = true;
        o.err = dir_ / err;
        return std::make_unique<Child>(std::move(argv), std::move(o));
    }

    fs::path log_path() const { return dir_ / "istekler.jsonl"; }

    // Settings with the server; the ID is given, the secret drawn at start.
    void write_config(const std::string& who, const std::string& id, const std::string& name) {
        fs::create_directories(dir_ / who);
        nlohmann::json j = {{"id", id}, {"server", server_addr_}, {"server_fingerprint", pin_}, {"display_name", name}};
        std::ofstream(dir_ / who / "config.json") << j.dump(2);
    }

    std::unique_ptr<Child> start_host(const std::string& password) {
        return start({ZX_HOST_PEER}, {{"ZELTRIX_HOME", (dir_ / "host").string()}}, password + "\n", "host.err");
    }

    std::unique_ptr<Child> start_viewer(const std::string& password, bool force_relay) {
        testsupport::EnvChanges env = {{"ZELTRIX_HOME", (dir_ / "viewer").string()}};
        if (force_relay) env["ZELTRIX_FORCE_RELAY"] = "";
        return start({ZX_VIEWER_PEER, "123 456 789"}, std::move(env), password + "\n", "viewer.err");
    }

    std::vector<nlohmann::json> log_events(const std::string& olay) {
        std::vector<nlohmann::json> out;
        std::istringstream in(testsupport::dosya_oku(log_path()));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            if (j["olay"] == olay) out.push_back(std::move(j));
        }
        return out;
    }

    // No output, log or store of the run holds the registration secret or a
    // password, except the settings file that keeps the secret.
    void expect_no_secrets(const std::vector<std::string>& passwords) {
        auto cfg = nlohmann::json::parse(testsupport::dosya_oku(dir_ / "host" / "config.json"));
        const std::string secret = cfg["secret"];
        ASSERT_FALSE(secret.empty());
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (!entry.is_regular_file() || entry.path().filename() == "config.json") continue;
            const std::string text = testsupport::dosya_oku(entry.path());
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
            for (const auto& p : passwords) EXPECT_EQ(text.find(p), std::string::npos) << entry.path();
        }
        for (const auto* child : {server_.get(), host_.get()})
            for (const auto& line : child->lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    struct ViewerRun {
        std::vector<Line> statuses;
        std::optional<Line> route;
        std::optional<Line> paired;
        int exit = -1;
    };
    ViewerRun run_viewer(const std::string& password, bool force_relay) {
        auto viewer = start_viewer(password, force_relay);
        ViewerRun r;
        for (;;) {
            auto text = viewer->line(20s);
            if (!text) break;
            const Line l{*text, viewer->last_line_at()};
            if (l.text.rfind("DURUM ", 0) == 0) r.statuses.push_back({l.text.substr(6), l.at});
            if (l.text.rfind("YOL ", 0) == 0 || l.text.rfind("HATA ", 0) == 0) r.route = l;
            if (l.text.rfind("ESLESME ", 0) == 0) r.paired = Line{l.text.substr(8), l.at};
        }
        // Its output has ended: so has the viewer, or it is stuck.
        r.exit = viewer->wait(10s).value_or(-1);
        viewer_lines_ = viewer->lines();
        viewer_errors_ = viewer->errors();
        return r;
    }

    testsupport::GeciciKlasor klasor_{"zx-uc-surec"};
    const fs::path dir_ = klasor_.yol();
    std::string server_addr_;
    std::string pin_;
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> host_;
    std::vector<std::string> viewer_lines_;
    std::string viewer_errors_;
};

const std::vector<std::string> kStatuses = {"Sunucuya bağlanılıyor…", "Uzak cihaz ile yol aranıyor (NAT delme)…",
                                            "Bağlantı kuruluyor…"};

std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST_F(ThreeProcesses, ViewerReachesTheHostDirectlyAndPairs) {
    auto r = run_viewer("dogru-parola", false);
    ASSERT_TRUE(r.route) << viewer_errors_;
    EXPECT_EQ(r.route->text.rfind("YOL doğrudan P2P (", 0), 0u) << r.route->text;
    EXPECT_EQ(texts(r.statuses), kStatuses);
    ASSERT_TRUE(r.paired) << viewer_errors_;
    EXPECT_EQ(r.paired->text, "tamam");
    EXPECT_EQ(r.exit, 0);
    auto host_ready = host_->line_starting("HAZIR ", 5s);
    ASSERT_TRUE(host_ready);
    EXPECT_EQ(*host_ready, "Ofis dizüstü");
    auto host_paired = host_->line_starting("ESLESME ", 5s);
    ASSERT_TRUE(host_paired);
    EXPECT_EQ(*host_paired, "tamam");

    auto reg = log_events("Register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["os"], "Linux");
    // The LAN address of the namespace was among the host's candidates.
    bool lan = false;
    for (const auto& c : log_events("Candidates"))
        for (const auto& a : c["addrs"]) lan |= a.get<std::string>().rfind("10.9.0.1:", 0) == 0;
    EXPECT_TRUE(lan);
    EXPECT_TRUE(testsupport::eventually([&] {
        for (const auto& e : log_events("baglanti_kapandi"))
            if (e.value("neden", "") == "done") return true;
        return false;
    }));
    expect_no_secrets({"dogru-parola"});
}

// Forced, the relay is tried at once: no direct path waits for its chance
// (the in-process route tests show it with a delay no run could outlast).
TEST_F(ThreeProcesses, ForcedRelayWins) {
    auto r = run_viewer("dogru-parola", true);
    ASSERT_TRUE(r.route) << viewer_errors_;
    EXPECT_EQ(r.route->text, "YOL sunucu relay");
    ASSERT_EQ(texts(r.statuses), kStatuses);
    ASSERT_TRUE(r.paired);
    EXPECT_EQ(r.paired->text, "tamam");
    EXPECT_EQ(r.exit, 0);
    auto host_paired = host_->line_starting("ESLESME ", 5s);
    ASSERT_TRUE(host_paired);
    EXPECT_EQ(*host_paired, "tamam");
    bool from_host = false, from_viewer = false;
    for (const auto& f : log_events("aktarildi")) {
        from_host |= f["kimden"] == "host";
        from_viewer |= f["kimden"] == "viewer";
    }
    EXPECT_TRUE(from_host);
    EXPECT_TRUE(from_viewer);
    expect_no_secrets({"dogru-parola"});
}

TEST_F(ThreeProcesses, AWrongPasswordFailsThePairingOnBothSides) {
    auto r = run_viewer("yanlis-parola", false);
    ASSERT_TRUE(r.route) << viewer_errors_;
    EXPECT_EQ(r.route->text.rfind("YOL doğrudan P2P (", 0), 0u);
    ASSERT_TRUE(r.paired);
    EXPECT_EQ(r.paired->text.rfind("hata ", 0), 0u) << r.paired->text;
    EXPECT_EQ(r.exit, 2);
    auto host_paired = host_->line_starting("ESLESME ", 5s);
    ASSERT_TRUE(host_paired);
    EXPECT_EQ(*host_paired, "hata izleyicinin etiketi tutmadı");
    expect_no_secrets({"dogru-parola", "yanlis-parola"});
}

}  // namespace
