// The host's registration loop against the stand-in server and against a
// scripted one, with its waits recorded instead of slept.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <fstream>

#include "core/base/dil.hpp"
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

// The host's next events are its connected status and its readiness for
// the viewer `name`; the punches that reach `viewer` then (-1 when the host
// never got ready).
int punches_once_ready(HostRun& host, UdpPeer& viewer, const std::string& name) {
    EXPECT_TRUE(next_status(host.events).connected);
    auto ev = testutil::run(next(host.events));
    auto* ready = ev ? std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v) : nullptr;
    EXPECT_NE(ready, nullptr);
    if (!ready) return -1;
    EXPECT_EQ(ready->viewer_name, name);
    int punches = 0;
    while (auto d = viewer.recv(300ms))
        if (d->bytes == std::vector<std::uint8_t>(net::kPunch.begin(), net::kPunch.end())) ++punches;
    return punches;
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

    EXPECT_EQ(punches_once_ready(host, viewer, "ikinci"), 5);
}

TEST(HostLoop, AFailedNegotiationTellsTheServerWhy) {
    UdpPeer silent_relay;
    struct Case {
        const char* name;
        bool relay_answers;
        std::string reason;
    };
    // Without the relay the host still offers its candidates: the viewer's
    // silence is what ends both.
    const std::vector<Case> cases = {
        {"unreachable relay, no peer candidates in time", false, "karşı taraf yanıt vermedi"},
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
            bool offered = false;
            for (;;) {
                auto m = co_await take(s.link.recv);
                if (auto* cand = std::get_if<proto::ClientMsg::Candidates>(&m.v)) offered = cand->id == 8;
                if (auto* f = std::get_if<proto::ClientMsg::NegotiateFailed>(&m.v)) {
                    EXPECT_EQ(f->id, 8u);
                    EXPECT_EQ(f->reason, c.reason);
                    break;
                }
            }
            EXPECT_TRUE(offered);
        }());
    }
}

// The server's answer that hands the host one viewer candidate.
proto::ServerMsg viewer_candidates(std::uint64_t id, const asio::ip::udp::endpoint& at) {
    proto::ServerMsg::PeerCandidates peer{id, std::nullopt, {}};
    peer.addrs.push_back(net::to_proto(at));
    return proto::ServerMsg{std::move(peer)};
}

// A relay the host cannot reach (blocked on its network, or refusing its
// address) leaves the direct and punched paths: the host offers its
// candidates, punches towards the viewer's and waits for it.
TEST(HostLoop, AnUnreachableRelayLeavesTheOtherPathsToTry) {
    UdpPeer silent_relay;
    UdpPeer viewer;
    ScriptedRegistration s;
    auto timing = fast_timing();
    timing.probe = {3, 20ms};
    auto host = start_host(host_config("127.0.0.1:" + std::to_string(s.server.port), s.server.fingerprint), timing);
    testutil::run([&]() -> asio::awaitable<void> {
        co_await register_host(s);
        co_await put(s.link.send, incoming(9, "yolda", silent_relay.port()));
        for (;;) {
            auto m = co_await take(s.link.recv);
            RV_REQUIRE(!std::holds_alternative<proto::ClientMsg::NegotiateFailed>(m.v));
            if (auto* cand = std::get_if<proto::ClientMsg::Candidates>(&m.v)) {
                EXPECT_EQ(cand->id, 9u);
                break;
            }
        }
        const proto::ServerMsg peer = viewer_candidates(9, viewer.addr());
        co_await put(s.link.send, peer);
    }());
    EXPECT_GT(punches_once_ready(host, viewer, "yolda"), 0);
}

// ---- a copied settings folder, a malformed pin, a stop in order --------------------

constexpr const char* kElsewhere =
    "Bu cihazın ID'si başka bir bilgisayarda da kullanılıyor: ayar klasörü kopyalanmış olabilir. Her bilgisayarın "
    "kendi ayar klasörü olmalı.";
constexpr const char* kBadPin =
    "server_fingerprint ayarı geçersiz: kurum sunucusunun sertifika parmak izi 64 onaltılık basamak olmalı";

