// Reading the host's control messages with the texts meant for a person
// bounded.
//
// A frame may hold 64 MiB, and nothing in the protocol stops a host from
// filling a notice with all of it; the viewer shows such a text as one short
// line. Read whole, a 16 MiB notice costs its frame and then the decoded copy,
// and a run of them leaves the allocator holding a hundred megabytes and more.
// So a text for a person (a notice, a file or folder result, a refusal or a
// closing reason) that runs past the frame's first piece keeps only what that
// piece holds, ending with kCutMark; the rest of its frame is read and dropped
// as it arrives, the text's bytes checked as UTF-8 on the way, so a frame that
// would not decode whole fails here too. Every other message is read whole,
// as read_msg reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto/frame.hpp"
#include "proto/session.hpp"

namespace proto {

// The end of a text cut short on reading ("…").
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";

namespace detail {

// A message whose frame is longer than its head: the message as far as the
// head holds it, and what of the frame is still to come.
struct HostMsgHead {
    HostMsg msg;
    std::uint64_t text_rest = 0;  // bytes of the text past the head, checked as they come
    std::uint64_t after = 0;      // bytes after the value, ignored as a frame's tail is
    Utf8Check check;              // holds a character the head's end cut short
};

// For a frame of `length` body bytes that begins with `head`: nothing when it
// does not hold a message ending in a text for a person (it is read whole);
// otherwise the message as above, or the error decoding it whole would give.
std::optional<core::Result<HostMsgHead>> host_msg_head(std::span<const std::uint8_t> head, std::uint32_t length);

}  // namespace detail

// Reads one HostMsg as read_msg does, with a person's text that runs past the
// first `head` bytes of its frame cut there. The stream stays aligned on frame
// boundaries whatever the outcome.
template <ByteStream S>
typename S::template awaitable<core::Result<HostMsg>> read_host_msg(S& stream, std::size_t head = kFramePiece) {
    std::vector<std::uint8_t> body;
    auto length = co_await read_frame_head(stream, body, head);
    if (!length) co_return tl::unexpected(std::move(length.error()));
    if (body.size() == *length) co_return decode<HostMsg>(body);
    auto part = detail::host_msg_head(body, *length);
    if (!part) {
        auto got = co_await read_more(stream, body, *length - body.size());
        if (!got) co_return tl::unexpected(std::move(got.error()));
        co_return decode<HostMsg>(body);
    }
    const std::uint64_t rest = *length - body.size();
    std::vector<std::uint8_t>().swap(body);
    if (!*part) {
        auto got = co_await skip_bytes(stream, rest, [](std::span<const std::uint8_t>) {});
        if (!got) co_return tl::unexpected(std::move(got.error()));
        co_return tl::unexpected(std::move(part->error()));
    }
    auto& h = **part;
    auto got = co_await skip_bytes(stream, h.text_rest, [&h](std::span<const std::uint8_t> p) { h.check.feed(p); });
    if (!got) co_return tl::unexpected(std::move(got.error()));
    got = co_await skip_bytes(stream, h.after, [](std::span<const std::uint8_t>) {});
    if (!got) co_return tl::unexpected(std::move(got.error()));
    if (!h.check.ok()) co_return tl::unexpected(make_decode_error(DecodeError::InvalidUtf8));
    co_return std::move(h.msg);
}

}  // namespace proto
