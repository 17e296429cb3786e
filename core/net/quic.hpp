// The QUIC layer every network path uses: an endpoint on one UDP socket with
// any number of outgoing and accepted connections, bidirectional and one-way
// streams, unreliable datagrams, path statistics and TLS keying material.
//
// Everything of one endpoint and its connections lives on one network thread
// of its own (see quic_detail.hpp); the handles below may be used from any
// coroutine, and each operation reaches that thread once, not per packet. Every
// awaitable can be cancelled (for example by losing an `||` race) and leaves
// the connection consistent. Streams have the shape the frame codec expects
// (read_exact / write_all), so proto::read_msg and proto::write_msg work on
// them directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/base_error/error.hpp"
#include "core/base/received.hpp"
#include "core/net/udp.hpp"
#include "core/net/tls.hpp"

namespace net {

namespace detail {
class ConnImpl;
class EndpointImpl;
struct StreamState;
struct ConnRef;
struct EndpointRef;
}  // namespace detail

// Kind tags of the errors this layer reports (core::Error::kind).
inline constexpr const char* kClosedByPeer = "quic.closed_by_peer";
inline constexpr const char* kClosedLocally = "quic.closed_locally";
inline constexpr const char* kTimedOut = "quic.timed_out";
inline constexpr const char* kTransportError = "quic.transport_error";
inline constexpr const char* kTlsFailure = "quic.tls";
inline constexpr const char* kStreamReset = "quic.stream_reset";
inline constexpr const char* kStreamStopped = "quic.stream_stopped";
inline constexpr const char* kStreamClosed = "quic.stream_closed";
inline constexpr const char* kDatagramTooLarge = "quic.datagram_too_large";
inline constexpr const char* kDatagramEmpty = "quic.datagram_empty";
inline constexpr const char* kDatagramUnsupported = "quic.datagram_unsupported";
inline constexpr const char* kEndpointClosed = "quic.endpoint_closed";
// The server refused the connection before its handshake (it is busy).
inline constexpr const char* kRefused = "quic.refused";
inline constexpr const char* kCancelled = "cancelled";

// Why a connection ended.
struct CloseReason {
    enum class Kind {
        ClosedByPeer,    // the peer closed with an application code and reason
        ClosedLocally,   // we closed it
        TimedOut,        // idle time-out (or the handshake never finished)
        TransportError,  // a protocol failure, ours or reported by the peer
        TlsFailure,      // the handshake was refused
    };
    Kind kind = Kind::ClosedLocally;
    std::uint64_t code = 0;
    std::string reason;
    // The user-facing form; its kind tag is one of the constants above.
    core::Error error;
};

struct PathStats {
    std::chrono::nanoseconds rtt{0};
    std::chrono::nanoseconds min_rtt{0};
    std::uint64_t cwnd = 0;
    // Packets declared lost that carried stream or datagram data.
    std::uint64_t lost_packets = 0;
    std::size_t max_udp_payload = 0;
};

// Objects of this layer alive in the process (for leak checks).
struct LiveCounts {
    std::int64_t endpoints = 0;
    std::int64_t connections = 0;
    std::int64_t streams = 0;
};
LiveCounts live_counts();

class SendStream {
public:
    template <class T>
    using awaitable = asio::awaitable<T>;

    SendStream();
    SendStream(SendStream&&) noexcept;
    SendStream& operator=(SendStream&&) noexcept;
    // Finishes the stream unless it was finished or reset.
    ~SendStream();

    std::int64_t id() const;

    // Queues all bytes; waits while the connection has its cap of
    // unacknowledged bytes outstanding. Fails once the peer stopped the
    // stream, it was reset or finished, or the connection closed.
    awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data);
    // The same, without copying the bytes: the stream keeps `owner` (which
    // keeps them alive) until the peer has acknowledged them or the stream
    // is gone, and they must not change meanwhile.
    awaitable<core::Result<void>> write_lent(std::span<const std::uint8_t> data, std::shared_ptr<const void> owner);
    // Ends the stream after the queued bytes.
    core::Result<void> finish();
    // Abandons the stream: unsent bytes are dropped, the peer sees the code.
    void reset(std::uint64_t code);
    // Higher is served first; equal priorities share in turn.
    void set_priority(int priority);
    // Completes when every byte and the end are acknowledged (nothing) or
    // the peer stopped the stream (its code).
    awaitable<core::Result<std::optional<std::uint64_t>>> stopped();

