// What a hostile frame can make the reader allocate, measured by replacing
// the global allocation functions of this test program; and what the writer
// refuses to send. This file is its own program: the replacement must not
// reach the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "proto/frame.hpp"
#include "proto/host_read.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"
#include "proto/tests/mem_stream.hpp"
#include "proto/tests/print.hpp"
#include "proto/video.hpp"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void note(std::size_t n) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    std::size_t cur = g_largest.load(std::memory_order_relaxed);
    while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
    }
}

void* allocate(std::size_t n) {
    note(n);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
    note(n);
    const std::size_t align = static_cast<std::size_t>(a);
    const std::size_t size = (n + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, size == 0 ? align : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note(n);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note(n);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace proto {
namespace {

using B = std::vector<std::uint8_t>;
using test::framed;
using test::MemStream;

struct Outcome {
    std::string kind;  // the error's kind, or "decoded"
    std::size_t largest = 0;
    std::size_t frame = 0;
};

// Reads one frame of T and reports the largest single allocation made meanwhile.
template <class T>
Outcome read_watched(const B& body) {
    MemStream s(framed(body));
    g_largest = 0;
    g_watching = true;
    std::string kind;
    {
        auto r = read_msg<T>(s).get();
        kind = r ? "decoded" : r.error().kind();
    }
    g_watching = false;
    return {kind, g_largest.load(), 4 + body.size()};
}

const B kMillion = {0xC0, 0x84, 0x3D};  // varint of 1,000,000

B cat(std::initializer_list<B> parts) {
    B out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Row {
    std::string name;
    Outcome got;
};

constexpr std::size_t kMiB = 1'048'576;

// A count of a million with three elements behind it: the count cannot be
// backed by the bytes left, so nothing is reserved for it.
TEST(Allocation, MillionCountWithThreeElementsReservesNothing) {
    const B addr = {0x00, 127, 0, 0, 1, 0xFC, 0xA4, 0x01};
    const B entry = {0x01, 'f', 0x05, 0x00, 0x00};     // RemoteEntry "f", 5 bytes, file, time 0
    const B display = {0x00, 0x00, 0x01, 0x01, 0x00};  // index 0, no name, 1x1, not main
    const B kaydi = {0x01, 'k', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<Row> rows = {
        {"online IDs", read_watched<ServerMsg>(cat({{0x0D}, kMillion, {0x01, 'a', 0x01, 'b', 0x01, 'c'}}))},
        {"presence query IDs",
         read_watched<ClientMsg>(cat({{0x0A, 0x00}, kMillion, {0x01, 'a', 0x01, 'b', 0x01, 'c'}}))},
        {"candidate addresses", read_watched<ClientMsg>(cat({{0x02, 0x01}, kMillion, addr, addr, addr}))},
        {"peer candidates", read_watched<ServerMsg>(cat({{0x05, 0x01, 0x00}, kMillion, addr, addr, addr}))},
        {"folder entries", read_watched<HostMsg>(cat({{0x0E, 0x01, 0x00, 0x00}, kMillion, entry, entry, entry}))},
        {"display list", read_watched<HostMsg>(cat({{0x02, 0x00, 0x00, 0x00}, kMillion, display, display, display}))},
        {"clipboard file names", read_watched<HostMsg>(cat({{0x0A}, kMillion, {0x01, 'a', 0x01, 'b', 0x01, 'c'}}))},
        {"team book entries",
         read_watched<ServerMsg>(cat({{0x0C, 0x01, 0x01, 0x00, 0x00}, kMillion, kaydi, kaydi, kaydi}))},
        {"sign-in methods", read_watched<ServerMsg>(
                                cat({{0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kMillion, {0x00, 0x01, 0x00}}))},
        {"support key bytes", read_watched<ServerMsg>(cat({{0x07}, kMillion, {0x01, 0x02, 0x03}}))},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.got.kind, decode_error_kind(DecodeError::UnexpectedEnd)) << r.name;
        EXPECT_LT(r.got.largest, kMiB + r.got.frame) << r.name;
        // Beyond that bound: nothing at all was reserved for the count.
        EXPECT_LT(r.got.largest, 4096u) << r.name;
    }
}

// A count the body could back is reserved for, but never beyond 1 MiB; the
// fourth element is malformed so the decode fails right after reserving.
TEST(Allocation, ReservationForABackedCountStaysWithinOneMiB) {
    B addrs = cat({{0x02, 0x01}, kMillion});
    B texts = cat({{0x0D}, kMillion});
    for (int i = 0; i < 3; ++i) {
        addrs.insert(addrs.end(), {0x00, 10, 0, 0, 1, 0x01});
        texts.insert(texts.end(), {0x01, 'x'});
    }
    addrs.push_back(0x02);  // address tag 2
    addrs.resize(addrs.size() + 1'000'000, 0);
    texts.insert(texts.end(), {0x01, 0xFF});  // a lone 0xFF is not UTF-8
    texts.resize(texts.size() + 1'000'000, 0);

    const std::vector<std::pair<Row, DecodeError>> rows = {
        {{"candidate addresses", read_watched<ClientMsg>(addrs)}, DecodeError::UnknownVariant},
        {{"online IDs", read_watched<ServerMsg>(texts)}, DecodeError::InvalidUtf8},
    };
    for (const auto& [r, want] : rows) {
        EXPECT_EQ(r.got.kind, decode_error_kind(want)) << r.name;
        EXPECT_LT(r.got.largest, kMiB + r.got.frame) << r.name;
    }
}

// A host's notice of 16 MiB, a closing reason, a name or a listing as long,
// read on the viewer's control stream costs about one piece of its frame, not
// the frame and its decoded copy; a frame whose text is ill-formed past that
// piece still fails as it would read whole.
TEST(Allocation, AHostsLongNoticeCostsOnePieceOfItsFrame) {
    constexpr std::size_t k16MiB = 16 * kMiB;
    B bad = encode(HostMsg{HostMsg::Info{std::string(k16MiB, 'y')}});
    bad[k16MiB / 2] = 0xFF;
    struct Case {
        std::string name;
        B body;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"notice", encode(HostMsg{HostMsg::Info{std::string(k16MiB, 'y')}}), "decoded"},
        {"closing reason", encode(HostMsg{HostMsg::Closing{std::string(k16MiB, 'y')}}), "decoded"},
        {"file result", encode(HostMsg{HostMsg::FilesResult{1, false, std::string(k16MiB, 'y')}}), "decoded"},
        {"ill-formed notice", bad, std::string(decode_error_kind(DecodeError::InvalidUtf8))},
        {"host name", encode(HostMsg{HostMsg::Accepted{std::nullopt, std::string(k16MiB, 'y'), Platform::Linux, {}, ""}}),
         "decoded"},
        {"note", encode(HostMsg{HostMsg::Accepted{std::nullopt, "ofis", Platform::Linux, {}, std::string(k16MiB, 'y')}}),
         "decoded"},
        {"display name",
         encode(HostMsg{HostMsg::Accepted{
             std::nullopt, "ofis", Platform::Linux, {DisplayInfo{0, std::string(k16MiB, 'y'), 1, 1, true}}, ""}}),
         "decoded"},
        {"clipboard file name", encode(HostMsg{HostMsg::ClipboardFiles{{std::string(k16MiB, 'y')}, 1}}), "decoded"},
        {"listed name",
         encode(HostMsg{HostMsg::DirListing{DirListing{1, "/", "", {RemoteEntry{std::string(k16MiB, 'y'), 1, false, 1}}, {}, false}}}),
         "decoded"},
        {"listing of many entries",
         encode(HostMsg{HostMsg::DirListing{DirListing{1, "/", "", std::vector<RemoteEntry>(1'000'000, RemoteEntry{"ad", 1, false, 1}), {}, false}}}),
         "decoded"},
    };
    for (const auto& c : cases) {
        MemStream s(framed(c.body));
        g_largest = 0;
        g_watching = true;
        std::string kind;
        {
            auto r = read_host_msg(s).get();
            kind = r ? "decoded" : r.error().kind();
        }
        g_watching = false;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_TRUE(s.at_end()) << c.name;
        EXPECT_LT(g_largest.load(), 2 * kFramePiece) << c.name;
    }
}

// ---- writing -------------------------------------------------------------------

// ClipboardText whose body (index, 4-byte length, text) has exactly `body` bytes.
HostMsg clipboard_with_body(std::size_t body) { return HostMsg{HostMsg::ClipboardText{std::string(body - 5, 'z')}}; }

TEST(Allocation, WriterRefusesBodyOverLimitAndWritesNothing) {
    {
        MemStream s;
        auto r = write_msg(s, clipboard_with_body(67'108'865)).get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "çerçeve çok büyük: 67108865");
        EXPECT_EQ(s.write_calls(), 0u);
        EXPECT_TRUE(s.written().empty());
    }
    {
        MemStream s;
        auto r = write_msg(s, clipboard_with_body(67'108'864)).get();
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(s.write_calls(), 1u);
        EXPECT_EQ(s.written().size(), 4u + 67'108'864u);
        EXPECT_EQ(load_be32(s.written().data()), 67'108'864u);
    }
    {
        MemStream s;
        const B data(67'108'865, 0);
        auto r = write_video_frame(s, VideoFrameHeader{}, data).get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "video karesi çok büyük");
        EXPECT_EQ(s.write_calls(), 0u);
    }
}

}  // namespace
}  // namespace proto
