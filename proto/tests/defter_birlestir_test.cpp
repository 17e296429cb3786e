/*
 * Checks how defter_birlestir lays pending entries and deleted keys over a stored list and then
 * sorts the result. One table settles which version of a key survives, another the order by
 * lower-cased group and name, and the remaining tests cover ties in a long list and entries that
 * the merge moves or appends. Entries come from a common helper, and results are compared as
 * "key@time" strings, so the time doubles as a version label. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/defter.hpp"
#include "proto/text.hpp"

namespace proto {
namespace {

// With grup and ad left empty, entries tie in the sort, so a case that omits them sees the order
// the merge itself produced: stored entries first, then appended ones.
DefterKaydi entry(std::string anahtar, std::uint64_t guncellendi, std::string grup = "",
                  std::string ad = "") {
    DefterKaydi k;
    k.anahtar = std::move(anahtar);
    k.guncellendi = guncellendi;
    k.grup = std::move(grup);
    k.ad = std::move(ad);
    k.hedef = "123 456 789";
    k.yazan = "yazan";
    return k;
}

// "key@time" per entry, so a case shows both which entry and which version won.
std::vector<std::string> shown(const std::vector<DefterKaydi>& list) {
    std::vector<std::string> out;
    for (const auto& k : list) out.push_back(k.anahtar + "@" + std::to_string(k.guncellendi));
    return out;
}

struct MergeCase {
    const char* what;
    std::vector<DefterKaydi> kayitlar;
    std::vector<DefterKaydi> bekleyen;
    std::vector<std::string> silinen;
    // Listed in output order, so a case fails on a wrong position as well as on a wrong version.
    std::vector<std::string> expected;
};

TEST(DefterBirlestir, LaysPendingAndDeletedOverStoredEntries) {
    // Pending entries apply in sequence: A@100 is added, then A@90 takes its place. Where A is
    // stored twice, the names fix the final order: pending A@3, named x, replaces the first and
    // sorts before the untouched A@2, named y.
    const std::vector<MergeCase> cases = {
        {"equal times go to the pending entry", {entry("A", 100)}, {entry("A", 100)}, {}, {"A@100"}},
        {"a newer pending entry replaces the stored one", {entry("A", 100)}, {entry("A", 150)}, {}, {"A@150"}},
        // This computer's clock behind the server's: the person's own edit is
        // what they see, whatever its stamp.
        {"an older pending entry replaces the stored one too", {entry("A", 100)}, {entry("A", 99)}, {}, {"A@99"}},
        {"a pending entry stamped 0 replaces the stored one", {entry("A", 1700000000)}, {entry("A", 0)}, {},
         {"A@0"}},
        {"a pending entry with no stored key is added", {entry("A", 100)}, {entry("B", 5)}, {}, {"A@100", "B@5"}},
        {"a deleted key with no pending entry is removed", {entry("A", 100), entry("B", 1)}, {}, {"A"}, {"B@1"}},
        {"a key both deleted and pending stays", {entry("A", 100)}, {entry("A", 200)}, {"A"}, {"A@200"}},
        {"deleted and pending but older: the pending entry stays", {entry("A", 100)}, {entry("A", 50)}, {"A"},
         {"A@50"}},
        {"a deleted key that is not stored changes nothing", {entry("A", 1)}, {}, {"Z"}, {"A@1"}},
        {"keys compare byte for byte", {entry("a", 1)}, {entry("A", 2)}, {"İ"}, {"a@1", "A@2"}},
        {"a later pending entry of a key replaces an earlier one", {}, {entry("A", 100), entry("A", 90)}, {},
         {"A@90"}},
        {"only the first stored entry of a key is replaced",
         {entry("A", 1, "", "x"), entry("A", 2, "", "y")}, {entry("A", 3, "", "x")}, {}, {"A@3", "A@2"}},
        {"only the first stored entry of a key is removed",
         {entry("A", 1, "", "x"), entry("A", 2, "", "y")}, {}, {"A"}, {"A@2"}},
        {"nothing at all", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto merged = defter_birlestir(c.kayitlar, c.bekleyen, c.silinen);
        // The text names the failing case, and EXPECT lets the remaining cases run.
        EXPECT_EQ(shown(merged.kayitlar), c.expected) << c.what;
    }
}

TEST(DefterBirlestir, SortsStablyByLowerCasedGroupThenName) {
    struct SortCase {
        const char* what;
        std::vector<DefterKaydi> kayitlar;
        std::vector<std::string> expected;
    };
    // In the byte-order case the lower-cased names start with 69, 7A, C3 and C4, which gives 4, 2,
    // 1, 3. The equal pairs carry times 3, 1, 2, so using the time as a tie-breaker would show up.
    const std::vector<SortCase> cases = {
        {"an entry without a group comes first", {entry("g", 1, "Merkez"), entry("e", 1, "")},
         {"e@1", "g@1"}},
        {"groups compare lower-cased", {entry("b", 1, "beta"), entry("a", 1, "Alpha")},
         {"a@1", "b@1"}},
        {"the group decides before the name",
         {entry("1", 1, "b", "a"), entry("2", 1, "a", "z")}, {"2@1", "1@1"}},
        {"names order entries within a group",
         {entry("1", 1, "g", "Zeynep"), entry("2", 1, "g", "ali"), entry("3", 1, "g", "Ali")},
         {"2@1", "3@1", "1@1"}},
        {"a prefix comes first", {entry("1", 1, "", "abc"), entry("2", 1, "", "ab")},
         {"2@1", "1@1"}},
        // Bytes, not letters: ç (C3 A7) sorts after z, and a dotless ı
        // (C4 B1, from "I") after the dotted i of "İ".
        {"lower-cased texts compare as UTF-8 bytes",
         {entry("1", 1, "", "çay"), entry("2", 1, "", "zil"), entry("3", 1, "", "Irmak"),
          entry("4", 1, "", "İlk")},
         {"4@1", "2@1", "1@1", "3@1"}},
        {"equal pairs keep their order",
         {entry("x", 3, "G", "Ad"), entry("y", 1, "g", "ad"), entry("z", 2, "G", "AD")},
         {"x@3", "y@1", "z@2"}},
    };
    for (const auto& c : cases) {
        // With nothing pending or deleted, only the sort can change the list.
        const auto merged = defter_birlestir(c.kayitlar, {}, {});
        EXPECT_EQ(shown(merged.kayitlar), c.expected) << c.what;
    }
}

TEST(DefterBirlestir, KeepsTheOrderOfEqualPairsInALongBook) {
    // Long enough that an unstable sort would reorder equal pairs.
    std::vector<DefterKaydi> list;
    std::vector<std::string> expected[3];
    const char* groups[3] = {"c", "A", "b"};
    for (int i = 0; i < 60; ++i) {
        // Since 7 leaves remainder 1 when divided by 3, g cycles 0, 1, 2 and each group gets 20
        // interleaved entries.
        const int g = (i * 7) % 3;
        // Odd entries keep the group's spelling and even ones are lower-cased, so entry 1 has "A"
        // and entry 4 has "a". They must still count as equal, and 1 must stay ahead of 4.
        list.push_back(entry(std::to_string(i), 1, i % 2 ? groups[g] : kucuk_harf(groups[g]), "Ad"));
        expected[g].push_back(std::to_string(i) + "@1");
    }
    std::vector<std::string> want = expected[1];  // a
    want.insert(want.end(), expected[2].begin(), expected[2].end());  // b
    want.insert(want.end(), expected[0].begin(), expected[0].end());  // c
    EXPECT_EQ(shown(defter_birlestir(list, {}, {}).kayitlar), want);
}

TEST(DefterBirlestir, SortsAppendedAndReplacedEntriesWithTheStoredOnes) {
    // A pending entry moves to where its new group puts it, and an entry
    // appended by the merge is sorted with the rest.
    const auto merged = defter_birlestir({entry("A", 1, "b"), entry("B", 1, "c")},
                                         {entry("B", 2, "a"), entry("C", 2, "bb")}, {});
    // B moves from group c to a and C joins in bb, so the groups sort as a, b, bb. The first
    // result is thus the pending B, and the field checks that follow read the copy taken from the
    // pending list.
    EXPECT_EQ(shown(merged.kayitlar), (std::vector<std::string>{"B@2", "A@1", "C@2"}));
    // The copies are whole: fields the merge does not look at come along.
    EXPECT_EQ(merged.kayitlar[0].hedef, "123 456 789");
    EXPECT_EQ(merged.kayitlar[0].yazan, "yazan");
}

}  // namespace
}  // namespace proto
