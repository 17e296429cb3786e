// The session's small tasks over a real loopback QUIC connection: the host's
// side is played by the test on the other end.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base_error/stream.hpp"
#include "core/media/tests/sahte_baglanti.hpp"
#include "tests/support/ortam.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/viewer/decode.hpp"
#include "core/viewer/tasks.hpp"
#include "proto/frame.hpp"
#include "proto/video.hpp"

namespace {

using testutil::run;

std::vector<std::uint8_t> record(std::uint64_t seq, bool key, std::vector<std::uint8_t> data) {
    proto::VideoFrameHeader h;
    h.seq = seq;
    h.width = 64;
    h.height = 32;
    h.keyframe = key;
    auto r = proto::video_record(h, data);
    if (!r) throw std::runtime_error(r.error().to_string());
    return *r;
}

asio::awaitable<void> open_and_write(net::Connection conn, std::vector<std::uint8_t> bytes, bool finish) {
    auto s = co_await conn.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    if (!bytes.empty()) {
        auto w = co_await s->write_all(bytes);
        if (!w) throw std::runtime_error(w.error().to_string());
    }
    if (finish) (void)s->finish();
    auto done = co_await s->stopped();
    (void)done;
}

struct Acceptor {
    testutil::Loopback net;
    net::Connection viewer, host;
    core::Sender<viewer::VideoFrameIn> frames_tx;
    core::Receiver<viewer::VideoFrameIn> frames_rx;
    std::shared_ptr<viewer::SessionCounters> counters = std::make_shared<viewer::SessionCounters>();
    kuyruk::Yonlendirici router;
    // The acceptor and the readers it starts; gone before the connections.
    core::TaskGroup tasks;

    Acceptor() {
        std::tie(viewer, host) = run(net.pair());
        std::tie(frames_tx, frames_rx) = core::channel<viewer::VideoFrameIn>();
        viewer::AcceptorContext ctx{viewer, frames_tx, counters, router, {}, tasks.spawner()};
        frames_tx = {};
        tasks.spawn(viewer::stream_acceptor(std::move(ctx)));
    }

    // Frames the readers passed on, waiting until `n` arrived.
    std::vector<viewer::VideoFrameIn> take(std::size_t n) {
        std::vector<viewer::VideoFrameIn> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n) {
            auto got = frames_rx.recv_timeout(end - std::chrono::steady_clock::now());
            if (got.status != core::RecvStatus::Value) break;
            out.push_back(std::move(*got.value));
        }
        return out;
    }
};

TEST(StreamAcceptor, DropsUnknownKindsAndKeepsAcceptingVideo) {
    Acceptor a;
    // Kinds the viewer does not take, a stream that ends before its kind
    // byte, then a video stream: only the video reaches the decoder.
    for (std::uint8_t kind : {0, 3, 4, 6, 7, 200}) {
        std::vector<std::uint8_t> bytes{kind};
        auto junk = record(99, true, {9, 9, 9});
        bytes.insert(bytes.end(), junk.begin(), junk.end());
        run(open_and_write(a.host, bytes, true));
    }
    run(open_and_write(a.host, {}, true));
    std::vector<std::uint8_t> video{1};
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        auto r = record(seq, seq == 1, std::vector<std::uint8_t>(seq * 100, std::uint8_t(seq)));
        video.insert(video.end(), r.begin(), r.end());
    }
    run(open_and_write(a.host, video, true));

    auto got = a.take(3);
    ASSERT_EQ(got.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].seq, i + 1);
        EXPECT_EQ(got[i].keyframe, i == 0);
        EXPECT_EQ(got[i].data, std::vector<std::uint8_t>((i + 1) * 100, std::uint8_t(i + 1)));
        EXPECT_EQ(got[i].width, 64u);
    }
    EXPECT_EQ(a.counters->video_bytes.load(), 600u);
    EXPECT_FALSE(a.frames_rx.try_recv().has_value()) << "nothing of the dropped streams";
}

TEST(StreamAcceptor, BrokenVideoStreamEndsItsReaderOnlyAndANewStreamFeedsTheSameChannel) {
    Acceptor a;
    std::vector<std::uint8_t> bad{1};
    auto good = record(1, true, {1, 2, 3});
    bad.insert(bad.end(), good.begin(), good.end());
    // A header length above its limit: nothing after it is read.
    for (std::uint8_t b : {0x00, 0x00, 0x10, 0x01}) bad.push_back(b);
    auto later = record(2, false, {4});
    bad.insert(bad.end(), later.begin(), later.end());
    run(open_and_write(a.host, bad, true));
    auto first = a.take(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].seq, 1u);

    std::vector<std::uint8_t> next{1};
    auto r = record(1, true, {});  // an empty unit still travels
    next.insert(next.end(), r.begin(), r.end());
    run(open_and_write(a.host, next, true));
    auto second = a.take(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].seq, 1u);
    EXPECT_TRUE(second[0].data.empty());
    EXPECT_FALSE(a.frames_rx.try_recv().has_value());
}

