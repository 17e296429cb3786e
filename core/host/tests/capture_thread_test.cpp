// The capture thread against a scripted capturer: the size rule, the start
// report, flow control, display changes, capture errors and the ways it ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/capture_thread.hpp"
#include "core/host/tests/fake_capture.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;
using oturumtest::fake_env;
using oturumtest::Script;

// The wanted sizes fit into 4096x2304 and into max_width where it is not 0, are never enlarged,
// have even sides and do not go below 64 on either side.
TEST(CaptureSize, KeepsProportionsWithinTheLimitsAndMakesSidesEven) {
    struct Case {
        std::uint32_t w, h, max_width, out_w, out_h;
    };
    // With a limit of 1920, 3024x1964 scales to a height of 1246.98, which becomes 1246. The
    // upright 2160x3840 is bound by its height: 2304/3840 is 0.6, giving 1296. A limit of 4095 is
    // odd, so the width drops to 4094 and the height from 2303.4 to 2302. For 100x40 only the
    // short side is raised, at the cost of the proportions.
    const std::vector<Case> cases = {
        {5120, 2880, 0, 4096, 2304}, {3024, 1964, 1920, 1920, 1246}, {2160, 3840, 0, 1296, 2304},
        {1921, 1081, 0, 1920, 1080}, {100, 40, 0, 100, 64},         {6016, 3384, 0, 4096, 2304},
        {5120, 2880, 4095, 4094, 2302}, {1920, 1080, 5000, 1920, 1080}, {1920, 1080, 1, 64, 64},
        {1, 1, 0, 64, 64},
    };
    for (const auto& c : cases) {
        const auto got = host::capture_size(c.w, c.h, c.max_width);
        EXPECT_EQ(got, std::pair(c.out_w, c.out_h)) << c.w << "x" << c.h << " limit " << c.max_width;
    }
}

// Gives the display the same size in pixels as in its own units, so one pair of numbers in a test
// stands for both.
platform::Display display(std::uint32_t id, double x, double y, std::uint32_t w, std::uint32_t h,
                          std::uint32_t index = 0) {
    platform::Display d;
    d.id = id;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.pixel_width = w;
    d.pixel_height = h;
    d.index = index;
    return d;
}

// An id other than 0 identifies a display wherever it stands. Position counts only when one of the
// two sides has id 0, and then it must match exactly.
TEST(RefindDisplay, MatchesByIdElseByExactPositionAndKeepsTheChosenIndex) {
    // The last entry has id 0, so it can be found by its place alone, as the third case does.
    const std::vector<platform::Display> list = {display(7, 0, 0, 1920, 1080, 0), display(9, 1920, 0, 1280, 720, 1),
                                                 display(0, 0, 1080, 800, 600, 2)};
    struct Case {
        const char* name;
        platform::Display current;
        std::optional<std::uint32_t> found_id;
    };
    const std::vector<Case> cases = {
        {"same id elsewhere", display(9, 50, 50, 800, 600, 4), 9},
        // Another display now stands where the gone one stood: not the same.
        {"id gone, another display at its place", display(3, 1920, 0, 800, 600, 4), std::nullopt},
        {"id gone, a display without id at its place", display(3, 0, 1080, 800, 600, 4), 0},
        {"id 0 only by position", display(0, 0, 0, 10, 10, 4), 7},
        {"id 0, position off by one", display(0, 1, 0, 10, 10, 4), std::nullopt},
        {"nothing matches", display(5, 77, 0, 10, 10, 4), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = host::refind_display(c.current, list);
        ASSERT_EQ(got.has_value(), c.found_id.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->id, *c.found_id) << c.name;
            // Each case asks with index 4, which no entry of the list has, so a 4 here can only
            // have come from the display that was asked for.
            EXPECT_EQ(got->index, 4u) << c.name;
        }
    }
    EXPECT_FALSE(host::refind_display(display(7, 0, 0, 1, 1), {}).has_value());
}

