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

#include "core/rendezvous/tests/netns/child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rvtest::Child;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ThreeProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zx-uc-surec-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        server_ = std::make_unique<Child>(
            std::vector<std::string>{ZX_SUNUCU, "--port", "0", "--relay-port", "0", "--data-dir",
                                     (dir_ / "sunucu").string(), "--request-log", log_path().string()},
            std::vector<std::pair<std::string, std::string>>{}, "", (dir_ / "sunucu.err").string());
        auto port = server_->line_starting("UDP portu: ", 10s);
        auto relay = server_->line_starting("relay portu: ", 2s);
        auto pin = server_->line_starting("parmak izi: ", 2s);
        ASSERT_TRUE(port && relay && pin) << server_->errors();
        ASSERT_EQ(pin->text.size(), 64u);
        server_addr_ = "127.0.0.1:" + port->text;
        pin_ = pin->text;

        write_config("host", "123456789", "Ev bilgisayarı");
        write_config("viewer", "987654321", "Ofis dizüstü");
        host_ = start_host("dogru-parola");
        auto st = host_->line_starting("DURUM ", 15s);
        ASSERT_TRUE(st) << host_->errors();
        ASSERT_EQ(st->text, "1 Sunucuya bağlı");
    }

    void TearDown() override {
        host_.reset();
        server_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path log_path() const { return dir_ / "istekler.jsonl"; }

    // Settings with the server; the ID is given, the secret drawn at start.
    void write_config(const std::string& who, const std::string& id, const std::string& name) {
        fs::create_directories(dir_ / who);
        nlohmann::json j = {{"id", id}, {"server", server_addr_}, {"server_fingerprint", pin_}, {"display_name", name}};
        std::ofstream(dir_ / who / "config.json") << j.dump(2);
    }

    std::unique_ptr<Child> start_host(const std::string& password) {
        return std::make_unique<Child>(std::vector<std::string>{ZX_HOST_PEER},
                                       std::vector<std::pair<std::string, std::string>>{
                                           {"ZELTRIX_HOME", (dir_ / "host").string()}},
                                       password + "\n", (dir_ / "host.err").string());
    }

    std::unique_ptr<Child> start_viewer(const std::string& password, bool force_relay) {
        std::vector<std::pair<std::string, std::string>> env = {{"ZELTRIX_HOME", (dir_ / "viewer").string()}};
        if (force_relay) env.emplace_back("ZELTRIX_FORCE_RELAY", "");
        return std::make_unique<Child>(std::vector<std::string>{ZX_VIEWER_PEER, "123 456 789"}, env, password + "\n",
                                       (dir_ / "viewer.err").string());
    }

    std::vector<nlohmann::json> log_events(const std::string& olay) {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(log_path()));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            if (j["olay"] == olay) out.push_back(std::move(j));
        }
        return out;
    }

    bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }

    // No output, log or store of the run holds the registration secret or a
    // password, except the settings file that keeps the secret.
    void expect_no_secrets(const std::vector<std::string>& passwords) {
        auto cfg = nlohmann::json::parse(read_file(dir_ / "host" / "config.json"));
        const std::string secret = cfg["secret"];
        ASSERT_FALSE(secret.empty());
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (!entry.is_regular_file() || entry.path().filename() == "config.json") continue;
            const std::string text = read_file(entry.path());
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
            for (const auto& p : passwords) EXPECT_EQ(text.find(p), std::string::npos) << entry.path();
        }
        for (const auto* child : {server_.get(), host_.get()})
            for (const auto& line : child->lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    struct ViewerRun {
        std::vector<Child::Line> statuses;
        std::optional<Child::Line> route;
        std::optional<Child::Line> paired;
        int exit = -1;
    };
    ViewerRun run_viewer(const std::string& password, bool force_relay) {
        auto viewer = start_viewer(password, force_relay);
        ViewerRun r;
        for (;;) {
            auto l = viewer->line(20s);
            if (!l) break;
            if (l->text.rfind("DURUM ", 0) == 0) r.statuses.push_back({l->text.substr(6), l->at});
            if (l->text.rfind("YOL ", 0) == 0 || l->text.rfind("HATA ", 0) == 0) r.route = l;
            if (l->text.rfind("ESLESME ", 0) == 0) r.paired = Child::Line{l->text.substr(8), l->at};
        }
        r.exit = viewer->wait();
        viewer_lines_ = viewer->lines();
        viewer_errors_ = viewer->errors();
        return r;
    }

    fs::path dir_;
    std::string server_addr_;
    std::string pin_;
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> host_;
    std::vector<std::string> viewer_lines_;
    std::string viewer_errors_;
};

const std::vector<std::string> kStatuses = {"Sunucuya bağlanılıyor…", "Uzak cihaz ile yol aranıyor (NAT delme)…",
                                            "Bağlantı kuruluyor…"};

std::vector<std::string> texts(const std::vector<Child::Line>& lines) {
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
    EXPECT_EQ(host_ready->text, "Ofis dizüstü");
    auto host_paired = host_->line_starting("ESLESME ", 5s);
    ASSERT_TRUE(host_paired);
    EXPECT_EQ(host_paired->text, "tamam");

    auto reg = log_events("Register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["os"], "Linux");
    // The LAN address of the namespace was among the host's candidates.
    bool lan = false;
    for (const auto& c : log_events("Candidates"))
        for (const auto& a : c["addrs"]) lan |= a.get<std::string>().rfind("10.9.0.1:", 0) == 0;
    EXPECT_TRUE(lan);
    EXPECT_TRUE(eventually([&] {
        for (const auto& e : log_events("baglanti_kapandi"))
            if (e.value("neden", "") == "done") return true;
        return false;
    }));
    expect_no_secrets({"dogru-parola"});
}

TEST_F(ThreeProcesses, ForcedRelayWinsAfterItsDelay) {
    auto r = run_viewer("dogru-parola", true);
    ASSERT_TRUE(r.route) << viewer_errors_;
    EXPECT_EQ(r.route->text, "YOL sunucu relay");
    ASSERT_EQ(texts(r.statuses), kStatuses);
    EXPECT_GE(r.route->at - r.statuses[2].at, 1500ms);
    ASSERT_TRUE(r.paired);
    EXPECT_EQ(r.paired->text, "tamam");
    EXPECT_EQ(r.exit, 0);
    auto host_paired = host_->line_starting("ESLESME ", 5s);
    ASSERT_TRUE(host_paired);
    EXPECT_EQ(host_paired->text, "tamam");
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
    EXPECT_EQ(host_paired->text, "hata izleyicinin etiketi tutmadı");
    expect_no_secrets({"dogru-parola", "yanlis-parola"});
}

}  // namespace
