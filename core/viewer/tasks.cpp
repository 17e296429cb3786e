#include "core/viewer/tasks.hpp"

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "core/files/quic.hpp"
#include "core/base/log.hpp"
#include "core/platform/clock.hpp"
#include "core/base/runtime.hpp"
#include "proto/frame.hpp"
#include "proto/video.hpp"

namespace viewer {

namespace {

// False when the wait was cancelled. Callers bind the result to a local
// first: g++ 12 miscompiles a coroutine whose `if` condition holds a co_await
// (its parameters are then read from the wrong place).
asio::awaitable<bool> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
}

void send_event(const core::Sender<ViewerEvent>& events, ViewerEvent e, const Repaint& repaint) {
    events.send(std::move(e));
    if (repaint) repaint();
}

proto::ViewerMsg key(proto::keys::KeyCode code, bool pressed) {
    return proto::ViewerMsg{proto::ViewerMsg::Input{proto::InputEvent{proto::InputEvent::Key{code, pressed}}}};
}

}  // namespace

asio::awaitable<void> msg_writer(core::Receiver<proto::ViewerMsg> queue, net::SendStream control) {
    for (;;) {
        auto msg = co_await queue.recv();
        if (!msg) break;
        auto w = co_await proto::write_msg(control, *msg);
        if (!w) break;
    }
    (void)control.finish();
}

asio::awaitable<void> stream_acceptor(AcceptorContext ctx) {
    // Oldest first: the readers of video streams still open, each with what
    // stops its stream.
    struct VideoReader {
        core::TaskHandle task;
        net::RecvStop stop;
    };
    std::deque<VideoReader> video;
    for (;;) {
        auto s = co_await ctx.connection.accept_uni();
        if (!s) co_return;
        net::RecvStream stream = std::move(*s);
        std::uint8_t kind = 0;
        auto got = co_await stream.read_exact(std::span<std::uint8_t>(&kind, 1));
        if (!got) continue;
        switch (kind) {
            case std::uint8_t(proto::StreamKind::Video): {
                std::erase_if(video, [](const VideoReader& r) { return r.task.is_finished(); });
                // The host keeps one video stream and replaces it; the stream
                // it replaced may still hold whole records. Any older one is
                // stopped: a host that opens more is not replacing them. Its
                // reader ends at its read, which the stop fails; the session's
                // task group joins it.
                while (video.size() >= kVideoReaders) {
                    video.front().stop(0);
                    video.pop_front();
                }
                net::RecvStop stop = stream.stopper();
                video.push_back({ctx.tasks.spawn(video_reader(std::move(stream), ctx.frames, ctx.counters)),
                                 std::move(stop)});
                break;
            }
            case std::uint8_t(proto::StreamKind::FileSet):
                ctx.tasks.spawn(receive_clipboard_files(files::quic_recv(std::move(stream)), ctx.clipboard));
                break;
            case std::uint8_t(proto::StreamKind::Download):
                ctx.tasks.spawn(download_header_reader(files::quic_recv(std::move(stream)), ctx.router));
                break;
            default:
                break;  // a kind this side does not take: dropped unread
        }
    }
}

asio::awaitable<void> queue_event_pump(core::Receiver<kuyruk::Olay> olaylar, std::shared_ptr<gunluk::Kullanim> usage,
                                       core::Sender<ViewerEvent> events, Repaint repaint) {
    for (;;) {
        auto olay = co_await olaylar.recv();
        if (!olay) co_return;
        if (auto* o = std::get_if<kuyruk::Olay::Ozet>(&olay->v)) {
            send_event(events, ViewerEvent{ViewerEvent::QueueUpdate{std::move(o->ozet)}}, repaint);
        } else if (auto* b = std::get_if<kuyruk::Olay::Bildirim>(&olay->v)) {
            send_event(events, ViewerEvent{ViewerEvent::BrowseResult{b->basarili, std::move(b->metin)}}, repaint);
        } else if (auto* l = std::get_if<kuyruk::Olay::Liste>(&olay->v)) {
            send_event(events, ViewerEvent{ViewerEvent::Listing{std::move(l->liste)}}, repaint);
        } else if (auto* d = std::get_if<kuyruk::Olay::DosyaBitti>(&olay->v)) {
            usage->dosya(std::move(d->ad), d->boyut, d->yon == kuyruk::Yon::Yukleme);
        }
    }
}