// The host numbers its list afresh when a display goes; the stream falls
// back under the number the viewer was offered that display with, so the
// viewer never shows one display under another's number.
TEST(ShownDisplay, AFallbackKeepsTheNumberTheViewerKnowsItBy) {
    // Displays 5 and 7 stand at the same place on purpose: a number looked up by position instead
    // of id would come out wrong.
    const std::vector<platform::Display> offered = {display(5, 0, 0, 960, 540, 0), display(7, 0, 0, 1920, 1080, 1),
                                                    display(9, 1920, 0, 1280, 720, 2)};
    struct Case {
        const char* name;
        platform::Display current;
        std::vector<platform::Display> now;
        std::vector<platform::Display> offered;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> want;  // id, index
    };
    // In the first case display 5 is gone and 7 is now first in the list with index 0, but the
    // viewer was offered it as 1, so 1 is wanted. Display 11 was never offered; the numbers 0 to 2
    // are taken, so it gets 3.
    const std::vector<Case> cases = {
        {"the first goes: the next keeps its number", offered[0],
         {display(7, 0, 0, 1920, 1080, 0), display(9, 1920, 0, 1280, 720, 1)}, offered, std::pair(7u, 1u)},
        {"a later one goes: the first keeps its number", offered[2], {display(5, 0, 0, 960, 540, 0),
         display(7, 0, 0, 1920, 1080, 1)}, offered, std::pair(5u, 0u)},
        {"the watched one stays: its number stays", offered[2], {display(9, 1920, 0, 1280, 720, 0)}, offered,
         std::pair(9u, 2u)},
        {"only a display never offered is left: a number past all", offered[0], {display(11, 0, 0, 800, 600, 0)},
         offered, std::pair(11u, 3u)},
        {"nothing offered: its own index", offered[0], {display(7, 0, 0, 1920, 1080, 0)}, {}, std::pair(7u, 0u)},
        {"nothing left", offered[0], {}, offered, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = host::shown_display(c.current, c.now, c.offered);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::pair(got->id, got->index), *c.want) << c.name;
        }
    }
}

// One capture thread run by the test, with every channel end it talks to.
struct Rig {
    // The thread starts inside the constructor, so a test has to fill in the script's displays and
    // failures before it builds the rig, and must take the script's lock to change them
    // afterwards.
    explicit Rig(std::shared_ptr<Script> s, platform::Display d, proto::StreamSettings settings = {})
        : script(std::move(s)), ctl(std::make_shared<host::StreamCtl>()),
          target(std::make_shared<host::SharedDisplay>(d)) {
        // Set before the thread starts, because the first encoder configuration already takes its
        // bit rate from here.
        ctl->target_bitrate = 5'000'000;
        auto [otx, orx] = core::channel<proto::HostMsg>();
        auto [etx, erx] = core::channel<host::HostEvent>();
        auto [ftx, frx] = host::frame_channel();
        auto [rtx, rrx] = core::reply<core::Result<host::CaptureStarted>>();
        outgoing = std::move(orx);
        events = std::move(erx);
        frames = std::move(frx);
        report = std::move(rrx);
        // The frame sender and the reply end are moved into the thread, so the thread alone keeps
        // them open. The rig is captured by address and must stay where it is until the join.
        thread = std::thread([this, d, settings, otx = std::move(otx), etx = std::move(etx), ftx = std::move(ftx),
                              rtx = std::move(rtx), env = fake_env(script)]() mutable {
            host::capture_thread(d, target, otx, settings, ctl, std::move(ftx), etx, std::move(rtx), env);
            // Set after capture_thread has returned, so a test that sees it true knows that no
            // further message or event will follow.
            ended = true;
        });
    }
    // The order matters: the flag ends a running loop, and replacing the receiver closes the
    // channel and so frees a thread blocked in send on a full queue. Without that the join could
    // wait forever.
    ~Rig() {
        ctl->stop = true;
        frames = host::FrameReceiver();
        thread.join();
    }

