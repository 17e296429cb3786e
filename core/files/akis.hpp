// The one-way streams that file data travels on, as the file code sees them.
//
// The file tasks are written against these three small interfaces rather than
// the QUIC classes themselves, so that they compile once, run unchanged over
// a session's QUIC connection (files::quic_conn) and can be exercised over an
// in-memory pair in tests. Each operation has the meaning of the QUIC stream
// operation of the same name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/base/received.hpp"

namespace files {

// The writing end of a one-way stream.
class SendStream {
public:
    virtual ~SendStream() = default;

    // Hands all bytes to the transport; fails once the peer stopped the
    // stream or the connection closed.
    virtual asio::awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data) = 0;
    // The same without a copy where the transport can take the bytes where
    // they are: `owner` keeps them alive, and they must not change, until
    // the stream lets go of it (a stream that copies lets go on return).
    virtual asio::awaitable<core::Result<void>> write_lent(std::span<const std::uint8_t> data,
                                                           std::shared_ptr<const void> owner) {
        auto keep = std::move(owner);
        co_return co_await write_all(data);
    }
    // Ends the stream after the bytes written.
    virtual core::Result<void> finish() = 0;
    // Abandons the stream; the peer sees the code.
    virtual void reset(std::uint64_t code) = 0;
    // Larger is served first.
    virtual void set_priority(int priority) = 0;
    // Completes once the peer has acknowledged everything up to the end
    // (nothing) or stopped the stream (its code).
    virtual asio::awaitable<core::Result<std::optional<std::uint64_t>>> stopped() = 0;
};

// The reading end of a one-way stream. Dropping it unread stops it with code 0.
class RecvStream {
public:
    virtual ~RecvStream() = default;

    // Fills the buffer completely; an early end is an error of kind
    // core::kStreamEnded.
    virtual asio::awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf) = 0;
    // The same n bytes in buffers the stream hands over; a transport that
    // receives into buffers of its own gives those instead of copying.
    virtual asio::awaitable<core::Result<core::ReceivedBytes>> read_owned(std::size_t n) {
        std::vector<std::uint8_t> buf(n);
        if (auto r = co_await read_exact(buf); !r) co_return tl::unexpected(std::move(r.error()));
        core::ReceivedBytes out;
        out.add(std::move(buf));
        co_return out;
    }
    // The next bytes (at most max), or nothing at the end of the stream.
    virtual asio::awaitable<core::Result<std::optional<std::vector<std::uint8_t>>>> read_chunk(std::size_t max) = 0;
    // Tells the sender to stop; what was not read is dropped.
    virtual void stop(std::uint64_t code) = 0;
    // What stops the stream from another task while its reader waits on it,
    // and does nothing once the stream is gone; empty when the transport
    // cannot.
    virtual std::function<void()> stopper() const { return {}; }
    // The code the sender abandoned the stream with, once a read failed
    // because of it; nothing when it did not, or the transport cannot tell.
    virtual std::optional<std::uint64_t> reset_code() const { return std::nullopt; }
};

// When the far end of a session's connection was last heard from.
using LastHeard = std::function<std::chrono::steady_clock::time_point()>;

// A session's connection, for the streams the file code opens and accepts.
class Conn {
public:
    virtual ~Conn() = default;

    virtual asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_uni() = 0;
    virtual asio::awaitable<core::Result<std::unique_ptr<RecvStream>>> accept_uni() = 0;
    // True once the connection has a close reason (closed by either side, or lost).
    virtual bool is_closed() const = 0;
    // Completes when the connection has ended, or when the wait is cancelled.
    virtual asio::awaitable<void> wait_closed() = 0;
};

using ConnPtr = std::shared_ptr<Conn>;

// Kind tag (core::Error::kind) of a write that failed because the peer
// stopped the stream; the QUIC layer uses the same tag.
inline constexpr const char* kStreamStoppedKind = "quic.stream_stopped";

// The code a sender abandons a single-file stream with when the person gave
// the transfer up: the receiver drops the partial file rather than keeping it
// to resume, and tells nobody of a failure. A receiver stops a stream it no
// longer wants with the same code for the same reason.
inline constexpr std::uint64_t kCancelCode = 0x5a43;
// The code a sender abandons a single-file stream with, and a receiver stops
// one with, when the person paused the transfer: the receiver keeps the
// partial file to resume and tells nobody of a failure. A receiver that
// answered a digest probe of a partial file (a request from its very end)
// and is stopped with kCancelCode drops that partial file: the person gave up
// the upload it belongs to.
inline constexpr std::uint64_t kPauseCode = 0x5a50;

// Send priority of every file stream: below the video stream (10), the
// control stream (20) and the transport's default (0).
inline constexpr int kFilePriority = -1;

}  // namespace files
