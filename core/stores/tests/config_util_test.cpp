/*
 * Pins down the exact results of the text, key, password, clock and host name helpers, largely
 * through tables of input and expected output. The `Hostname` tests share a fixture that clears
 * COMPUTERNAME and makes PATH a single temporary folder, so the command found there is the script
 * a test has written, or none. A test writes the script with `komut`, sets COMPUTERNAME if it
 * needs to, calls `config::hostname` and then asks `calisti` whether the script ran.
 */
#include "core/stores/config_util.hpp"
#include "proto/wire.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "tests/support/ortam.hpp"

namespace {

// An empty string passes too, so the length has to be checked separately.
bool kucuk_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Durum {
        const char* metin;
        const char* beklenen;
    };
    // White space inside the text stays, as in "a b". The control byte 0x1c is not Unicode white
    // space, and an ill-formed byte such as 0xff is kept while the spaces around it go.
    const Durum durumlar[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r a \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "a"},
        {"\u200b a", "\u200b a"},  // zero-width space is not white space
        {"\x1c a", "\x1c a"},
        {" \xff ", "\xff"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& d : durumlar) EXPECT_EQ(core::trim(d.metin), d.beklenen) << d.metin;
}

TEST(Utf8, ReplacesIllFormedSequences) {
    // The literal is split because "\xffb" would be read as one longer hex escape.
    EXPECT_EQ(core::utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(core::utf8_lossy("\xe2\x82"), "\uFFFD");  // one truncated sequence, one replacement
    EXPECT_EQ(core::utf8_lossy("ağ"), "ağ");
}

TEST(OneLine, KeepsOneBoundedLineWithoutControlOrDirectionMarks) {
    struct Durum {
        std::string metin;
        std::size_t sinir;
        std::string beklenen;
    };
    // The limit counts characters, not bytes, and includes the ellipsis: "abcdefg" at 6 keeps five
    // letters and the mark. For "abcd efg" the first five characters end in a space, which is
    // dropped, giving "abcd…". A run of white space such as "\r\n" becomes one space, while 0x1b
    // and the direction marks vanish without one.
    const Durum durumlar[] = {
        {"Ofis PC", 40, "Ofis PC"},
        {"  iki\r\nsatır\tbir\u2028yer  ", 40, "iki satır bir yer"},
        {"ad \u202e· macOS ✓\u202c\u2066x\u2069\u200f", 40, "ad · macOS ✓x"},
        {"a\x1b[31mb\x7f\u0085c", 40, "a[31mb c"},
        {"a\xff" "b", 40, "a\uFFFD" "b"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcde…"},
        {"abcde fg", 6, "abcde…"},
        {"abcd efg", 6, "abcd…"},
        {"ağaç", 3, "ağ…"},
        {"ab", 1, "…"},
        {"\n\t ", 5, ""},
        {"ab", 0, ""},
    };
    for (const auto& d : durumlar) EXPECT_EQ(core::one_line(d.metin, d.sinir), d.beklenen) << d.metin;

    // A peer's megabytes: only the head is read and kept.
    const std::string uzun(16u << 20, 'x');
    EXPECT_EQ(core::one_line(uzun, 200), std::string(199, 'x') + "…");
}

TEST(NormTarget, GivesCanonicalForm) {
    struct Durum {
        const char* hedef;
        const char* beklenen;
    };
    const Durum durumlar[] = {
        {"  123 456 789 ", "123456789"},
        {"123\t456", "123\t456"},
        {"12 34\u00a0", "1234"},
        {"Host.Example.COM", "host.example.com"},
        {" Ofis PC ", "ofis pc"},
        {"ÇAĞRI", "çağri"},
        {"İSTANBUL", "i\u0307stanbul"},
        {"ΟΔΟΣ", "οδος"},
        {"", ""},
        {" \t\u2003 ", ""},
    };
    for (const auto& d : durumlar) EXPECT_EQ(config::norm_target(d.hedef), d.beklenen) << d.hedef;
}

TEST(DerivePasswordKey, HashesLabelAndTrimmedPassword) {
    // Literal digests catch a changed derivation, which comparing two calls with each other would
    // miss.
    EXPECT_EQ(config::derive_password_key("parola"),
              "6b8ab8f04ddb6c4645d35be5eb3312db442ec3b9dd38631e3516fa2c386b5f44");
    EXPECT_EQ(config::derive_password_key(" parola\n"), config::derive_password_key("parola"));
    EXPECT_EQ(config::derive_password_key(""), "a6ae04ebb5b23606de71c648d4c8840f517b50cc422a88fb56249bd2dbe0544e");
    EXPECT_EQ(config::derive_password_key("\u3000şifre 1\t"),
              "6847b32dea339dc4856dfb98c2e4fafc5405dbe5ebc08e3e435b363ecdcefb31");
}

TEST(NewKey, IsSixteenFreshHexDigits) {
    std::string a = config::new_key();
    std::string b = config::new_key();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_TRUE(kucuk_hex(a)) << a;
    // Sixteen hex digits carry 64 bits, so two random keys practically never match.
    EXPECT_NE(a, b);
}

TEST(RandomPassword, DrawsEightCharactersFromTheWholeAlphabet) {
    const std::string alfabe = "abcdefghjkmnpqrstuvwxyz23456789";
    std::set<char> gorulen;
    for (int i = 0; i < 2000; ++i) {
        std::string p = config::random_password();
        ASSERT_EQ(p.size(), 8u);
        for (char ch : p) {
            ASSERT_NE(alfabe.find(ch), std::string::npos) << p;
            gorulen.insert(ch);
        }
    }
    // 16000 characters are drawn from an alphabet of 31, about 516 for each, so one that never
    // appears means it cannot be drawn.
    EXPECT_EQ(gorulen.size(), alfabe.size());
}

TEST(UnixSeconds, DropsFractionAndClampsBeforeEpoch) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(config::unix_seconds(epoch - hours(24 * 365)), 0u);
    // Times before the epoch must give 0; a negative count turned into an unsigned number would be
    // huge.
    EXPECT_EQ(config::unix_seconds(epoch - milliseconds(1)), 0u);
    EXPECT_EQ(config::unix_seconds(epoch), 0u);
    EXPECT_EQ(config::unix_seconds(epoch + milliseconds(1999)), 1u);
    EXPECT_EQ(config::unix_seconds(epoch + seconds(1700000000) + milliseconds(500)), 1700000000u);

    auto once = static_cast<std::uint64_t>(std::time(nullptr));
    auto simdi = config::unix_now();
    EXPECT_GE(simdi, once);
    // Five seconds of slack keep a slow machine from failing the test.
    EXPECT_LE(simdi, once + 5);
}

// A `hostname` stand-in on PATH: prints its argument count and the given
// output, and leaves a marker so a test can tell whether it ran.
class Hostname : public ::testing::Test {
protected:
    void SetUp() override {
        ortam_.kaldir("COMPUTERNAME").koy("PATH", klasor_.yol().string());
    }
    void komut(const std::string& govde) {
        // Removing the marker first makes `calisti` speak of the script written last, which
        // matters where one test writes several.
        std::filesystem::remove(isaret());
        auto yol = klasor_.yol() / "hostname";
        // The marker is made before the body runs, so a body that exits early still leaves it. The
        // script uses shell built-ins, since PATH offers no other programs.
        std::ofstream(yol) << "#!/bin/sh\n: > '" << isaret().string() << "'\n" << govde << "\n";
        ::chmod(yol.c_str(), 0755);
    }
    std::filesystem::path isaret() const { return klasor_.yol() / "ran"; }
    bool calisti() const { return std::filesystem::exists(isaret()); }

    // Members are destroyed in reverse order, so `ortam_` goes before the folder that PATH names.
    testsupport::GeciciKlasor klasor_;
    testsupport::Ortam ortam_;
};

TEST_F(Hostname, ComputerNameIsUsedUnchanged) {
    komut("printf 'komut'");
    ortam_.koy("COMPUTERNAME", "  ofis pc  ");
    EXPECT_EQ(config::hostname(), "  ofis pc  ");
    EXPECT_FALSE(calisti());
}

TEST_F(Hostname, EmptyComputerNameGivesFallbackWithoutCommand) {
    komut("printf 'komut'");
    // A variable that is set but empty is not treated as missing: the fallback comes at once and
    // the command stays unused.
    ortam_.koy("COMPUTERNAME", "");
    EXPECT_EQ(config::hostname(), "zeltrix");
    EXPECT_FALSE(calisti());
}

TEST_F(Hostname, NonUtf8ComputerNameFallsBackToCommand) {
    komut("printf 'komut'");
    ortam_.koy("COMPUTERNAME", "\xff");
    EXPECT_EQ(config::hostname(), "komut");
    EXPECT_TRUE(calisti());
}

TEST_F(Hostname, CommandOutputIsTrimmedAndLosesLocalSuffixes) {
    struct Durum {
        const char* govde;
        const char* beklenen;
    };
    // Trimming comes before the suffixes are removed, so "ad .local" keeps the space that was in
    // front of the suffix. An exit status of 3 does not matter if there is output, and output that
    // is not UTF-8 or leaves nothing gives the fallback.
    const Durum durumlar[] = {
        {"printf 'macbook.local.local\\n'", "macbook"},
        {"printf '.local'", "zeltrix"},
        {"printf '  ofis \\n\\n'", "ofis"},
        {"printf 'ad.local \\n'", "ad"},
        {"printf 'ad .local'", "ad "},
        {"printf 'ad.localx'", "ad.localx"},
        {"printf 'argc=%s' \"$#\"", "argc=0"},
        {"printf 'ad'; echo hata >&2; exit 3", "ad"},
        {"printf '\\377ad'", "zeltrix"},
        {"printf ' \\n'", "zeltrix"},
        {"exit 0", "zeltrix"},
    };
    for (const auto& d : durumlar) {
        komut(d.govde);
        EXPECT_EQ(config::hostname(), d.beklenen) << d.govde;
        EXPECT_TRUE(calisti());
    }
}

TEST_F(Hostname, MissingCommandGivesFallback) {
    // No script has been written, so the folder on PATH is empty.
    EXPECT_EQ(config::hostname(), "zeltrix");
}

}  // namespace
