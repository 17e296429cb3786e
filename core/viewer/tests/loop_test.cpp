// The session loop against a host played by the test over loopback QUIC: the
// host's messages, the window's commands, the audio requests, the end of the
// session and its record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/dil.hpp"
#include "core/stores/gunluk.hpp"
#include "core/platform/clock.hpp"
#include "tests/support/ortam.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/video/video.hpp"
#include "core/viewer/session.hpp"
#include "core/viewer/viewer.hpp"
#include "proto/frame.hpp"
#include "proto/video.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using testutil::run;
using V = proto::ViewerMsg;
using H = proto::HostMsg;
using E = viewer::ViewerEvent;

asio::awaitable<void> read_viewer(net::RecvStream s, core::Sender<proto::ViewerMsg> out) {
    for (;;) {
        auto m = co_await proto::read_msg<proto::ViewerMsg>(s);
        if (!m) co_return;
        out.send(std::move(*m));
    }
}

struct Options {
    bool audio = false;
    proto::Platform platform = proto::Platform::Linux;
    std::chrono::milliseconds stats = 1h;
    bool clipboard = false;
    // What one repaint of the window costs.
    std::chrono::microseconds repaint_cost{0};
};

// A running session and the host's end of it.
struct Rig {
    testsupport::GeciciKlasor home;
    testsupport::Ortam env;
    testutil::Loopback net;
    net::Connection viewer_conn, host;
    net::SendStream host_send;
    core::Sender<viewer::ViewerCmd> commands;
    core::Receiver<viewer::ViewerCmd> command_rx;
    core::Receiver<viewer::ViewerEvent> events;
    core::Receiver<proto::ViewerMsg> from_viewer;
    std::shared_ptr<viewer::FrameSlot> slot = std::make_shared<viewer::FrameSlot>();
    std::promise<core::Result<std::string>> done;
    std::future<core::Result<std::string>> result = done.get_future();
    std::atomic<int> repaints{0};

    explicit Rig(Options o = {}) {
        env.koy("ZELTRIX_HOME", home.yol().string());
        std::tie(viewer_conn, host) = run(net.pair());
        auto bi = run(viewer_conn.open_bi());
        if (!bi) throw std::runtime_error(bi.error().to_string());
        // The handshake's last direct write; it makes the stream known to the host.
        auto w = run(proto::write_msg(bi->first, V{V::StartStream{proto::StreamSettings{}}}));
        if (!w) throw std::runtime_error(w.error().to_string());
        auto hb = run(host.accept_bi());
        if (!hb) throw std::runtime_error(hb.error().to_string());
        host_send = std::move(hb->first);
        auto first = run(proto::read_msg<proto::ViewerMsg>(hb->second));
        if (!first) throw std::runtime_error(first.error().to_string());
        auto [mtx, mrx] = core::channel<proto::ViewerMsg>();
        from_viewer = std::move(mrx);
        testutil::rt().spawn(read_viewer(std::move(hb->second), std::move(mtx)));

        std::tie(commands, command_rx) = core::channel<viewer::ViewerCmd>();
        auto [etx, erx] = core::channel<viewer::ViewerEvent>();
        events = std::move(erx);

        viewer::SessionStart s;
        s.endpoint = net.client;
        s.connection = viewer_conn;
        s.control_send = std::move(bi->first);
        s.control_recv = std::move(bi->second);
        s.info.name = "Masaüstü";
        s.info.platform = o.platform;
        s.route = "doğrudan IP (127.0.0.1:1)";
        s.target = viewer::Target::parse("127.0.0.1").value();
        s.fingerprint = "ab:cd";
        s.options.clipboard_sync = o.clipboard;
        s.options.audio = o.audio;
        s.events = std::move(etx);
        s.slot = slot;
        s.commands = &command_rx;
        s.repaint = [this, cost = o.repaint_cost] {
            ++repaints;
            // A slow window's repaint, as the loop meets it: it takes this long.
            if (cost.count() > 0) std::this_thread::sleep_for(cost);
        };
        s.timing.stats_interval = o.stats;
        testutil::rt().spawn(drive(this, std::move(s)));
    }

    static asio::awaitable<void> drive(Rig* rig, viewer::SessionStart st) {
        auto r = co_await viewer::run(std::move(st));
        rig->done.set_value(std::move(r));
    }

    ~Rig() {
        commands = {};
        if (result.valid()) result.wait_for(10s);
    }

