// A whole session's workers on a private X server: the screen streamed as
// H.264 that decodes, permissions changed by the local user, and held keys
// released when input is withdrawn or the session ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/dil.hpp"
#include "core/base/dil/gomulu.hpp"
#include "core/files/disk.hpp"
#include "core/host/workers.hpp"
#include "core/platform/display.hpp"
#include "core/platform/tests/fake_services.hpp"
#include "core/host/tests/session_util.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"
#include "core/video/video.hpp"

// Last: Xlib's macros (Status, None, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using oturumtest::as;
using oturumtest::Collector;
using oturumtest::Viewer;
using VM = proto::ViewerMsg;

// Runs the workers of one host session against a scripted viewer over a loopback connection and
// checks what both sides see. Workers::start accepts the control stream, fills a SessionStart by
// hand and spawns the workers on the shared test runtime. The tests then act through the viewer
// and the command channel, and observe through the viewer's messages, the host's events and the X
// server's own state. Outcome brings the workers' result back to the test thread, and TearDown
// closes the connection and waits for that result before the fixture is destroyed.
asio::awaitable<std::pair<net::SendStream, net::RecvStream>> accept_control(net::Connection c) {
    auto bi = co_await c.accept_bi();
    if (!bi) throw std::runtime_error(bi.error().to_string());
    co_return std::move(*bi);
}

// Keys the X server reports down.
int keys_down(::Display* d) {
    char keys[32] = {};
    // The server fills 32 bytes with one bit for each of 256 key codes, so the number of set bits
    // is the number of keys held.
    XQueryKeymap(d, keys);
    int down = 0;
    // The cast matters where char is signed: 0x80 would widen to 0xFFFFFF80 and count as 25 keys
    // instead of 1.
    for (char k : keys) down += __builtin_popcount(static_cast<unsigned char>(k));
    return down;
}

class Workers : public testx::XServerTest {
protected:
    // Written by the coroutine and read by the test thread. done is raised after result is stored,
    // so whoever has seen done finds result filled; mu guards result itself.
    struct Outcome {
        std::atomic<bool> done{false};
        std::mutex mu;
        std::optional<core::Result<void>> result;
    };

    // Has to run before a test touches viewer, events or commands, which are empty until then. The
    // same perms go into the handshake and into the live PermCell, so the session starts with the
    // two in agreement.
    void start(proto::SessionPerms perms, bool clipboard_sync = false, config::Config settings = {}) {
        auto [c, s] = testutil::run(lb.pair());
        server = s;
        viewer = std::make_unique<Viewer>(c);
        // Sent before accept_control runs, so that the control stream already carries bytes when
        // the host side waits to accept it.
        viewer->send(VM{VM::Ping{0}});
        auto [hs, hr] = testutil::run(accept_control(server));

        auto shared = std::make_shared<host::Shared>();
        settings.clipboard_sync = clipboard_sync;
        shared->settings_owner = std::make_shared<config::SettingsOwner>(std::move(settings));
        // Well under the 5 s that TearDown gives the workers to finish.
        shared->timing.writer_drain = 300ms;
        auto [etx, erx] = core::channel<host::HostEvent>();
        shared->events = etx;
        events = std::make_unique<Collector<host::HostEvent>>(testutil::rt(), std::move(erx));
        auto [ctx, crx] = core::channel<host::OturumCmd>();
        // The fixture keeps a sender for its whole life, so the command channel stays open while
        // the session runs.
        commands = ctx;

        host::SessionStart st;
        st.conn = server;
        st.shared = shared;
        // The permission test expects this number back in the PermsChanged event.
        st.id = 11;
        st.route = "doğrudan IP (127.0.0.1)";
        st.usage = std::make_shared<gunluk::Kullanim>();
        st.kayit = std::make_shared<host::KayitSlot>();
        st.control_send = std::move(hs);
        st.control_recv = std::move(hr);
        st.handshake.version = 6;
        st.handshake.perms = perms;
        st.displays = platform::mac::displays();
        st.perms = std::make_shared<host::PermCell>(perms);
        st.commands = std::move(crx);
        testutil::rt().spawn(run(std::move(st), outcome));
    }

