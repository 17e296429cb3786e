/*
 * Runs the media side of a host session as coroutines: video frames go from a channel to a stream,
 * incoming datagrams go to the session audio, and a request switches system audio. While frames
 * are sent, a sampler turns the connection's round trip into a send window and a target bit rate.
 * The two do not call each other but share one StreamCtl: the sender stores its sequence number
 * there, the sampler the window and the rate.
 */
#include "core/host/video_send.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/runtime.hpp"
#include "core/base/stages.hpp"
#include "proto/video.hpp"

namespace host {

RttSampler::RttSampler(std::shared_ptr<StreamCtl> ctl, std::uint32_t fps, std::uint32_t min_bitrate,
                       std::uint32_t max_bitrate, Clock::time_point start)
    : ctl_(std::move(ctl)), fps_(fps), min_(min_bitrate), max_(max_bitrate), last_decrease_(start) {}

void RttSampler::sample(std::chrono::nanoseconds rtt, Clock::time_point now) {
    using namespace std::chrono;
    // Updated before the comparison below, so the baseline is never above the current sample.
    min_rtt_ = std::min(min_rtt_, rtt);

    // Unsigned 32-bit on purpose: the window needs no more range than that.
    const auto secs = duration_cast<seconds>(rtt);
    const auto sub_ns = (rtt - secs).count();
    const std::uint32_t rtt_ms =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000 + sub_ns / 1'000'000);
    // Frames that fit in one round trip: 100 ms at 60 fps gives 6, so a window of 9. The cap and
    // the added 3 keep the window between 3 and 15.
    const std::uint32_t per_rtt = rtt_ms * fps_ / 1000u;
    ctl_->window.store(std::min<std::uint32_t>(per_rtt, 12) + 3);

    const std::uint32_t current = ctl_->target_bitrate.load();
    const std::uint32_t congestion = ctl_->congestion.load();
    std::optional<double> next;
    // A changed congestion count goes before the round-trip test, so one sample cuts the rate by a
    // quarter at most once. With a 20 ms minimum, the second branch needs more than 80 ms.
    if (congestion != last_congestion_) {
        last_congestion_ = congestion;
        last_decrease_ = now;
        next = current * 0.75;
    } else if (rtt > 2 * min_rtt_ + milliseconds(40)) {
        last_decrease_ = now;
        next = current * 0.75;
    } else if (now - last_decrease_ > milliseconds(1200)) {
        // The moment stays, so calm growth goes on at every tick.
        next = current * 1.12;
    }
    std::uint32_t rate = current;
    if (next) rate = static_cast<std::uint32_t>(std::clamp(*next, 0.0, 4294967295.0));
    // Stored even when no branch chose a new rate, which pulls an out-of-range current value into
    // the limits; std::clamp needs min_ not above max_.
    ctl_->target_bitrate.store(std::clamp(rate, min_, max_));
}

asio::awaitable<void> rtt_sampler(net::Connection conn, std::shared_ptr<StreamCtl> ctl, std::uint32_t fps,
                                  std::uint32_t min_bitrate, std::uint32_t max_bitrate) {
    const auto start = RttSampler::Clock::now();
    RttSampler sampler(std::move(ctl), fps, min_bitrate, max_bitrate, start);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = start;
    for (;;) {
        // Counted from the previous due time, not from now, so time spent in stats() does not
        // stretch the period.
        due += kSampleInterval;
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        const auto stats = co_await conn.stats();
        sampler.sample(stats.rtt, RttSampler::Clock::now());
    }
}

namespace {

// Holds stream and frames by reference, so the caller must keep both alive until this coroutine
// ends.
asio::awaitable<void> send_frames(net::SendStream& stream, std::shared_ptr<StreamCtl> ctl, FrameReceiver& frames) {
    std::uint64_t counter = 0;
    for (;;) {
        auto frame = co_await frames.recv();
        if (!frame) co_return;
        ++counter;
        ctl->sent_seq.store(counter);
        const proto::VideoFrameHeader header{counter,           frame->width,     frame->height,
                                             frame->keyframe,   frame->timestamp_us, frame->encode_us,
                                             proto::VideoCodec::H264};
        // Recorded before the write: the viewer may have read the record
        // before this task resumes.
        if (core::stages::enabled()) {
            frame->stages[core::stages::kWritten] = core::stages::now_us();
            core::stages::record(counter, frame->stages);
        }
        auto written = co_await proto::write_video_frame(stream, header, std::span<const std::uint8_t>(frame->data));
        if (!written) co_return;
    }
}

}  // namespace

asio::awaitable<void> video_sender(net::SendStream stream, std::shared_ptr<StreamCtl> ctl, net::Connection conn,
                                   FrameReceiver frames, std::uint32_t fps, std::uint32_t min_bitrate,
                                   std::uint32_t max_bitrate) {
    using namespace asio::experimental::awaitable_operators;
    // The sampler never ends, so the race ends with the sending and takes the
    // sampler with it; an abort of this task cancels both.
    auto sending = send_frames(stream, ctl, frames);
    auto sampling = rtt_sampler(conn, ctl, fps, min_bitrate, max_bitrate);
    co_await (std::move(sending) || std::move(sampling));
    (void)stream.finish();
}

asio::awaitable<void> audio_request(std::uint64_t session_id, std::shared_ptr<audio::OturumSesi> ses,
                                    core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                    bool system_ok, std::shared_ptr<gunluk::Kullanim> usage) {
    auto* rt = core::current_runtime();
    if (rt) {
        // The job holds its own reference to the audio session. An exception becomes nullopt,
        // which the check below passes over, so only a returned error is sent as a message.
        auto job = [ses, system_ok]() -> std::optional<core::Result<void>> {
            try {
                return ses->sistem(system_ok);
            } catch (...) {
                return std::nullopt;
            }
        };
        auto result = co_await rt->blocking(std::move(job));
        if (result && !*result)
            outgoing.send(proto::HostMsg{proto::HostMsg::Info{"Ses paylaşılamadı: " + result->error().to_string()}});
    }
    // Read after the job, so the event carries the state actually reached, also when the job
    // failed.
    const auto [system, mic] = ses->durum();
    if (system) usage->ses.store(true);
    events.send(HostEvent{HostEvent::Audio{session_id, system, mic}});
}

asio::awaitable<void> datagram_receiver(net::Connection conn, std::shared_ptr<audio::OturumSesi> ses) {
    for (;;) {
        auto d = co_await conn.read_datagram();
        if (!d) co_return;
        ses->datagram(*d);
    }
}

}  // namespace host