// Records every wait; the keep-alive's pass at once, the back-off's only once
// the test opens the gate (standing in for the time it asks for).
struct GatedSleeps {
    std::shared_ptr<SleepLog> log = std::make_shared<SleepLog>();
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);

    rendezvous::Timing timing() const {
        auto t = fast_timing(log);
        t.sleep = [log = log, open = open, keepalive = t.keepalive](milliseconds d) -> asio::awaitable<void> {
            co_await recorded_sleep(log, d);
            if (d == keepalive) co_return;
            asio::steady_timer tick(co_await asio::this_coro::executor);
            while (!open->load()) {
                tick.expires_after(10ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
        };
        return t;
    }
    // The back-off waits asked for so far.
    std::vector<milliseconds> backoffs() const {
        std::vector<milliseconds> out;
        for (auto w : log->snapshot())
            if (w != rendezvous::Timing{}.keepalive) out.push_back(w);
        return out;
    }
};

// Two computers with one copied settings folder: the host the server turns
// away for the other says so, and leaves the ID to the other for the long
// wait instead of taking it back at once; after that wait the roles swap.
TEST(HostLoop, AHostDisplacedByACopyOfItsFolderSaysSoAndWaitsTheLongBackOff) {
    StandIn standin;
    const auto cfg = host_config(standin.address(), standin.server->parmak_izi());
    GatedSleeps first_sleeps, copy_sleeps;
    auto first = start_host(cfg, first_sleeps.timing());
    ASSERT_TRUE(next_status(first.events).connected);
    auto copy = start_host(cfg, copy_sleeps.timing());
    ASSERT_TRUE(next_status(copy.events).connected);

    auto st = next_status(first.events);
    EXPECT_FALSE(st.connected);
    EXPECT_TRUE(st.settings_fault);
    EXPECT_FALSE(st.waits_for_settings) << "it tries again after the wait";
    EXPECT_EQ(st.text, kElsewhere);
    ASSERT_TRUE(testutil::eventually([&] { return !first_sleeps.backoffs().empty(); }));
    EXPECT_EQ(first_sleeps.backoffs(), std::vector<milliseconds>{60s}) << "no take-over before the long wait";
    EXPECT_EQ(standin.log->events("yerine_gecti").size(), 1u);

    // The wait over, the first takes the ID back and the copy is told.
    first_sleeps.open->store(true);
    EXPECT_TRUE(next_status(first.events).connected);
    auto copy_st = next_status(copy.events);
    EXPECT_TRUE(copy_st.settings_fault);
    EXPECT_EQ(copy_st.text, kElsewhere);
    ASSERT_TRUE(testutil::eventually([&] { return !copy_sleeps.backoffs().empty(); }));
    EXPECT_EQ(copy_sleeps.backoffs(), std::vector<milliseconds>{60s});
    EXPECT_EQ(standin.log->events("yerine_gecti").size(), 2u);
}

// A malformed pin would fail every attempt alike: the link says it waits
// for the settings.
TEST(HostLoop, AMalformedPinWaitsForTheSettingsWithoutTryingAgain) {
    GatedSleeps sleeps;
    auto host = start_host(host_config("127.0.0.1:9", "zz12"), sleeps.timing());
    auto st = next_status(host.events);
    EXPECT_FALSE(st.connected);
    EXPECT_TRUE(st.settings_fault);
    EXPECT_TRUE(st.waits_for_settings);
    EXPECT_EQ(st.text, kBadPin);
}

// The server's close code, not its text, tells a host that its ID was
// registered elsewhere: an older server's plain close is an ordinary drop.
TEST(HostLoop, OnlyTheServersCloseCodeMarksTheIdAsRegisteredElsewhere) {
    struct Case {
        const char* name;
        std::uint64_t code;
        std::string reason;
        bool elsewhere;
        milliseconds wait;
    } cases[] = {
        {"this server", proto::kCloseRegisteredElsewhere, proto::kRegisteredElsewhereReason, true, 60s},
        {"the code without a reason", proto::kCloseRegisteredElsewhere, "", true, 60s},
        {"an older server", 0, "yeni bağlantı geldi", false, 1s},
        {"the reason under another code", 0, proto::kRegisteredElsewhereReason, false, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RvServer server;
        GatedSleeps sleeps;
        auto host = start_host(host_config("127.0.0.1:" + std::to_string(server.port), server.fingerprint),
                               sleeps.timing());
        testutil::run([&]() -> asio::awaitable<void> {
            auto link = co_await accept_link(server.endpoint);
            auto reg = co_await take(link.recv);
            RV_REQUIRE(std::holds_alternative<proto::ClientMsg::Register>(reg.v));
            const proto::ServerMsg ok{proto::ServerMsg::Registered{""}};
            co_await put(link.send, ok);
            link.conn.close(c.code, c.reason);
        }());
        EXPECT_TRUE(next_status(host.events).connected);
        auto st = next_status(host.events);
        EXPECT_FALSE(st.connected);
        EXPECT_EQ(st.settings_fault, c.elsewhere);
        EXPECT_EQ(st.text == kElsewhere, c.elsewhere) << st.text;
        ASSERT_TRUE(testutil::eventually([&] { return !sleeps.backoffs().empty(); }));
        EXPECT_EQ(sleeps.backoffs()[0], c.wait);
    }
}

// A pin that is not 64 hexadecimal digits names the setting, in the
// language in force, before anything is looked up or sent.
TEST(ServerLink, AMalformedFingerprintNamesTheSettingBeforeAnythingIsSent) {
    const std::string good(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i) colons += (i ? ":" : "") + std::string("Ab");
    struct Case {
        const char* name;
        std::string pin;
        const char* language;
        std::string text;  // empty: the pin passes and the lookup is made
    } cases[] = {
        {"not hexadecimal", "zz12", "tr", kBadPin},
        {"hexadecimal but short", "ab12", "tr", kBadPin},
        {"odd", good.substr(1), "tr", kBadPin},
        {"one digit wrong", good.substr(1) + "g", "tr", kBadPin},
        {"too long", good + "ab", "tr", kBadPin},
        {"in English",
         "zz12",
         "en",
         "The server_fingerprint setting is invalid: the organisation server's certificate fingerprint must be 64 "
         "hexadecimal digits"},
        {"64 digits", good, "tr", ""},
        {"with colons, mixed case and blanks", "  " + colons + " ", "tr", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dil::baslat(c.language);
        std::atomic<int> lookups{0};
        auto timing = fast_timing();
        timing.resolver = [&lookups](const std::string&, std::uint16_t) -> core::Result<std::vector<asio::ip::address>> {
            ++lookups;
            return core::fail("Name or service not known");
        };
        auto cfg = host_config("sunucu.yok", c.pin);
        auto r = testutil::run(rendezvous::connect_server(cfg, timing));
        dil::baslat("tr");
        ASSERT_FALSE(r);
        if (c.text.empty()) {
            EXPECT_EQ(r.error().kind(), "rendezvous.resolve");
            EXPECT_EQ(lookups.load(), 1);
        } else {
            EXPECT_EQ(r.error().kind(), rendezvous::kBadFingerprint);
            EXPECT_EQ(r.error().to_string(), c.text);
            EXPECT_EQ(lookups.load(), 0);
        }
    }
}

// Settings that cannot pass are reported once and not tried again: the host
// side starts a new loop when the settings change.
TEST(HostLoop, AMalformedFingerprintIsReportedOnceAndNotRetried) {
    auto sleeps = std::make_shared<SleepLog>();
    auto timing = fast_timing(sleeps);
    std::atomic<int> lookups{0};
    timing.resolver = [&lookups](const std::string&, std::uint16_t) -> core::Result<std::vector<asio::ip::address>> {
        ++lookups;
        return core::fail("Name or service not known");
    };
    auto host = start_host(host_config("sunucu.yok", "zz12"), timing);
    auto st = next_status(host.events);
    EXPECT_FALSE(st.connected);
    EXPECT_TRUE(st.settings_fault);
    EXPECT_EQ(st.text, kBadPin);
    // The back-off would have run a few rounds of its 5 ms waits by now.
    EXPECT_FALSE(testutil::run(next(host.events, 500ms))) << "a second attempt";
    EXPECT_TRUE(sleeps->snapshot().empty());
    EXPECT_EQ(lookups.load(), 0);
    EXPECT_FALSE(host.task.is_finished()) << "the loop waits for its owner";
}

// A loop asked to stop closes its registered link with "bye" before it ends,
// so the server takes the ID offline at once.
TEST(HostLoop, AStopClosesTheRegisteredLinkWithByeBeforeTheLoopEnds) {
    StandIn standin;
    auto [stop, stop_rx] = core::watch<bool>(false);
    auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
    HostRun host;
    host.events = std::move(rx);
    host.task = (*core::runtime())
                    ->spawn(rendezvous::host_loop(host_config(standin.address(), standin.server->parmak_izi()),
                                                  session_server_config(), std::move(tx), fast_timing(),
                                                  std::move(stop_rx)));
    ASSERT_TRUE(next_status(host.events).connected);
    stop.set(true);
    ASSERT_TRUE(testutil::eventually([&] { return host.task.is_finished(); }, 3s));
    EXPECT_TRUE(testutil::eventually(
        [&] {
            for (const auto& e : standin.log->events("baglanti_kapandi"))
                if (e.value("neden", "") == "bye" && e.value("kod", 1) == 0 && e.value("karsi_taraf", false))
                    return true;
            return false;
        },
        2s))
        << "the server saw the link closed with bye";
    // The ID is offline: a viewer asking for it hears so.
    auto viewer = testutil::run([&]() -> asio::awaitable<proto::ServerMsg> {
        const auto viewer_cfg = host_config(standin.address(), standin.server->parmak_izi());
        auto link = must(co_await rendezvous::connect_server(viewer_cfg, fast_timing()), "viewer link");
        const proto::ClientMsg ask{proto::ClientMsg::Connect{"123456789", std::nullopt, "izleyici", 6}};
        auto written = co_await proto::write_msg(link.send, ask);
        RV_REQUIRE_OK(written);
        auto answer = co_await proto::read_msg<proto::ServerMsg>(link.recv);
        RV_REQUIRE_OK(answer);
        co_return std::move(*answer);
    }());
    auto* e = std::get_if<proto::ServerMsg::Error>(&viewer.v);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "hedef cihaz çevrimiçi değil");
}

}  // namespace