    // Static, with both arguments by value, so the coroutine never reaches into the fixture and
    // the shared Outcome lives as long as either side needs it. The lock is taken only after the
    // await and let go before done is raised.
    static asio::awaitable<void> run(host::SessionStart st, std::shared_ptr<Outcome> out) {
        auto r = co_await host::run_workers(std::move(st));
        {
            std::lock_guard l(out->mu);
            out->result = std::move(r);
        }
        out->done = true;
    }

    // Closing the connection ends a session that is still running; a test that already saw done
    // passes straight through the wait. server is checked first because a test can stop before it
    // calls start.
    void TearDown() override {
        if (server) server.close(0, "bye");
        testutil::eventually([&] { return outcome->done.load(); }, 5s);
    }

    // Declared first and so destroyed last, after the connections that were made through it.
    testutil::Loopback lb;
    net::Connection server;
    std::unique_ptr<Viewer> viewer;
    std::unique_ptr<Collector<host::HostEvent>> events;
    core::Sender<host::OturumCmd> commands;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

proto::SessionPerms perms_with_input() {
    proto::SessionPerms p;
    p.view = true;
    p.input = true;
    return p;
}

// The viewer keeps the frames of all its streams in one list. This picks out one stream, counted
// from 1, in the order of arrival.
std::vector<oturumtest::SeenFrame> of_stream(const std::vector<oturumtest::SeenFrame>& all, int stream) {
    std::vector<oturumtest::SeenFrame> out;
    for (const auto& f : all)
        if (f.stream == stream) out.push_back(f);
    return out;
}

TEST_F(Workers, StreamsTheScreenAsH264ThatDecodesAndRestartsNumberingOnANewStream) {
    start(perms_with_input(), true);
    proto::StreamSettings settings;
    settings.max_fps = 30;
    viewer->send(VM{VM::StartStream{settings}});
    // A still screen gives only a few frames, and one the capture channel
    // replaced is missing: each look changes it, so more are always due.
    testx::ScreenChanger screen;
    // Only the newest frame is acknowledged, which covers the ones before it because the acked
    // number only rises. Without this the window would fill and the waits below would stall.
    auto ack = [&] {
        screen.change();
        auto f = viewer->frames();
        if (!f.empty()) viewer->send(VM{VM::FrameAck{f.back().header.seq, 0}});
    };
    ASSERT_TRUE(testutil::eventually([&] { ack(); return of_stream(viewer->frames(), 1).size() >= 3; }, 20s));

    auto size = viewer->msgs().wait([](const proto::HostMsg& m) { return as<proto::HostMsg::StreamSize>(m); });
    ASSERT_TRUE(size);
    EXPECT_EQ(as<proto::HostMsg::StreamSize>(*size)->width, 1920u);
    EXPECT_EQ(as<proto::HostMsg::StreamSize>(*size)->height, 1080u);
    EXPECT_EQ(as<proto::HostMsg::StreamSize>(*size)->display, 0u);
    EXPECT_TRUE(viewer->msgs().wait([](const proto::HostMsg& m) {
        auto* i = as<proto::HostMsg::Info>(m);
        return i && i->text == "Kodlayıcı: OpenH264 (yazılım)";
    }));

    auto decoder = video::Decoder::create();
    ASSERT_TRUE(decoder);
    // A copy, because frames may go on arriving while the loop decodes.
    const auto first = of_stream(viewer->frames(), 1);
    int pictures = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].header.seq, i + 1);
        auto pic = decoder->decode(first[i].data);
        ASSERT_TRUE(pic) << pic.error().to_string();
        if (*pic) {
            ++pictures;
            EXPECT_EQ((*pic)->width, 1920u);
            EXPECT_EQ((*pic)->height, 1080u);
        }
    }
    EXPECT_GE(pictures, 1);
    EXPECT_TRUE(first.front().header.keyframe);

    // Asked for while the first stream is still running: the host has to open a new stream and
    // begin again at 1, not carry the old numbering on.
    viewer->send(VM{VM::StartStream{settings}});
    ASSERT_TRUE(testutil::eventually([&] { ack(); return of_stream(viewer->frames(), 2).size() >= 2; }, 20s));
    const auto second = of_stream(viewer->frames(), 2);
    EXPECT_EQ(second[0].header.seq, 1u);
    EXPECT_EQ(second[1].header.seq, 2u);
    // One kind for each stream opened, so this also shows that two requests made exactly two
    // streams.
    EXPECT_EQ(viewer->kinds(), (std::vector<int>{1, 1}));
}

