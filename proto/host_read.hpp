// Reading the host's control messages with every text meant for a person
// bounded as it arrives.
//
// A frame may hold 64 MiB, and nothing in the protocol stops a host from
// filling a name, a notice or a listing with all of it; the viewer shows such
// a text as one short line. Read whole, a 60 MiB host name costs its frame,
// the decoded copy and every copy after it, and a run of such messages leaves
// the allocator holding a hundred megabytes and more. So the messages that
// carry texts for a person are decoded from the frame a piece at a time,
// never holding more than a piece of it (kFramePiece) besides what is kept:
//   - a notice, a file or folder result, a refusal or a closing reason keeps
//     what of its text the frame's first piece holds;
//   - the host's name, the note and the display names of the acceptance, and
//     the names of a clipboard offer keep their first kShownNameBytes;
// a text cut short ends with kCutMark, on a whole character, and the rest of
// it is read and dropped as it arrives, checked as UTF-8 on the way, so a
// frame that would not decode whole fails here too. Past kMaxShownDisplays
// displays and kMaxClipboardNames names the rest are read and dropped (the
// offer's `count` still says how many files there are).
//
// A folder listing's names and paths are asked for again by the viewer, so
// they are never cut, which could make one name into another: a listing with
// a name, a path or a count past its bounds, or with more text than
// kMaxListingTextBytes, is read as the host's failure to list
// (HostMsg::OpResult with the listing's id and kListingTooLarge), and the
// rest of its frame is dropped. Every other message is read whole, as
// read_msg reads it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "proto/frame.hpp"
#include "proto/session.hpp"

namespace proto {

// The end of a text cut short on reading ("…").
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";

// A name shown to a person (host, display, clipboard file) and the
// acceptance's note keep at most this many bytes.
inline constexpr std::size_t kShownNameBytes = 2048;
// Displays of an acceptance past this many are read and dropped.
inline constexpr std::size_t kMaxShownDisplays = 64;
// Names of a clipboard offer past this many are read and dropped.
inline constexpr std::size_t kMaxClipboardNames = 1000;

// The bounds of a folder listing; past any of them it is refused. A file
// name is at most 255 UTF-16 units on every system a host runs on, so 765
// bytes of UTF-8.
inline constexpr std::size_t kMaxListedName = 2048;
inline constexpr std::size_t kMaxListedPath = 64 * 1024;
inline constexpr std::size_t kMaxListedEntries = 50'000;
inline constexpr std::size_t kMaxListedRoots = 256;
// The bytes of all names and paths of one listing together.
inline constexpr std::size_t kMaxListingTextBytes = 4 * 1024 * 1024;
// The failure a refused listing is read as; a text of the system's tables.
inline constexpr std::string_view kListingTooLarge = "Klasör listesi çok büyük";

namespace detail {

// The wire index of alternative T of HostMsg.
template <class T, class... A>
constexpr std::uint32_t index_in(const std::variant<A...>*) {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    for (std::uint32_t i = 0; i < sizeof...(A); ++i)
        if (same[i]) return i;
    return sizeof...(A);
}
template <class T>
inline constexpr std::uint32_t kHostIndex = index_in<T>(static_cast<decltype(HostMsg::v)*>(nullptr));

// True for the alternatives read a piece at a time.
bool host_msg_bounded(std::uint32_t index);

// The body of one frame, taken from its front: at most one piece of it
// (kFramePiece bytes, and what the last piece left over) is held at a time.
template <ByteStream S>
class FrameBody {
public:
    template <class T>
    using Aw = typename S::template awaitable<T>;
    using Done = core::Result<void>;

    FrameBody(S& stream, std::vector<std::uint8_t> head, std::uint32_t length)
        : s_(stream), buf_(std::move(head)), unread_(length - buf_.size()), length_(length) {}

    std::size_t held() const { return buf_.size() - pos_; }
    // Body bytes not yet taken.
    std::uint64_t left() const { return held() + unread_; }
    // Body bytes taken so far.
    std::uint64_t offset() const { return length_ - left(); }
    bool stream_failed() const { return stream_failed_; }

