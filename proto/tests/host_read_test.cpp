// The host's messages read with a person's text cut past the frame's first
// piece: what is kept, that the rest of the frame is consumed however the read
// ends, and that UTF-8 checked in pieces judges as the whole text would.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/host_read.hpp"
#include "proto/tests/mem_stream.hpp"
#include "proto/tests/print.hpp"

namespace proto {
namespace {

using B = std::vector<std::uint8_t>;
using test::framed;
using test::MemStream;

B body_of(const HostMsg& m) { return encode(m); }

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Pieces of every size and at every offset judge as the whole does.
TEST(Utf8Check, PiecesJudgeAsTheWholeText) {
    const std::vector<std::string> texts = {
        "ç",
        "a€b",
        "😀x",
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xC3",              // cut after the lead byte
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xC3\x41",          // lead byte followed by ASCII
        "\xE0\x9F\xBF",      // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x80\x80\x80",
        "\x80",
        "ab\x80\x80\x80\x80",
    };
    for (const auto& t : texts) {
        for (const std::string& s : {t, "ab" + t, t + "çd", "x" + t + t}) {
            const B bytes(s.begin(), s.end());
            const bool whole = valid_utf8(s);
            for (std::size_t size = 1; size <= bytes.size(); ++size) {
                for (std::size_t first = 0; first < size && first < bytes.size(); ++first) {
                    Utf8Check c;
                    std::span<const std::uint8_t> rest(bytes);
                    c.feed(rest.first(first));
                    rest = rest.subspan(first);
                    while (!rest.empty()) {
                        const std::size_t k = std::min(size, rest.size());
                        c.feed(rest.first(k));
                        rest = rest.subspan(k);
                    }
                    EXPECT_EQ(c.ok(), whole) << ::testing::PrintToString(s) << " pieces of " << size << " after "
                                             << first;
                }
            }
        }
    }
}

struct ReadCase {
    std::string name;
    B body;
    std::variant<HostMsg, DecodeError> want;
};

// Each frame is followed by a small one: whatever became of the first, the
// second is read from its own first byte. A refusal is the one a whole read of
// the frame gives.
void expect_reads(const std::vector<ReadCase>& cases, std::size_t head) {
    const B next = framed(body_of(HostMsg{HostMsg::Info{"sonra"}}));
    for (const auto& c : cases) {
        B input = framed(c.body);
        input.insert(input.end(), next.begin(), next.end());
        MemStream s(input);
        auto got = read_host_msg(s, head).get();
        if (const auto* msg = std::get_if<HostMsg>(&c.want)) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(*got, *msg) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().kind(), decode_error_kind(std::get<DecodeError>(c.want))) << c.name;
            MemStream whole(framed(c.body));
            auto r = read_msg<HostMsg>(whole).get();
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind(), got.error().kind()) << c.name;
        }
        EXPECT_EQ(s.bytes_read(), 4 + c.body.size()) << c.name;
        auto after = read_host_msg(s, head).get();
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(*after, (HostMsg{HostMsg::Info{"sonra"}})) << c.name;
        EXPECT_LE(s.largest_read(), kFramePiece) << c.name;
    }
}

TEST(ReadHostMsg, APersonsTextPastTheHeadIsCutAndTheFrameConsumed) {
    constexpr std::size_t kHead = 64;
    // 0x08 (Info), two length bytes for 200: the head holds 61 text bytes,
    // 30 whole "ç" and the first byte of the 31st.
    const std::string long_c = repeat("ç", 100);
    const std::string kept_c = repeat("ç", 30) + "…";
    B padded = body_of(HostMsg{HostMsg::Info{"kısa"}});
    padded.resize(padded.size() + 1000, 0xFF);
    B bad_late = body_of(HostMsg{HostMsg::Info{long_c}});
    bad_late[150] = 0xFF;
    B bad_split = body_of(HostMsg{HostMsg::Info{long_c}});
    bad_split[64] = 'A';  // the continuation of the character the head cut short
    B beyond = body_of(HostMsg{HostMsg::Info{long_c}});
    beyond.resize(150);
    B bad_bool = body_of(HostMsg{HostMsg::FilesResult{7, true, long_c}});
    bad_bool[2] = 0x02;
    const std::string clip(200, 'k');

    const std::vector<ReadCase> cases = {
        {"short notice", body_of(HostMsg{HostMsg::Info{"merhaba"}}), HostMsg{HostMsg::Info{"merhaba"}}},
        {"notice past the head", body_of(HostMsg{HostMsg::Info{long_c}}), HostMsg{HostMsg::Info{kept_c}}},
        {"file result past the head", body_of(HostMsg{HostMsg::FilesResult{7, true, std::string(300, 'x')}}),
         HostMsg{HostMsg::FilesResult{7, true, std::string(59, 'x') + "…"}}},
        {"closing reason past the head", body_of(HostMsg{HostMsg::Closing{std::string(300, 'x')}}),
         HostMsg{HostMsg::Closing{std::string(61, 'x') + "…"}}},
        {"short notice padded", padded, HostMsg{HostMsg::Info{"kısa"}}},
        {"clipboard text read whole", body_of(HostMsg{HostMsg::ClipboardText{clip}}),
         HostMsg{HostMsg::ClipboardText{clip}}},
        {"ill-formed text past the head", bad_late, DecodeError::InvalidUtf8},
        {"character split by the head ill-formed", bad_split, DecodeError::InvalidUtf8},
        {"text longer than its frame", beyond, DecodeError::UnexpectedEnd},
        {"ill-formed field before the text", bad_bool, DecodeError::InvalidBool},
    };
    expect_reads(cases, kHead);
}