TEST_F(Workers, WithoutAcknowledgementsTheScreenStopsAtTheWindowAndAnAcknowledgementResumesIt) {
    start(perms_with_input());
    proto::StreamSettings settings;
    settings.max_fps = 60;
    viewer->send(VM{VM::StartStream{settings}});
    // Nothing is acknowledged: the window fills, then nothing more comes for
    // 300 ms although 60 fps were asked for and the screen keeps changing.
    testx::ScreenChanger screen;
    // Used both to wait for frames and to test for silence. The screen changes before each count,
    // so a count that stays put cannot come from a still screen.
    const auto frames_seen = [&] {
        screen.change();
        return viewer->frames().size();
    };
    ASSERT_TRUE(testutil::eventually([&] { return frames_seen() >= 3; }, 20s))
        << "the window let only " << viewer->frames().size() << " frames through";
    ASSERT_TRUE(testsupport::settles(frames_seen, 300ms, 20s))
        << "frames kept coming without acknowledgements: " << viewer->frames().size();
    const std::size_t held = viewer->frames().size();
    // The window (3 to 4 frames here) plus what already sat in the frame channel.
    EXPECT_GE(held, 3u);
    // At most 4 frames in the window and 3 in the channel, where a fourth would have to wait for
    // room: 4 + 3 = 7.
    EXPECT_LE(held, 7u);
    // The last frame received stands for all before it, so this one message empties the whole
    // window of what the viewer has seen.
    viewer->send(VM{VM::FrameAck{viewer->frames().back().header.seq, 0}});
    EXPECT_TRUE(testutil::eventually([&] { return frames_seen() > held; }, 10s));
}

// The stream is handed out through keep so that it outlives this coroutine. It is left unfinished:
// the host has to answer from the manifest alone.
asio::awaitable<void> push_manifest(net::Connection c, std::uint64_t id, std::shared_ptr<net::SendStream> keep) {
    auto s = co_await c.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    *keep = std::move(*s);
    const auto bytes = oturumtest::manifest_stream(id);
    auto w = co_await keep->write_all(std::span<const std::uint8_t>(bytes));
    if (!w) throw std::runtime_error(w.error().to_string());
}

TEST_F(Workers, EveryOneWayStreamOfTheViewerGoesToTheFileService) {
    start(perms_with_input());  // sending files is not allowed
    auto first = std::make_shared<net::SendStream>();
    auto second = std::make_shared<net::SendStream>();
    // Two streams, so that a host which accepted only the first would be caught. The answers are
    // matched by id and may come in either order.
    testutil::run(push_manifest(viewer->conn(), 5, first));
    testutil::run(push_manifest(viewer->conn(), 6, second));
    for (std::uint64_t id : {5u, 6u}) {
        auto r = viewer->msgs().wait([id](const proto::HostMsg& m) {
            auto* f = as<proto::HostMsg::FilesResult>(m);
            return f && f->id == id;
        });
        ASSERT_TRUE(r) << id;
        EXPECT_FALSE(as<proto::HostMsg::FilesResult>(*r)->ok);
        EXPECT_EQ(as<proto::HostMsg::FilesResult>(*r)->message, "Uzak bilgisayar izin vermiyor: dosya gönderme");
    }
}

// Both arguments are taken by value: the span points into bytes, which has to stay alive in the
// coroutine while the write is suspended.
asio::awaitable<void> write_on(std::shared_ptr<net::SendStream> s, std::vector<std::uint8_t> bytes) {
    auto w = co_await s->write_all(std::span<const std::uint8_t>(bytes));
    if (!w) throw std::runtime_error(w.error().to_string());
}

// Opening is kept apart from writing so that a test can feed a stream piece by piece and then
// finish it, cut it or leave it open.
asio::awaitable<void> open_on(net::Connection c, std::shared_ptr<net::SendStream> keep) {
    auto s = co_await c.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    *keep = std::move(*s);
}