    // Holds at least min(n, left()) bytes; n is at most kFramePiece.
    Aw<Done> fill(std::size_t n) {
        if (held() >= n || unread_ == 0) co_return Done{};
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
        const std::size_t old = buf_.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(unread_, kFramePiece - old));
        buf_.resize(old + want);
        auto got = co_await s_.read_exact(std::span<std::uint8_t>(buf_).subspan(old));
        if (!got) {
            stream_failed_ = true;
            co_return got;
        }
        unread_ -= want;
        co_return Done{};
    }

    // Decodes small values (a few varints, flags) from what is held; call
    // fill first. False with `error` set when one does not decode.
    template <class... T>
    bool small(T&... out) {
        Reader r(std::span<const std::uint8_t>(buf_).subspan(pos_));
        (get(r, out), ...);
        if (auto e = r.error()) {
            error = *e;
            return false;
        }
        pos_ = buf_.size() - r.left();
        return true;
    }
    bool option_tag(bool& out) {
        Reader r(std::span<const std::uint8_t>(buf_).subspan(pos_));
        out = r.option_tag();
        if (auto e = r.error()) {
            error = *e;
            return false;
        }
        pos_ = buf_.size() - r.left();
        return true;
    }

    // Appends the next n bytes to `out`; n is at most left().
    template <class Out>
    Aw<Done> take(Out& out, std::uint64_t n) {
        while (n > 0) {
            if (held() == 0) {
                auto got = co_await fill(static_cast<std::size_t>(std::min<std::uint64_t>(n, kFramePiece)));
                if (!got) co_return got;
            }
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, held()));
            out.insert(out.end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                       buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + k));
            pos_ += k;
            n -= k;
        }
        co_return Done{};
    }

    // Drops the next n bytes (at most left()); `seen` looks at each piece.
    template <class Seen>
    Aw<Done> skip(std::uint64_t n, Seen seen) {
        while (n > 0) {
            if (held() == 0) {
                // Dropped bytes need no room kept from before.
                buf_.clear();
                pos_ = 0;
                auto got = co_await fill(static_cast<std::size_t>(std::min<std::uint64_t>(n, kFramePiece)));
                if (!got) co_return got;
            }
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, held()));
            seen(std::span<const std::uint8_t>(buf_).subspan(pos_, k));
            pos_ += k;
            n -= k;
        }
        co_return Done{};
    }

    std::optional<DecodeError> error;

private:
    S& s_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::uint64_t unread_;
    std::uint64_t length_;
    bool stream_failed_ = false;
};

// What becomes of a text longer than it may be kept.
enum class LongText { Cut, Refuse };

// Reads the messages of host_msg_bounded from a FrameBody.
template <ByteStream S>
class BoundedHostRead {
public:
    template <class T>
    using Aw = typename S::template awaitable<T>;
    using Done = core::Result<void>;
    // A text's keep that means "what the frame's first piece holds of it".
    static constexpr std::size_t kKeepHead = std::numeric_limits<std::size_t>::max();

    BoundedHostRead(FrameBody<S>& body, std::size_t head) : b_(body), head_(head) {}

    // A listing past its bounds was met; the rest of the frame is unread.
    bool refused = false;

    Aw<Done> message(std::uint32_t index, HostMsg& out) {
        using H = HostMsg;
        if (index == kHostIndex<H::Info>) {
            co_return co_await text(out.v.emplace<H::Info>().text, kKeepHead, LongText::Cut);
        } else if (index == kHostIndex<H::Closing>) {
            co_return co_await text(out.v.emplace<H::Closing>().reason, kKeepHead, LongText::Cut);
        } else if (index == kHostIndex<H::Refused>) {
            co_return co_await text(out.v.emplace<H::Refused>().reason, kKeepHead, LongText::Cut);
        } else if (index == kHostIndex<H::FilesResult>) {
            auto& m = out.v.emplace<H::FilesResult>(H::FilesResult{0, false, {}});
            if (auto got = co_await smalls(m.id, m.ok); !got) co_return got;
            co_return co_await text(m.message, kKeepHead, LongText::Cut);
        } else if (index == kHostIndex<H::OpResult>) {
            auto& m = out.v.emplace<H::OpResult>(H::OpResult{0, false, {}});
            if (auto got = co_await smalls(m.id, m.ok); !got) co_return got;
            co_return co_await text(m.message, kKeepHead, LongText::Cut);
        } else if (index == kHostIndex<H::Accepted>) {
            // Built apart from the co_await: g++ 12 frees a temporary in one twice.
            auto& m = out.v.emplace<H::Accepted>(H::Accepted{{}, {}, Platform::MacOS, {}, {}});
            co_return co_await accepted(m);
        } else if (index == kHostIndex<H::ClipboardFiles>) {
            auto& m = out.v.emplace<H::ClipboardFiles>(H::ClipboardFiles{{}, 0});
            co_return co_await clipboard_files(m);
        } else if (index == kHostIndex<H::DirListing>) {
            co_return co_await listing(out.v.emplace<H::DirListing>().listing);
        }
        co_return failed(DecodeError::UnknownVariant);
    }

private:
    static Done failed(DecodeError e) { return tl::unexpected(make_decode_error(e)); }
    Done failed() { return failed(b_.error.value_or(DecodeError::UnexpectedEnd)); }

