// A viewer reaching a host by its ID through the stand-in server, all in this
// process: introduction, relay probes, candidates, punching and the race.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/rendezvous/tests/rv_util.hpp"
#include "tests/support/ortam.hpp"

namespace {

using namespace rvtest;
using Clock = std::chrono::steady_clock;

struct Statuses {
    std::mutex mu;
    std::vector<std::pair<std::string, Clock::time_point>> seen;
    // The callback keeps a bare pointer to this object, so the Statuses must outlive the
    // connection attempt that reports to it.
    rendezvous::StatusCallback callback() {
        return [this](const std::string& s) {
            std::lock_guard lock(mu);
            seen.emplace_back(s, Clock::now());
        };
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.first);
        return out;
    }
};

// The stand-in with a registered host whose Ready endpoints the test accepts on.
struct Scene {
    // Returns only after the host's first event is a connected Status, so a test can look the host
    // up at once. That event is consumed here, which leaves the Ready event as the next one
    // accept() expects.
    Scene() {
        auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
        events = std::move(rx);
        host_identity = must(tls::generate_identity(), "identity");
        auto scfg = must(tls::server_config(host_identity, net::kSessionAlpn), "server config");
        host_cfg = host_config(standin.address(), standin.server->parmak_izi());
        host = rendezvous::start_host_loop(host_cfg, scfg, std::move(tx), fast_timing());
        auto ev = testutil::run(next(events));
        // A closed channel, another kind of event and a Status that is not connected all end in
        // the throw below.
        auto* st = ev ? std::get_if<rendezvous::HostRvEvent::Status>(&ev->v) : nullptr;
        if (!st || !st->connected) throw std::runtime_error("host not registered");
        viewer_cfg = host_config(standin.address(), standin.server->parmak_izi());
        viewer_cfg.id = "987654321";
        viewer_cfg.display_name = "Ofis dizüstü";
    }
    ~Scene() { host.abort(); }

    // The host's side: the Ready endpoint and the connection accepted on it.
    std::pair<std::string, net::Connection> accept() {
        // The coroutine reaches the Scene through the lambda object, not through a copy. That
        // temporary lives until the end of the full expression, which covers the whole run call;
        // storing the coroutine for later would leave it dangling.
        return testutil::run([this]() -> asio::awaitable<std::pair<std::string, net::Connection>> {
            auto ev = co_await next(events);
            RV_REQUIRE(ev);
            auto* ready = std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v);
            RV_REQUIRE(ready);
            auto conn = co_await ready->endpoint.accept();
            RV_REQUIRE_OK(conn);
            co_return std::pair{ready->viewer_name, std::move(*conn)};
        }());
    }

    bool link_closed_with(const std::string& reason) {
        // The defaults make an incomplete entry fail: without "kod" the value is 1, so only an
        // explicit 0 counts as a match.
        for (const auto& e : standin.log->events("baglanti_kapandi"))
            if (e.value("neden", "") == reason && e.value("kod", 1) == 0) return true;
        return false;
    }

    StandIn standin;
    tls::Identity host_identity;
    config::Config host_cfg;
    config::Config viewer_cfg;
    core::TaskHandle host;
    core::Receiver<rendezvous::HostRvEvent> events;
};

// Compared as a whole vector, so a missing, repeated or reordered status fails the test.
const std::vector<std::string> kAllStatuses = {"Sunucuya bağlanılıyor…", "Uzak cihaz ile yol aranıyor (NAT delme)…",
                                               "Bağlantı kuruluyor…"};

