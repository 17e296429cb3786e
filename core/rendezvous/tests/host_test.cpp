// The host's registration loop against the stand-in server and against a
// scripted one, with its waits recorded instead of slept.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/stores/kurum_anahtar.hpp"
#include "core/rendezvous/tests/rv_util.hpp"
#include "tests/support/ortam.hpp"

namespace {

using namespace rvtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct HostRun {
    HostRun() = default;
    HostRun(HostRun&&) = default;
    ~HostRun() { task.abort(); }
    core::TaskHandle task;
    core::Receiver<rendezvous::HostRvEvent> events;
};

HostRun start_host(const config::Config& cfg, const rendezvous::Timing& timing) {
    auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
    HostRun run;
    run.task = rendezvous::start_host_loop(cfg, session_server_config(), std::move(tx), timing);
    run.events = std::move(rx);
    return run;
}

rendezvous::HostRvEvent::Status next_status(core::Receiver<rendezvous::HostRvEvent>& rx,
                                            milliseconds limit = 10000ms) {
    auto ev = testutil::run(next(rx, limit), limit + 2000ms);
    if (!ev) throw std::runtime_error("no host event");
    auto* st = std::get_if<rendezvous::HostRvEvent::Status>(&ev->v);
    if (!st) throw std::runtime_error("an event other than a status");
    return *st;
}

TEST(HostLoop, RegistersKeepsAliveAndStoresTheSupportKey) {
    testsupport::GeciciKlasor home;
    testsupport::Ortam env;
    std::ofstream(home.yol() / "dosya") << "x";
    // The support key must serve the process even where it cannot be saved.
    env.koy("ZELTRIX_HOME", (home.yol() / "dosya" / "zeltrix").string());

    StandIn standin;
    auto sleeps = std::make_shared<SleepLog>();
    sleeps->real = 30ms;
    auto cfg = host_config(standin.address(), standin.server->parmak_izi());
    cfg.server_key = "   ";
    auto host = start_host(cfg, fast_timing(sleeps));

    auto st = next_status(host.events);
    EXPECT_EQ(st.text, "Sunucuya bağlı");
    EXPECT_TRUE(st.connected);

    ASSERT_TRUE(testutil::eventually([&] { return standin.log->events("Ping").size() >= 3; }));
    auto reg = standin.log->events("Register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["os"], "Linux");
    EXPECT_EQ(reg[0]["id"], cfg.id);
    EXPECT_EQ(reg[0]["name"], cfg.display_name);
    EXPECT_EQ(reg[0]["version"], 6);
    EXPECT_EQ(reg[0]["server_key"], false);
    EXPECT_FALSE(standin.log->contains_text(cfg.secret));
    // Every wait so far was the keep-alive's, and each was 20 s.
    for (auto w : sleeps->snapshot()) EXPECT_EQ(w, 20000ms);

    ASSERT_TRUE(testutil::eventually([] { return kurum::destek_anahtari().has_value(); }));
    EXPECT_EQ(kurum::destek_anahtari()->pubkey, hex(standin.server->destek_acik_anahtari()));

    // Aborting the loop closes the link with "bye".
    host.task.abort();
    ASSERT_TRUE(testutil::eventually([&] {
        for (const auto& e : standin.log->events("baglanti_kapandi"))
            if (e.value("neden", "") == "bye" && e.value("kod", 1) == 0 && e.value("karsi_taraf", false)) return true;
        return false;
    }));
}

TEST(HostLoop, UnreachableServerBacksOffUpToThirtySeconds) {
    auto sleeps = std::make_shared<SleepLog>();
    auto timing = fast_timing(sleeps);
    timing.resolver = [](const std::string&, std::uint16_t) -> core::Result<std::vector<asio::ip::address>> {
        return core::fail("Name or service not known");
    };
    auto host = start_host(host_config("sunucu.yok", std::string(64, 'a')), timing);
    for (int i = 0; i < 8; ++i) {
        auto st = next_status(host.events);
        EXPECT_EQ(st.text, "sunucu adresi çözümlenemedi");
        EXPECT_FALSE(st.connected);
    }
    auto waits = sleeps->snapshot();
    ASSERT_GE(waits.size(), 7u);
    waits.resize(7);
    EXPECT_EQ(waits, (std::vector<milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
}

// Each connection of the scripted server answers the registration with the
// next reply of the script.
TEST(HostLoop, FirstRepliesDecideTheNextWait) {
    struct Case {
        const char* name;
        std::vector<proto::ServerMsg> replies;
        std::vector<std::string> texts;
        std::vector<milliseconds> waits;
    };
    using SM = proto::ServerMsg;
    const std::vector<Case> cases = {
        {"another device's ID, then an unexpected reply",
         {SM{SM::RegisterRefused{"bu kimlik başka bir cihaza kayıtlı"}}, SM{SM::Pong{}}},
         {"bu kimlik başka bir cihaza kayıtlı", "beklenmeyen sunucu yanıtı"},
         {60s, 30s}},
        {"wrong server key twice",
         {SM{SM::RegisterRefused{"sunucu anahtarı geçersiz"}}, SM{SM::RegisterRefused{"sunucu anahtarı geçersiz"}}},
         {"sunucu anahtarı geçersiz", "sunucu anahtarı geçersiz"},
         {60s, 60s}},
        {"the phrases are case-sensitive",
         {SM{SM::RegisterRefused{"Sunucu ANAHTARI geçersiz"}}, SM{SM::Error{"x"}}},
         {"Sunucu ANAHTARI geçersiz", "beklenmeyen sunucu yanıtı"},
         {1s, 2s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RvServer server;
        auto sleeps = std::make_shared<SleepLog>();
        auto host = start_host(host_config("127.0.0.1:" + std::to_string(server.port), server.fingerprint),
                               fast_timing(sleeps));
        testutil::run([&]() -> asio::awaitable<void> {
            for (const auto& reply : c.replies) {
                auto link = co_await accept_link(server.endpoint);
                auto reg = co_await take(link.recv);
                RV_REQUIRE(std::holds_alternative<proto::ClientMsg::Register>(reg.v));
                co_await put(link.send, reply);
                auto ended = co_await link.conn.closed();
                (void)ended;
            }
        }());
        for (const auto& text : c.texts) {
            auto st = next_status(host.events);
            EXPECT_EQ(st.text, text);
            EXPECT_FALSE(st.connected);
        }
        ASSERT_TRUE(testutil::eventually([&] { return sleeps->snapshot().size() >= c.waits.size(); }));
        auto waits = sleeps->snapshot();
        waits.resize(c.waits.size());
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(HostLoop, AnotherSecretForARegisteredIdIsRefusedAndWaitsAMinute) {
    StandIn standin;
    auto first = host_config(standin.address(), standin.server->parmak_izi());
    {
        auto host = start_host(first, fast_timing());
        EXPECT_TRUE(next_status(host.events).connected);
    }
    auto second = first;
    second.secret = "baska-bir-sir";
    auto sleeps = std::make_shared<SleepLog>();
    auto host = start_host(second, fast_timing(sleeps));
    auto st = next_status(host.events);
    EXPECT_FALSE(st.connected);
    EXPECT_NE(st.text.find("başka bir cihaza"), std::string::npos);
    ASSERT_TRUE(testutil::eventually([&] { return !sleeps->snapshot().empty(); }));
    EXPECT_EQ(sleeps->snapshot()[0], 60000ms);
}

TEST(HostLoop, ServerEndingTheStreamSeesTheHostCloseWithBye) {
    RvServer server;
    auto cfg = host_config("127.0.0.1:" + std::to_string(server.port), server.fingerprint);
    auto host = start_host(cfg, fast_timing());
    testutil::run([&]() -> asio::awaitable<void> {
        auto link = co_await accept_link(server.endpoint);
        auto reg = co_await take(link.recv);
        auto* r = std::get_if<proto::ClientMsg::Register>(&reg.v);
        RV_REQUIRE(r);
        EXPECT_EQ(r->secret, cfg.secret);
        EXPECT_EQ(r->server_key, std::nullopt);
        const proto::ServerMsg ok{proto::ServerMsg::Registered{""}};
        co_await put(link.send, ok);
        RV_REQUIRE_OK(link.send.finish());
        auto closed = co_await link.conn.closed();
        RV_REQUIRE_OK(closed);
        EXPECT_EQ(closed->kind, net::CloseReason::Kind::ClosedByPeer);
        EXPECT_EQ(closed->code, 0u);
        EXPECT_EQ(closed->reason, "bye");
    }());
    EXPECT_TRUE(next_status(host.events).connected);
    auto st = next_status(host.events);
    EXPECT_FALSE(st.connected);
    EXPECT_FALSE(st.text.empty());
}

// A registered link played by the test, with a relay that answers probes.
struct ScriptedRegistration {
    RvServer server;
    FakeRelay relay;
    Link link;
};

asio::awaitable<void> register_host(ScriptedRegistration& s) {
    s.link = co_await accept_link(s.server.endpoint);
    auto reg = co_await take(s.link.recv);
    RV_REQUIRE(std::holds_alternative<proto::ClientMsg::Register>(reg.v));
    const proto::ServerMsg ok{proto::ServerMsg::Registered{""}};
    co_await put(s.link.send, ok);
}

proto::ServerMsg incoming(std::uint64_t id, const std::string& name, std::uint16_t relay_port) {
    return proto::ServerMsg{proto::ServerMsg::Incoming{id, name, relay_port}};
}

TEST(HostLoop, ASecondIncomingWithTheSameIdClosesTheFirstNegotiation) {
    ScriptedRegistration s;
    UdpPeer viewer;  // where the host's punches go
    auto cfg = host_config("127.0.0.1:" + std::to_string(s.server.port), s.server.fingerprint);
    auto host = start_host(cfg, fast_timing());
    testutil::run([&]() -> asio::awaitable<void> {
        co_await register_host(s);
        co_await put(s.link.send, incoming(5, "ilk", s.relay.port()));
        // The keep-alive runs every few milliseconds here: its pings may come first.
        auto c1 = co_await take(s.link.recv);
        while (std::holds_alternative<proto::ClientMsg::Ping>(c1.v)) c1 = co_await take(s.link.recv);
        auto* cand = std::get_if<proto::ClientMsg::Candidates>(&c1.v);
        RV_REQUIRE(cand);
        EXPECT_EQ(cand->id, 5u);
        EXPECT_TRUE(cand->addrs.empty());

        co_await put(s.link.send, incoming(5, "ikinci", s.relay.port()));
        bool failed_seen = false, second_candidates = false;
        while (!failed_seen || !second_candidates) {
            auto m = co_await take(s.link.recv);
            if (auto* f = std::get_if<proto::ClientMsg::NegotiateFailed>(&m.v)) {
                EXPECT_EQ(f->id, 5u);
                EXPECT_EQ(f->reason, "sunucu bağlantısı kapandı");
                failed_seen = true;
            } else if (std::holds_alternative<proto::ClientMsg::Candidates>(m.v)) {
                second_candidates = true;
            }
        }
        const proto::ServerMsg peer{proto::ServerMsg::PeerCandidates{5, net::to_proto(viewer.addr()), {}}};
        co_await put(s.link.send, peer);
        // Once more: routed once, the second is dropped.
        co_await put(s.link.send, peer);
    }());

    EXPECT_TRUE(next_status(host.events).connected);
    auto ev = testutil::run(next(host.events));
    ASSERT_TRUE(ev);
    auto* ready = std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->viewer_name, "ikinci");
    int punches = 0;
    while (auto d = viewer.recv(300ms))
        if (d->bytes == std::vector<std::uint8_t>(net::kPunch.begin(), net::kPunch.end())) ++punches;
    EXPECT_EQ(punches, 5);
}

TEST(HostLoop, AFailedNegotiationTellsTheServerWhy) {
    UdpPeer silent_relay;
    struct Case {
        const char* name;
        bool relay_answers;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"unreachable relay", false,
         "sunucu relay portuna ulaşılamıyor (" + net::addr_text(silent_relay.addr()) + ")"},
        {"no peer candidates in time", true, "karşı taraf yanıt vermedi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegistration s;
        auto timing = fast_timing();
        timing.probe = {3, 20ms};
        timing.peer_candidates = 200ms;
        auto host = start_host(host_config("127.0.0.1:" + std::to_string(s.server.port), s.server.fingerprint),
                               timing);
        testutil::run([&]() -> asio::awaitable<void> {
            co_await register_host(s);
            co_await put(s.link.send, incoming(8, "x", c.relay_answers ? s.relay.port() : silent_relay.port()));
            for (;;) {
                auto m = co_await take(s.link.recv);
                if (auto* f = std::get_if<proto::ClientMsg::NegotiateFailed>(&m.v)) {
                    EXPECT_EQ(f->id, 8u);
                    EXPECT_EQ(f->reason, c.reason);
                    break;
                }
            }
        }());
    }
}

}  // namespace