    void send(proto::HostMsg m) {
        auto w = run(proto::write_msg(host_send, m));
        if (!w) throw std::runtime_error(w.error().to_string());
    }
    void cmd(viewer::ViewerCmd c) { commands.send(std::move(c)); }

    // The next message of type T from the viewer; the others before it are
    // collected in `skipped`.
    template <class T>
    std::optional<T> next(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto got = from_viewer.recv_timeout(end - std::chrono::steady_clock::now());
            if (got.status != core::RecvStatus::Value) return std::nullopt;
            if (auto* m = std::get_if<T>(&got.value->v)) return *m;
            skipped.push_back(std::move(*got.value));
        }
    }
    // Every message that arrives within `d`.
    std::vector<proto::ViewerMsg> within(std::chrono::milliseconds d) {
        std::vector<proto::ViewerMsg> out;
        const auto end = std::chrono::steady_clock::now() + d;
        for (;;) {
            auto got = from_viewer.recv_timeout(end - std::chrono::steady_clock::now());
            if (got.status != core::RecvStatus::Value) return out;
            out.push_back(std::move(*got.value));
        }
    }
    template <class T>
    std::optional<T> event(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto got = events.recv_timeout(end - std::chrono::steady_clock::now());
            if (got.status != core::RecvStatus::Value) return std::nullopt;
            if (auto* e = std::get_if<T>(&got.value->v)) return *e;
            other_events.push_back(std::move(*got.value));
        }
    }
    std::string end(std::chrono::milliseconds limit = 10s) {
        if (result.wait_for(limit) != std::future_status::ready) return "<still running>";
        auto r = result.get();
        return r ? *r : "<error> " + r.error().to_string();
    }

    std::vector<proto::ViewerMsg> skipped;
    std::vector<viewer::ViewerEvent> other_events;
};

TEST(SessionLoop, CloseSaysGoodbyeClosesWithByeAndRecordsTheSession) {
    Rig rig(Options{.stats = 50ms});
    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    ASSERT_TRUE(rig.next<V::Bye>());
    const auto bye_at = std::chrono::steady_clock::now();
    auto closed = run(rig.host.closed());
    const auto closed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, net::CloseReason::Kind::ClosedByPeer);
    EXPECT_EQ(closed->code, 0u);
    EXPECT_EQ(closed->reason, "bye");
    EXPECT_GE(closed_at - bye_at, 80ms) << "the goodbye gets its head start";
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
    // Once the session has returned, no task of it still holds the window's
    // channel: statistics ticking every 50 ms included.
    rig.events.drain();
    EXPECT_EQ(rig.events.recv_timeout(300ms).status, core::RecvStatus::Closed);

    const auto records = gunluk::yukle();
    ASSERT_EQ(records.size(), 1u);
    const auto& k = records[0];
    EXPECT_EQ(k.rol, "izleyici");
    EXPECT_EQ(k.sonuc, "Bağlantı kapatıldı");
    EXPECT_EQ(k.cihaz, "Masaüstü");
    EXPECT_EQ(k.fp, "ab:cd");
    EXPECT_EQ(k.hedef, "127.0.0.1");
    EXPECT_EQ(k.yol, "doğrudan IP (127.0.0.1:1)");
    EXPECT_NE(k.baslangic, 0u);
}

TEST(SessionLoop, EndReasonComesFromTheHostOrTheLostConnection) {
    {
        Rig rig;
        rig.send(H{H::Closing{"Oturum süresi doldu"}});
        EXPECT_EQ(rig.end(), "Oturum süresi doldu");
        EXPECT_EQ(gunluk::yukle().at(0).sonuc, "Oturum süresi doldu");
    }
    {
        Rig rig;
        rig.host.close(1, "Host bağlantıyı sonlandırdı");
        const std::string reason = rig.end();
        EXPECT_NE(reason.find("Host bağlantıyı sonlandırdı"), std::string::npos) << reason;
    }
    {
        Rig rig;
        rig.commands = {};  // the window is gone: like Close
        EXPECT_TRUE(rig.next<V::Bye>());
        EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
    }
}

