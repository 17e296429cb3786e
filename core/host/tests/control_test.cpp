// The session control loop over a real QUIC connection on loopback, with a
// scripted capturer: the permission gate, stream starts and their flow
// control, restart, and the smaller messages.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/audio_net.hpp"
#include "core/host/control.hpp"
#include "core/host/video_send.hpp"
#include "core/native/seams.hpp"
#include "core/platform/tests/fake_services.hpp"
#include "core/host/tests/fake_capture.hpp"
#include "core/host/tests/session_util.hpp"
#include "tests/support/komut_kapisi.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/ortam.hpp"

namespace {

using namespace std::chrono_literals;
using oturumtest::as;
using oturumtest::Collector;
using oturumtest::notices;
using oturumtest::Viewer;
using VM = proto::ViewerMsg;

// Pixel size equals logical size, so the stream sizes in the tests can be compared directly. The
// displays lie side by side: index 1 starts at x 4000, beyond the 1920 of the first.
platform::Display display(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::uint32_t index) {
    platform::Display d;
    d.id = id;
    d.width = w;
    d.height = h;
    d.pixel_width = w;
    d.pixel_height = h;
    d.index = index;
    d.x = index * 4000.0;
    return d;
}

// The least a session has. Tests add single permissions to it, so that a refusal can be traced to
// the one left out.
proto::SessionPerms only_view() {
    proto::SessionPerms p;
    p.view = true;
    return p;
}

// Waits until the viewer's control stream arrives. An error is thrown, as the setup has nothing to
// go on with without the stream.
asio::awaitable<std::pair<net::SendStream, net::RecvStream>> accept_control(net::Connection c) {
    auto bi = co_await c.accept_bi();
    if (!bi) throw std::runtime_error(bi.error().to_string());
    co_return std::move(*bi);
}

// A host session's control loop and writer on one end of a loopback
// connection, the viewer on the other.
struct SessionOptions {
    proto::SessionPerms perms = only_view();
    // The ids differ from the indices on purpose: the viewer asks by index (0 or 1), while the
    // host's target shows the id (7 or 9). A mix-up of the two would fail a test.
    std::vector<platform::Display> displays = {display(7, 1920, 1080, 0), display(9, 1280, 720, 1)};
    bool allow_resize = true;
    // Nothing takes the writer's queue, as when the viewer stops reading and
    // the writer waits on the stream.
    bool stalled_writer = false;
};

struct Session {
    using Options = SessionOptions;

