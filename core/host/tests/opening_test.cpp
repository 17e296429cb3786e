// A session's opening as the viewer sees it, per protocol version, and its
// bookkeeping as the window and the session log see it.
#include <gtest/gtest.h>

#include "core/base/dil.hpp"
#include "core/base/dil/gomulu.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "core/platform/tests/fake_services.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using rawviewer::Dialer;
using rawviewer::RawViewer;

// The warning texts as the host sends them, character for character. The tests below compare them
// with received Info messages and look them up as translation keys, so a change in the host's
// wording has to be made here and in the built-in tables too.
constexpr const char* kNoScreen = "Uyarı: Host'ta X ekranı yakalanamıyor (X sunucusu ya da MIT-SHM yok)";
constexpr const char* kNoInput = "Uyarı: Host'ta XTest kullanılamıyor; fare/klavye çalışmaz";

// What the viewer received, in order of arrival, without Pairing (consumed by pair_with) and
// AwaitingApproval (skipped). `expected_tag` is the tag the viewer works out for itself, to hold
// against the host's; it stays empty when no password is used.
struct Opening {
    std::vector<proto::HostMsg> msgs;
    std::vector<std::uint8_t> expected_tag;
};

// Pairs, then reads `count` messages of the opening and leaves.
asio::awaitable<Opening> open_session(Dialer& dialer, std::uint16_t port, std::uint32_t version,
                                      std::optional<std::string> password, std::size_t count) {
    auto conn = co_await dialer.dial(port);
    RawViewer v(conn);
    co_await v.open_control();
    // The identity goes out on its own stream before the greeting. Versions 2 and 3 send none, so
    // only sessions from version 4 on carry the device name "Cihaz C". The fixed seed gives the
    // same key in every session.
    if (version >= 4)
    {
        const auto key = rawviewer::device_key(3);
        const proto::SessionPerms all{true, true, true, true, true, true, true, true};
        co_await v.identity(key, "Cihaz C", all);
    }
    Opening out;
    // pair_with answers the host's Pairing message itself and returns the one after it, so with
    // the right password `first` is Accepted and already counts towards `count`.
    if (password) {
        auto first = co_await v.pair_with(version, "A", *password);
        if (!first) throw std::runtime_error(first.error().to_string());
        out.msgs.push_back(*first);
    } else {
        // Without a password the greeting asks for approval, and every message, Accepted included,
        // is read by the loop below.
        co_await v.hello(version, "A", std::nullopt);
    }
    // `count` has to match the opening exactly: with a larger one the viewer waits for a message
    // that is not coming, with a smaller one it leaves before the rest is read.
    while (out.msgs.size() < count) {
        auto m = co_await v.next();
        if (!m) throw std::runtime_error(m.error().to_string());
        // Not counted, so a caller that waits for approval can ask for 1 message and get Accepted.
        if (std::holds_alternative<proto::HostMsg::AwaitingApproval>(m->v)) continue;
        out.msgs.push_back(*m);
    }
    // The tag depends on the session key, which is set only while confirming a pairing; the
    // approval road never does that.
    out.expected_tag = password ? v.expected_host_tag() : std::vector<std::uint8_t>{};
    v.close();
    co_return out;
}

// Any other kind of message yields a marker text, so a message out of place shows up as a readable
// mismatch instead of a null dereference.
std::string info(const proto::HostMsg& m) {
    auto* i = std::get_if<proto::HostMsg::Info>(&m.v);
    return i ? i->text : std::string("(not Info)");
}

struct VersionCase {
    std::uint32_t version;
    bool host_info;
    bool perms;
};

TEST(Opening, MessagesFollowTheNegotiatedVersion) {
    auto settings = hosttest::test_config();
    settings.allow_resize = false;
    hosttest::TestHost host(settings);
    Dialer dialer;
    // 9 is above the version 6 the host reports and must get the same opening as 4; 2 gets neither
    // of the optional messages.
    const std::vector<VersionCase> cases = {{2, false, false}, {3, true, false}, {4, true, true}, {9, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Three messages come in every version: Accepted and the two warnings. Version 2 thus
        // expects 3, version 3 expects 4, versions 4 and 9 expect 5.
        const std::size_t count = 3 + (c.host_info ? 1 : 0) + (c.perms ? 1 : 0);
        auto got = testutil::run(open_session(dialer, host.port(), c.version, host.password(), count));
        ASSERT_EQ(got.msgs.size(), count);
        auto* acc = std::get_if<proto::HostMsg::Accepted>(&got.msgs[0].v);
        ASSERT_NE(acc, nullptr);
        ASSERT_TRUE(acc->confirm.has_value());
        EXPECT_EQ(*acc->confirm, got.expected_tag);
        EXPECT_EQ(acc->name, "Test Host");
        EXPECT_EQ(acc->kind, proto::Platform::Linux);
        EXPECT_EQ(acc->note, "");
        EXPECT_EQ(info(got.msgs[1]), kNoScreen);
        EXPECT_EQ(info(got.msgs[2]), kNoInput);
        // Walks the optional messages: HostInfo is at index 3, and Perms, when sent, at index 4.
        std::size_t at = 3;
        if (c.host_info) {
            auto* hi = std::get_if<proto::HostMsg::HostInfo>(&got.msgs[at++].v);
            ASSERT_NE(hi, nullptr);
            // The host names its own version here, whichever one the viewer greeted with.
            EXPECT_EQ(hi->version, 6u);
            EXPECT_FALSE(hi->fit);
        }
        if (c.perms) {
            auto* p = std::get_if<proto::HostMsg::Perms>(&got.msgs[at++].v);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->perms, hosttest::test_config().perms_unattended);
        }
        // The session ends with the viewer; its end is reported.
        ASSERT_TRUE(host.events.next<host::HostEvent::SessionEnded>().has_value());
    }
}