    template <class... T>
    Aw<Done> smalls(T&... out) {
        if (auto got = co_await b_.fill(10 * sizeof...(T)); !got) co_return got;
        if (!b_.small(out...)) co_return failed();
        co_return Done{};
    }

    // A text kept whole up to `keep` bytes; a longer one cut there or refused.
    Aw<Done> text(std::string& out, std::size_t keep, LongText mode) {
        std::uint64_t n = 0;
        if (auto got = co_await smalls(n); !got) co_return got;
        if (n > b_.left()) co_return failed(DecodeError::UnexpectedEnd);
        if (keep == kKeepHead) keep = head_ > b_.offset() ? static_cast<std::size_t>(head_ - b_.offset()) : 0;
        out.clear();
        if (n <= keep) {
            if (auto got = co_await b_.take(out, n); !got) co_return got;
            if (!valid_utf8(out)) co_return failed(DecodeError::InvalidUtf8);
            co_return Done{};
        }
        if (mode == LongText::Refuse) {
            refused = true;
            co_return Done{};
        }
        if (auto got = co_await b_.take(out, keep); !got) co_return got;
        const std::span<const std::uint8_t> kept(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
        const std::size_t whole = utf8_whole(kept);
        Utf8Check check;
        check.feed(kept.subspan(whole));
        out.resize(whole);
        if (!valid_utf8(out)) co_return failed(DecodeError::InvalidUtf8);
        auto got = co_await b_.skip(n - keep, [&check](std::span<const std::uint8_t> p) { check.feed(p); });
        if (!got) co_return got;
        if (!check.ok()) co_return failed(DecodeError::InvalidUtf8);
        out.append(kCutMark);
        co_return Done{};
    }

    Aw<Done> accepted(HostMsg::Accepted& m) {
        if (auto got = co_await b_.fill(1); !got) co_return got;
        bool has_confirm = false;
        if (!b_.option_tag(has_confirm)) co_return failed();
        if (has_confirm) {
            std::uint64_t n = 0;
            if (auto got = co_await smalls(n); !got) co_return got;
            if (n > b_.left()) co_return failed(DecodeError::UnexpectedEnd);
            if (auto got = co_await b_.take(m.confirm.emplace(), n); !got) co_return got;
        }
        if (auto got = co_await text(m.name, kShownNameBytes, LongText::Cut); !got) co_return got;
        if (auto got = co_await smalls(m.kind); !got) co_return got;
        std::uint64_t count = 0;
        if (auto got = co_await smalls(count); !got) co_return got;
        for (std::uint64_t i = 0; i < count; ++i) {
            DisplayInfo d;
            if (auto got = co_await smalls(d.index); !got) co_return got;
            if (auto got = co_await text(d.name, kShownNameBytes, LongText::Cut); !got) co_return got;
            if (auto got = co_await smalls(d.width, d.height, d.main); !got) co_return got;
            if (m.displays.size() < kMaxShownDisplays) m.displays.push_back(std::move(d));
        }
        co_return co_await text(m.note, kShownNameBytes, LongText::Cut);
    }

    Aw<Done> clipboard_files(HostMsg::ClipboardFiles& m) {
        std::uint64_t count = 0;
        if (auto got = co_await smalls(count); !got) co_return got;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string name;
            if (auto got = co_await text(name, kShownNameBytes, LongText::Cut); !got) co_return got;
            if (m.names.size() < kMaxClipboardNames) m.names.push_back(std::move(name));
        }
        co_return co_await smalls(m.count);
    }

