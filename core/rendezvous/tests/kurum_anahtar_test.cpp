#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/stores/config_util.hpp"
#include "core/stores/kurum_anahtar.hpp"
#include "tests/support/ortam.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(DestekAnahtari, FileTextReading) {
    struct Case {
        const char* text;
        std::optional<kurum::DestekAnahtar> expected;
    };
    const std::vector<Case> cases = {
        {R"({"pubkey": "ab01", "iptal": ["7", "9"], "guncellendi": 1700000000})",
         kurum::DestekAnahtar{"ab01", {"7", "9"}, 1700000000}},
        {R"({"iptal": ["x"]})", kurum::DestekAnahtar{"", {"x"}, 0}},
        {R"({})", kurum::DestekAnahtar{}},
        {R"({"pubkey": "ab", "yeni": {"a": 1}})", kurum::DestekAnahtar{"ab", {}, 0}},
        {R"({"pubkey": "ab", "pubkey": "cd"})", std::nullopt},
        {R"({"pubkey": 5})", std::nullopt},
        {R"({"guncellendi": -1})", std::nullopt},
        {R"(["ab"])", std::nullopt},
        {R"({"pubkey": "ab")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kurum::destek_anahtari_coz(c.text), c.expected);
    }
}

// Every call stores the record first in the process, then rewrites the file
// in key order with its own time stamp.
TEST(DestekAnahtari, EveryWriteReplacesCacheAndFile) {
    testsupport::GeciciKlasor dir;
    testsupport::Ortam env;
    env.koy("ZELTRIX_HOME", dir.yol().string());
    const fs::path file = dir.yol() / "kurum-anahtar.json";

    const std::uint8_t key[] = {0xAB, 0x01, 0xFF};
    const auto before = config::unix_now();
    kurum::destek_anahtari_yaz(key, {"12", "13"});
    const auto after = config::unix_now();

    auto cached = kurum::destek_anahtari();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->pubkey, "ab01ff");
    EXPECT_EQ(cached->iptal, (std::vector<std::string>{"12", "13"}));
    EXPECT_GE(cached->guncellendi, before);
    EXPECT_LE(cached->guncellendi, after);

    const auto text = testsupport::dosya_oku(file);
    EXPECT_EQ(text, "{\n  \"pubkey\": \"ab01ff\",\n  \"iptal\": [\n    \"12\",\n    \"13\"\n  ],\n  \"guncellendi\": " +
                        std::to_string(cached->guncellendi) + "\n}");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same key again still writes: a damaged file is replaced.
    write_file(file, "bozuk");
    kurum::destek_anahtari_yaz(key, {"12", "13"});
    auto reread = kurum::destek_anahtari_coz(testsupport::dosya_oku(file));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->pubkey, "ab01ff");
    EXPECT_GE(reread->guncellendi, cached->guncellendi);
    EXPECT_EQ(kurum::destek_anahtari(), reread);

    // Any number of bytes is stored; the length is judged at verification.
    kurum::destek_anahtari_yaz({}, {});
    EXPECT_EQ(kurum::destek_anahtari()->pubkey, "");
}

TEST(DestekAnahtari, UnwritableFolderStillServesTheProcess) {
    testsupport::GeciciKlasor dir;
    write_file(dir.yol() / "dosya", "x");
    testsupport::Ortam env;
    // A folder under a regular file can never be made, even by root.
    env.koy("ZELTRIX_HOME", (dir.yol() / "dosya" / "zeltrix").string());
    const std::uint8_t key[] = {0x10, 0x20};
    kurum::destek_anahtari_yaz(key, {"seri-1"});
    auto k = kurum::destek_anahtari();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->pubkey, "1020");
    EXPECT_EQ(k->iptal, std::vector<std::string>{"seri-1"});
}

// Reading from the file needs an empty cache, so it runs in a fresh process.
int read_through_file(const fs::path& dir) {
    const fs::path file = dir / "kurum-anahtar.json";
    ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
    if (kurum::destek_anahtari()) return 1;  // no file yet
    write_file(file, R"({"pubkey": "aa", "pubkey": "bb"})");
    if (kurum::destek_anahtari()) return 2;  // a key twice: no key, nothing cached
    write_file(file, R"({"iptal": ["5"], "guncellendi": 3})");
    auto k = kurum::destek_anahtari();
    if (!k || *k != kurum::DestekAnahtar{"", {"5"}, 3}) return 3;
    fs::remove(file);
    auto again = kurum::destek_anahtari();  // the cache answers from now on
    if (!again || *again != *k) return 4;
    return 0;
}

TEST(DestekAnahtariDeathTest, ReadsTheFileUntilSomethingIsCached) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::GeciciKlasor dir;
    EXPECT_EXIT(std::_Exit(read_through_file(dir.yol())), testing::ExitedWithCode(0), "");
}

// A key stored while another thread is reading the older file stays: the
// read must not put the older key over it. The newer key is stored after the
// older file was read and before what it held is cached. (The settings folder
// reads only plain files, so no pipe can hold a reader inside its read.)
int newer_key_survives_a_slow_read(const fs::path& dir) {
    const fs::path file = dir / "kurum-anahtar.json";
    ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
    write_file(file, R"({"pubkey": "0a", "iptal": ["1"], "guncellendi": 1})");
    const std::uint8_t newer[] = {0x0B};
    bool stored = false;
    kurum::detail::okuma_arasi([&] {
        if (stored) return;
        stored = true;
        std::thread writer([&] { kurum::destek_anahtari_yaz(newer, {"2"}); });
        writer.join();
    });
    const auto read = kurum::destek_anahtari();
    kurum::detail::okuma_arasi({});
    if (!stored) return 3;
    if (!read || read->pubkey != "0b") return 4;
    const auto now = kurum::destek_anahtari();
    if (!now || now->pubkey != "0b" || now->iptal != std::vector<std::string>{"2"}) return 5;
    return 0;
}

TEST(DestekAnahtariDeathTest, KeyStoredDuringFirstReadIsKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::GeciciKlasor dir;
    EXPECT_EXIT(std::_Exit(newer_key_survives_a_slow_read(dir.yol())), testing::ExitedWithCode(0), "");
}

}  // namespace
