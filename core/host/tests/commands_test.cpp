// The session's command task and clipboard task: what the local user's
// commands change and report, and which clipboard changes reach the viewer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/commands.hpp"
#include "core/host/tests/session_util.hpp"
#include "core/media/tests/sahte_baglanti.hpp"
#include "tests/support/medya.hpp"

namespace {

using namespace std::chrono_literals;
using oturumtest::as;
using oturumtest::Collector;

// A command task with every channel end it talks to.
struct Commands {
    // The task gets one end of each channel and the test keeps the other. Messages and events go
    // into collectors that can be waited on, while input commands stay in a plain receiver that is
    // only counted with drain. The 7 is the session id that PermsChanged has to carry back.
    explicit Commands(std::shared_ptr<audio::Baglanti> link, proto::SessionPerms start = {}) {
        // Shared with the task, so a test can read here what the task stored.
        perms = std::make_shared<host::PermCell>(start);
        ses = audio::OturumSesi::yeni(std::move(link));
        auto [ctx, crx] = core::channel<host::OturumCmd>();
        auto [otx, orx] = core::channel<proto::HostMsg>();
        auto [etx, erx] = core::channel<host::HostEvent>();
        auto [itx, irx] = core::channel<host::InputCmd>();
        commands = std::move(ctx);
        msgs = std::make_unique<Collector<proto::HostMsg>>(testutil::rt(), std::move(orx));
        events = std::make_unique<Collector<host::HostEvent>>(testutil::rt(), std::move(erx));
        input = std::move(irx);
        task = testutil::rt().spawn(
            host::command_handler(7, std::move(crx), perms, ses, nullptr, std::move(otx), std::move(etx), std::move(itx)));
    }
    // Replacing the sender closes the command channel, which is what ends the task. The wait comes
    // before the members go, so the task does not keep running beside the next test.
    ~Commands() {
        commands = core::Sender<host::OturumCmd>();
        testutil::eventually([&] { return task.is_finished(); }, 5s);
    }

    std::shared_ptr<host::PermCell> perms;
    std::shared_ptr<audio::OturumSesi> ses;
    core::Sender<host::OturumCmd> commands;
    std::unique_ptr<Collector<proto::HostMsg>> msgs;
    std::unique_ptr<Collector<host::HostEvent>> events;
    core::Receiver<host::InputCmd> input;
    core::TaskHandle task;
};

TEST(CommandTask, NewPermissionsAlwaysKeepViewAndWithdrawnInputReleasesWhatIsHeld) {
    // One permission change and the number of input commands it must cause.
    struct Case {
        bool input;
        bool audio_in;
        std::size_t releases;
    };
    // Input is off in the first row, so one command must reach the input side to let go of held
    // keys. In the second row input stays granted and nothing may be sent.
    for (const auto& c : std::vector<Case>{{false, false, 1}, {true, true, 0}}) {
        Commands t(std::make_shared<medya::SahteBaglanti>());
        proto::SessionPerms p;  // view off: a session always shows the screen
        p.input = c.input;
        p.audio_in = c.audio_in;
        p.clipboard = true;
        t.commands.send(host::OturumCmd{host::OturumCmd::Perms{p}});
        auto changed = t.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::PermsChanged>(e); });
        ASSERT_TRUE(changed);
        // The set was sent with view off. Turning it on in the expected copy makes the comparisons
        // below prove that the task did the same in the event, the shared cell and the message to
        // the viewer.
        p.view = true;
        EXPECT_EQ(as<host::HostEvent::PermsChanged>(*changed)->perms, p);
        EXPECT_EQ(as<host::HostEvent::PermsChanged>(*changed)->id, 7u);
        EXPECT_EQ(t.perms->get(), p);
        auto msg = t.msgs->wait([](const proto::HostMsg& m) { return as<proto::HostMsg::Perms>(m); });
        ASSERT_TRUE(msg);
        EXPECT_EQ(as<proto::HostMsg::Perms>(*msg)->perms, p);
        // Waiting for the audio event has to come first: the two checks after it look once and do
        // not wait.
        EXPECT_TRUE(t.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Audio>(e); }));
        EXPECT_EQ(t.ses->alma_izinli(), c.audio_in);
        EXPECT_EQ(t.input.drain().size(), c.releases);
    }
}

