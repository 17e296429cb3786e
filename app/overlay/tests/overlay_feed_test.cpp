// The overlay's status line: the writer's exact bytes and the reader's
// acceptance rules; the figures of a transfer row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "app/kit/kit.hpp"
#include "app/ortak/overlay_feed.hpp"
#include "core/base/dil.hpp"
#include "app/overlay/overlay_window.hpp"
#include "tests/support/bellek.hpp"

namespace {

using overlay::Durum;
using overlay::Item;

// The largest 64-bit total has to appear digit for digit, which a detour through a double would
// not manage. The expected text also shows that a daha of 0 writes no key.
TEST(StatusLine, WritesKeysInOrderCompactWithOneLineFeed) {
    Durum d;
    d.items.push_back({true, "Belgeler", "Belgeler/ö.txt", 5, std::numeric_limits<std::uint64_t>::max()});
    d.items.push_back({false, "b", "", 0, 0});
    d.mikrofon = true;
    EXPECT_EQ(overlay::write_status_line(d),
              R"({"items":[{"outgoing":true,"name":"Belgeler","current":"Belgeler/ö.txt","done":5,)"
              R"("total":18446744073709551615},{"outgoing":false,"name":"b","current":"","done":0,"total":0}],)"
              R"("ses":false,"mikrofon":true})"
              "\n");
    EXPECT_EQ(overlay::write_status_line({{}, false, true}), "{\"items\":[],\"ses\":false,\"mikrofon\":true}\n");
}

// Quotes, backslashes and control bytes below 0x20 are escaped; 0x7f and valid non-ASCII text go
// out as they are.
TEST(StatusLine, EscapesControlsQuotesAndBackslashesAndReplacesBadBytes) {
    struct Case {
        std::string name, written;
    };
    // The control-byte case gives its length, 4, because a plain literal would end at its leading
    // zero byte.
    const Case cases[] = {
        {"a\"b\\c", R"(a\"b\\c)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\x00\x01\x0b\x1f", 4), R"(\u0000\u0001\u000b\u001f)"},
        {"\x7f/é—", "\x7f/é—"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},  // not UTF-8: U+FFFD, never a throw
    };
    for (const Case& c : cases) {
        Durum d;
        d.items.push_back({false, c.name, "", 1, 2});
        const std::string line = overlay::write_status_line(d);
        EXPECT_EQ(line, R"({"items":[{"outgoing":false,"name":")" + c.written +
                            R"(","current":"","done":1,"total":2}],"ses":false,"mikrofon":false})" "\n");
        // The one line feed is the last byte. A raw one inside a name would make read_feed_loop
        // see two lines.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        // What is UTF-8 reads back the same.
        if (c.name.find('\xff') == std::string::npos) {
            auto back = overlay::read_status_line(std::string_view(line).substr(0, line.size() - 1));
            ASSERT_TRUE(back) << line;
            EXPECT_EQ(*back, d);
        }
    }
}

// Top-level keys may come in any order, be missing (the field keeps its default) or be unknown; an
// item may have unknown keys too, but the row without done shows that a missing field refuses the
// line. Also refused are a repeated key at any depth, even inside an ignored value, text after the
// object, a byte order mark and values of the wrong type. Counts must be plain digits that fit 64
// bits: 1.0, 1e3, -1, -0 and 18446744073709551616 all fail.
TEST(StatusLine, AcceptanceTable) {
    const std::string item = R"({"outgoing":true,"name":"n","current":"c","done":1,"total":2})";
    const Item parsed{true, "n", "c", 1, 2};
    struct Case {
        std::string line;
        // Empty means the line must be refused.
        std::optional<Durum> want;
    };
    const Case cases[] = {
        {R"({"items":[)" + item + R"(],"ses":true,"mikrofon":false})", Durum{{parsed}, true, false}},
        {R"({"mikrofon":true,"ses":false,"items":[]})", Durum{{}, false, true}},
        {"{}", Durum{}},
        {" \t{\"ses\":true}\r\n ", Durum{{}, true, false}},
        {R"({"ses":true,"x":{"y":[1,{"z":null}]}})", Durum{{}, true, false}},
        {R"({"items":[{"total":2,"done":1,"extra":"e","current":"c","name":"n","outgoing":true}]})",
         Durum{{parsed}}},
        {R"({"items":[{"outgoing":false,"name":"","current":"","done":18446744073709551615,"total":0}]})",
         Durum{{{false, "", "", std::numeric_limits<std::uint64_t>::max(), 0}}}},
        // refused
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\r", std::nullopt},
        {R"({"ses":true,"ses":false})", std::nullopt},
        {R"({"items":[{"outgoing":true,"outgoing":true,"name":"n","current":"c","done":1,"total":2}]})",
         std::nullopt},
        {R"({"ses":true,"x":{"y":1,"y":2}})", std::nullopt},
        {R"({"ses":true} x)", std::nullopt},
        {R"({"ses":true}{})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","done":1.0,"total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","done":1e3,"total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","done":-1,"total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","done":-0,"total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":"n","current":"c","done":1,"total":18446744073709551616}]})",
         std::nullopt},
        {R"({"items":[{"outgoing":1,"name":"n","current":"c","done":1,"total":2}]})", std::nullopt},
        {R"({"items":[{"outgoing":true,"name":null,"current":"c","done":1,"total":2}]})", std::nullopt},
        {R"({"items":null})", std::nullopt},
        {R"({"items":{}})", std::nullopt},
        {R"({"items":[1]})", std::nullopt},
        {R"({"ses":"true"})", std::nullopt},
        {R"({"mikrofon":null})", std::nullopt},
        {R"([])", std::nullopt},
        {R"("{}")", std::nullopt},
        {"\xef\xbb\xbf{}", std::nullopt},
        {R"({"ses":true)", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = overlay::read_status_line(c.line);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.line;
        // A mismatch was reported just above; the guard keeps the comparison from reading an empty
        // optional.
        if (got && c.want) {
            EXPECT_EQ(*got, *c.want) << c.line;
        }
    }
}

