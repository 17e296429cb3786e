// The stand-in server, a host and a viewer as separate processes, each in a
// network namespace of its own behind a router (this program's namespace,
// made fresh by netns.sh): a host whose address changes while its server
// link stays up is still reached by its ID, directly or through the relay;
// and a viewer whose host quits, while the introduction waits or after it,
// hears at once that the host is offline.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/net/tests/run_util.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "proto/frame.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

// Runs a command to its end; the test stops at the first that fails.
void must_run(const std::vector<std::string>& argv) {
    auto r = testsupport::run(argv, {}, 20s);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    ASSERT_EQ(r.code, 0) << line << "\n" << r.out << r.err;
}

// A network namespace held open by a waiting child; commands and programs
// enter it by that child's pid.
class Namespace {
public:
    Namespace() {
        testsupport::ChildOptions o;
        o.input_open = true;
        o.out_pipe = true;
        holder_ = std::make_unique<Child>(
            std::vector<std::string>{"unshare", "-n", "sh", "-c", "echo hazir && exec cat"}, std::move(o));
        ready_ = holder_->line_starting("hazir", 10s).has_value();
    }
    bool ready() const { return ready_; }
    std::string pid() const { return std::to_string(holder_->pid()); }
    // `argv` run inside this namespace.
    std::vector<std::string> inside(std::vector<std::string> argv) const {
        std::vector<std::string> out = {"nsenter", "-t", pid(), "-n"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
    void sh(const std::string& script) const { must_run(inside({"sh", "-c", "set -e; " + script})); }

private:
    std::unique_ptr<Child> holder_;
    bool ready_ = false;
};

// The router (this process's namespace) and three ends, each on its own
// /24 behind it: 10.77.<n>.1 is the router's side, 10.77.<n>.2 the end's.
constexpr int kServerNet = 1, kHostNet = 2, kViewerNet = 3;
const std::string kHostFirst = "10.77.2.2";
const std::string kHostMoved = "10.77.2.20";

std::string net_of(int n) { return "10.77." + std::to_string(n); }

class Ends : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_ns_.ready() && host_ns_.ready() && viewer_ns_.ready());
        std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1\n";
        for (auto [n, ns] : {std::pair{kServerNet, &server_ns_}, {kHostNet, &host_ns_}, {kViewerNet, &viewer_ns_}}) {
            const std::string r = "r" + std::to_string(n), e = "e" + std::to_string(n);
            must_run({"ip", "link", "add", r, "type", "veth", "peer", "name", e});
            must_run({"ip", "link", "set", e, "netns", ns->pid()});
            must_run({"ip", "addr", "add", net_of(n) + ".1/24", "dev", r});
            must_run({"ip", "link", "set", r, "up"});
            // A host that loses its first address keeps the next one.
            ns->sh("ip link set lo up; echo 1 > /proc/sys/net/ipv4/conf/" + e +
                   "/promote_secondaries; ip addr add " + net_of(n) + ".2/24 dev " + e + "; ip link set " + e +
                   " up; ip route add default via " + net_of(n) + ".1");
        }
        if (HasFatalFailure()) return;

