// The session tasks that carry media: the video sender with its round-trip
// sampler, the system-audio request, and the receiver of audio datagrams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "core/media/audio.hpp"
#include "core/host/stream.hpp"
#include "core/host/events.hpp"
#include "core/net/quic.hpp"
#include "core/base/sync.hpp"
#include "core/stores/gunluk.hpp"
#include "proto/session.hpp"

namespace host {

inline constexpr std::chrono::milliseconds kSampleInterval{400};

// One adaptation step of a stream's window and bit rate from the round trip,
// apart from its timer so that a test can feed it time.
class RttSampler {
public:
    using Clock = std::chrono::steady_clock;

    RttSampler(std::shared_ptr<StreamCtl> ctl, std::uint32_t fps, std::uint32_t min_bitrate,
               std::uint32_t max_bitrate, Clock::time_point start);

    // Stores `window` and `target_bitrate` for a round trip measured at `now`.
    void sample(std::chrono::nanoseconds rtt, Clock::time_point now);

private:
    std::shared_ptr<StreamCtl> ctl_;
    std::uint32_t fps_;
    std::uint32_t min_;
    std::uint32_t max_;
    std::chrono::nanoseconds min_rtt_ = std::chrono::seconds(10);
    Clock::time_point last_decrease_;
    std::uint32_t last_congestion_ = 0;
};

// Samples the connection's round trip every 400 ms; never ends by itself.
asio::awaitable<void> rtt_sampler(net::Connection conn, std::shared_ptr<StreamCtl> ctl, std::uint32_t fps,
                                  std::uint32_t min_bitrate, std::uint32_t max_bitrate);

// Writes each frame of the channel as one record on the video stream (which
// already carries its kind byte), numbering them from 1. Ends when the
// channel closes or a write fails; the stream is finished with it.
asio::awaitable<void> video_sender(net::SendStream stream, std::shared_ptr<StreamCtl> ctl, net::Connection conn,
                                   FrameReceiver frames, std::uint32_t fps, std::uint32_t min_bitrate,
                                   std::uint32_t max_bitrate);

// Starts or stops system-audio sending for the viewer and reports the
// resulting audio state to the local user. The session's record counts the
// sound as used only once it has started: granted is not yet sent.
asio::awaitable<void> audio_request(std::uint64_t session_id, std::shared_ptr<audio::OturumSesi> ses,
                                    core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                    bool system_ok, std::shared_ptr<gunluk::Kullanim> usage);

// Hands every datagram of the connection to the session audio until the
// connection stops yielding them.
asio::awaitable<void> datagram_receiver(net::Connection conn, std::shared_ptr<audio::OturumSesi> ses);

}  // namespace host