    // An empty reply means the thread let go of its end without answering; that becomes an error
    // of its own instead of a hang or a crash.
    core::Result<host::CaptureStarted> started() {
        auto r = testutil::run(report.wait());
        if (!r) return core::fail("no answer");
        return *r;
    }
    // Reads frames as a video sender would, numbering them, and while
    // `auto_ack` holds acknowledges each one as a viewer would.
    void drain() {
        // The lambda captures nothing and takes all it needs as parameters, since those are copied
        // into the coroutine's frame while captures would die with the temporary lambda. The
        // receiver is moved in, so drain works once per rig, and the loop ends when the thread
        // drops its sender.
        testutil::rt().spawn([](host::FrameReceiver r, std::shared_ptr<host::StreamCtl> c,
                                std::shared_ptr<std::atomic<bool>> ack) -> asio::awaitable<void> {
            std::uint64_t n = 0;
            while (auto f = co_await r.recv()) {
                c->sent_seq = ++n;
                if (ack->load()) c->ack(n);
            }
        }(std::move(frames), ctl, auto_ack));
    }
    // Draining removes the messages from the channel, so they are gathered in msgs. A test that
    // polls this sees the earlier ones again on every call.
    std::vector<proto::HostMsg> sizes_seen() {
        for (auto& m : outgoing.drain()) msgs.push_back(std::move(m));
        return msgs;
    }

    std::shared_ptr<Script> script;
    std::shared_ptr<host::StreamCtl> ctl;
    std::shared_ptr<host::SharedDisplay> target;
    core::Receiver<proto::HostMsg> outgoing;
    core::Receiver<host::HostEvent> events;
    host::FrameReceiver frames;
    core::ReplyReceiver<core::Result<host::CaptureStarted>> report;
    std::vector<proto::HostMsg> msgs;
    // Shared with the coroutine from drain, which may still be running when the rig is gone.
    std::shared_ptr<std::atomic<bool>> auto_ack = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ended{false};
    std::thread thread;
};

TEST(CaptureThread, ReportsTheFirstStartWithSizeAndEncoderAtTheClampedFrameRate) {
    struct Case {
        std::uint32_t fps_asked, fps_used;
    };
    // Frame rates outside 5 to 120 are pulled to the nearer end: 0 and 3 become 5, 240 becomes
    // 120, and 30 passes unchanged.
    for (const auto& c : std::vector<Case>{{0, 5}, {3, 5}, {30, 30}, {240, 120}}) {
        auto s = std::make_shared<Script>();
        proto::StreamSettings settings;
        settings.max_fps = c.fps_asked;
        settings.show_cursor = true;
        Rig rig(s, display(7, 0, 0, 5120, 2880), settings);
        auto started = rig.started();
        ASSERT_TRUE(started) << started.error().to_string();
        EXPECT_EQ(started->width, 4096u);
        EXPECT_EQ(started->height, 2304u);
        EXPECT_EQ(started->encoder, "Sahte");
        // The capture thread is still running and uses the script, so its records are read under
        // the lock.
        std::lock_guard l(s->mu);
        ASSERT_EQ(s->configs.size(), 1u);
        EXPECT_EQ(s->configs[0].fps, c.fps_used);
        EXPECT_EQ(s->configs[0].bitrate, 5'000'000u);
        EXPECT_TRUE(s->configs[0].hardware);
        EXPECT_TRUE(s->configs[0].show_cursor);
    }
}

TEST(CaptureThread, AFailedFirstStartIsReportedAndEndsTheThread) {
    auto s = std::make_shared<Script>();
    // Not even the first start may succeed, so the error has to come back through the reply and no
    // message may go to the viewer.
    s->starts_left_ok = 0;
    Rig rig(s, display(7, 0, 0, 1920, 1080));
    auto started = rig.started();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "ekran yok");
    EXPECT_TRUE(testutil::eventually([&] { return rig.ended.load(); }, 5s));
    EXPECT_TRUE(rig.sizes_seen().empty());
}

