// Reaching the host: a direct address on loopback, and a device ID through
// the stand-in server with a registered host whose negotiated endpoints the
// scripted host serves.
#include <gtest/gtest.h>

#include "core/stores/cihazlar.hpp"
#include "core/viewer/tests/metinler.hpp"
#include "core/rendezvous/tests/rv_util.hpp"
#include "core/viewer/tests/fake_host.hpp"
#include "core/viewer/tests/in_namespace.hpp"

namespace {

using namespace viewertest;

using fakehost::FakeHost;
using fakehost::Script;
using viewer::ViewerEvent;

// A name without a port is looked up and dialled on 21118, in a network
// namespace of its own: a host running on this machine would answer there.
TEST(Connect, AnAddressWithoutAPortIsDialledOn21118) {
    if (!innetns::inside()) return innetns::run_this_test();
    fakehost::Home home;
    auto timing = fakehost::fast_timing();
    timing.rendezvous.race.direct = std::chrono::milliseconds(300);
    std::vector<std::string> looked_up;
    auto mu = std::make_shared<std::mutex>();
    timing.rendezvous.resolver = [mu, &looked_up](const std::string& host, std::uint16_t port)
        -> core::Result<std::vector<asio::ip::address>> {
        std::lock_guard lock(*mu);
        looked_up.push_back(host + "/" + std::to_string(port));
        return std::vector<asio::ip::address>{asio::ip::address_v4::loopback()};
    };
    auto s = fakehost::start(fakehost::viewer_config(), " ofis-bilgisayari ", {}, timing);
    auto reason = s.events.closed();
    ASSERT_TRUE(reason);
    const auto statuses = s.events.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "ofis-bilgisayari adresine bağlanılıyor…");
    // Nothing listens there in this namespace: the failure names the address.
    EXPECT_EQ(reason->rfind("127.0.0.1:21118 adresine bağlanılamadı: ", 0), 0u) << *reason;
    std::lock_guard lock(*mu);
    EXPECT_EQ(looked_up, std::vector<std::string>{"ofis-bilgisayari/21118"});
}

// The stand-in with the scripted host registered under 123456789.
struct IdScene {
    IdScene() : host(script()) {
        auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
        auto scfg = rvtest::must(tls::server_config(host.identity(), net::kSessionAlpn), "server config");
        auto host_cfg = rvtest::host_config(standin.address(), standin.server->parmak_izi());
        registration = rendezvous::start_host_loop(host_cfg, scfg, std::move(tx), rvtest::fast_timing());
        events = std::move(rx);
        auto first = testutil::run(rvtest::next(events));
        auto* st = first ? std::get_if<rendezvous::HostRvEvent::Status>(&first->v) : nullptr;
        if (!st || !st->connected) throw std::runtime_error("host not registered");
        // Every negotiated endpoint is served by the scripted host.
        forward = testutil::rt().spawn(serve_ready(&events, &host));
        viewer_cfg = fakehost::viewer_config();
        viewer_cfg.server = standin.address();
        viewer_cfg.server_fingerprint = standin.server->parmak_izi();
    }
    ~IdScene() {
        forward.abort();
        registration.abort();
    }
    static Script script() {
        Script s;
        s.password = "parola";
        return s;
    }
    static asio::awaitable<void> serve_ready(core::Receiver<rendezvous::HostRvEvent>* events, FakeHost* host) {
        for (;;) {
            auto ev = co_await events->recv();
            if (!ev) co_return;
            if (auto* ready = std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v)) host->serve(ready->endpoint);
        }
    }
    bool link_closed_with_done() {
        for (const auto& e : standin.log->events("baglanti_kapandi"))
            if (e.value("neden", "") == "done" && e.value("kod", 1) == 0) return true;
        return false;
    }
    viewer::Timing timing() const {
        auto t = fakehost::fast_timing();
        t.rendezvous = rvtest::fast_timing();
        return t;
    }

    rvtest::StandIn standin;
    FakeHost host;
    core::TaskHandle registration;
    core::TaskHandle forward;
    core::Receiver<rendezvous::HostRvEvent> events;
    config::Config viewer_cfg;
};

viewer::ConnectOptions password() {
    viewer::ConnectOptions o;
    o.password = "parola";
    return o;
}

// By ID: the server steps, then the identity check over a direct path; the
// server link is closed with "done" and the viewer's probes carry its role.
TEST(ConnectById, ReachesTheHostDirectlyThroughTheServer) {
    fakehost::Home home;
    testsupport::Ortam env;
    env.kaldir("ZELTRIX_FORCE_RELAY");
    IdScene scene;
    auto s = fakehost::start(scene.viewer_cfg, "123-456-789", password(), scene.timing());
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>)) << testing::PrintToString(s.events.statuses());
    auto statuses = s.events.statuses();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3), kServerSteps);
    const auto route = s.events.all<ViewerEvent::Connected>().at(0).route;
    EXPECT_EQ(route.rfind("doğrudan P2P (", 0), 0u) << route;
    EXPECT_EQ(statuses[3], "Kimlik doğrulanıyor… (" + route + ")");
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with_done(); }));
    const auto probes = scene.standin.log->events("probe");
    bool viewer_probe = false;
    for (const auto& p : probes) viewer_probe |= p["rol"] == "viewer";
    EXPECT_TRUE(viewer_probe);
    // The pin is kept under the nine digits.
    EXPECT_EQ(cihazlar::tani(gunluk::Rol::Host, "123456789", scene.host.fingerprint()),
              (cihazlar::Tanima{cihazlar::Tanima::Bilinen{"123 456 789"}}));
    scene.host.close_all("bitti");
    EXPECT_TRUE(s.events.closed());
}

// With ZELTRIX_FORCE_RELAY only the relay is tried, and at once: no direct
// path waits for its chance (a delay of ten minutes would outlast the wait,
// and the session connects well within a second).
TEST(ConnectById, ForcedRelayConnectsThroughTheServerAtOnce) {
    fakehost::Home home;
    testsupport::Ortam env;
    env.koy("ZELTRIX_FORCE_RELAY", "1");
    IdScene scene;
    auto timing = scene.timing();
    timing.rendezvous.viewer_relay_delay = std::chrono::minutes(10);
    const auto start = std::chrono::steady_clock::now();
    auto s = fakehost::start(scene.viewer_cfg, "123456789", password(), timing);
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.events.all<ViewerEvent::Connected>().at(0).route, "sunucu relay");
    // Nor any shorter wait: the usual 1.5 s delay alone would break this bound.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with_done(); }));
    scene.host.close_all("bitti");
    EXPECT_TRUE(s.events.closed());
}

// A server that does not know the ID: its text ends the session, and the
// link is still closed with "done".
TEST(ConnectById, TheServersRefusalEndsTheSessionAndTheLinkIsClosed) {
    fakehost::Home home;
    IdScene scene;
    auto s = fakehost::start(scene.viewer_cfg, "111 222 333", password(), scene.timing());
    auto reason = s.events.closed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "hedef cihaz çevrimiçi değil");
    EXPECT_EQ(s.events.statuses(), std::vector<std::string>{"Sunucuya bağlanılıyor…"});
    EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with_done(); }));
}

}  // namespace
