#include "core/viewer/decode.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/base/log.hpp"
#include "core/base/stages.hpp"
#include "core/video/yuv.hpp"
#include "proto/video.hpp"

namespace viewer {

namespace {

auto log() { return core::log::get("viewer"); }

// Microseconds since t0; 0 when the clock reads earlier.
std::uint64_t since_us(std::chrono::steady_clock::time_point t0) {
    const auto d = std::chrono::steady_clock::now() - t0;
    if (d.count() < 0) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

void ack(const DecodeContext& ctx, std::uint64_t seq, std::uint32_t us) {
    ctx.outgoing.send(proto::ViewerMsg{proto::ViewerMsg::FrameAck{seq, us}});
}

}  // namespace

asio::awaitable<void> video_reader(net::RecvStream stream, FrameSender frames,
                                   std::shared_ptr<SessionCounters> counters) {
    for (;;) {
        auto rec = co_await proto::read_video_frame(stream);
        if (!rec) co_return;
        counters->video_bytes.fetch_add(rec->data.size());
        const auto& h = rec->header;
        if (core::stages::enabled()) core::stages::record(h.seq, core::stages::kReceived, core::stages::now_us());
        VideoFrameIn f{h.seq, h.timestamp_us, h.width, h.height, h.encode_us, h.keyframe, std::move(rec->data)};
        if (!frames.send(std::move(f))) co_return;
    }
}

std::size_t expected_picture_bytes(const std::vector<proto::DisplayInfo>& displays, std::uint32_t index) {
    if (displays.empty()) return 0;
    const proto::DisplayInfo* shown = &displays.front();
    for (const auto& d : displays)
        if (d.index == index) shown = &d;
    const std::size_t w = std::min<std::uint32_t>(shown->width, 4096), h = std::min<std::uint32_t>(shown->height, 2304);
    return w * h * 4;
}

void decode_thread(FrameReceiver frames, core::Result<video::Decoder> made, DecodeContext ctx, std::stop_token stop) {
    if (!made) {
        log()->error("çözücü: {}", made.error().to_string());
        return;
    }
    video::Decoder& decoder = *made;
    std::vector<std::uint8_t> rgba;
    // Written, not only reserved: each page's first touch is what costs.
    if (ctx.picture_bytes > 0) rgba.assign(ctx.picture_bytes, 0);
    bool waiting_for_key = false;

    std::optional<VideoFrameIn> next;
    for (;;) {
        VideoFrameIn f;
        if (next) {
            f = std::move(*next);
            next.reset();
        } else {
            auto got = frames.recv_timeout(std::chrono::hours(24 * 365), stop);
            if (got.status == core::RecvStatus::Closed) break;
            if (got.status != core::RecvStatus::Value) continue;
            f = std::move(*got.value);
        }
        // Only the newest frame of a backlog is worth converting: the others
        // are decoded (the decoder needs them as references) and acknowledged.
        next = frames.try_recv();
        const bool show = !next.has_value();

        if (waiting_for_key && !f.keyframe) {
            ack(ctx, f.seq, 0);
            continue;
        }

        const bool timed = core::stages::enabled();
        if (timed) core::stages::record(f.seq, core::stages::kDecodeStart, core::stages::now_us());
        const auto t0 = std::chrono::steady_clock::now();
        auto pic = decoder.decode(f.data);
        if (!pic) {
            const std::string text = "çözme hatası: " + pic.error().to_string();
            log()->warn("{}; anahtar kare isteniyor", text);
            ctx.outgoing.send(proto::ViewerMsg{proto::ViewerMsg::RequestKeyframe{}});
            waiting_for_key = true;
        } else if (pic->has_value()) {
            const video::Picture& p = **pic;
            if (timed) core::stages::record(f.seq, core::stages::kDecoded, core::stages::now_us());
            if (show) {
                // Blue first: the order the window's textures take without a conversion.
                yuv::i420_to_bgra(p.y_plane(), p.u_plane(), p.v_plane(), p.y_stride, p.uv_stride, p.uv_stride,
                                  p.width, p.height, rgba);
            }
            ctx.counters->decode_us.store(since_us(t0));
            ctx.counters->frames_decoded.fetch_add(1);
            waiting_for_key = false;
            if (show && ctx.publish) ctx.publish(rgba, p.width, p.height, f.seq);
            if (timed && show) core::stages::record(f.seq, core::stages::kShown, core::stages::now_us());
        }
        // The host only uses the sequence number; the time wraps after ~71 min.
        ack(ctx, f.seq, static_cast<std::uint32_t>(since_us(t0)));
    }
}

core::Result<core::Thread> start_decode_thread(FrameReceiver frames, DecodeContext ctx) {
    auto thread = core::Thread::start(
        "zeltrix-decode", [frames = std::move(frames), ctx = std::move(ctx)](std::stop_token stop) mutable {
            decode_thread(std::move(frames), video::Decoder::create(), std::move(ctx), std::move(stop));
        });
    if (!thread) return core::fail(thread.error().message());
    return std::move(*thread);
}

}  // namespace viewer