// The host's side of a video stream left open after `bytes`: whether the
// viewer stopped it.
asio::awaitable<void> open_and_hold(net::Connection conn, std::vector<std::uint8_t> bytes,
                                    std::shared_ptr<std::atomic<int>> stopped) {
    auto s = co_await conn.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    auto w = co_await s->write_all(bytes);
    if (!w) throw std::runtime_error(w.error().to_string());
    auto done = co_await s->stopped();
    if (done && done->has_value()) stopped->fetch_add(1);
}

// A hostile host opens sixteen video streams whose first record announces
// 64 MiB and brings a few bytes: only the newest two stay open, and a later
// stream with whole records still reaches the decoder.
TEST(StreamAcceptor, KeepsTheNewestTwoVideoStreamsAndStopsOlderOnes) {
    Acceptor a;
    proto::VideoFrameHeader h;
    h.seq = 1;
    std::vector<std::uint8_t> hostile{1};
    auto head = proto::encode(h);
    std::array<std::uint8_t, 4> len{};
    proto::store_be32(len.data(), static_cast<std::uint32_t>(head.size()));
    hostile.insert(hostile.end(), len.begin(), len.end());
    hostile.insert(hostile.end(), head.begin(), head.end());
    proto::store_be32(len.data(), proto::kMaxFrame);
    hostile.insert(hostile.end(), len.begin(), len.end());
    hostile.resize(30, 0);
    auto stopped = std::make_shared<std::atomic<int>>(0);
    std::vector<core::TaskHandle> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(testutil::rt().spawn(open_and_hold(a.host, hostile, stopped)));
        ASSERT_TRUE(testutil::eventually([&] { return stopped->load() == std::max(0, i - 1); }))
            << "stream " << i << ": " << stopped->load() << " stopped";
    }
    EXPECT_EQ(stopped->load(), 14);

    std::vector<std::uint8_t> video{1};
    auto r = record(1, true, {7, 7});
    video.insert(video.end(), r.begin(), r.end());
    held.push_back(testutil::rt().spawn(open_and_hold(a.host, video, stopped)));
    auto got = a.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, (std::vector<std::uint8_t>{7, 7}));
    EXPECT_TRUE(testutil::eventually([&] { return stopped->load() == 15; }));
    // The two streams never stopped end with the connection.
    a.host.close(0, "bye");
    EXPECT_TRUE(testutil::eventually(
        [&] { return std::all_of(held.begin(), held.end(), [](const core::TaskHandle& t) { return t.is_finished(); }); }));
}

TEST(StreamAcceptor, EndsWithTheConnectionAndClosesTheFrameChannel) {
    Acceptor a;
    a.host.close(0, "bye");
    auto got = a.frames_rx.recv_timeout(std::chrono::seconds(10));
    EXPECT_EQ(got.status, core::RecvStatus::Closed);
}

asio::awaitable<std::optional<kuyruk::IndirmeAkisi>> await_download(kuyruk::Yonlendirici router, std::uint64_t id) {
    auto waiter = router.akis_bekle(id);
    co_return co_await waiter.wait();
}

// The host's side of one download stream: whether the viewer stopped it.
asio::awaitable<std::optional<std::uint64_t>> send_download(net::Connection conn, proto::GetHeader h) {
    auto s = co_await conn.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    const std::uint8_t kind = 5;
    auto w = co_await s->write_all(std::span<const std::uint8_t>(&kind, 1));
    if (!w) throw std::runtime_error(w.error().to_string());
    w = co_await proto::write_msg(*s, h);
    if (!w) throw std::runtime_error(w.error().to_string());
    auto stopped = co_await s->stopped();
    if (!stopped) co_return std::nullopt;
    co_return *stopped;
}

asio::awaitable<void> send_download_detached(net::Connection conn, proto::GetHeader h) {
    auto sending = send_download(std::move(conn), std::move(h));
    auto stopped = co_await std::move(sending);
    (void)stopped;
}