// An upload stream's opening bytes: its kind, then its framed header.
std::vector<std::uint8_t> upload_stream(const proto::UploadHeader& h) {
    auto framed = proto::frame(h);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(proto::StreamKind::Upload)};
    bytes.insert(bytes.end(), framed->begin(), framed->end());
    return bytes;
}

// A transfer that ends without finishing leaves the host's windows at once
// through an ending event marked failed, whether the viewer cuts its stream
// or the session ends under it; a finished one is never marked failed (an
// upload keeps its last report, which the windows let go after 10 s).
TEST_F(Workers, ATransferThatDoesNotFinishLeavesTheWindowsMarkedFailed) {
    testsupport::GeciciKlasor downloads, uploads;
    testsupport::Ortam env;
    // Set before start, so that the workers find this folder from their first moment.
    env.koy("ZELTRIX_DOWNLOADS", downloads.yol().string());
    proto::SessionPerms perms = perms_with_input();
    perms.file_send = perms.file_browse = true;
    config::Config settings;
    // The uploads below name this folder as their target, so it is given as a root the viewer may
    // browse.
    settings.browse_roots = {uploads.yol().string()};
    start(perms, false, settings);

    enum class End { Finishes, ViewerCuts, SessionEnds };
    struct Case {
        const char* name;
        std::uint64_t id;
        bool upload;
        End end;
    };
    // The two left running come last and are still open when the Bye after the loop ends the
    // session under them. Each id is used once, since events and answers are told apart by it; 21
    // and 22 are named again in the final check.
    const Case cases[] = {
        {"a file list that arrives whole", 21, false, End::Finishes},
        {"an upload that arrives whole", 22, true, End::Finishes},
        {"a file list whose stream the viewer cuts", 23, false, End::ViewerCuts},
        {"an upload whose stream the viewer cuts", 24, true, End::ViewerCuts},
        {"a file list still running when the session ends", 25, false, End::SessionEnds},
        {"an upload still running when the session ends", 26, true, End::SessionEnds},
    };
    // 64 MiB, which is 4096 pieces of 16 KiB: plenty to send while waiting for the first progress
    // report.
    constexpr std::uint64_t kUploadSize = 64u << 20;
    const std::vector<std::uint8_t> piece(16 * 1024, 'u');
    // True once a report showed the transfer under way. A report with done at total and no current
    // file is an ending and does not count. The zero limit makes this a single look, and the
    // waiting is left to the caller.
    auto shown_running = [&](std::uint64_t id) {
        return events->wait([id](const host::HostEvent& e) {
            auto* p = as<host::HostEvent::FileProgress>(e);
            return p && p->id == id && (p->done < p->total || !p->current.empty());
        }, 0ms).has_value();
    };
    // Uploads are answered by OpResult and file lists by FilesResult, so both are tried; the
    // caller knows from its case which one to read.
    auto result_of = [&](std::uint64_t id) {
        return viewer->msgs().wait([id](const proto::HostMsg& m) {
            auto* o = as<proto::HostMsg::OpResult>(m);
            auto* f = as<proto::HostMsg::FilesResult>(m);
            return (o && o->id == id) || (f && f->id == id);
        });
    };

    std::vector<std::shared_ptr<net::SendStream>> streams;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<net::SendStream>();
        // Keeps each stream alive past its turn of the loop. Otherwise the transfers meant to be
        // running at the session's end would lose their stream when s goes out of scope.
        streams.push_back(s);
        testutil::run(open_on(viewer->conn(), s));
        const std::string name = "d" + std::to_string(c.id) + ".bin";
        if (!c.upload) {
            testutil::run(write_on(s, oturumtest::manifest_stream(c.id)));
            if (c.end == End::Finishes) {
                testutil::run(write_on(s, {'a', 'b', 'c'}));
                ASSERT_TRUE(s->finish());
                auto r = result_of(c.id);
                ASSERT_TRUE(r);
                EXPECT_TRUE(as<proto::HostMsg::FilesResult>(*r)->ok) << as<proto::HostMsg::FilesResult>(*r)->message;
                continue;
            }
            // One byte where the finished case sends three: the list stays incomplete and so has
            // to show as running.
            testutil::run(write_on(s, {'a'}));
            ASSERT_TRUE(testutil::eventually([&] { return shown_running(c.id); }, 20s));
        } else if (c.end == End::Finishes) {
            const std::vector<std::uint8_t> data = {'x', 'y', 'z'};
            // An upload carries its header, then the data, then a SHA-256 digest taken over the
            // data alone. The order of the three inserts is the order on the wire.
            files::Sha256 sha;
            sha.update(data);
            const auto digest = sha.finish();
            auto bytes = upload_stream({c.id, uploads.yol().string(), name, data.size(), 0, proto::CakismaKipi::UzerineYaz});
            bytes.insert(bytes.end(), data.begin(), data.end());
            bytes.insert(bytes.end(), digest.begin(), digest.end());
            testutil::run(write_on(s, bytes));
            ASSERT_TRUE(s->finish());
            auto r = result_of(c.id);
            ASSERT_TRUE(r);
            EXPECT_TRUE(as<proto::HostMsg::OpResult>(*r)->ok) << as<proto::HostMsg::OpResult>(*r)->message;
            continue;
        } else {
            testutil::run(write_on(s, upload_stream({c.id, uploads.yol().string(), name, kUploadSize, 0,
                                                     proto::CakismaKipi::UzerineYaz})));
            // An upload reports its progress only once some time has passed
            // since it began: pieces go on until it does, short of its size.
            std::uint64_t sent = 0;
            ASSERT_TRUE(testutil::eventually([&] {
                // The strict comparison stops after 4095 pieces, one short of the announced size,
                // so the upload can never complete here however long the report takes.
                if (sent + piece.size() < kUploadSize) {
                    testutil::run(write_on(s, piece));
                    sent += piece.size();
                }
                return shown_running(c.id);
            }, 20s));
        }
        if (c.end == End::ViewerCuts) {
            // Abandons the stream, unlike finish in the cases above, which marks an orderly end of
            // the data.
            s->reset(0);
            // A file list that breaks off answers under id 0.
            auto r = result_of(c.upload ? c.id : 0);
            ASSERT_TRUE(r) << "the host did not answer the cut transfer";
            if (c.upload)
                EXPECT_FALSE(as<proto::HostMsg::OpResult>(*r)->ok);
            else
                EXPECT_FALSE(as<proto::HostMsg::FilesResult>(*r)->ok);
        }
    }
    // The wait for done also keeps the temporary folders, which are local to this test, in place
    // until the workers have stopped using them.
    viewer->send(VM{VM::Bye{}});
    ASSERT_TRUE(testutil::eventually([&] { return outcome->done.load(); }, 10s));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.end == End::Finishes) continue;
        const auto failed = events->wait([&](const host::HostEvent& e) {
            auto* p = as<host::HostEvent::FileProgress>(e);
            return p && p->id == c.id && p->failed;
        }, 10s);
        // Recorded without leaving the test, so the remaining cases are still checked; the
        // continue keeps the empty result from being dereferenced below.
        if (!failed) {
            ADD_FAILURE() << "the transfer stayed in the host's windows";
            continue;
        }
        const auto& p = *as<host::HostEvent::FileProgress>(*failed);
        EXPECT_TRUE(p.done >= p.total && p.current.empty()) << "it must read as an ending";
        // The files travel from the viewer to the host, so from the host's side they are incoming.
        EXPECT_EQ(p.outgoing, false);
    }
    // Every failed mark has come, so one for a finished transfer would have too.
    bool list_ended = false;
    for (const auto& e : events->all()) {
        auto* p = as<host::HostEvent::FileProgress>(e);
        // Only the two finished transfers matter here. Neither may carry a failed mark in any
        // report, but an ending is asked of the list 21 alone, because an upload keeps its last
        // report.
        if (!p || (p->id != 21 && p->id != 22)) continue;
        EXPECT_FALSE(p->failed) << "finished transfer " << p->id << " marked failed";
        list_ended |= p->id == 21 && p->done >= p->total && p->current.empty();
    }
    EXPECT_TRUE(list_ended) << "the whole file list did not end in the windows";
}

