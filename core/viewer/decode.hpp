// The viewer's picture path: a reader per video stream feeding one frame
// channel, and the "zeltrix-decode" thread that decodes every frame, shows the
// newest of a backlog and acknowledges each one to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/net/quic.hpp"
#include "core/base/sync.hpp"
#include "core/base/thread.hpp"
#include "core/video/video.hpp"
#include "proto/session.hpp"

namespace viewer {

// One frame record as it travels from a reader to the decode thread.
struct VideoFrameIn {
    std::uint64_t seq = 0;
    std::uint64_t timestamp_us = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t encode_us = 0;
    bool keyframe = false;
    std::vector<std::uint8_t> data;
};

using FrameSender = core::Sender<VideoFrameIn>;
using FrameReceiver = core::Receiver<VideoFrameIn>;

// The session's counters, read by the statistics task without locks.
struct SessionCounters {
    std::atomic<std::uint64_t> video_bytes{0};
    std::atomic<std::uint64_t> frames_decoded{0};
    std::atomic<std::uint64_t> decode_us{0};
    // The last measured round trip; 0 until a ping was answered.
    std::atomic<std::uint64_t> rtt_us{0};
};

// Hands a converted picture (blue first, as FrameSlot::Picture holds it) to
// the window: swaps `rgba` with the shown
// buffer (so the thread gets the old one back for the next conversion) and
// stores the size and the frame's sequence number. Called without any lock of
// the decode thread held.
using Publish = std::function<void(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                   std::uint64_t frame_seq)>;

// Reads frame records from a video stream positioned after its kind byte
// until the stream ends or breaks, or the decode thread is gone. Errors end
// it silently: a broken stream is the host's to replace.
asio::awaitable<void> video_reader(net::RecvStream stream, FrameSender frames,
                                   std::shared_ptr<SessionCounters> counters);

// What the decode thread needs besides its frame channel.
struct DecodeContext {
    core::Sender<proto::ViewerMsg> outgoing;
    std::shared_ptr<SessionCounters> counters;
    Publish publish;
    // The largest RGBA picture the stream can bring (the shared display's
    // size), or 0: the thread readies a buffer of it while the host sets its
    // capture up, so the first picture is not held up by fresh pages.
    std::size_t picture_bytes = 0;
};

// picture_bytes for a stream of the host's display `index` (the first
// display when none has it): at most 4096 × 2304 pixels, as the host scales.
std::size_t expected_picture_bytes(const std::vector<proto::DisplayInfo>& displays, std::uint32_t index);

// The thread body: runs until every sender of the frame channel is gone or a
// stop is requested. `decoder` is the already made decoder, or the error of
// making it (logged, and the thread ends at once, closing the channel so the
// readers end).
void decode_thread(FrameReceiver frames, core::Result<video::Decoder> decoder, DecodeContext ctx,
                   std::stop_token stop = {});

// Starts "zeltrix-decode" with a fresh decoder; the caller owns the thread
// (dropping it stops and joins it). The error is the system's when the
// thread cannot be made.
core::Result<core::Thread> start_decode_thread(FrameReceiver frames, DecodeContext ctx);

}  // namespace viewer