    // Connects both ends, fills the whole context and starts the loop last, because the loop reads
    // the context as soon as it runs.
    explicit Session(Options o = Options{}) {
        auto [c, s] = testutil::run(lb.pair());
        server = s;
        viewer = std::make_unique<Viewer>(c);
        // A QUIC stream becomes visible to the peer only once something was sent on it. Without
        // this first message the accept below would wait for a stream it cannot see.
        viewer->send(VM{VM::Ping{0}});
        auto [hs, hr] = testutil::run(accept_control(server));
        control = std::make_shared<net::RecvStream>(std::move(hr));

        shared = std::make_shared<host::Shared>();
        auto [etx, erx] = core::channel<host::HostEvent>();
        shared->events = etx;
        events = std::make_unique<Collector<host::HostEvent>>(testutil::rt(), std::move(erx));

        // Bounded by the host's own limit, which the test with the stalled writer fills to the
        // brim.
        auto [otx, orx] = core::bounded_channel<proto::HostMsg>(host::kWriterQueueLimit);
        auto pong = std::make_shared<host::PongSlot>();
        // Keeping the receiver in the session leaves the channel open but unread, so sends pile up
        // instead of failing as on a closed channel.
        if (o.stalled_writer)
            queue = std::move(orx);
        else
            testutil::rt().spawn(host::msg_writer(std::move(orx), std::move(hs), pong));
        auto [itx, irx] = core::channel<host::InputCmd>();
        input = std::move(irx);
        auto [rtx, rrx] = core::channel<host::WindowSize>();
        resize = std::move(rrx);

        ctx = std::make_shared<host::ControlCtx>();
        // A plain pointer: the session owns the stream and must keep it until the loop has ended,
        // which the destructor waits for.
        ctx->control = control.get();
        ctx->conn = server;
        ctx->shared = shared;
        // Events carry this id back, and the audio checks compare it.
        ctx->id = 42;
        ctx->perms = std::make_shared<host::PermCell>(o.perms);
        ctx->outgoing = otx;
        ctx->pong = pong;
        ctx->audio = audio::OturumSesi::yeni(std::make_shared<audio::QuicBaglanti>(server));
        ctx->input = itx;
        ctx->resize = rtx;
        ctx->displays = std::make_shared<host::SessionDisplays>(o.displays, otx, proto::HostMsg::Accepted{});
        // An empty list gives a blank display here, so that the case without displays gets as far
        // as the stream start and fails there.
        ctx->target = std::make_shared<host::SharedDisplay>(o.displays.empty() ? platform::Display{} : o.displays[0]);
        ctx->clipboard_files = std::make_shared<host::ClipboardFileSlot>();
        ctx->usage = std::make_shared<gunluk::Kullanim>();
        ctx->allow_resize = o.allow_resize;
        ctx->system_audio = true;
        ctx->capture_env = oturumtest::fake_env(script);
        // Short against the 5 s that the tests wait for a restart's refusal.
        ctx->restart_delay = 50ms;
        // Last, once the context is complete. Both shared pointers are passed by value, so the
        // coroutine keeps the context and the outcome alive itself.
        testutil::rt().spawn(run(ctx, outcome));
    }
    // Closing the connection makes the loop return. The stream is stopped only after that wait,
    // because until then the loop may still be starting or replacing it.
    ~Session() {
        server.close(0, "bye");
        testutil::eventually([&] { return outcome->done.load(); }, 5s);
        if (ctx) host::stop_stream(ctx->stream);
    }

    // How the loop ended. The result is empty until it returns, and the flag is for polling
    // without the lock.
    struct Outcome {
        std::atomic<bool> done{false};
        std::mutex mu;
        std::optional<core::Result<void>> result;
    };
    // Static, with its arguments by value: the coroutine must not depend on a session that may be
    // going away.
    static asio::awaitable<void> run(std::shared_ptr<host::ControlCtx> ctx, std::shared_ptr<Outcome> out) {
        auto r = co_await host::control_loop(*ctx);
        {
            std::lock_guard l(out->mu);
            out->result = std::move(r);
        }
        // Set after the result is stored, so whoever sees true also finds a result.
        out->done = true;
    }
    // Two layers: no value at all means the loop was still running after 5 s, while a value says
    // whether it ended cleanly or with an error.
    std::optional<core::Result<void>> result() {
        if (!testutil::eventually([&] { return outcome->done.load(); }, 5s)) return std::nullopt;
        std::lock_guard l(outcome->mu);
        return outcome->result;
    }
    std::vector<std::string> seen_notices() { return notices(viewer->msgs().all()); }