// The window gets a host's notice in its own language; the session's end
// and its record keep the untranslated text, so that each window shows the
// record in the language it has then.
TEST(SessionLoop, NoticesComeInTheWindowsLanguageAndTheRecordKeepsTheSourceText) {
    struct Case {
        const char* lang;
        const char* encoder;
        const char* mode;  // a host whose display mode cannot change, with its own reason
    };
    const Case cases[] = {
        {"en", "Encoder: OpenH264 (software)",
         "Could not change the remote resolution: the display mode could not be changed"},
        {"de", "Encoder: OpenH264 (Software)",
         "Entfernte Auflösung konnte nicht geändert werden: Der Anzeigemodus ließ sich nicht ändern"},
        {"ru", "Кодировщик: OpenH264 (программный)",
         "Не удалось изменить удалённое разрешение экрана: не удалось сменить видеорежим"},
        {"ar", "المُرمِّز: OpenH264 (برمجي)", "تعذر تغيير الدقة البعيدة: تعذر تغيير وضع الشاشة"},
    };
    for (const auto& [lang, encoder, mode] : cases) {
        SCOPED_TRACE(lang);
        dil::baslat(lang);
        {
            Rig rig;
            rig.send(H{H::Info{"Kodlayıcı: OpenH264 (yazılım)"}});
            auto info = rig.event<E::Info>();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->text, encoder);
            rig.send(H{H::Info{"Uzak çözünürlük değiştirilemedi: ekran kipi değiştirilemedi"}});
            info = rig.event<E::Info>();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->text, mode);
            rig.send(H{H::Closing{"Host bağlantıyı sonlandırdı"}});
            EXPECT_EQ(rig.end(), "Host bağlantıyı sonlandırdı");
            EXPECT_EQ(gunluk::yukle().at(0).sonuc, "Host bağlantıyı sonlandırdı");
        }
        {
            Rig rig;
            rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
            EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
            EXPECT_EQ(gunluk::yukle().at(0).sonuc, "Bağlantı kapatıldı");
        }
    }
    dil::baslat("tr");
}

struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::promise<void> done;
};

asio::awaitable<void> flood(net::SendStream* s, std::shared_ptr<Flood> f) {
    while (!f->stop) {
        proto::HostMsg m{H::Info{"x"}};
        auto w = co_await proto::write_msg(*s, m);
        if (!w) break;
        ++f->sent;
    }
    f->done.set_value();
}

TEST(SessionLoop, CloseEndsPromptlyUnderAFloodOfHostMessages) {
    // A window that is slow to repaint makes every host message cost the
    // loop a millisecond, so host messages pile up faster than it takes them.
    Rig rig(Options{.repaint_cost = 1ms});
    auto f = std::make_shared<Flood>();
    testutil::rt().spawn(flood(&rig.host_send, f));
    struct Stop {
        std::shared_ptr<Flood> f;
        ~Stop() {
            f->stop = true;
            f->done.get_future().wait_for(10s);
        }
    } stop{f};
    ASSERT_TRUE(testutil::eventually([&] { return f->sent > 2000; }));
    const auto t0 = std::chrono::steady_clock::now();
    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(SessionLoop, HostMessagesBecomeWindowEvents) {
    Rig rig(Options{.stats = 100ms});
    rig.send(H{H::StreamSize{1920, 1080, 1}});
    auto size = rig.event<E::StreamSize>();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1920u);
    EXPECT_EQ(size->display, 1u);

    // The statistics show the stream size and, once a ping is answered, the
    // measured round trip.
    // The process clock starts at its first reading, so an early stamp is
    // too small to be moved 30 ms back.
    auto ping = rig.next<V::Ping>();
    while (ping && ping->stamp < 50'000) ping = rig.next<V::Ping>();
    ASSERT_TRUE(ping);
    rig.send(H{H::Pong{ping->stamp - 30'000}});
    bool measured = false;
    for (int i = 0; i < 20 && !measured; ++i) {
        auto st = rig.event<E::Stats>();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->width, 1920u);
        measured = st->rtt_ms >= 30.0f;
    }
    EXPECT_TRUE(measured);

    rig.send(H{H::Info{"Ekran kaydı izni yok"}});
    auto info = rig.event<E::Info>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text, "Ekran kaydı izni yok");

    rig.send(H{H::HostMic{true}});
    auto mic = rig.event<E::HostMic>();
    ASSERT_TRUE(mic);
    EXPECT_TRUE(mic->on);

    // Without clipboard sync the host's file offer is not shown; its text
    // change still withdraws any offer.
    rig.send(H{H::ClipboardFiles{{"a.txt"}, 1}});
    rig.send(H{H::ClipboardText{"merhaba"}});
    auto offer = rig.event<E::RemoteClipboardFiles>();
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->offer.has_value());

    // Replies nobody waits for go to the window.
    proto::DirListing listing;
    listing.id = 77;
    listing.path = "/tmp";
    rig.send(H{H::DirListing{listing}});
    auto l = rig.event<E::Listing>();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->listing.path, "/tmp");
    rig.send(H{H::OpResult{78, false, "Dosya bulunamadı"}});
    auto br = rig.event<E::BrowseResult>();
    ASSERT_TRUE(br);
    EXPECT_FALSE(br->ok);
    EXPECT_EQ(br->text, "Dosya bulunamadı");
    // A files result without a paste waiting is only a notice.
    rig.send(H{H::FilesResult{1, false, "Disk dolu"}});
    info = rig.event<E::Info>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text, "Disk dolu");
    EXPECT_GT(rig.repaints.load(), 0);
    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
}