TEST(StreamAcceptor, DownloadStreamsGoToTheTransferWaitingForTheirIdElseAreStopped) {
    Acceptor a;
    std::promise<std::optional<kuyruk::IndirmeAkisi>> got;
    auto fut = got.get_future();
    auto wait = [](kuyruk::Yonlendirici r, std::promise<std::optional<kuyruk::IndirmeAkisi>>* p) -> asio::awaitable<void> {
        auto v = co_await await_download(r, 41);
        p->set_value(std::move(v));
    };
    testutil::rt().spawn(wait(a.router, &got));
    ASSERT_TRUE(testutil::eventually([&] { return a.router.bekleyen() == 1; }));

    // Nobody waits for 40: the viewer stops that stream.
    proto::GetHeader stray_header{40, "b.bin", 3, 0};
    auto stray = run(send_download(a.host, stray_header));
    ASSERT_TRUE(stray.has_value()) << "the stray stream was stopped, not left open";
    run(open_and_write(a.host, {}, true));

    proto::GetHeader header{41, "a.bin", 10, 4};
    testutil::rt().spawn(send_download_detached(a.host, header));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto d = fut.get();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->baslik.name, "a.bin");
    EXPECT_EQ(d->baslik.size, 10u);
    EXPECT_EQ(d->baslik.offset, 4u);
    a.host.close(0, "bye");
}

TEST(MicAction, ReportsTheMicrophoneAsTheAudioHasItAndItsErrorText) {
    // No sound server at all: switching the microphone on fails with the
    // audio's own text; switching it off always works.
    testsupport::GeciciKlasor dir;
    testsupport::Ortam env;
    env.koy("PULSE_SERVER", "unix:" + (dir.yol() / "none").string());
    auto ses = audio::OturumSesi::yeni(std::make_shared<medya::SahteBaglanti>());
    struct Case {
        bool on;
        bool system;
        bool error;
    };
    for (const Case c : {Case{true, true, true}, Case{false, false, false}}) {
        auto [etx, erx] = core::channel<viewer::ViewerEvent>();
        std::atomic<int> repaints{0};
        viewer::MicAction action{[&] { ++repaints; }, ses, etx, c.on, c.system};
        run(viewer::mic_action(std::move(action)));
        auto events = erx.drain();
        ASSERT_EQ(events.size(), 1u);
        auto* a = std::get_if<viewer::ViewerEvent::Audio>(&events[0].v);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->system, c.system);
        EXPECT_FALSE(a->mic);
        EXPECT_EQ(a->error.has_value(), c.error);
        if (a->error) {
            EXPECT_FALSE(a->error->empty());
        }
        EXPECT_EQ(repaints.load(), 1);
    }
}

TEST(MsgWriter, WritesInQueueOrderThenFinishesTheStream) {
    testutil::Loopback net;
    auto [viewer, host] = run(net.pair());
    auto [tx, rx] = core::channel<proto::ViewerMsg>();
    auto opened = run(viewer.open_bi());
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto [send, recv] = std::move(*opened);
    for (std::uint64_t i = 1; i <= 50; ++i) tx.send(proto::ViewerMsg{proto::ViewerMsg::Ping{i}});
    tx.send(proto::ViewerMsg{proto::ViewerMsg::Bye{}});
    testutil::rt().spawn(viewer::msg_writer(std::move(rx), std::move(send)));
    tx = {};

    auto read_all = [](net::Connection host) -> asio::awaitable<std::vector<proto::ViewerMsg>> {
        auto bi = co_await host.accept_bi();
        if (!bi) throw std::runtime_error(bi.error().to_string());
        std::vector<proto::ViewerMsg> out;
        for (;;) {
            auto m = co_await proto::read_msg<proto::ViewerMsg>(bi->second);
            if (!m) {
                // The writer finished the stream: a clean end, not a reset.
                EXPECT_EQ(m.error().kind(), core::kStreamEnded) << m.error().to_string();
                break;
            }
            out.push_back(std::move(*m));
        }
        co_return out;
    };
    auto msgs = run(read_all(host));
    ASSERT_EQ(msgs.size(), 51u);
    for (std::uint64_t i = 0; i < 50; ++i) {
        auto* p = std::get_if<proto::ViewerMsg::Ping>(&msgs[i].v);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->stamp, i + 1);
    }
    EXPECT_TRUE(std::holds_alternative<proto::ViewerMsg::Bye>(msgs[50].v));
}

TEST(QueueEventPump, MapsQueueEventsToWindowEventsAndFilesToTheUsageRecord) {
    auto [otx, orx] = core::channel<kuyruk::Olay>();
    auto [etx, erx] = core::channel<viewer::ViewerEvent>();
    auto usage = std::make_shared<gunluk::Kullanim>();
    std::atomic<int> repaints{0};
    kuyruk::Ozet ozet;
    ozet.toplam = 7;
    proto::DirListing listing;
    listing.id = 5;
    listing.path = "/home";
    otx.send(kuyruk::Olay{kuyruk::Olay::Ozet{ozet}});
    otx.send(kuyruk::Olay{kuyruk::Olay::Bildirim{true, "tamam"}});
    otx.send(kuyruk::Olay{kuyruk::Olay::Liste{listing}});
    otx.send(kuyruk::Olay{kuyruk::Olay::DosyaBitti{kuyruk::Yon::Yukleme, 12, "a.txt"}});
    otx.send(kuyruk::Olay{kuyruk::Olay::DosyaBitti{kuyruk::Yon::Indirme, 34, "b.txt"}});
    otx = {};
    run(viewer::queue_event_pump(std::move(orx), usage, etx, [&] { ++repaints; }));

    auto events = erx.drain();
    ASSERT_EQ(events.size(), 3u);
    auto* q = std::get_if<viewer::ViewerEvent::QueueUpdate>(&events[0].v);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->ozet.toplam, 7u);
    auto* b = std::get_if<viewer::ViewerEvent::BrowseResult>(&events[1].v);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->ok);
    EXPECT_EQ(b->text, "tamam");
    auto* l = std::get_if<viewer::ViewerEvent::Listing>(&events[2].v);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->listing.path, "/home");
    EXPECT_EQ(repaints.load(), 3) << "finished files are not drawn";
    auto files = usage->dosya_listesi();
    ASSERT_EQ(files.size(), 2u);
}

