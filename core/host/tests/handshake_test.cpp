// The host handshake against a scripted raw viewer on a loopback connection:
// each refusal's text to the viewer and end reason, admission by password or
// approval, the device identity, and the bounds on every read.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <sodium.h>

#include <thread>

#include "core/host/handshake.hpp"
#include "core/stores/kurum_anahtar.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "core/net/tests/quic_util.hpp"
#include "proto/text.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using hosttest::fast_timing;
using hosttest::test_config;
using rawviewer::RawViewer;

using Msgs = std::vector<proto::HostMsg>;
using Script = std::function<asio::awaitable<Msgs>(RawViewer&, std::string password)>;

// Both ends' account of one attempt: what the handshake returned on the host, the messages the
// viewer read in order, and the tag the viewer worked out itself, to be compared with the host's
// confirm_tag.
struct Outcome {
    core::Result<host::HandshakeResult> host;
    Msgs viewer;
    std::vector<std::uint8_t> expected_host_tag;
};

// Plays the session's part around the handshake: accepts the control stream, runs the handshake on
// it, then ends the stream whatever the result was. That ending is what lets the read loop in
// viewer_side stop, so it must follow a refusal as well as an admission.
asio::awaitable<core::Result<host::HandshakeResult>> host_side(net::Connection conn,
                                                               std::shared_ptr<host::Shared> shared) {
    auto s = co_await conn.accept_bi();
    if (!s) co_return core::fail(std::move(s.error()));
    auto r = co_await host::handshake(conn, s->first, s->second, shared);
    // As the session does once its acceptance is written.
    if (r) co_await host::remember_viewer(*r);
    (void)s->first.finish();
    (void)co_await s->first.stopped();
    co_return r;
}

// Runs the script, then gathers what the host still sends, so refusals that arrive after the
// script has returned are recorded too. The script is taken by reference and must outlive this
// coroutine; Handshake::run blocks until both sides are done.
asio::awaitable<std::pair<Msgs, std::vector<std::uint8_t>>> viewer_side(net::Connection conn, const Script& script,
                                                                        std::string password) {
    RawViewer v(std::move(conn));
    co_await v.open_control();
    Msgs got = co_await script(v, std::move(password));
    // Messages the script has read itself are already in the list, so the order stays that of
    // arrival. The loop ends once the host has finished its side of the stream.
    for (;;) {
        auto m = co_await v.next();
        if (!m) break;
        got.push_back(std::move(*m));
    }
    // The tag is asked for last, when a script that confirms a pairing has already done so.
    co_return std::pair{std::move(got), v.expected_host_tag()};
}

// The usual opening: an optional identity (version 4 and above), then the
// greeting with or without a password, answering a pairing message.
Script road(std::uint32_t version, bool with_password, bool right = true) {
    // The values are copied into the closure, but the coroutine reads them from there while it
    // runs, so the returned Script has to stay alive until the coroutine ends.
    return [=](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
        // An older viewer sends no identity, which is how road(3, true) reaches the known-devices
        // rule without one.
        if (version >= 4)
        {
            const auto key = rawviewer::device_key(7);
            // Asking for all eight permissions keeps the request from narrowing the result, so the
            // permissions a test sees come from the host's settings or the local user.
            const proto::SessionPerms all{true, true, true, true, true, true, true, true};
            co_await v.identity(key, "Cihaz A", all);
        }
        Msgs got;
        // Without a password there is nothing to confirm. The waiting notice and any refusal are
        // left for viewer_side to collect.
        if (!with_password) {
            co_await v.hello(version, "A", std::nullopt);
            co_return got;
        }
        co_await v.hello(version, "A", password);
        // With a password the first answer is either a pairing message or a refusal made before
        // pairing, as when incoming connections are off. Both are recorded, and only the pairing
        // is answered.
        auto first = co_await v.next();
        if (!first) co_return got;
        got.push_back(*first);
        // The greeting always carries the host's real password; `right` set to false spoils just
        // the confirmation, which is what the wrong-password cases rely on.
        if (auto* p = std::get_if<proto::HostMsg::Pairing>(&first->v)) co_await v.confirm(*p, right);
        co_return got;
    };
}