TEST(CommandTask, AMicrophoneThatCannotOpenIsReportedAndTheViewerStillLearnsTheState) {
    // The state asked for, and whether the local user must be told of a failure.
    struct Case {
        bool on;
        bool info;
    };
    // Switching on fails and needs an explanation. Switching off opens nothing, so it has nothing
    // to explain.
    for (const auto& c : std::vector<Case>{{true, true}, {false, false}}) {
        // No datagrams on this connection: no audio can be sent at all.
        Commands t(std::make_shared<medya::SahteBaglanti>(std::nullopt));
        t.commands.send(host::OturumCmd{host::OturumCmd::Mic{c.on}});
        auto mic = t.msgs->wait([](const proto::HostMsg& m) { return as<proto::HostMsg::HostMic>(m); });
        ASSERT_TRUE(mic);
        // The viewer is told the real state, not the requested one: off in both rows, even where
        // on was asked for.
        EXPECT_FALSE(as<proto::HostMsg::HostMic>(*mic)->on);
        auto audio = t.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Audio>(e); });
        ASSERT_TRUE(audio);
        EXPECT_FALSE(as<host::HostEvent::Audio>(*audio)->mic);
        std::vector<std::string> infos;
        // This is a snapshot, not a wait. It works because the info text is queued before the
        // audio event that was just received.
        for (const auto& e : t.events->all())
            if (auto* i = as<host::HostEvent::Info>(e)) infos.push_back(i->text);
        if (c.info)
            EXPECT_EQ(infos, std::vector<std::string>{"Mikrofon açılamadı: Bu bağlantıda ses taşınamıyor"});
        else
            EXPECT_TRUE(infos.empty());
    }
}

class CommandTaskAudio : public medya::PulseTesti {};

TEST_F(CommandTaskAudio, WithdrawingAudioOutStopsSystemAudio) {
    Commands t(std::make_shared<medya::SahteBaglanti>());
    // Started directly on the session's audio, so that the permission change below has something
    // running to stop.
    ASSERT_TRUE(t.ses->sistem(true));
    ASSERT_TRUE(t.ses->durum().first);
    // Only view is set. Leaving audio_out off is what withdraws it.
    proto::SessionPerms p;
    p.view = true;
    t.commands.send(host::OturumCmd{host::OturumCmd::Perms{p}});
    auto audio = t.events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Audio>(e); });
    ASSERT_TRUE(audio);
    EXPECT_FALSE(as<host::HostEvent::Audio>(*audio)->system);
    EXPECT_FALSE(t.ses->durum().first);
}

TEST(CommandTask, EndsWhenItsCommandChannelCloses) {
    auto t = std::make_unique<Commands>(std::make_shared<medya::SahteBaglanti>());
    auto task = t->task;
    // The same step as in the destructor, but here the end of the task is checked. Closing a
    // second time when t goes is harmless, since the sender is already empty.
    t->commands = core::Sender<host::OturumCmd>();
    EXPECT_TRUE(testutil::eventually([&] { return task.is_finished(); }, 5s));
}

// ---- clipboard task