TEST(Opening, EachMissingAccessIsWarnedOfAndTheDisplayIsKeptAwakeWhileASessionRuns) {
    // Declared before the host so that it is in place when the host starts and, as locals are
    // destroyed in reverse order, outlives it.
    platform_test::FakeServices::InPlace services;
    hosttest::TestHost host;
    Dialer dialer;
    struct Case {
        bool screen;
        bool input;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {true, true, {}}, {false, true, {kNoScreen}}, {true, false, {kNoInput}}, {false, false, {kNoScreen, kNoInput}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("screen ") + (c.screen ? "yes" : "no") + ", input " + (c.input ? "yes" : "no"));
        services->screen = c.screen;
        services->input = c.input;
        // Accepted, the warnings, then HostInfo closes the opening of version 3.
        const std::size_t count = 2 + c.warnings.size();
        auto got = testutil::run(open_session(dialer, host.port(), 3, host.password(), count));
        ASSERT_EQ(got.msgs.size(), count);
        EXPECT_TRUE(std::holds_alternative<proto::HostMsg::Accepted>(got.msgs.front().v));
        std::vector<std::string> warnings;
        // Takes what lies between the first and last message: indices 1 and 2 when `count` is 4,
        // none when it is 2.
        for (std::size_t i = 1; i + 1 < count; ++i) warnings.push_back(info(got.msgs[i]));
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(std::holds_alternative<proto::HostMsg::HostInfo>(got.msgs.back().v));
        // Waiting for the end keeps the sessions from overlapping; otherwise the next case could
        // change the fake's answers under a running session and mix up the call order checked
        // below.
        ASSERT_TRUE(host.events.next<host::HostEvent::SessionEnded>().has_value());
    }
    // Checked once per session without asking the user; the display held
    // awake from each start to its end.
    std::vector<std::string> want;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const char* call : {"screen_access 0", "input_access 0", "prevent_sleep 1", "prevent_sleep 0"})
            want.push_back(call);
    }
    // Calls starting with "system_audio" are left out, since this test makes no claim about them;
    // the other calls must match in number and order, four per session and 16 in all.
    std::vector<std::string> calls;
    for (const auto& call : services->calls())
        if (call.rfind("system_audio", 0) != 0) calls.push_back(call);
    EXPECT_EQ(calls, want);
}

// Viewers show the host's warnings in their own language: each text is a key
// of every built-in table, exactly as the host words it.
TEST(Opening, WarningsHaveATranslationInEveryBuiltInTable) {
    // Puts Turkish back even if the loop throws, so later tests in the same process don't run in
    // the last table's language.
    struct LanguageGuard {
        ~LanguageGuard() { dil::baslat("tr"); }
    } restore;
    for (const auto& table : dil::detail::gomulu_tablolar()) {
        dil::baslat(table.kod);
        // Getting the key itself back counts as a missing translation, so a table that repeats the
        // Turkish text would fail as well.
        for (const char* warning : {kNoScreen, kNoInput}) EXPECT_NE(dil::t_tel(warning), warning) << table.kod;
    }
}

TEST(Opening, ApprovedSessionIsAcceptedWithoutATag) {
    hosttest::TestHost host;
    Dialer dialer;
    // The approval comes from a second thread because run() blocks this one until the viewer has
    // been accepted.
    std::thread answer([&] {
        auto req = host.events.next<host::HostEvent::ApprovalRequest>();
        if (req) host.handle().approve_with(req->request->id, proto::SessionPerms{true, true});
    });
    auto got = testutil::run(open_session(dialer, host.port(), 6, std::nullopt, 1));
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    answer.join();
    auto* acc = std::get_if<proto::HostMsg::Accepted>(&got.msgs[0].v);
    ASSERT_NE(acc, nullptr);
    EXPECT_FALSE(acc->confirm.has_value());
}