TEST(ViewerRoute, ReachesTheHostDirectly) {
    testsupport::Ortam env;
    // A value inherited from the developer's shell would otherwise carry over into this test,
    // which expects the direct path.
    env.kaldir("ZELTRIX_FORCE_RELAY");
    Scene scene;
    Statuses statuses;
    auto route = testutil::run(rendezvous::connect_by_id(scene.viewer_cfg, "123 456 789", session_client_config(),
                                                         statuses.callback(), fast_timing()));
    ASSERT_TRUE(route) << route.error().to_string();
    auto [name, host_side] = scene.accept();
    EXPECT_EQ(name, "Ofis dizüstü");
    EXPECT_EQ(route->label, "doğrudan P2P (" + net::addr_text(route->connection.remote_address()) + ")");
    EXPECT_EQ(route->connection.peer_certificates().at(0), scene.host_identity.cert);
    EXPECT_EQ(statuses.texts(), kAllStatuses);
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with("done"); }));
    // The introduction carried the normalised ID.
    auto connects = scene.standin.log->events("Connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0]["target"], "123456789");
    EXPECT_EQ(scene.standin.log->events("aktarildi").size(), 0u);
}

// With every direct path ruled out there is nothing the relay's delay could
// wait for: a delay of ten minutes would outlast the run's bound, and the
// route comes well within a second.
TEST(ViewerRoute, ForcedRelayGoesThroughTheServerAtOnce) {
    testsupport::Ortam env;
    env.koy("ZELTRIX_FORCE_RELAY", "");
    Scene scene;
    Statuses statuses;
    auto timing = fast_timing();
    timing.viewer_relay_delay = std::chrono::minutes(10);
    // Taken after the Scene is built, so the host's registration does not count towards the
    // one-second bound.
    const auto start = std::chrono::steady_clock::now();
    auto route = testutil::run(rendezvous::connect_by_id(scene.viewer_cfg, "123456789", session_client_config(),
                                                         statuses.callback(), timing));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(route) << route.error().to_string();
    EXPECT_EQ(route->label, "sunucu relay");
    // Nor any shorter wait: the usual 1.5 s delay alone would break this bound.
    EXPECT_LT(took, std::chrono::seconds(1));
    // Both ends must see the relay port as their peer: the viewer here, the host after accept().
    const udp::endpoint relay = loopback(scene.standin.server->relay_port());
    EXPECT_EQ(route->connection.remote_address(), relay);
    ASSERT_EQ(statuses.texts(), kAllStatuses);
    auto [name, host_side] = scene.accept();
    EXPECT_EQ(host_side.remote_address(), relay);

    auto forwarded = scene.standin.log->events("aktarildi");
    // One entry per sender is enough; the order and number of forwarded packets are left open.
    bool from_host = false, from_viewer = false;
    for (const auto& f : forwarded) {
        from_host |= f["kimden"] == "host";
        from_viewer |= f["kimden"] == "viewer";
    }
    EXPECT_TRUE(from_host);
    EXPECT_TRUE(from_viewer);
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with("done"); }));
}

TEST(ViewerRoute, EndsWithTheServersTextOrBeforeAnyLink) {
    Scene scene;
    Statuses statuses;
    // The host answers to 123456789, so this ID finds nobody. The server is still reached, which
    // is why one status is reported and the link closes with "done".
    auto offline = testutil::run(rendezvous::connect_by_id(scene.viewer_cfg, "111 222 333", session_client_config(),
                                                           statuses.callback(), fast_timing()));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().to_string(), "hedef cihaz çevrimiçi değil");
    EXPECT_EQ(statuses.texts(), std::vector<std::string>{"Sunucuya bağlanılıyor…"});
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with("done"); }));

    auto blank = scene.viewer_cfg;
    // Two spaces rather than an empty text: a server made only of blanks must count as none.
    blank.server = "  ";
    // A fresh recorder, since the first attempt already left a status in the other one.
    Statuses none;
    auto r = testutil::run(
        rendezvous::connect_by_id(blank, "123456789", session_client_config(), none.callback(), fast_timing()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "ID ile bağlanmak için sunucu gerekir (config.json'da server ya da kurum kurulum dosyası); doğrudan IP de kullanılabilir");
    // Not even the first status appears, so the refusal comes before connecting is announced.
    EXPECT_TRUE(none.texts().empty());
}

}  // namespace