struct Clip {
    // The permissions are fixed before the task starts. The version is the viewer's protocol
    // version, which decides whether file lists may be sent at all.
    Clip(std::uint32_t version, bool allowed) {
        proto::SessionPerms p;
        p.view = true;
        p.clipboard = allowed;
        perms = std::make_shared<host::PermCell>(p);
        slot = std::make_shared<host::ClipboardFileSlot>();
        auto [ctx, crx] = core::channel<clipboard::ClipEvent>();
        auto [otx, orx] = core::channel<proto::HostMsg>();
        changes = std::move(ctx);
        msgs = std::move(orx);
        task = testutil::rt().spawn(host::clipboard_files_watch(std::move(crx), perms, slot, std::move(otx), version));
    }
    // Closes the channel and waits for the task to have handled everything.
    std::vector<proto::HostMsg> finish() {
        // Once the task has finished nobody can add a message, so a single drain sees them all. No
        // change can be sent after this call.
        changes = core::Sender<clipboard::ClipEvent>();
        EXPECT_TRUE(testutil::eventually([&] { return task.is_finished(); }, 5s));
        return msgs.drain();
    }
    // Copied under the lock, because the task writes the slot from a runtime thread. No value
    // means the slot is empty.
    std::optional<std::vector<std::filesystem::path>> files() {
        std::lock_guard l(slot->mu);
        return slot->paths;
    }

    std::shared_ptr<host::PermCell> perms;
    std::shared_ptr<host::ClipboardFileSlot> slot;
    core::Sender<clipboard::ClipEvent> changes;
    core::Receiver<proto::HostMsg> msgs;
    core::TaskHandle task;
};

clipboard::ClipEvent files_event(std::vector<std::filesystem::path> p) {
    return clipboard::ClipEvent{clipboard::ClipEvent::Files{std::move(p)}};
}
clipboard::ClipEvent text_event(std::string t) { return clipboard::ClipEvent{clipboard::ClipEvent::Text{std::move(t)}}; }

TEST(ClipboardTask, FileListsGoOutWithTheirNamesAndCountAndTextEmptiesTheSlot) {
    Clip c(2, true);
    // A plain file, a folder with a trailing slash, the root, which has no name of its own, and a
    // name with a byte that is not valid UTF-8.
    const std::vector<std::filesystem::path> paths = {"/home/u/rapor.pdf", "/home/u/resimler/", "/",
                                                      std::string("/tmp/k\xff\x61.txt")};
    c.changes.send(files_event(paths));
    // The text must not be sent before the slot was seen filled, since it empties the slot again.
    ASSERT_TRUE(testutil::eventually([&] { return c.files().has_value(); }, 5s));
    EXPECT_EQ(*c.files(), paths);
    c.changes.send(text_event("merhaba"));
    const auto msgs = c.finish();
    ASSERT_EQ(msgs.size(), 2u);
    auto* f = as<proto::HostMsg::ClipboardFiles>(msgs[0]);
    ASSERT_TRUE(f);
    // The slash is gone from the folder, the root is left out and the bad byte has become U+FFFD.
    // The literal is split so that the a is not read as another hex digit.
    EXPECT_EQ(f->names, (std::vector<std::string>{"rapor.pdf", "resimler", "k\xEF\xBF\xBD" "a.txt"}));
    // All four paths count, though only three have a name to send.
    EXPECT_EQ(f->count, 4u);
    auto* t = as<proto::HostMsg::ClipboardText>(msgs[1]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "merhaba");
    EXPECT_FALSE(c.files().has_value());
}

TEST(ClipboardTask, NothingGoesOutWithoutPermissionOrForFilesToAnOldViewer) {
    struct Case {
        const char* name;
        std::uint32_t version;
        bool allowed;
        std::size_t msgs;  // of the two changes: files, then text
    };
    // With version 1 the file list is held back and the text goes out, which makes one message.
    // Without the permission both changes stop, whatever the version.
    const std::vector<Case> cases = {
        {"version 1: text only", 1, true, 1},
        {"clipboard withdrawn", 6, false, 0},
    };
    for (const auto& k : cases) {
        Clip c(k.version, k.allowed);
        c.changes.send(files_event({"/tmp/a"}));
        c.changes.send(text_event("x"));
        const auto msgs = c.finish();
        EXPECT_EQ(msgs.size(), k.msgs) << k.name;
        for (const auto& m : msgs) EXPECT_TRUE(as<proto::HostMsg::ClipboardText>(m)) << k.name;
        EXPECT_FALSE(c.files().has_value()) << k.name;
    }
}

}  // namespace