        server_ = start(server_ns_,
                        {ZX_SUNUCU, "--port", "0", "--relay-port", "0", "--data-dir", (dir_ / "sunucu").string(),
                         "--request-log", log_path().string()},
                        {}, "", "sunucu.err");
        auto port = server_->line_starting("UDP portu: ", 10s);
        auto relay = server_->line_starting("relay portu: ", 2s);
        auto pin = server_->line_starting("parmak izi: ", 2s);
        ASSERT_TRUE(port && relay && pin) << server_->errors();
        server_addr_ = net_of(kServerNet) + ".2:" + *port;
        relay_port_ = *relay;
        pin_ = *pin;
        write_config("host", "123456789", "Ev bilgisayarı");
        write_config("viewer", "987654321", "Ofis dizüstü");
    }

    // No packet between the host's and the viewer's networks: only the
    // server's relay joins them.
    void cut_direct_path() {
        must_run({"ip", "rule", "add", "from", net_of(kHostNet) + ".0/24", "to", net_of(kViewerNet) + ".0/24",
                  "blackhole"});
        must_run({"ip", "rule", "add", "from", net_of(kViewerNet) + ".0/24", "to", net_of(kHostNet) + ".0/24",
                  "blackhole"});
    }

    // The host's datagrams to the relay port are lost on the way: the relay
    // never learns where the host is, so it cannot join the two.
    void cut_host_from_relay() {
        must_run({"ip", "rule", "add", "from", net_of(kHostNet) + ".0/24", "to", net_of(kServerNet) + ".2",
                  "ipproto", "udp", "dport", relay_port_, "blackhole"});
    }

    std::unique_ptr<Child> start(const Namespace& ns, std::vector<std::string> argv, testsupport::EnvChanges env,
                                 const std::string& input, const std::string& err) {
        testsupport::ChildOptions o;
        o.env = std::move(env);
        o.input = input;
        o.out_pipe = true;
        o.err = dir_ / err;
        return std::make_unique<Child>(ns.inside(std::move(argv)), std::move(o));
    }

    fs::path log_path() const { return dir_ / "istekler.jsonl"; }

    void write_config(const std::string& who, const std::string& id, const std::string& name) {
        fs::create_directories(dir_ / who);
        nlohmann::json j = {{"id", id}, {"server", server_addr_}, {"server_fingerprint", pin_}, {"display_name", name}};
        std::ofstream(dir_ / who / "config.json") << j.dump(2);
    }

    config::Config host_config() const {
        config::Config c;
        c.id = "123456789";
        c.secret = "gizli-kayit-anahtari-0123456789abcdef";
        c.server = server_addr_;
        c.server_fingerprint = pin_;
        c.display_name = "Ev bilgisayarı";
        return c;
    }

    std::unique_ptr<Child> start_viewer() {
        return start(viewer_ns_, {ZX_VIEWER_PEER, "123 456 789"}, {{"ZELTRIX_HOME", (dir_ / "viewer").string()}},
                     "dogru-parola\n", "viewer.err");
    }

    // The viewer's route ("YOL ..." or "HATA ...") and pairing lines, read
    // until its output ends or `until` passes.
    struct ViewerRun {
        std::optional<std::string> route;
        std::optional<std::string> paired;
        Child::Clock::time_point route_at;
    };
    ViewerRun read_viewer(Child& viewer, Child::Clock::time_point until) {
        ViewerRun r;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Child::Clock::now());
            if (left <= 0ms) break;
            auto text = viewer.line(left);
            if (!text) break;
            if (text->rfind("YOL ", 0) == 0 || text->rfind("HATA ", 0) == 0) {
                r.route = *text;
                r.route_at = viewer.last_line_at();
            }
            if (text->rfind("ESLESME ", 0) == 0) r.paired = text->substr(8);
        }
        return r;
    }

    std::vector<nlohmann::json> log_events(const std::string& olay) {
        std::vector<nlohmann::json> out;
        std::istringstream in(testsupport::dosya_oku(log_path()));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j["olay"] == olay) out.push_back(std::move(j));
        }
        return out;
    }

    std::string logs() { return testsupport::dosya_oku(log_path()); }

    // Declared first, ended last: every program runs inside them.
    Namespace server_ns_, host_ns_, viewer_ns_;
    testsupport::GeciciKlasor klasor_{"zx-gocmen"};
    const fs::path dir_ = klasor_.yol();
    std::string server_addr_;
    std::string relay_port_;
    std::string pin_;
    std::unique_ptr<Child> server_;
};