    // Declared first and so destroyed last, after the connections made from it.
    testutil::Loopback lb;
    net::Connection server;
    std::unique_ptr<Viewer> viewer;
    std::shared_ptr<net::RecvStream> control;
    std::shared_ptr<host::Shared> shared;
    std::unique_ptr<Collector<host::HostEvent>> events;
    core::Receiver<host::InputCmd> input;
    core::Receiver<host::WindowSize> resize;
    core::Receiver<proto::HostMsg> queue;  // with a stalled writer
    // Made by the member initializer, so it already exists when the constructor body hands it to
    // the fake capture environment. The same goes for the outcome below.
    std::shared_ptr<oturumtest::Script> script = std::make_shared<oturumtest::Script>();
    std::shared_ptr<host::ControlCtx> ctx;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

VM input_msg() { return VM{VM::Input{proto::InputEvent{proto::InputEvent::Key{proto::keys::KeyCode::KeyA, true}}}}; }
VM action(proto::SpecialAction a) { return VM{VM::Action{a}}; }

// Each row sends its messages in one session and compares all notices in order, so a repeated or a
// missing one shows up.
TEST(ControlLoop, DeniedFeaturesAreDroppedWithOneNoticeEachForTheWholeSession) {
    struct Case {
        const char* name;
        proto::SessionPerms perms;
        std::vector<VM> msgs;
        std::vector<std::string> notices;
        std::size_t reached_input;  // commands that reached the input thread
    };
    proto::SessionPerms input_only = only_view();
    input_only.input = true;
    proto::SessionPerms restart_only = only_view();
    restart_only.restart = true;
    // In the first row eleven messages touch four features, so four notices come back, in the
    // order of the first refusal. Clipboard text and pasting files share one, and so do listing,
    // file operation and download. In the second row the lock passes but is not forwarded, so only
    // the key press reaches the input side.
    const std::vector<Case> cases = {
        {"everything denied",
         only_view(),
         {input_msg(), input_msg(), VM{VM::ClipboardText{"x"}}, VM{VM::PasteFiles{}},
          action(proto::SpecialAction::Restart), action(proto::SpecialAction::ForceQuit),
          action(proto::SpecialAction::LockScreen), VM{VM::ListDir{1, "/"}},
          VM{VM::FileOp{2, proto::FileOp{proto::FileOp::Trash{"/tmp/x"}}}}, VM{VM::Download{3, "/etc/hostname", 0}},
          input_msg()},
         {"Uzak bilgisayar izin vermiyor: fare ve klavye denetimi", "Uzak bilgisayar izin vermiyor: pano",
          "Uzak bilgisayar izin vermiyor: yeniden başlatma", "Uzak bilgisayar izin vermiyor: uzak dosyalara göz atma"},
         0},
        {"input granted, restart denied: the lock is the loop's own task",
         input_only,
         {action(proto::SpecialAction::Restart), action(proto::SpecialAction::LockScreen), input_msg()},
         {"Uzak bilgisayar izin vermiyor: yeniden başlatma"},
         1},
        {"restart granted, input denied: locking the screen needs input",
         restart_only,
         {action(proto::SpecialAction::LockScreen), action(proto::SpecialAction::ForceQuit)},
         {"Uzak bilgisayar izin vermiyor: fare ve klavye denetimi"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A granted lock must not lock this machine.
        platform_test::FakeServices::InPlace services;
        Session::Options o;
        o.perms = c.perms;
        Session s(o);
        for (const auto& m : c.msgs) s.viewer->send(m);
        // The checks that follow look only once. They count on this round trip ending after the
        // loop has dealt with the messages sent before it.
        s.viewer->sync(1);
        EXPECT_EQ(s.seen_notices(), c.notices);
        EXPECT_EQ(s.input.drain().size(), c.reached_input);
        // Only the second row grants input, so only there is one lock expected. It runs beside the
        // loop, which is why the count is polled.
        const std::size_t locks = c.perms.input ? 1u : 0u;
        EXPECT_TRUE(testutil::eventually([&] { return services->count("lock_screen") == locks; }, 5s));
    }
}

// The memory of what was reported belongs to the session, not to the current permissions, so a
// change of permissions does not reset it.
TEST(ControlLoop, AFeatureDeniedOnceIsNeverReportedAgainEvenAfterAGrantAndWithdrawal) {
    Session s;
    s.viewer->send(input_msg());
    s.viewer->sync(1);
    proto::SessionPerms p = only_view();
    p.input = true;
    // Changed straight in the shared cell while the loop runs. The next message must already be
    // judged by the new set.
    s.ctx->perms->set(p);
    s.viewer->send(input_msg());
    s.viewer->sync(2);
    EXPECT_EQ(s.input.drain().size(), 1u);
    // Withdrawn again: the third key press is dropped, and this time without a word to the viewer.
    s.ctx->perms->set(only_view());
    s.viewer->send(input_msg());
    s.viewer->sync(3);
    EXPECT_TRUE(s.input.drain().empty());
    EXPECT_EQ(s.seen_notices(), std::vector<std::string>{"Uzak bilgisayar izin vermiyor: fare ve klavye denetimi"});
    // The accepted key press marked control as used, and withdrawing the permission does not undo
    // that.
    EXPECT_TRUE(s.ctx->usage->denetim.load());
}

// The sequence numbers of one stream in order of arrival. Streams are counted from 1 in the order
// they were started.
std::vector<std::uint64_t> seqs_of(const std::vector<oturumtest::SeenFrame>& frames, int stream) {
    std::vector<std::uint64_t> out;
    for (const auto& f : frames)
        if (f.stream == stream) out.push_back(f.header.seq);
    return out;
}

// True for 1, 2, 3. False for 1, 3, where the second entry should be 2, and for 2, 3, which starts
// too late. An empty list is false as well, so a stream without frames cannot pass.
bool counts_up_from_one(const std::vector<std::uint64_t>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != i + 1) return false;
    return !v.empty();
}

TEST(ControlLoop, AStreamStartAnnouncesItsSizeAndASecondStartNumbersFromOneAgain) {
    Session s;
    proto::StreamSettings settings;
    // Index 1 is the 1280x720 display with id 9. Not taking the first one shows that the choice is
    // really followed.
    settings.display = 1;
    settings.max_fps = 30;
    s.viewer->send(VM{VM::StartStream{settings}});
    // Acknowledge everything so the stream keeps flowing.
    auto ack_all = [&] {
        // The number of the newest frame stands for the ones before it. This runs at each poll,
        // since the capture pauses when acknowledgements stay away.
        auto f = s.viewer->frames();
        if (!f.empty()) s.viewer->send(VM{VM::FrameAck{f.back().header.seq, 0}});
    };
    ASSERT_TRUE(testutil::eventually([&] { ack_all(); return seqs_of(s.viewer->frames(), 1).size() >= 10; }, 10s));
    const auto first = seqs_of(s.viewer->frames(), 1);
    EXPECT_TRUE(counts_up_from_one(first));
    EXPECT_EQ(s.viewer->frames().front().header.width, 1280u);
    // The fake marks a frame as key only after request_keyframe, so a key frame in front proves
    // that one was requested before the first capture.
    EXPECT_TRUE(s.viewer->frames().front().header.keyframe);
    EXPECT_EQ(s.ctx->target->get().id, 9u);

    settings.display = 0;
    // New settings on a running stream start a second one, whose numbers must not go on from the
    // first.
    s.viewer->send(VM{VM::Settings{settings}});
    ASSERT_TRUE(testutil::eventually([&] { ack_all(); return seqs_of(s.viewer->frames(), 2).size() >= 5; }, 10s));
    EXPECT_TRUE(counts_up_from_one(seqs_of(s.viewer->frames(), 2)));
    // One entry for each stream that reached the viewer: two starts, two streams.
    EXPECT_EQ(s.viewer->kinds(), (std::vector<int>{1, 1}));
    // Makes sure the size messages have arrived before they are collected.
    s.viewer->sync(1);

    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> sizes;
    for (const auto& m : s.viewer->msgs().all())
        if (auto* z = as<proto::HostMsg::StreamSize>(m)) sizes.emplace_back(z->width, z->height, z->display);
    // The last number is the index the viewer asked with, not the display's id.
    EXPECT_EQ(sizes, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{{1280, 720, 1},
                                                                                          {1920, 1080, 0}}));
    // The name comes from the fake capturer, and each start announces it anew.
    EXPECT_EQ(s.seen_notices(), (std::vector<std::string>{"Kodlayıcı: Sahte", "Kodlayıcı: Sahte"}));
    // Each start first releases what the viewer held.
    std::size_t releases = 0;
    // The comparison adds 0 or 1, so other commands in the queue do not count.
    for (auto& c : s.input.drain()) releases += std::holds_alternative<host::InputCmd::ReleaseAll>(c.v);
    EXPECT_EQ(releases, 2u);
}

TEST(ControlLoop, WithoutAcknowledgementsTheCapturePausesAndAcknowledgementsResumeIt) {
    Session s;
    s.viewer->send(VM{VM::StartStream{proto::StreamSettings{}}});
    // Nothing has been acknowledged so far, so the window runs full and the capture must be
    // paused, exactly once.
    ASSERT_TRUE(testutil::eventually([&] { return s.script->count("pause") == 1; }, 10s));
    s.viewer->sync(1);
    // Checked first because the lines below reach through it to the stream's counters.
    ASSERT_TRUE(s.ctx->stream);
    // What was already in the frame channel still goes out; then nothing.
    ASSERT_TRUE(testutil::eventually(
        [&] { return s.viewer->frames().size() == s.ctx->stream->ctl->sent_seq.load(); }, 10s));
    const auto window_frames = s.viewer->frames().size();
    EXPECT_GE(window_frames, 3u);
    // The frames waiting in the channel when the pause came are still sent, so its capacity is
    // added to the bound.
    EXPECT_LE(window_frames, 4u + host::kFrameChannelCapacity);
    // Running into the full window once counts as one congestion, however many frames were still
    // on the way.
    EXPECT_EQ(s.ctx->stream->ctl->congestion.load(), 1u);

    // Acknowledging the last frame received empties the window, which has to resume the capture.
    s.viewer->send(VM{VM::FrameAck{s.viewer->frames().back().header.seq, 0}});
    ASSERT_TRUE(testutil::eventually([&] { return s.script->count("resume") == 1; }, 10s));
    ASSERT_TRUE(testutil::eventually([&] { return s.viewer->frames().size() > window_frames; }, 10s));
    // A lower acknowledgement never takes the count back.
    const auto acked = s.ctx->stream->ctl->acked_seq.load();
    // A late or reordered acknowledgement looks like this. If it lowered the count, the window
    // would seem full again and the capture would pause for nothing.
    s.viewer->send(VM{VM::FrameAck{1, 0}});
    s.viewer->sync(2);
    EXPECT_EQ(s.ctx->stream->ctl->acked_seq.load(), acked);
}

TEST(ControlLoop, AFailedStreamStartIsANoticeAndTheSessionGoesOn) {
    struct Case {
        const char* name;
        std::vector<platform::Display> displays;
        // Handed to the script: 0 refuses the very first start, 1000 is far more than the test
        // uses.
        int starts_ok;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"no display", {}, 1000, "Ekran paylaşılamıyor: paylaşılacak ekran yok"},
        {"capture refused", {display(7, 1920, 1080, 0)}, 0, "Ekran paylaşılamıyor: ekran yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session::Options o;
        o.displays = c.displays;
        Session s(o);
        // Has to be set before the start is requested, as the fake reads it when the capture
        // starts.
        s.script->starts_left_ok = c.starts_ok;
        s.viewer->send(VM{VM::StartStream{proto::StreamSettings{}}});
        s.viewer->sync(1);
        // The part after the colon is the cause. In the second row it is the text the fake fails
        // with.
        EXPECT_EQ(s.seen_notices(), std::vector<std::string>{c.notice});
        // A failed start leaves nothing behind: no stream in the context and none opened to the
        // viewer. The sync above was still answered, so the loop is alive.
        EXPECT_FALSE(s.ctx->stream.has_value());
        EXPECT_TRUE(s.viewer->kinds().empty());
    }
}

TEST(ControlLoop, AnUnknownDisplayIndexStreamsTheFirstDisplay) {
    Session s;
    proto::StreamSettings settings;
    // There are only the indices 0 and 1.
    settings.display = 5;
    s.viewer->send(VM{VM::StartStream{settings}});
    auto size = s.viewer->msgs().wait([](const proto::HostMsg& m) { return as<proto::HostMsg::StreamSize>(m); });
    ASSERT_TRUE(size);
    // The answer names the display really shown, 0, and not the 5 that was asked for, so the
    // viewer can correct its choice.
    EXPECT_EQ(as<proto::HostMsg::StreamSize>(*size)->display, 0u);
    EXPECT_EQ(as<proto::HostMsg::StreamSize>(*size)->width, 1920u);
}

TEST(ControlLoop, ARefusedRestartIsReportedAfterTheAnnouncement) {
    // Never the real restart: a command that refuses.
    qrz::seams::set_command(qrz::seams::Command::Restart, {"/bin/false"});
    proto::SessionPerms p = only_view();
    p.restart = true;
    Session::Options o;
    o.perms = p;
    Session s(o);
    s.viewer->send(action(proto::SpecialAction::Restart));
    s.viewer->sync(1);
    // The restart is a task beside the loop: its refusal comes when it comes.
    const std::vector<std::string> want = {"Bu bilgisayar yeniden başlatılıyor",
                                           "Yeniden başlatılamadı: Yeniden başlatma isteği reddedildi"};
    EXPECT_TRUE(testutil::eventually([&] { return s.seen_notices() == want; }, 5s)) << s.seen_notices().size();
    // The local user is told as well, through an event with its own wording.
    auto info = s.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Info>(e); });
    ASSERT_TRUE(info);
    EXPECT_EQ(as<host::HostEvent::Info>(*info)->text, "Uzaktaki kişi bu bilgisayarı yeniden başlatıyor");
}