TEST(SessionLoop, BrowsingNeedsProtocolFiveAndThePermission) {
    Rig rig;
    auto queue_cmd = [] {
        return viewer::ViewerCmd{viewer::ViewerCmd::Queue{kuyruk::Komut{kuyruk::Komut::Listele{"/"}}}};
    };
    // The host never told its version: refused.
    rig.cmd(queue_cmd());
    auto refused = rig.event<E::BrowseResult>();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->text, "Uzak bilgisayar dosyalara göz atmaya izin vermiyor");

    struct Step {
        proto::HostMsg msg;
        bool available;
    };
    proto::SessionPerms no_browse{true, true, true, true, false, true, true, true};
    proto::SessionPerms all{true, true, true, true, true, true, true, true};
    const std::vector<Step> steps = {
        {H{H::HostInfo{4, false}}, false},
        {H{H::HostInfo{5, false}}, true},
        {H{H::Perms{no_browse}}, false},
        {H{H::Perms{all}}, true},
    };
    for (const auto& s : steps) {
        rig.send(s.msg);
        auto b = rig.event<E::BrowseAvailable>();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->available, s.available);
    }
    // Now the queue takes it and asks the host for the listing.
    rig.cmd(queue_cmd());
    auto ask = rig.next<V::ListDir>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->path, "/");
    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
}

TEST(SessionLoop, CommandsReachTheHostInOrderAndResizeWaitsForTheHostsConsent) {
    Rig rig;
    using C = viewer::ViewerCmd;
    rig.cmd(C{C::Resize{800, 600}});  // before the host allows it: dropped
    rig.cmd(C{C::Audio{true, false}});  // protocol 0: no request goes out
    rig.cmd(C{C::Refresh{}});
    ASSERT_TRUE(rig.next<V::RequestKeyframe>());
    EXPECT_TRUE(rig.skipped.empty()) << "nothing before the key-frame request";

    rig.send(H{H::HostInfo{4, true}});
    ASSERT_TRUE(rig.event<E::HostInfo>());
    proto::StreamSettings st;
    st.max_fps = 30;
    rig.cmd(C{C::Settings{st}});
    rig.cmd(C{C::Action{proto::SpecialAction::LockScreen}});
    rig.cmd(C{C::Resize{800, 600}});
    rig.cmd(C{C::FetchRemoteClipboardFiles{}});
    rig.cmd(C{C::Input{proto::InputEvent{proto::InputEvent::MouseMove{0.5f, 0.25f}}}});
    rig.cmd(C{C::Refresh{}});
    auto offer = rig.event<E::RemoteClipboardFiles>();
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->offer);

    rig.skipped.clear();
    ASSERT_TRUE(rig.next<V::RequestKeyframe>());
    std::vector<std::size_t> kinds;
    for (auto& m : rig.skipped) kinds.push_back(m.v.index());
    const std::vector<std::size_t> want = {V{V::Settings{}}.v.index(), V{V::Action{}}.v.index(),
                                           V{V::Resize{}}.v.index(), V{V::PasteFiles{}}.v.index(),
                                           V{V::Input{}}.v.index()};
    EXPECT_EQ(kinds, want);
    auto* rs = std::get_if<V::Resize>(&rig.skipped.at(2).v);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->width, 800u);
    rig.cmd(C{C::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
}

TEST(SessionLoop, RemoteAudioStartsOnceByItselfAndStopsWhenItsPermissionGoes) {
    Rig rig(Options{.audio = true});
    proto::SessionPerms all{true, true, true, true, true, true, true, true};
    proto::SessionPerms no_audio = all;
    no_audio.audio_out = false;
    rig.send(H{H::HostInfo{4, false}});
    rig.send(H{H::Perms{all}});
    auto a = rig.next<V::Audio>();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->system);
    EXPECT_FALSE(a->mic);
    auto ev = rig.event<E::Audio>();
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->system);
    EXPECT_FALSE(ev->mic);

    // The same permissions again change nothing; losing audio-out stops it.
    rig.send(H{H::Perms{all}});
    rig.send(H{H::Perms{no_audio}});
    a = rig.next<V::Audio>();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->system);
    EXPECT_FALSE(a->mic);
    ev = rig.event<E::Audio>();
    ASSERT_TRUE(ev);
    EXPECT_FALSE(ev->system);

    // The permission back: the user never chose, but the automatic start
    // happens only once.
    rig.send(H{H::Perms{all}});
    rig.send(H{H::Info{"son"}});
    ASSERT_TRUE(rig.event<E::Info>());
    for (auto& m : rig.within(300ms)) EXPECT_FALSE(std::holds_alternative<V::Audio>(m.v));

    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
    // Asked for and permitted, but this host never sent a sound: the record
    // does not claim one.
    EXPECT_EQ(gunluk::yukle().at(0).ozellikler, (std::vector<std::string>{"ekran"}));
}