// The names of an acceptance, a clipboard offer and a folder listing, read a
// piece at a time: a name shown to a person keeps its first bytes, whole
// characters and the mark; displays and clipboard names past their count are
// read and dropped; a listing keeps every name whole, and one past its bounds
// is read as the host's failure to list it. A real listing of thousands of
// entries comes through as sent.
TEST(ReadHostMsg, NamesForAPersonAreCutAndAListingPastItsBoundsRefused) {
    const std::string long_c = repeat("ç", 3000);  // 6000 bytes
    const std::string kept_c = repeat("ç", kShownNameBytes / 2) + "…";
    auto accepted = [](std::string name, std::vector<DisplayInfo> displays, std::string note) {
        return HostMsg{HostMsg::Accepted{Bytes(32, 9), std::move(name), Platform::Linux, std::move(displays),
                                         std::move(note)}};
    };
    std::vector<DisplayInfo> many, kept_many;
    for (std::uint32_t i = 0; i < 100; ++i) {
        many.push_back(DisplayInfo{i, "Ekran " + std::to_string(i) + long_c, 800, 600, i == 0});
        if (i < kMaxShownDisplays) kept_many.push_back(DisplayInfo{i, ("Ekran " + std::to_string(i) + long_c), 800, 600, i == 0});
    }
    for (auto& d : kept_many) {
        // The name's first kShownNameBytes, on a whole character.
        std::string n = d.name.substr(0, kShownNameBytes);
        while (!valid_utf8(n)) n.pop_back();
        d.name = n + "…";
    }
    std::vector<std::string> names, kept_names;
    for (std::size_t i = 0; i < 1500; ++i) {
        names.push_back("dosya-" + std::to_string(i) + ".pdf");
        if (i < kMaxClipboardNames) kept_names.push_back(names.back());
    }
    auto listing = [](std::size_t entries, std::size_t name_bytes) {
        DirListing l{42, "/ev/belgeler", "/ev", {}, {DirRoot{"/ev", "Ev"}}, true};
        for (std::size_t i = 0; i < entries; ++i) {
            std::string name = "ö" + std::to_string(i);
            name.resize(std::max(name.size(), name_bytes), 'n');
            l.entries.push_back(RemoteEntry{std::move(name), i * 1000, i % 7 == 0, 1'700'000'000 + i});
        }
        return HostMsg{HostMsg::DirListing{std::move(l)}};
    };
    const HostMsg refused{HostMsg::OpResult{42, false, std::string(kListingTooLarge)}};
    HostMsg long_path = listing(3, 10);
    std::get<HostMsg::DirListing>(long_path.v).listing.path = std::string(kMaxListedPath + 1, 'p');
    HostMsg long_root = listing(3, 10);
    std::get<HostMsg::DirListing>(long_root.v).listing.roots[0].name = std::string(kMaxListedName + 1, 'r');
    B bad_name = body_of(accepted(long_c, {}, ""));
    bad_name[5000] = 0xFF;  // past what the name keeps
    // The index, id 42, the two paths, then a count of 100 entries and no more.
    B short_count = body_of(listing(0, 0));
    short_count.resize(1 + 1 + 13 + 4);
    short_count.push_back(100);

    const std::vector<ReadCase> cases = {
        {"host name", body_of(accepted(long_c, {}, "")), accepted(kept_c, {}, "")},
        {"note", body_of(accepted("ofis", {}, long_c)), accepted("ofis", {}, kept_c)},
        {"display names and count", body_of(accepted("ofis", many, "")), accepted("ofis", kept_many, "")},
        {"short names whole", body_of(accepted("ofis", {DisplayInfo{0, "Ekran 1", 1, 2, true}}, "not")),
         accepted("ofis", {DisplayInfo{0, "Ekran 1", 1, 2, true}}, "not")},
        {"ill-formed name past the cut", bad_name, DecodeError::InvalidUtf8},
        {"clipboard name", body_of(HostMsg{HostMsg::ClipboardFiles{{"a.txt", long_c}, 2}}),
         HostMsg{HostMsg::ClipboardFiles{{"a.txt", kept_c}, 2}}},
        {"clipboard names past the count", body_of(HostMsg{HostMsg::ClipboardFiles{names, 1500}}),
         HostMsg{HostMsg::ClipboardFiles{kept_names, 1500}}},
        {"listing of thousands", body_of(listing(5000, 30)), listing(5000, 30)},
        {"listed name of 765 bytes", body_of(listing(3, 765)), listing(3, 765)},
        {"listed name too long", body_of(listing(3, kMaxListedName + 1)), refused},
        {"listed path too long", body_of(long_path), refused},
        {"root name too long", body_of(long_root), refused},
        {"listing of too many entries", body_of(listing(kMaxListedEntries + 1, 1)), refused},
        {"listing of too much text", body_of(listing(3000, 2000)), refused},
        {"listing count past its frame", short_count, DecodeError::UnexpectedEnd},
    };
    expect_reads(cases, kFramePiece);
}

// A stream that ends inside the dropped part of a frame is an error, not a
// message.
TEST(ReadHostMsg, AStreamEndingInTheDroppedPartIsAnError) {
    B input = framed(body_of(HostMsg{HostMsg::Info{std::string(1000, 'x')}}));
    for (const std::size_t keep : {std::size_t{200}, input.size() - 1}) {
        MemStream s(B(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(keep)));
        auto got = read_host_msg(s, 64).get();
        ASSERT_FALSE(got) << keep;
        EXPECT_EQ(got.error().kind(), test::kMemEndedKind) << keep;
    }
}

}  // namespace
}  // namespace proto