// The command is held open by a gate. If the loop waited for it, the key press sent in the
// meantime would not get through.
TEST(ControlLoop, RestartAndLockRunBesideTheLoopAndTheirRefusalReachesTheViewer) {
    struct Case {
        proto::SpecialAction action;
        qrz::seams::Command command;
        std::vector<std::string> notices;  // once the command has failed
    };
    const std::vector<Case> cases = {
        {proto::SpecialAction::Restart,
         qrz::seams::Command::Restart,
         {"Bu bilgisayar yeniden başlatılıyor", "Yeniden başlatılamadı: Yeniden başlatma isteği reddedildi"}},
        {proto::SpecialAction::LockScreen,
         qrz::seams::Command::Lock,
         {"Ekran kilitlenemedi: Ekran kilitleme isteği reddedildi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // Declared before the gate and the session, so the folder outlives both.
        testsupport::GeciciKlasor dir("zx-komut");
        // A command that takes as long as the test wants, then refuses.
        const testsupport::KomutKapisi gate(dir.yol(), "komut");
        qrz::seams::set_command(c.command, {"sh", "-c", gate.script()});
        proto::SessionPerms p = only_view();
        // Both permissions in both rows: locking needs input, restarting needs its own, and the
        // key press needs input too.
        p.input = true;
        p.restart = true;
        Session::Options o;
        o.perms = p;
        Session s(o);
        s.viewer->send(action(c.action));
        // Only now is the command known to be running. A key press sent earlier could slip through
        // before it and prove nothing.
        ASSERT_TRUE(testutil::eventually([&] { return gate.started(); }, 10s));
        // The command is running: the viewer's input still goes through.
        s.viewer->send(input_msg());
        // Each poll empties the queue. As only one command is sent, the poll that finds it sees
        // exactly one.
        EXPECT_TRUE(testutil::eventually([&] { return s.input.drain().size() == 1; }, 5s));
        // Lets the command go on to its refusal, whose notice must then reach the viewer.
        ASSERT_TRUE(gate.release());
        EXPECT_TRUE(testutil::eventually([&] { return s.seen_notices() == c.notices; }, 10s)) << s.seen_notices().size();
        // Takes the gate's script out again, since its folder goes away at the end of this round.
        qrz::seams::set_command(c.command, {});
    }
}

TEST(ControlLoop, SmallerMessagesAreAnsweredOrForwarded) {
    proto::SessionPerms p = only_view();
    p.clipboard = true;
    // Whether the host lets the viewer resize, and how many requests must then be passed on.
    struct Case {
        bool allow_resize;
        std::size_t resizes;
    };
    for (const auto& c : std::vector<Case>{{true, 1}, {false, 0}}) {
        Session::Options o;
        o.perms = p;
        o.allow_resize = c.allow_resize;
        Session s(o);
        s.viewer->send(VM{VM::FrameAck{5, 0}});       // no stream yet: ignored
        s.viewer->send(VM{VM::RequestKeyframe{}});    // likewise
        s.viewer->send(VM{VM::Resize{1280, 720}});
        // The clipboard is granted but its file slot was never filled, so the answer is a notice
        // and not a refusal.
        s.viewer->send(VM{VM::PasteFiles{}});
        // The viewer's report on a file transfer. Its text goes to the local user as an event.
        s.viewer->send(VM{VM::FilesResult{7, true, "3 dosya alındı"}});
        // Asks for both directions with neither granted: one notice for each, in this order, and
        // still an event with the resulting state.
        s.viewer->send(VM{VM::Audio{true, true}});
        s.viewer->sync(99);
        EXPECT_EQ(s.resize.drain().size(), c.resizes);
        EXPECT_EQ(s.seen_notices(), (std::vector<std::string>{"Uzak panoda dosya yok",
                                                              "Uzak bilgisayar izin vermiyor: sistem sesini dinleme",
                                                              "Uzak bilgisayar izin vermiyor: mikrofonla konuşma"}));
        EXPECT_TRUE(s.events->wait([](const host::HostEvent& e) {
            auto* i = as<host::HostEvent::Info>(e);
            return i && i->text == "3 dosya alındı";
        }));
        auto audio = s.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Audio>(e); });
        ASSERT_TRUE(audio);
        EXPECT_EQ(as<host::HostEvent::Audio>(*audio)->id, 42u);
        // Asking was not enough: the viewer's microphone is still not accepted.
        EXPECT_FALSE(s.ctx->audio->alma_izinli());
    }
}