TEST(SessionLoop, VideoFromTheHostIsShownAndEveryFrameAcknowledged) {
    Rig rig;
    auto enc = video::SoftEncoder::create(320, 240, 30, 1'000'000);
    ASSERT_TRUE(enc);
    auto stream = run(rig.host.open_uni());
    ASSERT_TRUE(stream);
    const std::uint8_t kind = 1;
    ASSERT_TRUE(run(stream->write_all(std::span<const std::uint8_t>(&kind, 1))));
    for (std::uint64_t seq = 1; seq <= 5; ++seq) {
        yuv::I420 pic(320, 240);
        for (std::size_t i = 0; i < pic.y.size(); ++i) pic.y[i] = std::uint8_t(i * seq);
        auto au = enc->encode(pic);
        ASSERT_TRUE(au && au->has_value());
        proto::VideoFrameHeader h;
        h.seq = seq;
        h.width = 320;
        h.height = 240;
        h.keyframe = (*au)->keyframe;
        ASSERT_TRUE(run(proto::write_video_frame(*stream, h, (*au)->data)));
    }
    std::vector<std::uint64_t> acked;
    while (acked.size() < 5) {
        auto a = rig.next<V::FrameAck>();
        ASSERT_TRUE(a);
        acked.push_back(a->seq);
    }
    EXPECT_EQ(acked, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(testutil::eventually([&] {
        std::lock_guard lock(rig.slot->mu);
        return rig.slot->frame && rig.slot->frame->host_seq == 5;
    }));
    std::lock_guard lock(rig.slot->mu);
    EXPECT_EQ(rig.slot->frame->width, 320u);
    EXPECT_EQ(rig.slot->frame->rgba.size(), 320u * 240u * 4u);
    EXPECT_GE(rig.slot->seq.load(), 1u);
}

// Puts files on the clipboard of DISPLAY as a uri-list; xclip keeps serving
// it in the background until the server goes.
bool xclip_in(const std::filesystem::path& input, const char* type) {
    testsupport::ChildOptions o;
    o.input_file = input;
    // Its first process ends once its background child holds the selection.
    return testsupport::run({"xclip", "-selection", "clipboard", "-t", type, "-i"}, o, 10s).code == 0;
}

bool copy_files(const std::vector<std::filesystem::path>& files, const std::filesystem::path& scratch) {
    const auto list = scratch / "uri-list";
    {
        std::ofstream out(list);
        for (const auto& f : files) out << "file://" << f.string() << "\r\n";
    }
    return xclip_in(list, "text/uri-list");
}

bool copy_text(const std::string& text, const std::filesystem::path& scratch) {
    const auto file = scratch / "text";
    std::ofstream(file) << text;
    return xclip_in(file, "UTF8_STRING");
}

viewer::ViewerCmd key(proto::keys::KeyCode code, bool pressed) {
    return viewer::ViewerCmd{viewer::ViewerCmd::Input{proto::InputEvent{proto::InputEvent::Key{code, pressed}}}};
}

std::vector<std::pair<proto::keys::KeyCode, bool>> keys_of(const std::vector<proto::ViewerMsg>& msgs) {
    std::vector<std::pair<proto::keys::KeyCode, bool>> out;
    for (const auto& m : msgs)
        if (auto* in = std::get_if<V::Input>(&m.v))
            if (auto* k = std::get_if<proto::InputEvent::Key>(&in->event.v)) out.emplace_back(k->code, k->pressed);
    return out;
}

// Reads and drops the viewer's one-way streams, counting them.
asio::awaitable<void> drain_streams(net::Connection host, std::shared_ptr<std::atomic<int>> count) {
    for (;;) {
        auto s = co_await host.accept_uni();
        if (!s) co_return;
        ++*count;
        for (;;) {
            auto c = co_await s->read_chunk(1 << 16);
            if (!c || !*c) break;
        }
    }
}

TEST(SessionPaste, CtrlVWithLocalFilesCopiesThemFirstAndTypesThePasteAfterTheHostsAnswer) {
    // The private server's DISPLAY holds for this test only.
    testsupport::Ortam display;
    display.kaldir("DISPLAY");
    std::string why;
    const auto x = testx::Xvfb::start(why, "320x240x24");
    ASSERT_NE(x, nullptr) << why;
    using K = proto::keys::KeyCode;
    Rig rig(Options{.clipboard = true});
    auto streams = std::make_shared<std::atomic<int>>(0);
    testutil::rt().spawn(drain_streams(rig.host, streams));
    const auto file = rig.home.yol() / "rapor.txt";
    std::ofstream(file) << "icerik";
    // The watcher takes what the clipboard holds when it starts as already
    // seen: a copied text that reaches the host shows it is past that point.
    bool watching = false;
    for (int attempt = 0; attempt < 20 && !watching; ++attempt) {
        const std::string text = "hazır " + std::to_string(attempt);
        ASSERT_TRUE(copy_text(text, rig.home.yol()));
        auto sent = rig.next<V::ClipboardText>(500ms);
        watching = sent && sent->text == text;
    }
    ASSERT_TRUE(watching);
    ASSERT_TRUE(copy_files({file}, rig.home.yol()));

    // Until the session has seen the files, Ctrl+V is an ordinary paste that
    // reaches the host; from then on it is held back while the files copy.
    bool swallowed = false;
    for (int attempt = 0; attempt < 50 && !swallowed; ++attempt) {
        rig.cmd(key(K::ControlLeft, true));
        rig.cmd(key(K::KeyV, true));
        rig.cmd(key(K::KeyV, false));
        rig.cmd(key(K::ControlLeft, false));
        auto msgs = rig.within(200ms);
        const auto keys = keys_of(msgs);
        swallowed = keys == std::vector<std::pair<K, bool>>{{K::ControlLeft, true}, {K::ControlLeft, false}};
        if (!swallowed) {
            ASSERT_EQ(keys.size(), 4u);
        }
    }
    ASSERT_TRUE(swallowed);
    auto copying = rig.event<E::Info>();
    ASSERT_TRUE(copying);
    EXPECT_EQ(copying->text, "Dosyalar karşı tarafa kopyalanıyor; bitince yapıştırılacak");
    EXPECT_TRUE(testutil::eventually([&] { return streams->load() == 1; }));

    // A second Ctrl+V while the copy runs is held back as well.
    rig.cmd(key(K::ControlLeft, true));
    rig.cmd(key(K::KeyV, true));
    rig.cmd(key(K::KeyV, false));
    rig.cmd(key(K::ControlLeft, false));
    EXPECT_EQ(keys_of(rig.within(200ms)),
              (std::vector<std::pair<K, bool>>{{K::ControlLeft, true}, {K::ControlLeft, false}}));

    rig.send(H{H::FilesResult{1, true, ""}});
    const auto answered = std::chrono::steady_clock::now();
    auto pasted = rig.event<E::Info>();
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->text, "Dosyalar kopyalandı ve yapıştırıldı");
    std::vector<proto::ViewerMsg> typed;
    while (keys_of(typed).size() < 4) {
        auto m = rig.next<V::Input>(5s);
        ASSERT_TRUE(m);
        typed.push_back(V{*m});
    }
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 350ms);
    // The user had let go of Control: the paste brings its own.
    EXPECT_EQ(keys_of(typed), (std::vector<std::pair<K, bool>>{
                                  {K::ControlLeft, true}, {K::KeyV, true}, {K::KeyV, false}, {K::ControlLeft, false}}));
    EXPECT_EQ(streams->load(), 1);
    rig.cmd(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    EXPECT_EQ(rig.end(), "Bağlantı kapatıldı");
}

}  // namespace
