// Length framing: a 4-byte big-endian body length, then the body.
//
// The frame operations are templates over any byte stream that offers
//     template <class T> using awaitable = ...;   // its coroutine type
//     awaitable<core::Result<void>> read_exact(std::span<std::uint8_t>);
//     awaitable<core::Result<void>> write_all(std::span<const std::uint8_t>);
// so the codec stays free of any runtime: a socket adapter and the QUIC
// streams plug in alike. A stream that ends early reports that through its
// own read_exact error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base_error/error.hpp"
#include "proto/wire.hpp"

namespace proto {

template <class S>
concept ByteStream = requires(S& s, std::span<std::uint8_t> in, std::span<const std::uint8_t> out) {
    typename S::template awaitable<core::Result<void>>;
    s.read_exact(in);
    s.write_all(out);
};

inline constexpr std::string_view kFrameTooLargeKind = "proto.frame_too_large";

core::Error frame_too_large(std::uint64_t length);

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Builds the whole frame (length and body) in one buffer. Bodies above the
// reader's limit are refused here: the peer would end the stream on them, and
// past 4 GiB the length field would wrap and desynchronise the stream.
template <class T>
core::Result<std::vector<std::uint8_t>> frame(const T& value) {
    std::vector<std::uint8_t> buf;
    // Most messages fit here, so a small one costs a single allocation.
    buf.reserve(128);
    buf.resize(4);
    encode_into(buf, value);
    const std::size_t n = buf.size() - 4;
    if (n > kMaxFrame) return tl::unexpected(frame_too_large(n));
    store_be32(buf.data(), static_cast<std::uint32_t>(n));
    return buf;
}

// Encodes the value and writes length and body with one write-all call, so a
// frame never interleaves with another as long as one task writes the stream.
template <class T, ByteStream S>
typename S::template awaitable<core::Result<void>> write_msg(S& stream, const T& value) {
    auto buf = frame(value);
    if (!buf) co_return tl::unexpected(std::move(buf.error()));
    co_return co_await stream.write_all(std::span<const std::uint8_t>(*buf));
}

// The body buffer of read_frame grows by at most this much per read.
inline constexpr std::size_t kFramePiece = 64 * 1024;

// Reads n more bytes onto the end of `body`, growing it piece by piece with
// the bytes that arrive: a length the sender never backs with bytes costs at
// most one piece of memory.
template <ByteStream S>
typename S::template awaitable<core::Result<void>> read_more(S& stream, std::vector<std::uint8_t>& body,
                                                              std::size_t n) {
    const std::size_t want = body.size() + n;
    while (body.size() < want) {
        const std::size_t old = body.size();
        const std::size_t piece = std::min<std::size_t>(kFramePiece, want - old);
        body.resize(old + piece);
        auto got = co_await stream.read_exact(std::span<std::uint8_t>(body).subspan(old));
        if (!got) co_return got;
    }
    co_return core::Result<void>{};
}

// Reads n bytes into `body` (resized to n), growing it as read_more does.
template <ByteStream S>
typename S::template awaitable<core::Result<void>> read_growing(S& stream, std::vector<std::uint8_t>& body,
                                                                 std::uint32_t n) {
    body.clear();
    co_return co_await read_more(stream, body, n);
}

// Reads n bytes and drops them, a piece at a time through one buffer of at
// most kFramePiece bytes; `seen` looks at each piece first.
template <ByteStream S, class Seen>
typename S::template awaitable<core::Result<void>> skip_bytes(S& stream, std::uint64_t n, Seen seen) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(n, kFramePiece)));
    while (n > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, piece.size()));
        auto got = co_await stream.read_exact(std::span<std::uint8_t>(piece.data(), k));
        if (!got) co_return got;
        seen(std::span<const std::uint8_t>(piece.data(), k));
        n -= k;
    }
    co_return core::Result<void>{};
}

// Reads a frame's length, checked as read_frame checks it, and at most `max`
// of its first body bytes into `head`; returns the body's whole length, so
// the caller reads or skips the rest.
template <ByteStream S>
typename S::template awaitable<core::Result<std::uint32_t>> read_frame_head(S& stream,
                                                                            std::vector<std::uint8_t>& head,
                                                                            std::size_t max,
                                                                            std::uint32_t limit = kMaxFrame) {
    std::array<std::uint8_t, 4> len{};
    auto got = co_await stream.read_exact(std::span<std::uint8_t>(len));
    if (!got) co_return tl::unexpected(std::move(got.error()));
    const std::uint32_t n = load_be32(len.data());
    if (n > limit) co_return tl::unexpected(frame_too_large(n));
    head.clear();
    got = co_await read_more(stream, head, std::min<std::size_t>(n, max));
    if (!got) co_return tl::unexpected(std::move(got.error()));
    co_return n;
}

// Reads one frame into `body` (resized to the frame's length). The length is
// checked before any body byte is read, and the body grows as read_growing's.
template <ByteStream S>
typename S::template awaitable<core::Result<void>> read_frame(S& stream, std::vector<std::uint8_t>& body,
                                                               std::uint32_t limit = kMaxFrame) {
    std::array<std::uint8_t, 4> len{};
    auto got = co_await stream.read_exact(std::span<std::uint8_t>(len));
    if (!got) co_return got;
    const std::uint32_t n = load_be32(len.data());
    if (n > limit) co_return tl::unexpected(frame_too_large(n));
    co_return co_await read_growing(stream, body, n);
}

// Reads one frame of at most `limit` body bytes and decodes one T from it;
// bytes after the value are ignored. A decode error has consumed the whole
// frame, so the stream stays aligned on frame boundaries.
template <class T, ByteStream S>
typename S::template awaitable<core::Result<T>> read_msg(S& stream, std::uint32_t limit = kMaxFrame) {
    std::vector<std::uint8_t> body;
    auto got = co_await read_frame(stream, body, limit);
    if (!got) co_return tl::unexpected(std::move(got.error()));
    co_return decode<T>(body);
}

}  // namespace proto