TEST(ControlLoop, AViewerThatKeepsAskingButNeverReadsEndsItsSessionOnceTheWriterQueueIsFull) {
    Session::Options o;
    // Added to the default set, which already has view. Without it the first request would be
    // refused with a single notice and the queue would never fill.
    o.perms.clipboard = true;
    o.stalled_writer = true;
    Session s(o);
    // Each request queues a notice that is never written: the queue fills, the
    // next notice is dropped and the request after it ends the session.
    for (std::size_t i = 0; i < host::kWriterQueueLimit + 2; ++i) s.viewer->send(VM{VM::PasteFiles{}});
    const auto r = s.result();
    ASSERT_TRUE(r) << "the session went on with its writer's queue full";
    ASSERT_FALSE(*r);
    // The kind sets this ending apart from a lost connection or a bad message.
    EXPECT_EQ(r->error().kind(), host::kViewerNotReading);
    // Exactly the limit, because the notice past it was dropped and not queued.
    EXPECT_EQ(s.queue.drain().size(), host::kWriterQueueLimit);
}

TEST(ControlLoop, GrantedBrowseRequestsAreAnsweredByTheFileService) {
    proto::SessionPerms p = only_view();
    p.file_browse = true;
    SessionOptions o;
    o.perms = p;
    Session s(o);
    s.viewer->send(VM{VM::ListDir{31, "/"}});
    // The path does not exist, so the rename must fail. The failure comes back as an answer and
    // does not end the session.
    s.viewer->send(VM{VM::FileOp{32, proto::FileOp{proto::FileOp::Rename{"/yok/böyle-bir-dosya", "x"}}}});
    // Finds an answer by its request id, in either of the two message types, so the order in which
    // the answers arrive does not matter.
    auto answered = [&](std::uint64_t id) {
        return s.viewer->msgs().wait([id](const proto::HostMsg& m) {
            if (auto* l = as<proto::HostMsg::DirListing>(m)) return l->listing.id == id;
            if (auto* r = as<proto::HostMsg::OpResult>(m)) return r->id == id;
            return false;
        });
    };
    EXPECT_TRUE(answered(31));
    auto op = answered(32);
    ASSERT_TRUE(op);
    // Checked before it is read, since the lookup would accept a listing with this id as well.
    ASSERT_TRUE(as<proto::HostMsg::OpResult>(*op));
    EXPECT_FALSE(as<proto::HostMsg::OpResult>(*op)->ok);
    EXPECT_TRUE(s.ctx->usage->dosya_tarayici.load());
    EXPECT_TRUE(s.seen_notices().empty());
}