    // The codec's stream shape has both directions; a send stream cannot read.
    awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf);

private:
    friend class Connection;
    friend class detail::ConnImpl;
    SendStream(std::shared_ptr<detail::ConnRef> conn, std::shared_ptr<detail::StreamState> st);
    void release();

    std::shared_ptr<detail::ConnRef> conn_;
    std::shared_ptr<detail::StreamState> st_;
    bool done_ = false;
};

// Stops a receive stream from outside the task that reads it: the reader's
// waiting and later reads fail, and the peer is told to stop sending. It
// keeps nothing alive; once the stream or its connection is gone it does
// nothing.
class RecvStop {
public:
    void operator()(std::uint64_t code) const;

private:
    friend class RecvStream;
    std::weak_ptr<detail::ConnRef> conn_;
    std::weak_ptr<detail::StreamState> st_;
};

class RecvStream {
public:
    template <class T>
    using awaitable = asio::awaitable<T>;

    RecvStream();
    RecvStream(RecvStream&&) noexcept;
    RecvStream& operator=(RecvStream&&) noexcept;
    // Stops the stream with code 0 unless everything was read.
    ~RecvStream();

    std::int64_t id() const;

    // Fills the buffer completely; a stream that ends first is an error of
    // kind core::kStreamEnded. A read up to the stream window takes nothing
    // until it can take everything, so a cancelled read loses no bytes.
    awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf);
    // Exactly n bytes as read_exact takes them, handed over in the buffers
    // they were received into: only a buffer shared with bytes beyond the n
    // is copied from.
    awaitable<core::Result<core::ReceivedBytes>> read_owned(std::size_t n);
    // The next bytes (at most max), or nothing at the end of the stream.
    awaitable<core::Result<std::optional<std::vector<std::uint8_t>>>> read_chunk(std::size_t max);
    // Tells the peer to stop sending and drops what was not read.
    void stop(std::uint64_t code);
    // Lets the peer send n bytes beyond the stream's window before they are
    // read, so one message larger than the window comes in at its own pace;
    // the window is back at its size once they have been read. What a peer
    // may make us buffer stays the reader's choice, message by message.
    void lend_window(std::uint64_t n);
    // What stops this stream once it has been handed to a reader.
    RecvStop stopper() const;
    // The code the peer abandoned the stream with, once a read has failed
    // because of it (kStreamReset); nothing before that.
    std::optional<std::uint64_t> reset_code() const;

    // The codec's stream shape has both directions; a receive stream cannot
    // write.
    awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data);

private:
    friend class Connection;
    friend class detail::ConnImpl;
    RecvStream(std::shared_ptr<detail::ConnRef> conn, std::shared_ptr<detail::StreamState> st);
    void release();

    std::shared_ptr<detail::ConnRef> conn_;
    std::shared_ptr<detail::StreamState> st_;
};

// A connection; copies share it. When the last copy and the last of its
// streams are gone it is closed with code 0.
class Connection {
public:
    template <class T>
    using awaitable = asio::awaitable<T>;

    Connection() = default;

    awaitable<core::Result<std::pair<SendStream, RecvStream>>> open_bi();
    awaitable<core::Result<SendStream>> open_uni();
    awaitable<core::Result<std::pair<SendStream, RecvStream>>> accept_bi();
    awaitable<core::Result<RecvStream>> accept_uni();