TEST(DeferredPaste, TypesVAloneWhileTheModifierIsHeldElseAroundIt) {
    using K = proto::keys::KeyCode;
    struct Case {
        bool held;
        std::vector<std::pair<K, bool>> keys;
    };
    const std::vector<Case> cases = {
        {true, {{K::KeyV, true}, {K::KeyV, false}}},
        {false, {{K::ControlLeft, true}, {K::KeyV, true}, {K::KeyV, false}, {K::ControlLeft, false}}},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = core::channel<proto::ViewerMsg>();
        const auto t0 = std::chrono::steady_clock::now();
        viewer::PasteKeys keys{tx, K::ControlLeft, c.held, std::chrono::milliseconds(60)};
        run(viewer::deferred_paste(std::move(keys)));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
        auto msgs = rx.drain();
        ASSERT_EQ(msgs.size(), c.keys.size());
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            auto* in = std::get_if<proto::ViewerMsg::Input>(&msgs[i].v);
            ASSERT_NE(in, nullptr);
            auto* k = std::get_if<proto::InputEvent::Key>(&in->event.v);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->code, c.keys[i].first);
            EXPECT_EQ(k->pressed, c.keys[i].second);
        }
    }
}

TEST(StatsTask, ReportsRatesOfTheTickAndStopsAfterTheConnectionCloses) {
    testutil::Loopback net;
    auto [viewer, host] = run(net.pair());
    auto [otx, orx] = core::channel<proto::ViewerMsg>();
    auto [etx, erx] = core::channel<viewer::ViewerEvent>();
    auto counters = std::make_shared<viewer::SessionCounters>();
    auto size = std::make_shared<viewer::StreamSizeCell>();
    size->width = 1280;
    size->height = 720;
    counters->rtt_us = 0;
    counters->decode_us = 2500;
    viewer::StatsContext ctx{viewer, otx, counters, size, etx, {}, std::chrono::milliseconds(200)};
    etx = {};
    auto handle = testutil::rt().spawn(viewer::stats_task(std::move(ctx)));

    auto next = [&]() -> std::optional<viewer::ViewerEvent::Stats> {
        auto got = erx.recv_timeout(std::chrono::seconds(10));
        if (got.status != core::RecvStatus::Value) return std::nullopt;
        auto* s = std::get_if<viewer::ViewerEvent::Stats>(&got.value->v);
        if (!s) return std::nullopt;
        return *s;
    };
    // First tick: nothing arrived, the connection's own round trip is shown.
    auto first = next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fps, 0.0f);
    EXPECT_EQ(first->mbps, 0.0f);
    EXPECT_GT(first->rtt_ms, 0.0f);
    EXPECT_FLOAT_EQ(first->decode_ms, 2.5f);
    EXPECT_EQ(first->width, 1280u);
    EXPECT_EQ(first->height, 720u);

    // Ten frames and 250 000 bytes within one tick of about 0.2 s; a measured
    // round trip replaces the estimate.
    counters->frames_decoded += 10;
    counters->video_bytes += 250'000;
    counters->rtt_us = 42'000;
    auto second = next();
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->fps, 50.0f, 20.0f);
    EXPECT_NEAR(second->mbps, 10.0f, 4.0f);
    EXPECT_FLOAT_EQ(second->rtt_ms, 42.0f);
    auto third = next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->fps, 0.0f) << "only what came since the last tick counts";

    auto pings = orx.drain();
    ASSERT_GE(pings.size(), 3u);
    for (auto& p : pings) EXPECT_TRUE(std::holds_alternative<proto::ViewerMsg::Ping>(p.v));

    erx.drain();
    viewer.close(0, "bye");
    EXPECT_TRUE(testutil::eventually([&] { return handle.is_finished(); }));
    // A tick already past its check may still report; none after it.
    EXPECT_LE(erx.drain().size(), 1u);
}

}  // namespace