TEST(ControlLoop, EndsCleanlyOnByeAndWithAnErrorOnAnUndecodableMessage) {
    {
        Session s;
        // A goodbye from the viewer is a normal end, so the result holds no error.
        s.viewer->send(VM{VM::Bye{}});
        auto r = s.result();
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
    }
    {
        Session s;
        // Sent as raw bytes, because the typed messages offer no way to build an invalid one.
        s.viewer->send_raw({0, 0, 0, 1, 18});  // an index past the last message
        auto r = s.result();
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    {
        Session s;
        // Closing with code 0 and without a goodbye message counts as a clean end too. The
        // session's destructor relies on the same path.
        s.viewer->conn().close(0, "bye");
        auto r = s.result();
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
    }
}

class ControlLoopAudio : public medya::PulseTesti {};

TEST_F(ControlLoopAudio, SystemAudioFollowsTheViewersRequestsAndItsDatagramsStartPlayback) {
    proto::SessionPerms p = only_view();
    p.audio_out = true;
    p.audio_in = true;
    SessionOptions o;
    o.perms = p;
    Session s(o);
    // The control loop does not read datagrams. This task takes them from the connection and hands
    // them to the session's audio.
    testutil::rt().spawn(host::datagram_receiver(s.server, s.ctx->audio));

    // Rebuilt from all events at each call, as pairs of system audio and host microphone, so the
    // polls below can wait for the next change by count.
    auto audio_events = [&] {
        std::vector<std::pair<bool, bool>> out;
        for (const auto& e : s.events->all())
            if (auto* a = as<host::HostEvent::Audio>(e)) out.emplace_back(a->system, a->mic);
        return out;
    };
    s.viewer->send(VM{VM::Audio{true, true}});
    ASSERT_TRUE(testutil::eventually([&] { return audio_events().size() == 1; }, 10s));
    // The second value is the host's own microphone, which nobody switched on. That the viewer may
    // talk shows in alma_izinli below.
    EXPECT_EQ(audio_events()[0], std::pair(true, false));
    EXPECT_TRUE(s.ctx->usage->ses.load());
    EXPECT_TRUE(s.ctx->usage->mikrofon.load());
    EXPECT_TRUE(s.ctx->audio->alma_izinli());

    // The viewer talks: its first datagram starts the receiving side.
    const auto dg = audio::datagram_yap(proto::AudioSource::Mic, 1, 1, {});
    // Sent only after the permission was seen in place, so that the datagram is not one that
    // arrives too early.
    ASSERT_TRUE(s.viewer->conn().send_datagram(dg));
    EXPECT_TRUE(testutil::eventually([&] { return s.ctx->audio->alici_calisiyor(); }, 10s));

    s.viewer->send(VM{VM::Audio{false, false}});
    // The second event marks the request as handled. Only then is it fair to expect the receiving
    // side to have stopped.
    ASSERT_TRUE(testutil::eventually([&] { return audio_events().size() == 2; }, 10s));
    EXPECT_EQ(audio_events()[1], std::pair(false, false));
    EXPECT_FALSE(s.ctx->audio->alici_calisiyor());
    // Both directions were granted, so neither switching on nor switching off may produce a
    // refusal.
    EXPECT_TRUE(s.seen_notices().empty());
}

}  // namespace