TEST_F(Workers, NewPermissionsKeepViewAndWithdrawingInputReleasesAHeldKey) {
    // A connection of the test's own, so the key state is read from the X server and not from what
    // the host believes. It closes itself however the test ends.
    std::unique_ptr<::Display, int (*)(::Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(x);
    start(perms_with_input());
    // The count covers the whole server, so a key left down earlier would upset every number
    // below.
    ASSERT_EQ(keys_down(x.get()), 0);
    viewer->send(VM{VM::Input{proto::InputEvent{proto::InputEvent::Key{proto::keys::KeyCode::ShiftLeft, true}}}});
    ASSERT_TRUE(testutil::eventually([&] { return keys_down(x.get()) == 1; }, 5s));

    proto::SessionPerms withdrawn;  // view off too: a session always shows the screen
    commands.send(host::OturumCmd{host::OturumCmd::Perms{withdrawn}});
    // The viewer never sends the key's release, so the host has to do it when input is withdrawn.
    EXPECT_TRUE(testutil::eventually([&] { return keys_down(x.get()) == 0; }, 5s));

    auto msg = viewer->msgs().wait([](const proto::HostMsg& m) { return as<proto::HostMsg::Perms>(m); });
    ASSERT_TRUE(msg);
    EXPECT_TRUE(as<proto::HostMsg::Perms>(*msg)->perms.view);
    EXPECT_FALSE(as<proto::HostMsg::Perms>(*msg)->perms.input);
    auto ev = events->wait([](const host::HostEvent& e) { return as<host::HostEvent::PermsChanged>(e); });
    ASSERT_TRUE(ev);
    EXPECT_EQ(as<host::HostEvent::PermsChanged>(*ev)->id, 11u);
    EXPECT_TRUE(as<host::HostEvent::PermsChanged>(*ev)->perms.view);
    EXPECT_TRUE(events->wait([](const host::HostEvent& e) { return as<host::HostEvent::Audio>(e); }));

    // Input is now refused at the gate.
    viewer->send(VM{VM::Input{proto::InputEvent{proto::InputEvent::Key{proto::keys::KeyCode::ShiftLeft, true}}}});
    // Without this exchange a count of zero could merely mean that the key press had not been
    // handled yet.
    viewer->sync(1);
    EXPECT_EQ(keys_down(x.get()), 0);
}

TEST_F(Workers, TheSessionsEndReleasesWhatTheViewerHeld) {
    std::unique_ptr<::Display, int (*)(::Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(x);
    start(perms_with_input());
    viewer->send(VM{VM::Input{proto::InputEvent{proto::InputEvent::Key{proto::keys::KeyCode::KeyQ, true}}}});
    ASSERT_TRUE(testutil::eventually([&] { return keys_down(x.get()) == 1; }, 5s));
    // Sent with the key still held and no release before it, so the release has to come from the
    // session's own ending.
    viewer->send(VM{VM::Bye{}});
    ASSERT_TRUE(testutil::eventually([&] { return outcome->done.load(); }, 5s));
    {
        std::lock_guard l(outcome->mu);
        ASSERT_TRUE(outcome->result);
        // The optional says that the workers returned, the Result inside it that they did so
        // without an error: a Bye is a normal end.
        EXPECT_TRUE(*outcome->result);
    }
    // Polled, because this is a separate X connection and may see the release slightly later than
    // the workers' end.
    EXPECT_TRUE(testutil::eventually([&] { return keys_down(x.get()) == 0; }, 5s));
}

// System audio is the monitor of PulseAudio's default output: on a host
// without one, a viewer allowed to listen that asks for it is told why, in
// words true of this system, and in its own language once translated.
TEST_F(Workers, AViewerAskingForSystemAudioWhereThereIsNoneIsToldWhy) {
    constexpr const char* kNoSystemAudio =
        "Uzak bilgisayarda sistem sesi paylaşılamaz (PulseAudio'da varsayılan ses çıkışı bulunamadı).";
    platform_test::FakeServices::InPlace services;
    // Must be set before start, because the workers ask about system audio as they begin and do
    // not ask again.
    services->system_audio = false;
    proto::SessionPerms perms = perms_with_input();
    // Listening is allowed, so the answer can only be about the missing output and not about a
    // permission.
    perms.audio_out = true;
    start(perms);
    viewer->send(VM{VM::Audio{true, false}});
    EXPECT_TRUE(viewer->msgs().wait([](const proto::HostMsg& m) {
        auto* i = as<proto::HostMsg::Info>(m);
        return i && i->text == kNoSystemAudio;
    }));
    // Asked once, when the session's workers start.
    EXPECT_EQ(services->count("system_audio_available"), 1u);

    // The language is shared by the whole process and the loop leaves it at the last table. The
    // destructor puts Turkish back for the tests that follow, however this one is left.
    struct LanguageGuard {
        ~LanguageGuard() { dil::baslat("tr"); }
    } restore;
    for (const auto& table : dil::detail::gomulu_tablolar()) {
        dil::baslat(table.kod);
        // A text that comes back equal to the Turkish source is taken as missing from that table.
        EXPECT_NE(dil::t_tel(kNoSystemAudio), kNoSystemAudio) << table.kod;
    }
}

// While nothing is streamed the session still looks at the displays: a
// monitor that comes or goes reaches the viewer as the host's whole list.
TEST_F(Workers, AMonitorThatComesOrGoesIsToldToTheViewerWithoutAStream) {
    start(perms_with_input());
    const auto monitor = [&](bool present) {
        ::Display* d = XOpenDisplay(nullptr);
        // Leaves only the lambda, not the test; the wait that follows each call then fails on its
        // own.
        ASSERT_NE(d, nullptr);
        const Atom name = XInternAtom(d, "IZLENEN", False);
        if (present) {
            // Room for a monitor with no outputs, which exists only as a named rectangle on the X
            // screen. It is ours to free once the server has been told.
            XRRMonitorInfo* mi = XRRAllocateMonitor(d, 0);
            mi->name = name;
            mi->x = 100;
            mi->y = 100;
            mi->width = 640;
            mi->height = 480;
            mi->mwidth = 160;
            mi->mheight = 120;
            XRRSetMonitor(d, DefaultRootWindow(d), mi);
            XRRFreeMonitors(mi);
        } else {
            XRRDeleteMonitor(d, DefaultRootWindow(d), name);
        }
        // Sends the buffered requests and waits until the server has handled them, so the change
        // is in force when the lambda returns.
        XSync(d, False);
        XCloseDisplay(d);
    };
    // The last list the viewer was told: each display's number and size, by
    // number, once its label names it by that number.
    using List = std::vector<std::pair<std::uint32_t, std::string>>;
    const auto told = [&] {
        List out;
        for (const auto& m : viewer->msgs().all())
            if (auto* a = as<proto::HostMsg::Accepted>(m)) {
                // Each Accepted brings the whole list, so a later one replaces what was gathered
                // and is not added to it.
                out.clear();
                for (const auto& d : a->displays) {
                    const std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
                    const std::string label = "Ekran " + std::to_string(d.index + 1) + " (" + size + ")";
                    // For index 1 at 640x480 the name has to begin with "Ekran 2 (640x480)". Any
                    // other name is put in place of the size, so the comparison fails and prints
                    // it.
                    out.emplace_back(d.index, d.name.starts_with(label) ? size : "label " + d.name);
                }
            }
        std::sort(out.begin(), out.end());
        return out;
    };
    monitor(true);
    ASSERT_TRUE(testutil::eventually([&] { return told().size() == 2; }, 10s));
    EXPECT_EQ(told(), (List{{0, "1920x1080"}, {1, "640x480"}}));
    monitor(false);
    // told goes by the last list alone, so the size can fall back to 1 only through a new message
    // from the host.
    ASSERT_TRUE(testutil::eventually([&] { return told().size() == 1; }, 10s));
    EXPECT_EQ(told(), (List{{0, "1920x1080"}}));
    monitor(true);
    ASSERT_TRUE(testutil::eventually([&] { return told().size() == 2; }, 10s));
    EXPECT_EQ(told(), (List{{0, "1920x1080"}, {1, "640x480"}})) << "back under its number";
    EXPECT_TRUE(viewer->kinds().empty()) << "no stream was started";
}

}  // namespace
