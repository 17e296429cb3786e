// What one video stream of a host session shares between the control loop,
// the video sender, the round-trip sampler and the capture thread, and the
// values the session's own threads are fed with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/platform/display.hpp"
#include "core/video/video.hpp"
#include "proto/session.hpp"

namespace host {

// Every field is one atomic; nothing here needs two of them to agree.
struct StreamCtl {
    std::atomic<std::uint64_t> sent_seq{0};
    std::atomic<std::uint64_t> acked_seq{0};
    std::atomic<std::uint32_t> target_bitrate{0};
    std::atomic<std::uint32_t> window{4};
    std::atomic<std::uint32_t> congestion{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> want_keyframe{true};

    // Acknowledgements may arrive out of order: a smaller one never lowers it.
    void ack(std::uint64_t seq);
    // sent_seq - acked_seq, or 0 when the acknowledgement is ahead.
    std::uint64_t in_flight() const;
};

// Bits per second of one quality level.
struct QualityRates {
    std::uint32_t start;
    std::uint32_t min;
    std::uint32_t max;
};
QualityRates quality_rates(proto::Quality quality);

// The stream's frame rate as capture and pacing use it: 5..120.
std::uint32_t clamp_fps(std::uint32_t fps);

// ---------------------------------------------------------------- frame channel

namespace detail {
struct FrameChannelState;
}

class FrameReceiver;

// The capture thread's end: a send blocks the calling OS thread while the
// channel is full, so a slow network slows the encoder instead of queueing.
class FrameSender {
public:
    FrameSender() = default;
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&& o) noexcept;
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;
    ~FrameSender();

    // Waits for room; false (the frame dropped) once the receiver is gone or
    // `stop` is requested.
    bool send(video::EncodedFrame frame, std::stop_token stop = {});

private:
    friend std::pair<FrameSender, FrameReceiver> frame_channel(std::size_t capacity);
    explicit FrameSender(std::shared_ptr<detail::FrameChannelState> st) : st_(std::move(st)) {}
    void close();
    std::shared_ptr<detail::FrameChannelState> st_;
};

// The video sender's end.
class FrameReceiver {
public:
    FrameReceiver() = default;
    FrameReceiver(FrameReceiver&&) noexcept = default;
    FrameReceiver& operator=(FrameReceiver&& o) noexcept;
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;
    ~FrameReceiver();

    // The next frame; nothing once the sender is gone and all was read, or
    // when the wait is cancelled.
    asio::awaitable<std::optional<video::EncodedFrame>> recv();
    std::size_t size() const;

private:
    friend std::pair<FrameSender, FrameReceiver> frame_channel(std::size_t capacity);
    explicit FrameReceiver(std::shared_ptr<detail::FrameChannelState> st) : st_(std::move(st)) {}
    void close();
    std::shared_ptr<detail::FrameChannelState> st_;
};

inline constexpr std::size_t kFrameChannelCapacity = 3;

std::pair<FrameSender, FrameReceiver> frame_channel(std::size_t capacity = kFrameChannelCapacity);

// ---------------------------------------------------------------- shared values

// The display being shown; input and display fitting follow it.
class SharedDisplay {
public:
    explicit SharedDisplay(platform::Display d) : display_(std::move(d)) {}
    platform::Display get() const;
    void set(platform::Display d);

private:
    mutable std::mutex mu_;
    platform::Display display_;
};

// A value on the input thread's channel.
struct InputCmd {
    struct Action {
        std::uint8_t action;
    };
    struct ReleaseAll {};
    std::variant<proto::InputEvent, Action, ReleaseAll> v;
};

}  // namespace host