TEST(CaptureThread, PausesOnceAtTheWindowAndResumesOnceWhenAcknowledgementsCatchUp) {
    auto s = std::make_shared<Script>();
    Rig rig(s, display(7, 0, 0, 1920, 1080));
    ASSERT_TRUE(rig.started());
    rig.drain();
    // Nobody acknowledges: the frames in flight reach the window of 4.
    ASSERT_TRUE(testutil::eventually([&] { return s->count("pause") == 1; }, 5s));
    EXPECT_EQ(rig.ctl->congestion.load(), 1u);
    EXPECT_GE(rig.ctl->sent_seq.load(), 4u);
    {
        std::lock_guard l(s->mu);
        // While paused the thread asks the capturer with a wait of 5 ms, so it comes round often
        // enough to notice acknowledgements.
        EXPECT_EQ(s->timeouts.back(), std::chrono::microseconds(5000));
    }
    // From now on every frame is acknowledged as it goes.
    *rig.auto_ack = true;
    // auto_ack acts only on frames read from now on. Those already read are acknowledged here in
    // one go, as one number covers all before it.
    rig.ctl->ack(rig.ctl->sent_seq.load());
    ASSERT_TRUE(testutil::eventually([&] { return s->count("resume") == 1; }, 5s));
    // Another 20 frames with the counts still at 1 show that the stream does not slip back into a
    // pause after resuming.
    const auto before = s->frames.load();
    ASSERT_TRUE(testutil::eventually([&] { return s->frames.load() > before + 20; }, 5s));
    EXPECT_EQ(rig.ctl->congestion.load(), 1u);
    EXPECT_EQ(s->count("pause"), 1);
}

TEST(CaptureThread, AppliesKeyFrameRequestsAndNewBitRates) {
    auto s = std::make_shared<Script>();
    Rig rig(s, display(7, 0, 0, 1920, 1080));
    ASSERT_TRUE(rig.started());
    rig.drain();
    // Nothing is acknowledged in this test, so the default window of 4 would pause the capture
    // before the later requests are seen.
    rig.ctl->window = 1'000'000;
    // The initial request makes the first frame a key frame.
    ASSERT_TRUE(testutil::eventually([&] { return s->count("key") == 1; }, 5s));
    // Both requests are made while frames flow. The key count goes from 1 to 2, as the first came
    // from want_keyframe being true at the start.
    rig.ctl->target_bitrate = 3'000'000;
    rig.ctl->want_keyframe = true;
    ASSERT_TRUE(testutil::eventually([&] { return s->count("key") == 2 && s->count("bitrate 3000000") == 1; }, 5s));
}

TEST(CaptureThread, ADisplayChangeRebuildsAnnouncesTheNewSizeAndUpdatesTheTarget) {
    auto s = std::make_shared<Script>();
    s->displays = {display(7, 0, 0, 1920, 1080, 0)};
    // The stream is started under number 2 while the system's list calls the same display 0. The
    // announcement and the target must both keep the 2.
    Rig rig(s, display(7, 0, 0, 1920, 1080, 2));
    ASSERT_TRUE(rig.started());
    rig.drain();
    rig.ctl->window = 1'000'000;
    {
        std::lock_guard l(s->mu);
        s->displays = {display(7, 0, 0, 1280, 720, 0)};
    }
    ASSERT_TRUE(testutil::eventually(
        [&] {
            // The first size message found settles each poll, and messages are kept, so a wrong
            // first announcement cannot be made good by a later one.
            for (const auto& m : rig.sizes_seen())
                if (auto* sz = std::get_if<proto::HostMsg::StreamSize>(&m.v))
                    return sz->width == 1280 && sz->height == 720 && sz->display == 2;
            return false;
        },
        5s));
    // Read without waiting: the target must already be up to date when the size message goes out.
    EXPECT_EQ(rig.target->get().pixel_width, 1280u);
    EXPECT_EQ(rig.target->get().index, 2u);
    const auto calls = s->seen();
    const auto restart = std::find(calls.begin(), calls.end(), "start 7 1280x720");
    ASSERT_NE(restart, calls.end());
    // Makes sure there is a call after the restart before it is read. That call must be the key
    // frame request, since a new encoder's stream cannot be decoded from the middle.
    ASSERT_NE(restart + 1, calls.end());
    EXPECT_EQ(*(restart + 1), "key");
    // A move alone counts as a change too.
    {
        std::lock_guard l(s->mu);
        // Only x changes, from 0 to 100, at the same size.
        s->displays = {display(7, 100, 0, 1280, 720, 0)};
    }
    ASSERT_TRUE(testutil::eventually([&] { return rig.target->get().x == 100; }, 5s));
}