TEST(Opening, SessionIsAnnouncedAndItsRecordStoredBeforeItsEndIsReported) {
    hosttest::TestHost host;
    Dialer dialer;
    // A refused connection first: it must leave no event and no record.
    {
        auto conn = testutil::run(dialer.dial(host.port()));
        RawViewer v(conn);
        auto refused = testutil::run([](RawViewer& v, std::string pw) -> asio::awaitable<std::string> {
            co_await v.open_control();
            // The password is right, but `false` flips one bit of the viewer's confirmation tag,
            // so the refusal comes at the last step of the pairing.
            auto r = co_await v.pair_with(6, "Yanlış", pw, false);
            co_return r ? rawviewer::refusal_text(*r) : std::string();
        }(v, host.password()));
        EXPECT_EQ(refused, "Parola hatalı");
    }
    // Five messages are the whole opening at version 6 with both warnings: Accepted, two Infos,
    // HostInfo and Perms.
    testutil::run(open_session(dialer, host.port(), 6, host.password(), 5));

    auto started = host.events.next<host::HostEvent::SessionStarted>();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->viewer, "A");
    EXPECT_EQ(started->device, "Cihaz C");
    // Only the start is compared, because the viewer's port after the colon differs from run to
    // run.
    EXPECT_EQ(started->route.rfind("doğrudan IP (127.0.0.1:", 0), 0u) << started->route;
    EXPECT_EQ(started->platform, proto::Platform::MacOS);
    EXPECT_FALSE(started->fingerprint.empty());
    // The viewer let in is among the known devices by the time its session
    // is announced, though its acceptance left before that was stored.
    EXPECT_TRUE(cihazlar::bilinir_mi(gunluk::Rol::Viewer, started->fingerprint));

    std::vector<gunluk::Kayit> at_end;
    auto ended = host.events.next<host::HostEvent::SessionEnded>();
    ASSERT_TRUE(ended.has_value());
    // Loaded as soon as the end event arrives, with no wait or retry: a record stored only after
    // the event could be missed here, and that order is what the test checks.
    at_end = gunluk::yukle();
    EXPECT_EQ(ended->id, started->id);

    const auto it = std::find_if(at_end.begin(), at_end.end(), [&](const auto& k) { return k.id == started->id; });
    ASSERT_NE(it, at_end.end());
    EXPECT_EQ(it->rol, "host");
    EXPECT_EQ(it->cihaz, "Cihaz C");
    EXPECT_EQ(it->fp, started->fingerprint);
    EXPECT_EQ(it->yol, started->route);
    EXPECT_EQ(it->hedef.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(it->sonuc, ended->reason);
    EXPECT_FALSE(it->ozellikler.empty());
    // Only the one session: the refused connection left no record and no end event.
    EXPECT_EQ(std::count_if(at_end.begin(), at_end.end(), [](const auto& k) { return k.cihaz == "Yanlış"; }), 0);
    int ends = 0;
    for (const auto& e : host.events.seen) ends += std::holds_alternative<host::HostEvent::SessionEnded>(e.v);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(host.shared->active_sessions.load(), 0u);
}

}  // namespace

namespace {

TEST(Opening, ViewerThatOpensNoStreamIsDroppedWithoutATrace) {
    auto timing = hosttest::fast_timing();
    timing.control_accept = 300ms;
    hosttest::TestHost host(hosttest::test_config(), timing);
    Dialer dialer;
    // The connection is kept in `conn` and never closed from this side, so ClosedByPeer below
    // means the host gave up on it.
    auto conn = testutil::run(dialer.dial(host.port()));
    const auto why = testutil::run(hosttest::closed(conn));
    EXPECT_EQ(why.kind, net::CloseReason::Kind::ClosedByPeer);
    // The first wait gives a late event 300 ms to appear; the second can be short because that
    // time has already passed.
    EXPECT_FALSE(host.events.next<host::HostEvent::SessionEnded>(300ms).has_value());
    EXPECT_FALSE(host.events.next<host::HostEvent::SessionStarted>(10ms).has_value());
    EXPECT_EQ(host.shared->active_sessions.load(), 0u);
}

TEST(Opening, ViewerInAnotherProcessGetsTheWholeOpening) {
    hosttest::TestHost host;
    testsupport::Child viewer({ZX_RAW_VIEWER_PEER, std::to_string(host.port()), host.password(), "6", "5"},
                              testsupport::reading_lines());
    const std::vector<std::string> expected = {"accepted Test Host platform=2 tag=yes", std::string("info ") + kNoScreen,
                                               std::string("info ") + kNoInput, "hostinfo 6", "perms", "end"};
    // The lines must come in exactly this order. ASSERT stops at the first one that is missing, so
    // a stalled child costs one 20 s wait rather than six.
    for (const auto& want : expected) {
        auto got = viewer.line(20s);
        ASSERT_TRUE(got.has_value()) << want;
        EXPECT_EQ(*got, want);
    }
    auto started = host.events.next<host::HostEvent::SessionStarted>();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->viewer, "Öteki");
    EXPECT_EQ(started->device, "Öteki cihaz");
    ASSERT_TRUE(host.events.next<host::HostEvent::SessionEnded>().has_value());
}

}  // namespace