asio::awaitable<void> stats_task(StatsContext ctx) {
    std::uint64_t prev_bytes = 0;
    std::uint64_t prev_frames = 0;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        const bool slept = co_await sleep_for(ctx.interval);
        if (!slept) co_return;
        if (ctx.connection.close_reason()) co_return;
        ctx.outgoing.send(proto::ViewerMsg{proto::ViewerMsg::Ping{platform::process_clock_us()}});

        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now - last;
        const float secs =
            elapsed.count() < 0 ? 0.0f : std::chrono::duration_cast<std::chrono::duration<float>>(elapsed).count();
        last = now;

        const std::uint64_t bytes = ctx.counters->video_bytes.load();
        const std::uint64_t frames = ctx.counters->frames_decoded.load();
        std::uint32_t w = 0, h = 0;
        {
            std::lock_guard lock(ctx.stream_size->mu);
            w = ctx.stream_size->width;
            h = ctx.stream_size->height;
        }
        const std::uint64_t rtt_us = ctx.counters->rtt_us.load();
        const std::uint64_t decode_us = ctx.counters->decode_us.load();
        const net::PathStats path = co_await ctx.connection.stats();

        const float dframes = float(frames - prev_frames);
        const float dbytes = float(bytes - prev_bytes);
        ViewerEvent::Stats st{};
        st.lost_packets = path.lost_packets;
        // A tick with no time passed would divide by zero; it shows nothing.
        st.fps = secs > 0.0f ? dframes / secs : 0.0f;
        st.mbps = secs > 0.0f ? dbytes * 8.0f / secs / 1'000'000.0f : 0.0f;
        st.rtt_ms = rtt_us != 0 ? float(rtt_us) / 1000.0f
                                : std::chrono::duration_cast<std::chrono::duration<float>>(path.rtt).count() * 1000.0f;
        st.decode_ms = float(decode_us) / 1000.0f;
        st.width = w;
        st.height = h;
        prev_bytes = bytes;
        prev_frames = frames;
        send_event(ctx.events, ViewerEvent{st}, ctx.repaint);
    }
}

asio::awaitable<void> datagram_receiver(net::Connection connection, std::shared_ptr<audio::OturumSesi> ses,
                                        std::shared_ptr<gunluk::Kullanim> usage) {
    for (;;) {
        auto d = co_await connection.read_datagram();
        if (!d) co_return;
        if (!usage->ses.load(std::memory_order_relaxed) && ses->alma_izinli()) {
            const auto header = audio::datagram_oku(*d);
            if (header && header->source == proto::AudioSource::System) usage->ses.store(true);
        }
        ses->datagram(*d);
    }
}

asio::awaitable<void> audio_rate_timer(AudioRate a) {
    for (;;) {
        if (a.baglanti->connection().close_reason()) co_return;
        const bool slept = co_await sleep_for(a.interval);
        if (!slept) co_return;
        co_await a.baglanti->yenile();
        a.ses->uyarla();
    }
}

void send_local_files(const core::TaskSpawner& tasks, std::shared_ptr<std::atomic<bool>> paste_failed,
                      files::ConnPtr connection, core::Sender<ViewerEvent> events, Repaint repaint,
                      std::vector<std::filesystem::path> paths, SendMode mode) {
    const bool paste = mode == SendMode::Paste;
    tasks.spawn(send_files(std::move(paths), paste ? files::FileListKind::Paste : files::FileListKind::Send,
                           std::move(connection), std::move(events), std::move(repaint),
                           paste ? std::move(paste_failed) : nullptr));
}

asio::awaitable<void> deferred_paste(PasteKeys k) {
    const bool slept = co_await sleep_for(k.delay);
    if (!slept) co_return;
    if (!k.modifier_held) k.outgoing.send(key(k.modifier, true));
    k.outgoing.send(key(proto::keys::KeyCode::KeyV, true));
    k.outgoing.send(key(proto::keys::KeyCode::KeyV, false));
    if (!k.modifier_held) k.outgoing.send(key(k.modifier, false));
}

asio::awaitable<void> mic_action(MicAction a) {
    std::optional<std::string> error;
    if (auto rt = core::runtime()) {
        auto ses = a.ses;
        const bool on = a.on;
        auto job = [ses, on]() -> std::optional<std::string> {
            // A job that throws reports no text: only the audio's own error
            // is the user's to read.
            try {
                auto r = ses->mikrofon(on);
                if (!r) return r.error().to_string();
            } catch (...) {
            }
            return std::nullopt;
        };
        error = co_await (*rt)->blocking(std::move(job));
    }
    const bool mic = a.ses->durum().second;
    send_event(a.events, ViewerEvent{ViewerEvent::Audio{a.system_audio, mic, std::move(error)}}, a.repaint);
}

}  // namespace viewer