    // A listed name or path, refused past `keep` or past the listing's text.
    Aw<Done> listed(std::string& out, std::size_t keep) {
        if (auto got = co_await text(out, keep, LongText::Refuse); !got) co_return got;
        listing_text_ += out.size();
        if (listing_text_ > kMaxListingTextBytes) refused = true;
        co_return Done{};
    }

    // A list's count, refused past `most`; one its frame cannot hold fails as
    // reading it whole would.
    Aw<Done> listed_count(std::uint64_t& count, std::size_t most) {
        if (auto got = co_await smalls(count); !got) co_return got;
        if (count > b_.left()) co_return failed(DecodeError::UnexpectedEnd);
        if (count > most) refused = true;
        co_return Done{};
    }

    Aw<Done> listing(DirListing& l) {
        if (auto got = co_await smalls(l.id); !got) co_return got;
        if (auto got = co_await listed(l.path, kMaxListedPath); !got || refused) co_return got;
        if (auto got = co_await listed(l.parent, kMaxListedPath); !got || refused) co_return got;
        std::uint64_t count = 0;
        if (auto got = co_await listed_count(count, kMaxListedEntries); !got || refused) co_return got;
        l.entries.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            RemoteEntry& e = l.entries.emplace_back();
            if (auto got = co_await listed(e.name, kMaxListedName); !got || refused) co_return got;
            if (auto got = co_await smalls(e.size, e.is_dir, e.modified); !got) co_return got;
        }
        if (auto got = co_await listed_count(count, kMaxListedRoots); !got || refused) co_return got;
        for (std::uint64_t i = 0; i < count; ++i) {
            DirRoot& r = l.roots.emplace_back();
            if (auto got = co_await listed(r.path, kMaxListedPath); !got || refused) co_return got;
            if (auto got = co_await listed(r.name, kMaxListedName); !got || refused) co_return got;
        }
        co_return co_await smalls(l.writable);
    }

    FrameBody<S>& b_;
    std::size_t head_;
    std::uint64_t listing_text_ = 0;
};

}  // namespace detail

// Reads one HostMsg as read_msg does, with the texts for a person bounded as
// above; a notice keeps what of it the first `head` bytes of its frame hold.
// The stream stays aligned on frame boundaries whatever the outcome.
template <ByteStream S>
typename S::template awaitable<core::Result<HostMsg>> read_host_msg(S& stream, std::size_t head = kFramePiece) {
    std::vector<std::uint8_t> body;
    auto length = co_await read_frame_head(stream, body, head);
    if (!length) co_return tl::unexpected(std::move(length.error()));
    std::uint32_t index = 0;
    std::size_t index_bytes = 0;
    {
        Reader r(body);
        index = r.u32();
        if (!r.ok() || !detail::host_msg_bounded(index)) {
            // Not one with texts for a person: read and decoded whole.
            auto got = co_await read_more(stream, body, *length - body.size());
            if (!got) co_return tl::unexpected(std::move(got.error()));
            co_return decode<HostMsg>(body);
        }
        index_bytes = body.size() - r.left();
    }
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(index_bytes));
    detail::FrameBody<S> frame(stream, std::move(body), static_cast<std::uint32_t>(*length - index_bytes));
    detail::BoundedHostRead<S> read(frame, head > index_bytes ? head - index_bytes : 0);
    HostMsg msg;
    auto got = co_await read.message(index, msg);
    if (!got && frame.stream_failed()) co_return tl::unexpected(std::move(got.error()));
    // The rest of the frame is dropped whatever became of the message: bytes
    // after a value are ignored, as a whole frame's are.
    auto rest = co_await frame.skip(frame.left(), [](std::span<const std::uint8_t>) {});
    if (!rest) co_return tl::unexpected(std::move(rest.error()));
    if (!got) co_return tl::unexpected(std::move(got.error()));
    if (read.refused) {
        const std::uint64_t id = std::get<HostMsg::DirListing>(msg.v).listing.id;
        co_return HostMsg{HostMsg::OpResult{id, false, std::string(kListingTooLarge)}};
    }
    co_return msg;
}

}  // namespace proto