    // The largest datagram that fits one packet on the current path; nothing
    // when the peer takes no datagrams.
    std::optional<std::size_t> max_datagram_size() const;
    // Queues one unreliable datagram; an empty one or one above the maximum
    // is refused.
    core::Result<void> send_datagram(std::span<const std::uint8_t> data);
    // The next datagram; fails once closed or when the peer has no datagram
    // support.
    awaitable<core::Result<std::vector<std::uint8_t>>> read_datagram();

    awaitable<PathStats> stats() const;
    asio::ip::udp::endpoint remote_address() const;

    void close(std::uint64_t code, std::string_view reason);
    // Closes a link shed to make room for another before it said what it
    // came for: besides, its address group's next handshakes at this
    // endpoint are paced for a while (net::HandshakePacing), so a group
    // that reopens what is shed cannot keep the endpoint busy with them.
    void shed(std::uint64_t code, std::string_view reason);
    // Completes when the connection has ended; fails only when cancelled.
    awaitable<core::Result<CloseReason>> closed() const;
    std::optional<CloseReason> close_reason() const;
    // When the last packet from the peer came in (the connection's start
    // before the first). A live peer is heard at least once per keep-alive
    // interval, its acknowledgements of the keep-alive included.
    std::chrono::steady_clock::time_point last_heard() const;

    // TLS keying material (RFC 5705 / 8446 exporter) of this connection.
    core::Result<std::vector<std::uint8_t>> export_keying_material(std::string_view label,
                                                                   std::span<const std::uint8_t> context,
                                                                   std::size_t length) const;
    // The peer's certificate chain, DER, end-entity first.
    std::vector<std::vector<std::uint8_t>> peer_certificates() const;

    // The strand the connection lives on (its endpoint's network thread). A
    // coroutine that uses the connection heavily can run there: its
    // operations then run in place instead of hopping over and back. It must
    // not block: every connection of the endpoint waits meanwhile.
    asio::any_io_executor executor() const;

    explicit operator bool() const { return static_cast<bool>(ref_); }

private:
    friend class Endpoint;
    friend class detail::EndpointImpl;
    explicit Connection(std::shared_ptr<detail::ConnRef> ref) : ref_(std::move(ref)) {}
    detail::ConnImpl& impl() const;

    std::shared_ptr<detail::ConnRef> ref_;
};

class Endpoint {
public:
    template <class T>
    using awaitable = asio::awaitable<T>;

    Endpoint() = default;

    // A connection to `remote`, once its handshake completed. The server name
    // goes into the handshake; the certificate is judged by the fingerprint
    // only.
    awaitable<core::Result<Connection>> connect(const tls::ClientConfig& config, asio::ip::udp::endpoint remote,
                                                std::string server_name);
    // The next incoming connection whose handshake completed. Fails on an
    // endpoint without a server configuration, or once it is closed.
    awaitable<core::Result<Connection>> accept();
    // Closes every connection with the code and reason and accepts no more.
    void close(std::uint64_t code, std::string_view reason);
    // Completes when no connection is left.
    awaitable<void> wait_idle() const;

    asio::ip::udp::endpoint local_addr() const;

    // Handshakes of proven addresses this endpoint turned away for want of
    // room (refused at once, or dropped under way), since it was made: what
    // their clients read as busy.
    std::uint64_t handshakes_refused() const;

    // The strand of the endpoint and its connections, on its network thread.
    asio::any_io_executor executor() const;

    explicit operator bool() const { return static_cast<bool>(ref_); }

private:
    friend core::Result<Endpoint> endpoint(UdpSocket socket, std::optional<tls::ServerConfig> server);
    explicit Endpoint(std::shared_ptr<detail::EndpointRef> ref) : ref_(std::move(ref)) {}
    detail::EndpointImpl& impl() const;

    std::shared_ptr<detail::EndpointRef> ref_;
};

// A QUIC endpoint on the socket (taken over; closed on every failure). With a
// server configuration it accepts incoming connections. Needs the shared
// runtime to have been built.
core::Result<Endpoint> endpoint(UdpSocket socket, std::optional<tls::ServerConfig> server);

}  // namespace net