TEST(CaptureThread, AWatchedDisplayThatGoesAwayIsFollowedToTheFirstByPictureInputAndPicker) {
    // The loss can be noticed in two ways, by the regular look at the display list or by a failing
    // capture, and both must end on the same display with the same report.
    for (bool with_error : {false, true}) {
        SCOPED_TRACE(with_error ? "the capture fails first" : "the display check sees it first");
        auto s = std::make_shared<Script>();
        s->displays = {display(7, 0, 0, 1920, 1080, 0), display(9, 1920, 0, 1280, 720, 1)};
        Rig rig(s, display(9, 1920, 0, 1280, 720, 1));
        ASSERT_TRUE(rig.started());
        rig.drain();
        rig.ctl->window = 1'000'000;
        {
            std::lock_guard l(s->mu);
            s->displays = {display(7, 0, 0, 1920, 1080, 0)};
            // Set under the same lock as the new list, so the thread cannot meet the error while
            // the old list still stands.
            if (with_error) s->errors_to_give = 1;
        }
        s->cue.notify_all();
        ASSERT_TRUE(testutil::eventually(
            [&] {
                // Unlike the test before, this looks through all the size messages for one that
                // names display 0 at 1920x1080.
                for (const auto& m : rig.sizes_seen())
                    if (auto* sz = std::get_if<proto::HostMsg::StreamSize>(&m.v))
                        if (sz->width == 1920 && sz->height == 1080 && sz->display == 0) return true;
                return false;
            },
            5s));
        EXPECT_EQ(rig.target->get().id, 7u);
        EXPECT_EQ(rig.target->get().pixel_width, 1920u);
        // One start on display 7 means that the switch was made once and not repeated on the next
        // check.
        EXPECT_EQ(s->count("start 7 1920x1080"), 1u);
        EXPECT_FALSE(rig.ended.load());
    }
}

TEST(CaptureThread, ACaptureErrorRebuildsAndAFailedRebuildTellsTheUserAndEnds) {
    auto s = std::make_shared<Script>();
    s->displays = {display(7, 0, 0, 1920, 1080, 0)};
    s->starts_left_ok = 2;  // the first start and one rebuild
    Rig rig(s, display(7, 0, 0, 1920, 1080));
    ASSERT_TRUE(rig.started());
    rig.drain();
    rig.ctl->window = 1'000'000;
    {
        std::lock_guard l(s->mu);
        s->errors_to_give = 1;
    }
    s->cue.notify_all();
    // The first start and the rebuild after the error make two, which uses up the starts the
    // script allows.
    ASSERT_TRUE(testutil::eventually([&] { return s->count("start 7 1920x1080") == 2; }, 5s));
    EXPECT_FALSE(rig.ended.load());
    {
        std::lock_guard l(s->mu);
        // No start is left now, so this second error leads to a rebuild that fails.
        s->errors_to_give = 1;
    }
    s->cue.notify_all();
    ASSERT_TRUE(testutil::eventually([&] { return rig.ended.load(); }, 5s));
    std::vector<std::string> infos;
    // The thread has ended, so the drain gets every event it sent. Exactly one notice is wanted:
    // the rebuild that worked must not have told the user anything.
    for (auto& e : rig.events.drain())
        if (auto* i = std::get_if<host::HostEvent::Info>(&e.v)) infos.push_back(i->text);
    EXPECT_EQ(infos, std::vector<std::string>{"Ekran yakalama başarısız: ekran yok"});
}

TEST(CaptureThread, EndsOnStopAndWhenTheFrameChannelCloses) {
    for (bool by_stop : {true, false}) {
        auto s = std::make_shared<Script>();
        Rig rig(s, display(7, 0, 0, 1920, 1080));
        ASSERT_TRUE(rig.started());
        // Nobody reads: the thread fills the channel and blocks on the fourth frame.
        ASSERT_TRUE(testutil::eventually([&] { return s->frames.load() >= 4; }, 5s));
        if (by_stop) {
            // The flag does not wake a thread blocked in send. Draining afterwards makes the room
            // it waits for, and it can then see the flag.
            rig.ctl->stop = true;
            rig.drain();
        } else {
            // Assigning an empty receiver closes the old one, which makes the blocked send return
            // false without any stop flag.
            rig.frames = host::FrameReceiver();
        }
        EXPECT_TRUE(testutil::eventually([&] { return rig.ended.load(); }, 5s)) << by_stop;
    }
}

}  // namespace
