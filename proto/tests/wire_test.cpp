#include "proto/wire.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "proto/session.hpp"

namespace proto {
namespace {

using B = std::vector<std::uint8_t>;

template <class T>
std::optional<DecodeError> decode_kind(const B& body) {
    Reader r(body);
    T v{};
    get(r, v);
    return r.error();
}

struct VarintCase {
    const char* name;
    B bytes;
    int width;  // 16, 32 or 64
    std::optional<std::uint64_t> value;  // nothing: malformed
};

TEST(Varint, ReadsWithinWidthLimitsAndRefusesBeyond) {
    const std::vector<VarintCase> cases = {
        {"zero", {0x00}, 64, 0},
        {"redundant zero group", {0x80, 0x00}, 32, 0},
        {"300", {0xAC, 0x02}, 32, 300},
        {"u16 max", {0xFF, 0xFF, 0x03}, 16, 65535},
        {"u16 third byte 4", {0xFF, 0xFF, 0x04}, 16, std::nullopt},
        {"u16 four bytes", {0x80, 0x80, 0x80, 0x00}, 16, std::nullopt},
        {"u32 max", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 32, 4294967295u},
        {"u32 fifth byte 0x10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 32, std::nullopt},
        {"u64 max", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 64,
         std::numeric_limits<std::uint64_t>::max()},
        {"u64 tenth byte 2", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 64, std::nullopt},
        {"u64 redundant tenth byte 0", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 64, 0},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes);
        std::uint64_t got = c.width == 16 ? r.u16() : c.width == 32 ? r.u32() : r.u64();
        if (c.value) {
            EXPECT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(got, *c.value) << c.name;
            EXPECT_EQ(r.left(), 0u) << c.name;
        } else {
            EXPECT_EQ(r.error(), DecodeError::MalformedVarint) << c.name;
        }
    }
}

TEST(Varint, WriterUsesShortestForm) {
    const std::vector<std::pair<std::uint64_t, B>> cases = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {21116, {0xFC, 0xA4, 0x01}},
        {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& [v, bytes] : cases) EXPECT_EQ(encode(v), bytes) << v;
}

TEST(Scalars, StrictBooleanOptionTagAndUtf8) {
    EXPECT_EQ(decode_kind<bool>({0x02}), DecodeError::InvalidBool);
    EXPECT_EQ(decode_kind<std::optional<std::uint32_t>>({0x02}), DecodeError::InvalidOptionTag);
    EXPECT_EQ(decode_kind<std::string>({0x02, 0xC3, 0x28}), DecodeError::InvalidUtf8);
    EXPECT_EQ(decode_kind<std::string>({0x03, 0xED, 0xA0, 0x80}), DecodeError::InvalidUtf8);  // surrogate
    EXPECT_EQ(decode_kind<std::string>({0x02, 0xC0, 0x80}), DecodeError::InvalidUtf8);        // overlong
    EXPECT_EQ(decode_kind<std::string>({0x05, 'a'}), DecodeError::UnexpectedEnd);
    EXPECT_EQ(decode_kind<std::string>({0x02, 0xC3, 0xA7}), std::nullopt);  // "ç"
    EXPECT_EQ(encode(1.5f), (B{0x00, 0x00, 0xC0, 0x3F}));
}

TEST(Scalars, Utf8BoundariesInAndAroundAsciiRuns) {
    const std::string run(13, 'a');  // long enough for the eight-byte ASCII path
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\x7F", true},
        {"\xC2\x80", true},
        {"\xC1\xBF", false},          // overlong two-byte form
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xED\x9F\xBF", true},       // U+D7FF
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xEE\x80\x80", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                // continuation byte first
        {"\xC3", false},                // cut after the lead byte
        {"\xE2\x82", false},
        {"\xC3\x41", false},           // lead byte followed by ASCII
    };
    for (const auto& [text, ok] : cases) {
        for (const std::string& s : {text, run + text, text + run, run + text + run}) {
            EXPECT_EQ(valid_utf8(s), ok) << ::testing::PrintToString(s);
        }
    }
    EXPECT_FALSE(valid_utf8(run + std::string(1, '\0') + "\xFF" + run));
    EXPECT_TRUE(valid_utf8(std::string(1, '\0') + run));
}

TEST(Decode, EmptyBodyIsUnexpectedEndForEveryMessage) {
    EXPECT_EQ(decode_kind<HostMsg>({}), DecodeError::UnexpectedEnd);
    EXPECT_EQ(decode_kind<ViewerMsg>({}), DecodeError::UnexpectedEnd);
}

}  // namespace
}  // namespace proto