enum class Answer { None, Refuse, Accept };

// Answers every approval request the host raises, on a thread of its own.
class Responder {
public:
    // Starts listening at once. The receiver is held by reference, so it must outlive this object,
    // and make() must not be called again while one exists, since it hands the same receiver to a
    // new host.
    Responder(host::HostHandle handle, core::Receiver<host::HostEvent>& rx, Answer answer,
              proto::SessionPerms choice = {})
        : thread_([this, handle, &rx, answer, choice] {
              while (!stop_) {
                  // The short timeout makes the loop look at stop_ again even when no event comes,
                  // so the destructor waits about 20 ms at most for an idle thread.
                  auto ev = rx.recv_timeout(20ms);
                  if (ev.status != core::RecvStatus::Value) continue;
                  std::lock_guard lock(mu_);
                  // The event is copied, because the request inside it is still needed below.
                  events_.push_back(*ev.value);
                  auto* req = std::get_if<host::HostEvent::ApprovalRequest>(&ev.value->v);
                  if (!req) continue;
                  requests_.push_back(*req->request);
                  // An empty answer is a refusal; a set of permissions, even one with nothing
                  // switched on, is an acceptance.
                  if (answer == Answer::Refuse) handle.approve_with(req->request->id, std::nullopt);
                  if (answer == Answer::Accept) handle.approve_with(req->request->id, choice);
              }
          }) {}
    // The thread uses the members and the receiver, so it has to be joined before either goes
    // away.
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    // Hands out a copy under the lock, as the thread may append while the caller goes through the
    // list.
    std::vector<host::HostEvent> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<host::ApprovalRequest> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<host::HostEvent> events_;
    std::vector<host::ApprovalRequest> requests_;
    // Declared last because members are built in declaration order: the thread starts running in
    // the constructor and needs the flag, the mutex and both lists to exist by then.
    std::thread thread_;
};

// Joins a host and a scripted viewer over a loopback connection. make() builds the host's shared
// state and must come before run(), which makes a new connection and plays one attempt. Calling
// make() again gives a later attempt a new host with other settings or timers.
class Handshake : public ::testing::Test {
protected:
    void make(config::Config c = test_config(), host::Timing t = fast_timing()) {
        shared = hosttest::must_shared(std::move(c), std::move(t), rx);
    }

    Outcome run(const Script& script) {
        auto [client, server] = testutil::run(lb.pair());
        const std::string password = host::HostHandle(shared).temp_password();
        // Both sides run together and both must end within 30 s. A refusal comes back from
        // host_side as a value, not as an exception, so it does not cancel the viewer's reading
        // and the refusal text still gets collected.
        auto both = testutil::run(host_side(server, shared) && viewer_side(client, script, password), 30s);
        return Outcome{std::move(std::get<0>(both)), std::move(std::get<1>(both).first),
                       std::move(std::get<1>(both).second)};
    }

    testutil::Loopback lb;
    std::shared_ptr<host::Shared> shared;
    core::Receiver<host::HostEvent> rx;
};

// One rule that turns a viewer away. The viewer's text and the host's reason are kept apart
// because they differ: a wrong password reads "Parola hatalı" to the viewer and "hatalı parola
// (A)", with the viewer's name, on the host.
struct RefusalCase {
    const char* name;
    std::function<void(config::Config&)> settings;
    Script script;
    Answer answer;
    std::string viewer_text;  // empty: the viewer is told nothing
    std::string reason;
};