// The host's address changes the way a new lease does (the new one added,
// the old one removed) while its server link stays up by migration; a viewer
// asking for it at once still reaches it by ID within 30 s, by the direct
// path where there is one and through the relay where there is not.
TEST_F(Ends, AHostWhoseAddressChangesStaysReachableByItsId) {
    struct Case {
        const char* name;
        bool direct;
        std::string route;  // the viewer's route line starts so
    };
    const std::vector<Case> cases = {
        {"with a direct path", true, "YOL doğrudan P2P (" + kHostMoved + ":"},
        {"relay only", false, "YOL sunucu relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(HasFatalFailure());
        if (!c.direct) cut_direct_path();
        auto host = start(host_ns_, {ZX_HOST_PEER}, {{"ZELTRIX_HOME", (dir_ / "host").string()}}, "dogru-parola\n",
                          std::string("host-") + (c.direct ? "direct" : "relay") + ".err");
        auto st = host->line_starting("DURUM ", 15s);
        ASSERT_TRUE(st) << host->errors();
        ASSERT_EQ(*st, "1 Sunucuya bağlı") << host->errors() << server_->errors();
        const auto registered = log_events("Register").size();

        const auto moved_at = Child::Clock::now();
        host_ns_.sh("ip addr add " + kHostMoved + "/24 dev e2; ip addr del " + kHostFirst +
                    "/24 dev e2; ip route replace default via " + net_of(kHostNet) + ".1");
        auto viewer = start_viewer();
        auto r = read_viewer(*viewer, moved_at + 30s);
        ASSERT_TRUE(r.route) << "no route within 30 s\n" << logs();
        EXPECT_EQ(r.route->rfind(c.route, 0), 0u) << *r.route << "\n" << logs();
        EXPECT_LE(r.route_at - moved_at, 30s);
        EXPECT_TRUE(r.paired && *r.paired == "tamam") << r.paired.value_or("(no pairing)");
        EXPECT_EQ(viewer->wait(10s), 0);
        // The link that moved is the one that served: no new registration.
        EXPECT_EQ(log_events("Register").size(), registered);
        // The host's probe from its new address was answered.
        bool probed = false;
        for (const auto& p : log_events("probe"))
            probed |= p["rol"] == "host" && p["yanit"] == true &&
                      p["adres"].get<std::string>().rfind(kHostMoved + ":", 0) == 0;
        EXPECT_TRUE(probed) << logs();

        host->stop();
        // The next case starts from the first address.
        host_ns_.sh("ip addr add " + kHostFirst + "/24 dev e2; ip addr del " + kHostMoved +
                    "/24 dev e2; ip route replace default via " + net_of(kHostNet) + ".1");
    }
}

// A host's link ending while a viewer waits for its candidates: the viewer
// hears "hedef cihaz çevrimiçi değil" at once, as one asking a moment later
// does, not "karşı taraf yanıt vermedi" when its wait runs out.
TEST_F(Ends, AViewerWaitingForAHostThatQuitsHearsItIsOffline) {
    // The host is this test: registered, it quits on the introduction.
    using Link = core::Result<rendezvous::ServerLink>;
    Link link = testutil::run([&]() -> asio::awaitable<Link> {
        const auto cfg = host_config();
        auto l = co_await rendezvous::connect_server(cfg);
        if (!l) co_return l;
        proto::ClientMsg reg{proto::ClientMsg::Register{cfg.id, cfg.secret, std::nullopt, cfg.display_name,
                                                        std::string(rendezvous::kOs), rendezvous::kServerProtocol}};
        if (auto w = co_await proto::write_msg(l->send, reg); !w) co_return core::fail(std::move(w.error()));
        auto ok = co_await proto::read_msg<proto::ServerMsg>(l->recv);
        if (!ok) co_return core::fail(std::move(ok.error()));
        if (!std::holds_alternative<proto::ServerMsg::Registered>(ok->v)) co_return core::fail("not registered");
        co_return l;
    }());
    ASSERT_TRUE(link) << link.error().to_string();

    auto viewer = start_viewer();
    const bool introduced = testutil::run([&]() -> asio::awaitable<bool> {
        for (;;) {
            auto m = co_await proto::read_msg<proto::ServerMsg>(link->recv);
            if (!m) co_return false;
            if (std::holds_alternative<proto::ServerMsg::Incoming>(m->v)) break;
        }
        link->connection.close(0, "bye");
        co_return true;
    }());
    ASSERT_TRUE(introduced) << logs();
    const auto quit_at = Child::Clock::now();

    auto r = read_viewer(*viewer, quit_at + 20s);
    ASSERT_TRUE(r.route) << logs();
    EXPECT_EQ(*r.route, "HATA hedef cihaz çevrimiçi değil");
    // Told as the link ended, well before the viewer's own wait of 10 s.
    EXPECT_LT(r.route_at - quit_at, 5s);
    EXPECT_EQ(viewer->wait(10s), 1);
}

// A host that quits after the server introduced a viewer to it, while the
// viewer still tries the paths: the server saw its link close and tells the
// viewer, which ends at once with "hedef cihaz çevrimiçi değil" instead of
// "bağlantı zaman aşımına uğradı" when its attempts run out (about 10 s).
TEST_F(Ends, AViewerWhoseHostQuitsAfterTheIntroductionHearsItIsOffline) {
    // No path between the two can open: the attempts wait until the host goes.
    cut_direct_path();
    cut_host_from_relay();
    auto host = start(host_ns_, {ZX_HOST_PEER}, {{"ZELTRIX_HOME", (dir_ / "host").string()}}, "dogru-parola\n",
                      "host.err");
    auto st = host->line_starting("DURUM ", 15s);
    ASSERT_TRUE(st) << host->errors();
    ASSERT_EQ(*st, "1 Sunucuya bağlı") << host->errors() << server_->errors();

    auto viewer = start_viewer();
    // Introduced: each end got the other's candidates.
    ASSERT_TRUE(testsupport::eventually([&] { return log_events("PeerCandidates").size() == 2; }, 20s)) << logs();
    EXPECT_TRUE(viewer->running());
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    const auto quit_at = Child::Clock::now();
    EXPECT_EQ(host->wait(10s), 0) << host->errors();

    auto r = read_viewer(*viewer, quit_at + 20s);
    ASSERT_TRUE(r.route) << logs();
    EXPECT_EQ(*r.route, "HATA hedef cihaz çevrimiçi değil") << logs();
    EXPECT_LT(r.route_at - quit_at, 3s);
    EXPECT_EQ(viewer->wait(10s), 1);
}

}  // namespace
