// The file browser's entry order.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ortak/dosyalar_sira.hpp"

namespace {

// An entry built without modified gets 0, so outside the by-time case the entries tie on it.
proto::RemoteEntry e(std::string name, std::uint64_t size, bool dir, std::uint64_t modified = 0) {
    return proto::RemoteEntry{std::move(name), size, dir, modified};
}

// Sorts its own copy of the list, so the table stays as written. The sort is stable: entries that
// uzak_siralama puts in neither order keep their input order, which the equal-name case relies on.
std::vector<std::string> sorted(std::vector<proto::RemoteEntry> list, dosyalar::SiraAyari ayar) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const auto& a, const auto& b) { return dosyalar::uzak_siralama(ayar, a, b); });
    std::vector<std::string> names;
    for (const auto& x : list) names.push_back(x.name);
    return names;
}

TEST(FileOrder, Tables) {
    using V = std::vector<std::string>;
    // ayar holds the column, then whether it runs descending: 0 sorts by name, 1 by size, 2 by
    // time. Descending does not move folders to the end: with {1, true}, dir1 and dir2 of size 0
    // still precede the files of 50 and 5 bytes.
    struct Case {
        const char* name;
        std::vector<proto::RemoteEntry> list;
        dosyalar::SiraAyari ayar;
        V want;
    } cases[] = {
        {"equal lower-case names keep their order", {e("b", 0, false), e("A", 0, false), e("a", 0, false)}, {0, false},
         V{"A", "a", "b"}},
        {"descending by size keeps folders first",
         {e("k", 5, false), e("dir1", 0, true), e("b", 50, false), e("dir2", 0, true)}, {1, true},
         V{"dir1", "dir2", "b", "k"}},
        {"descending by name", {e("a", 0, false), e("c", 0, false), e("B", 0, false)}, {0, true}, V{"c", "B", "a"}},
        {"a prefix goes first", {e("abc", 0, false), e("ab", 0, false)}, {0, false}, V{"ab", "abc"}},
        {"by time", {e("x", 0, false, 30), e("y", 0, false, 10), e("z", 0, false, 20)}, {2, false}, V{"y", "z", "x"}},
        // No Turkish rule: İ lower-cases to i and a combining dot.
        {"full lower-casing", {e("İz", 0, false), e("ıa", 0, false), e("iz", 0, false)}, {0, false},
         V{"iz", "İz", "ıa"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(c.list, c.ayar), c.want) << c.name;
}

TEST(FileOrder, LocalListUsesTheSameOrder) {
    struct Yerel {
        std::string name;
        std::uint64_t size;
        std::uint64_t modified;
        bool is_dir;
    };
    const std::vector<Yerel> list = {{"b", 1, 0, false}, {"klasor", 0, 0, true}};
    // Asks whether entry 1 goes before entry 0. By name "b" would precede "klasor", so it is the
    // folder rule that makes this true.
    EXPECT_TRUE(dosyalar::yerel_siralama({0, false}, list, 1, 0));
    EXPECT_FALSE(dosyalar::yerel_siralama({0, true}, list, 0, 1));
}

}  // namespace