TEST_F(Handshake, RefusesWithTheTextAndEndReasonOfEachRule) {
    const auto keep = [](config::Config&) {};
    const std::vector<RefusalCase> cases = {
        {"version 0", keep, road(0, true), Answer::None, "Sürüm uyumsuz; lütfen Zeltrix'ı güncelleyin",
         "sürüm uyumsuz"},
        {"incoming off", [](config::Config& c) { c.accept_incoming = false; }, road(6, true), Answer::None,
         "Bu cihaz gelen bağlantıları kabul etmiyor", "gelen bağlantılar kapalı"},
        {"wrong password", keep, road(6, true, false), Answer::None, "Parola hatalı", "hatalı parola (A)"},
        {"unknown device", [](config::Config& c) { c.only_known_devices = true; }, road(6, true), Answer::None,
         "Bu cihaz tanınmıyor; yalnız bilinen cihazlar bağlanabilir", "bilinmeyen cihaz (A)"},
        {"old viewer cannot pass the known list", [](config::Config& c) { c.only_known_devices = true; },
         road(3, true), Answer::None, "Bu cihaz tanınmıyor; yalnız bilinen cihazlar bağlanabilir",
         "bilinmeyen cihaz (A)"},
        {"approval off", [](config::Config& c) { c.allow_approval = false; }, road(6, false), Answer::None,
         "Bu cihaza yalnızca parola ile bağlanılabilir", "onay modu kapalı"},
        {"approval refused", keep, road(6, false), Answer::Refuse, "Uzak kullanıcı bağlantıyı reddetti",
         "reddedildi"},
        {"approval timed out", keep, road(6, false), Answer::None, "Uzak kullanıcı yanıt vermedi",
         "onay zaman aşımı"},
        {"no greeting", keep,
         [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
             // Half a length prefix: the stream exists, the greeting never comes.
             std::vector<std::uint8_t> half{0, 0};
             co_await v.write_raw(std::move(half));
             co_return Msgs{};
         },
         Answer::None, "", "deadline has elapsed"},
        {"no key confirmation", keep,
         [](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
             // Version 3 sends no identity. The script stops after the first answer and never
             // confirms, so the host's 500 ms confirmation timer ends the attempt.
             co_await v.hello(3, "A", password);
             auto first = co_await v.next();
             co_return first ? Msgs{*first} : Msgs{};
         },
         Answer::None, "", "deadline has elapsed"},
        {"not a greeting first", keep,
         [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
             // A well-formed message at the wrong moment: it is turned down for its place in the
             // order, not for its shape.
             const proto::ViewerMsg confirm{proto::ViewerMsg::AuthConfirm{proto::Bytes(32, 1)}};
             co_await v.write(confirm);
             co_return Msgs{};
         },
         Answer::None, "", "Hello bekleniyordu"},
        {"a second message other than the confirmation", keep,
         [](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
             co_await v.hello(3, "A", password);
             auto first = co_await v.next();
             // The pairing has been answered with a valid message of another kind, which ends the
             // attempt even though the greeting was in order.
             const proto::ViewerMsg bye{proto::ViewerMsg::Bye{}};
             co_await v.write(bye);
             co_return first ? Msgs{*first} : Msgs{};
         },
         Answer::None, "", "AuthConfirm bekleniyordu"},
        {"oversized greeting", keep,
         [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
             // The four length bytes announce 4,294,967,295 bytes and a single byte follows. The
             // expected reason is built from the same number, so the test follows the wording of
             // the frame check.
             std::vector<std::uint8_t> huge{0xff, 0xff, 0xff, 0xff, 0};
             co_await v.write_raw(std::move(huge));
             co_return Msgs{};
         },
         Answer::None, "", proto::frame_too_large(0xffffffffu).to_string()},
        {"message index past the last", keep,
         [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
             // A frame of length 1 whose only byte is the message index 18. The expected reason
             // comes from decoding that same byte directly, so the handshake has to pass the
             // decoder's error on unchanged.
             std::vector<std::uint8_t> frame{0, 0, 0, 1, 18};
             co_await v.write_raw(std::move(frame));
             co_return Msgs{};
         },
         Answer::None, "", proto::decode<proto::ViewerMsg>(std::vector<std::uint8_t>{18}).error().to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test_config();
        c.settings(settings);
        auto timing = fast_timing();
        // Several cases end only when one of these three timers runs out, so they are cut to a
        // second or less to keep the whole table quick.
        timing.approval = 1s;
        timing.greeting = 500ms;
        timing.auth_confirm = 500ms;
        make(settings, timing);
        // Created after make(), whose shared state it needs, and before run(), so that a request
        // finds it listening. It is gone at the end of the pass, before the next make() touches
        // the receiver.
        Responder responder(host::HostHandle(shared), rx, c.answer);
        auto out = run(c.script);
        ASSERT_FALSE(out.host.has_value());
        EXPECT_EQ(out.host.error().to_string(), c.reason);
        // Pairing and waiting messages give an empty refusal text and drop out here. What remains
        // must be exactly one refusal, or none where the viewer is told nothing.
        std::vector<std::string> refusals;
        for (const auto& m : out.viewer)
            if (auto t = rawviewer::refusal_text(m); !t.empty()) refusals.push_back(t);
        if (c.viewer_text.empty())
            EXPECT_TRUE(refusals.empty());
        else
            EXPECT_EQ(refusals, std::vector<std::string>{c.viewer_text});
    }
}

// A frame cut short: the length as four big-endian bytes and one byte of body. For n = 1025 that
// is 00 00 04 01 5a. A reader that trusted the length would wait for the rest.
std::vector<std::uint8_t> length_only(std::uint32_t n) {
    std::vector<std::uint8_t> b(4);
    proto::store_be32(b.data(), n);
    b.push_back(0x5a);
    return b;
}

// Before the viewer is let in, each read takes a frame no larger than its
// message needs: a larger length ends the attempt at once as a malformed
// message, instead of holding the host until the read's timer (long here,
// so waiting it out fails the test).
TEST_F(Handshake, FramesAboveTheHandshakeLimitsEndTheAttemptAtOnce) {
    struct Case {
        const char* name;
        Script script;
        std::string reason;  // empty: admitted, without an identity
    };
    // Keeps the identity stream's object alive after the script's coroutine has ended, so the host
    // faces an open stream with an incomplete record.
    auto held = std::make_shared<std::vector<net::SendStream>>();
    const std::vector<Case> cases = {
        {"greeting",
         [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
             // One above the limit is the smallest length that must be refused, so this also
             // catches a check that is off by one.
             co_await v.write_raw(length_only(host::kGreetingLimit + 1));
             co_return Msgs{};
         },
         proto::frame_too_large(host::kGreetingLimit + 1).to_string()},
        {"key confirmation",
         [](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
             co_await v.hello(3, "A", password);
             auto first = co_await v.next();
             co_await v.write_raw(length_only(host::kAuthConfirmLimit + 1));
             co_return first ? Msgs{*first} : Msgs{};
         },
         proto::frame_too_large(host::kAuthConfirmLimit + 1).to_string()},
        {"identity record",
         [held](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
             auto s = co_await v.conn().open_uni();
             if (!s) throw std::runtime_error(s.error().to_string());
             auto bytes = length_only(host::kIdentityRecordLimit + 1);
             // The stream kind goes in front of the frame, as on a real identity stream, so the
             // host gets as far as reading the record's length: one kind byte, four length bytes,
             // one byte of body.
             bytes.insert(bytes.begin(), static_cast<std::uint8_t>(proto::StreamKind::DeviceIdentity));
             if (auto w = co_await s->write_all(bytes); !w) throw std::runtime_error(w.error().to_string());
             held->push_back(std::move(*s));  // open, never finished
             // The viewer then pairs correctly. An oversized identity record costs it the
             // identity, not the admission.
             auto reply = co_await v.pair_with(6, "A", password);
             co_return reply ? Msgs{*reply} : Msgs{};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto timing = fast_timing();
        // All three timers are longer than the 30 s that run() allows, so an attempt that waits
        // for one of them cannot pass.
        timing.greeting = 60s;
        timing.auth_confirm = 60s;
        timing.identity_frame = 60s;
        make(test_config(), timing);
        auto out = run(c.script);
        if (c.reason.empty()) {
            ASSERT_TRUE(out.host.has_value()) << out.host.error().to_string();
            EXPECT_EQ(out.host->fingerprint, "");
        } else {
            ASSERT_FALSE(out.host.has_value());
            EXPECT_EQ(out.host.error().to_string(), c.reason);
            // The kind is compared as well as the text, since it is what marks the error as an
            // oversized frame.
            EXPECT_EQ(out.host.error().kind(), proto::kFrameTooLargeKind);
        }
    }
}

// A stranger cannot queue approval requests without end: one pending per
// address and a few overall; the rest are refused at once with the text of a
// refused request.
TEST_F(Handshake, ApprovalRequestsPendingAreCappedPerAddress) {
    make();
    std::vector<std::pair<net::Connection, net::Connection>> pairs;
    for (int i = 0; i < 3; ++i) pairs.push_back(testutil::run(lb.pair()));
    const Script ask = [](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
        co_await v.hello(6, "A", std::nullopt);
        Msgs got;
        auto first = co_await v.next();
        if (first) got.push_back(*first);
        co_return got;
    };
    // All three come from 127.0.0.1: the first waits for the local user, the
    // others are refused at once while it does.
    hosttest::Events events(rx);
    std::vector<core::TaskHandle> hosts;
    core::TaskGroup group;
    auto first_host = std::make_shared<std::optional<core::Result<host::HandshakeResult>>>();
    // The lambda captures nothing and takes all it needs as parameters, which the coroutine keeps
    // for itself; captures would be lost with the temporary lambda while the task is still
    // running.
    hosts.push_back(group.spawn([](net::Connection server, std::shared_ptr<host::Shared> shared,
                                   std::shared_ptr<std::optional<core::Result<host::HandshakeResult>>> out)
                                    -> asio::awaitable<void> { *out = co_await host_side(server, shared); }(
                                        pairs[0].second, shared, first_host)));
    // Held until the end of the test, so that the first viewer stays connected and its request
    // stays pending while the others ask.
    auto first_viewer = std::make_shared<RawViewer>(pairs[0].first);
    auto waiting = testutil::run(
        [](std::shared_ptr<RawViewer> v) -> asio::awaitable<Msgs> {
            co_await v->open_control();
            co_await v->hello(6, "A", std::nullopt);
            auto first = co_await v->next();
            co_return first ? Msgs{*first} : Msgs{};
        }(first_viewer),
        10s);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<proto::HostMsg::AwaitingApproval>(waiting[0].v));
    // Seeing the event proves that the first request is registered. Without this wait the later
    // viewers could ask first and take its place.
    ASSERT_TRUE(events.next<host::HostEvent::ApprovalRequest>().has_value()) << "the first request never came";
    for (int i = 1; i < 3; ++i) {
        auto both = testutil::run(host_side(pairs[i].second, shared) && viewer_side(pairs[i].first, ask, ""), 10s);
        auto& result = std::get<0>(both);
        ASSERT_FALSE(result.has_value());
        // The host's reason says that the requests are full, while the viewer reads the same text
        // as after a refusal by the local user.
        EXPECT_EQ(result.error().to_string(), "onay istekleri dolu");
        std::vector<std::string> refusals;
        for (const auto& m : std::get<1>(both).first)
            if (auto t = rawviewer::refusal_text(m); !t.empty()) refusals.push_back(t);
        EXPECT_EQ(refusals, std::vector<std::string>{"Uzak kullanıcı bağlantıyı reddetti"});
    }
    {
        // Host tasks change this list from other threads, so it is read under its mutex. Only the
        // first request may be left.
        std::lock_guard lock(shared->approvals_mu);
        EXPECT_EQ(shared->approvals.size(), 1u) << "a refused request is still pending";
    }
    // The first host task still waits for an answer that nobody gives, so the group is closed
    // before the fixture's shared state goes away.
    testutil::run(group.close());
}

// The viewer offers version 9 and the session settles on 6. The settings leave the first
// permission, view, off, yet it comes out on: {0,1,0,1,0,0,0,1} becomes {1,1,0,1,0,0,0,1}.
TEST_F(Handshake, NewerViewerIsAdmittedByPasswordAtVersionSix) {
    auto settings = test_config();
    settings.perms_unattended = proto::SessionPerms{false, true, false, true, false, false, false, true};
    make(settings);
    auto out = run(road(9, true));
    ASSERT_TRUE(out.host.has_value()) << out.host.error().to_string();
    EXPECT_EQ(out.host->version, 6u);
    EXPECT_EQ(out.host->viewer_name, "A");
    ASSERT_TRUE(out.host->confirm_tag.has_value());
    // Both sides derive this tag on their own; equal tags show that the host used the same
    // password and the same exchange as the viewer.
    EXPECT_EQ(*out.host->confirm_tag, out.expected_host_tag);
    EXPECT_EQ(out.host->perms, (proto::SessionPerms{true, true, false, true, false, false, false, true}));
    EXPECT_EQ(out.host->device_name, "Cihaz A");
    EXPECT_FALSE(out.host->fingerprint.empty());
}

// host_side calls remember_viewer after an admission, and that is what makes the device known. The
// second make() builds a new shared state, so the record has to outlive the first one.
TEST_F(Handshake, DeviceLetInOnceIsKnownToTheKnownDevicesRule) {
    const auto road_with_key = [](std::uint8_t seed) -> Script {
        return [seed](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
            const auto key = rawviewer::device_key(seed);
            const proto::SessionPerms all{true, true, true, true, true, true, true, true};
            co_await v.identity(key, "Bilinen", all);
            auto reply = co_await v.pair_with(6, "K", password);
            co_return reply ? Msgs{*reply} : Msgs{};
        };
    };
    make();
    ASSERT_TRUE(run(road_with_key(21)).host.has_value());

    auto settings = test_config();
    settings.only_known_devices = true;
    make(settings);
    auto again = run(road_with_key(21));
    ASSERT_TRUE(again.host.has_value()) << again.host.error().to_string();
    // Another key with the right password and the same name is still refused, so it is the key
    // that counts as known.
    auto stranger = run(road_with_key(22));
    ASSERT_FALSE(stranger.host.has_value());
    EXPECT_EQ(stranger.host.error().to_string(), "bilinmeyen cihaz (K)");
}

// The clock starts before the connection is made and only a lower bound is checked, so a slow
// machine cannot fail the test.
TEST_F(Handshake, WrongPasswordIsAnsweredOnlyAfterTheDelay) {
    auto timing = fast_timing();
    timing.wrong_password_delay = 800ms;
    make(test_config(), timing);
    const auto start = std::chrono::steady_clock::now();
    auto out = run(road(6, true, false));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.host.has_value());
    EXPECT_EQ(out.host.error().to_string(), "hatalı parola (A)");
    EXPECT_GE(took, 800ms);
}

TEST_F(Handshake, ApprovalOnlyNarrowsTheSuggestionAndKeepsView) {
    auto settings = test_config();
    settings.perms_approval = proto::SessionPerms{true, true, true, false, false, false, false, false};
    make(settings);
    // The local user's choice is combined with the suggestion: {1,1,1,0,...} and {0,1,0,1,...}
    // leave {0,1,0,0,...}. View is then switched on again, giving {1,1,0,0,...}. The fourth
    // permission was never suggested, so choosing it grants nothing.
    Responder responder(host::HostHandle(shared), rx, Answer::Accept,
                        proto::SessionPerms{false, true, false, true, false, false, false, false});
    auto out = run(road(3, false));
    ASSERT_TRUE(out.host.has_value()) << out.host.error().to_string();
    EXPECT_EQ(out.host->perms, (proto::SessionPerms{true, true, false, false, false, false, false, false}));
    // Admission by approval involves no password, so there is no tag to send.
    EXPECT_FALSE(out.host->confirm_tag.has_value());
    ASSERT_FALSE(out.viewer.empty());
    EXPECT_TRUE(std::holds_alternative<proto::HostMsg::AwaitingApproval>(out.viewer.front().v));

    // The window was asked with the suggestion and told when it closed.
    ASSERT_TRUE(testutil::eventually([&] {
        for (const auto& e : responder.events())
            if (std::holds_alternative<host::HostEvent::ApprovalClosed>(e.v)) return true;
        return false;
    }));
    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].perms, (proto::SessionPerms{true, true, true, false, false, false, false, false}));
    std::uint64_t closed_id = 0;
    for (const auto& e : responder.events())
        if (auto* c = std::get_if<host::HostEvent::ApprovalClosed>(&e.v)) closed_id = c->id;
    // The closing notice must carry the id of the request it belongs to, so that the right window
    // is closed.
    EXPECT_EQ(closed_id, requests[0].id);
    std::lock_guard lock(shared->approvals_mu);
    EXPECT_TRUE(shared->approvals.empty());
}