// The percentage is rounded with halves going to the even number and is not capped at 100. A total
// of 0 divides as 1, so 5 of 0 gives 500. Sizes step by 1024 with one decimal: 2,000,000 /
// 1,048,576 is 1.9 MB, 1,000,000 / 1024 is 976.6 KB, and 1000 bytes are still written in bytes.
TEST(TransferFigures, SizesAndPercentages) {
    struct Case {
        std::uint64_t done, total;
        std::string text;
    };
    // The amounts read as every size does (core::boyut_yazisi).
    const Case cases[] = {
        {0, 0, "%0  ·  0 B / 0 B"},
        {5, 0, "%500  ·  5 B / 0 B"},
        {1, 2, "%50  ·  1 B / 2 B"},
        {1, 8, "%12  ·  1 B / 8 B"},    // 12.5 to even
        {3, 8, "%38  ·  3 B / 8 B"},    // 37.5 to even
        {2'000'000, 1'000'000, "%200  ·  1.9 MB / 976.6 KB"},
        {999'999'999, 1'000'000'000, "%100  ·  953.7 MB / 953.7 MB"},
        {5, 8, "%62  ·  5 B / 8 B"},    // 62.5 to even
        {1, 1'000, "%0  ·  1 B / 1000 B"},
        {1, 200'000'000'000ull, "%0  ·  1 B / 186.3 GB"},
        {3'221'225'472ull, 3'221'225'472ull, "%100  ·  3.0 GB / 3.0 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(kit::figures_text(c.done, c.total), c.text) << c.done << "/" << c.total;
    // Each language writes its percentages and its units its own way.
    const std::pair<const char*, const char*> languages[] = {{"en", "38%  ·  3 B / 8 B"},
                                                             {"de", "38\u00a0%  ·  3 B / 8 B"},
                                                             {"fr", "38\u00a0%  ·  3 o / 8 o"},
                                                             {"ru", "38\u00a0%  ·  3 Б / 8 Б"},
                                                             {"ar", "38%  ·  3 بايت / 8 بايت"},
                                                             {"fa", "38٪  ·  3 بایت / 8 بایت"},
                                                             {"az", "38%  ·  3 B / 8 B"}};
    for (const auto& [lang, text] : languages) {
        // Switches the language for the whole process, not just for this loop, which is why
        // Turkish is set again afterwards.
        dil::baslat(lang);
        EXPECT_EQ(kit::figures_text(3, 8), text) << lang;
    }
    dil::baslat("tr");
    // The fraction follows the same rule: 5 over a total taken as 1 is 5.0, with no upper limit.
    EXPECT_EQ(kit::transfer_fraction(5, 0), 5.0f);
    EXPECT_EQ(kit::transfer_fraction(0, 0), 0.0f);
}

}  // namespace

#include <unistd.h>

#include "app/overlay/overlay_window.hpp"

namespace {

// The reader on a pipe: what it keeps and when it ends.
TEST(FeedReader, KeepsTheLastValidLineAndEndsWithItsInput) {
    // want is the status left when the loop returns. Blank lines, trailing text and repeated keys
    // leave the earlier status standing, while a valid line replaces it whole: after the ses line,
    // mikrofon is false again because that line does not name it.
    struct Case {
        std::string input;
        Durum want;
    };
    const std::string mic = R"({"items":[],"ses":false,"mikrofon":true})";
    const std::string ses = R"({"ses":true})";
    const Case cases[] = {
        {mic + "\n", {{}, false, true}},
        {mic + "\r\n", {{}, false, true}},
        {mic, {{}, false, true}},  // the last line without its line feed
        {mic + "\n\n   \n" + R"({"ses":true} x)" + "\n" + R"({"ses":true,"ses":true})" + "\n", {{}, false, true}},
        {mic + "\n" + ses + "\n", {{}, true, false}},
        // Text that is not UTF-8 ends the reading: the line after it is never read.
        {mic + "\n\xff\n" + ses + "\n", {{}, false, true}},
        {"", {}},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The whole input is written before anything reads. These few bytes fit in the pipe's
        // buffer, so the write does not block and no thread is needed; closing the write end then
        // gives the loop its end of input.
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
        ::close(fds[1]);
        overlay::SharedStatus shared;
        int repaints = 0;
        overlay::read_feed_loop(fds[0], shared, [&] { ++repaints; });
        ::close(fds[0]);
        // Read without the lock, as the loop ran on this thread and has returned.
        EXPECT_TRUE(shared.ended);
        EXPECT_EQ(shared.status, c.want) << c.input;
        // Even the empty input brings one repaint, the one after ended is set.
        EXPECT_GE(repaints, 1);
    }
}

// The strip's names are bounded as they arrive; a file deep in a long path
// keeps its whole name for the strip's title.
TEST(FeedReader, ALongPathKeepsItsFileNameWhole) {
    Durum d;
    // An Arabic file name, so its letters take two bytes each and a cut counted in bytes could
    // split one.
    const std::string ad = "\u0631\u0633\u0627\u0644\u0629.txt";
    const std::string yol = "Belgeler/2026/Aralık/çok uzun bir klasör adı/ve bir alt klasörü daha/" + ad;
    d.items.push_back({false, yol, yol, 1, 9});
    // Goes through the real writer, so the path is shortened on its way in by the reader and not
    // by the test.
    const std::string line = overlay::write_status_line(d);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), ssize_t(line.size()));
    ::close(fds[1]);
    overlay::SharedStatus shared;
    overlay::read_feed_loop(fds[0], shared, [] {});
    ::close(fds[0]);
    ASSERT_EQ(shared.status.items.size(), 1u);
    for (const std::string& kept : {shared.status.items[0].name, shared.status.items[0].current}) {
        EXPECT_TRUE(kept.ends_with("/" + ad)) << kept;
        // A limit in bytes for text limited in characters: a UTF-8 character takes at most 4
        // bytes, so this allows 2 * 36 * 4 + 1 = 289.
        EXPECT_LE(kept.size(), 2 * overlay::kNameChars * 4 + 1);
        // The first two checks would also pass for an uncut path; this one shows that something
        // was removed.
        EXPECT_NE(kept, yol) << "the folders are cut";
    }
}

TEST(OverlayFeed, ALineThatNeverEndsIsDroppedAsItComesAndTheNextLineCounts) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    overlay::SharedStatus shared;
    // Resets the peak before the flood, so that VmHWM read at the end covers this test and not
    // earlier ones.
    testsupport::reset_peak();
    const long before = testsupport::status_kib("VmRSS");
    // Needs its own thread: 64 MiB is far more than a pipe holds, so the writes below block until
    // the loop drains them.
    std::thread reader([&] { overlay::read_feed_loop(fds[0], shared, [] {}); });
    const std::string block(64 * 1024, 'x');
    // The name carries an escaped line feed and U+202E, a direction override. Both are legal in
    // the line; the bounding in the reader turns the first into a space and drops the second,
    // giving "a bc".
    const std::string mic = R"({"items":[{"outgoing":true,"name":"a\nb\u202ec","current":"","done":1,"total":2}],)"
                            R"("mikrofon":true,"daha":1997})";
    for (int i = 0; i < 1024; ++i)  // 64 MiB without a line feed
        ASSERT_EQ(::write(fds[1], block.data(), block.size()), ssize_t(block.size()));
    // The first line feed ends the overlong line, which is dropped together with its closing
    // brace. The line after it must then be read as usual.
    const std::string rest = "}\n" + mic + "\n";
    ASSERT_EQ(::write(fds[1], rest.data(), rest.size()), ssize_t(rest.size()));
    ::close(fds[1]);
    // Joined before shared is looked at, so the checks need no lock.
    reader.join();
    ::close(fds[0]);
    const long peak = testsupport::status_kib("VmHWM");
    EXPECT_TRUE(shared.ended);
    EXPECT_EQ(shared.status, (Durum{{Item{true, "a bc", "", 1, 2}}, false, true, 1997}));
    // Allows 8 MiB of growth against the 64 MiB sent, so keeping the whole line would fail. The
    // min keeps the difference from going negative if the peak reads lower than the starting size.
    EXPECT_LT(peak - std::min(peak, before), 8L * 1024) << "kB over the resident size";
}

}  // namespace