// The responder only records the request, and its id is kept beyond the inner block so that
// answers can be sent once the host has given up. Both calls must return quietly and must not put
// an entry back in the list.
TEST_F(Handshake, AnswerAfterTheTimeOutIsIgnored) {
    auto timing = fast_timing();
    timing.approval = 300ms;
    make(test_config(), timing);
    std::uint64_t asked = 0;
    {
        Responder responder(host::HostHandle(shared), rx, Answer::None);
        auto out = run(road(6, false));
        ASSERT_FALSE(out.host.has_value());
        EXPECT_EQ(out.host.error().to_string(), "onay zaman aşımı");
        ASSERT_EQ(responder.requests().size(), 1u);
        asked = responder.requests()[0].id;
    }
    // A late answer, and a second one, find nothing to deliver to.
    host::HostHandle(shared).approve_with(asked, proto::SessionPerms{true});
    host::HostHandle(shared).approve_with(asked, std::nullopt);
    std::lock_guard lock(shared->approvals_mu);
    EXPECT_TRUE(shared->approvals.empty());
}

// One way of sending the identity stream. Kind 3 is the one accepted here; sign_other_binding
// makes the signature cover 32 bytes that do not belong to this connection.
struct IdentityCase {
    const char* name;
    std::uint32_t version;
    std::uint8_t kind;
    bool sign_other_binding;
    bool expect_identity;
};

TEST_F(Handshake, OnlyAValidIdentityStreamGivesTheViewerAnIdentity) {
    const std::vector<IdentityCase> cases = {
        {"valid", 6, 3, false, true},
        {"wrong kind", 6, 9, false, false},
        {"signature over another binding", 6, 3, true, false},
        {"below version four no identity is read", 3, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        const IdentityCase cc = c;
        Script script = [cc](RawViewer& v, std::string password) -> asio::awaitable<Msgs> {
            std::vector<std::uint8_t> other;
            if (cc.sign_other_binding) other.assign(32, 0x5a);
            const auto key = rawviewer::device_key(9);
            const proto::SessionPerms asked{true, true, false, false, false, false, false, false};
            co_await v.identity(key, "Cihaz B", asked, cc.kind, other);
            co_await v.hello(cc.version, "B", password);
            auto first = co_await v.next();
            if (first)
                if (auto* p = std::get_if<proto::HostMsg::Pairing>(&first->v)) co_await v.confirm(*p);
            co_return Msgs{};
        };
        // Every case is admitted by the password. A bad identity is dropped rather than refused,
        // and the difference shows only in the fingerprint, the name and the permissions.
        auto out = run(script);
        ASSERT_TRUE(out.host.has_value()) << out.host.error().to_string();
        if (c.expect_identity) {
            const auto key = rawviewer::device_key(9);
            std::array<std::uint8_t, 32> digest{};
            // The expected fingerprint is worked out here from the key itself: SHA-256 over its
            // public bytes, put into text form.
            crypto_hash_sha256(digest.data(), key.acik().data(), key.acik().size());
            EXPECT_EQ(out.host->fingerprint, proto::fingerprint_text(digest));
            EXPECT_EQ(out.host->device_name, "Cihaz B");
            // Asked for view and input only; the settings allow more.
            EXPECT_FALSE(out.host->perms.clipboard);
        } else {
            EXPECT_EQ(out.host->fingerprint, "");
            // With no identity the name falls back to the one in the greeting, "B" instead of
            // "Cihaz B".
            EXPECT_EQ(out.host->device_name, "B");
            // Without an identity every permission counts as asked for.
            EXPECT_TRUE(out.host->perms.clipboard);
        }
    }
}

// An organisation key of the test's own, stored as this host's support key.
struct OrgKey {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    // Makes a new pair and stores the public half as the host's support key. The secret half stays
    // in this object, so certificates that verify can be made only through it.
    OrgKey() {
        crypto_sign_keypair(pk, sk);
        kurum::destek_anahtari_yaz(std::span<const std::uint8_t>(pk, sizeof pk), {});
    }
    // Signs the label followed by the encoded body, but returns just the body and the signature.
    // The verifier has to put the same label in front again, so a signature made for another
    // purpose does not fit.
    proto::ErisimBelgesi certificate(const proto::BelgeGovdesi& body, bool spoil = false) const {
        const auto govde = proto::encode(body);
        std::vector<std::uint8_t> msg(proto::labels::kErisimBelgesi.begin(), proto::labels::kErisimBelgesi.end());
        msg.insert(msg.end(), govde.begin(), govde.end());
        std::vector<std::uint8_t> sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
        // Flipping one bit of the signature leaves the body intact, so the signature check alone
        // can turn the certificate down.
        if (spoil) sig[0] ^= 1;
        return {govde, sig};
    }
};

struct SupportCase {
    const char* name;
    std::uint32_t version;
    bool allowed;
    bool spoiled;
    bool admitted;  // else it falls through to the approval road (refused here)
};

TEST_F(Handshake, SupportCertificateAdmitsOnlyAtVersionSixWhenAllowed) {
    const OrgKey org;
    const auto viewer_key = rawviewer::device_key(11);
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), viewer_key.acik().data(), viewer_key.acik().size());
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The body carries the fingerprint of the viewer's own key, the one its identity stream will
    // present. Its times run from 10 s before now to an hour after, which leaves room for the
    // whole table.
    const proto::BelgeGovdesi body{1, "ayse", "Ayşe", proto::Rol::Destek, "", proto::fingerprint_text(digest),
                                   now - 10, now + 3600, "S-1"};

    const std::vector<SupportCase> cases = {
        {"valid at six", 6, true, false, true},
        {"version five never takes the road", 5, true, false, false},
        {"not allowed by the settings", 6, false, false, false},
        {"signature does not verify", 6, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test_config();
        settings.allow_org_support = c.allowed;
        // The settings give {0,1,1,0,...} and the viewer asks for {1,1,0,0,...}. What both hold is
        // {0,1,0,0,...}, and with view switched on the expected result is {1,1,0,0,...}.
        settings.perms_unattended = proto::SessionPerms{false, true, true, false, false, false, false, false};
        make(settings);
        // Refusing each request makes a fall to the approval road visible at once as "reddedildi",
        // instead of as a timeout.
        Responder responder(host::HostHandle(shared), rx, Answer::Refuse);
        const auto cert = org.certificate(body, c.spoiled);
        const std::uint32_t version = c.version;
        Script script = [&viewer_key, cert, version](RawViewer& v, std::string) -> asio::awaitable<Msgs> {
            const proto::SessionPerms asked{true, true, false, false, false, false, false, false};
            // The identity and the certificate go out before the greeting, and the greeting has no
            // password, so the certificate is the only thing that can admit this viewer without
            // asking the local user.
            co_await v.identity(viewer_key, "Destek", asked);
            co_await v.certificate(cert);
            co_await v.hello(version, "Destek", std::nullopt);
            co_return Msgs{};
        };
        auto out = run(script);
        if (c.admitted) {
            ASSERT_TRUE(out.host.has_value()) << out.host.error().to_string();
            ASSERT_NE(out.host->support, nullptr);
            EXPECT_EQ(out.host->support->seri, "S-1");
            EXPECT_EQ(out.host->support_text, "Kurum desteği: Ayşe (Destek personeli)");
            EXPECT_FALSE(out.host->confirm_tag.has_value());
            EXPECT_EQ(out.host->perms, (proto::SessionPerms{true, true, false, false, false, false, false, false}));
            // The viewer was told nothing during the handshake; the local user was.
            EXPECT_TRUE(out.viewer.empty());
            ASSERT_TRUE(testutil::eventually([&] {
                // Events reach the responder on its own thread, hence the polling. The first Info
                // event decides, so no other notice may come before the support text.
                for (const auto& e : responder.events())
                    if (auto* i = std::get_if<host::HostEvent::Info>(&e.v))
                        return i->text == "Kurum desteği: Ayşe (Destek personeli)";
                return false;
            }));
        } else {
            ASSERT_FALSE(out.host.has_value());
            EXPECT_EQ(out.host.error().to_string(), "reddedildi");
        }
    }
}

}  // namespace
