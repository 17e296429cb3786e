// Runs inside a private D-Bus session with a fresh, unlocked gnome-keyring
// (see keyring_session.sh); secret-tool stands in for another client of the
// same keyring.
#include "core/stores/anahtarlik.hpp"

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/native/qrz.h"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

// These tests check the C keychain calls and the anahtarlik layer above them against a real
// keyring. The qrz_keychain_* calls take a full account name such as "zeltrix:shim" and answer
// with a status number, while anahtarlik takes a bare target and works on the account "zeltrix:"
// plus that target. secret-tool plants items and reads them back, so a result never rests only on
// the code under test. All tests here that store something use account names of their own.
constexpr int32_t kItemNotFound = -25300;

// The raw item as another client sees it, or nothing.
std::optional<std::string> baskasi_okur(const std::string& hesap) {
    testsupport::RunResult c = testsupport::run({"secret-tool", "lookup", "service", "Zeltrix", "account", hesap});
    // Any non-zero exit reads as nothing, so std::nullopt covers a failed lookup as well as an
    // absent item.
    if (c.code != 0) return std::nullopt;
    return c.out;
}

void baskasi_yazar(const std::string& hesap, const std::string& veri) {
    testsupport::ChildOptions girdi;
    // secret-tool store reads the secret from standard input, which lets a test plant bytes that
    // are not text and adds no newline.
    girdi.input = veri;
    testsupport::RunResult c =
        testsupport::run({"secret-tool", "store", "--label=başka", "service", "Zeltrix", "account", hesap}, girdi);
    // ASSERT_EQ needs a function returning void and leaves only this helper; the calling test runs
    // on after a failure.
    ASSERT_EQ(c.code, 0) << "secret-tool store failed";
}

// Items of this account in the keyring, counted through the other client.
int oge_sayisi(const std::string& hesap) {
    testsupport::RunResult c =
        testsupport::run({"secret-tool", "search", "--all", "service", "Zeltrix", "account", hesap});
    int n = 0;
    // Each item found starts with a header line opening with "[". The header of the first item has
    // no newline before it, so it is counted separately below: two items give one hit here and one
    // there.
    for (std::size_t at = c.out.find("\n["); at != std::string::npos; at = c.out.find("\n[", at + 1)) ++n;
    if (c.out.starts_with("[")) ++n;
    return n;
}

TEST(Keychain, RefusesNullArgumentsWithoutTouchingAnything) {
    char buf[8] = {'x', 'x'};
    EXPECT_EQ(qrz_keychain_set(nullptr, "s"), -1);
    EXPECT_EQ(qrz_keychain_set("zeltrix:null", nullptr), -1);
    EXPECT_EQ(qrz_keychain_get(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(qrz_keychain_get("zeltrix:null", nullptr, 8), -1);
    EXPECT_EQ(qrz_keychain_get("zeltrix:null", buf, 0), -1);
    // Neither the null account nor the zero size may write to the buffer, so the marker is still
    // there.
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(qrz_keychain_delete(nullptr), 0);
}

TEST(Keychain, StoresReplacesReadsAndDeletes) {
    const char* hesap = "zeltrix:shim";
    char buf[16];
    // The fill proves that the '\0' checked below was written by the failed read and was not there
    // before.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(qrz_keychain_get(hesap, buf, sizeof buf), kItemNotFound);
    EXPECT_EQ(buf[0], '\0');
    // Deleting an account that has no item counts as success.
    EXPECT_EQ(qrz_keychain_delete(hesap), 0);

    ASSERT_EQ(qrz_keychain_set(hesap, "birinci"), 0);
    ASSERT_EQ(qrz_keychain_set(hesap, "ikinci"), 0);
    EXPECT_EQ(oge_sayisi(hesap), 1);
    ASSERT_EQ(qrz_keychain_get(hesap, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ikinci");
    // The size includes the terminator: 4 leaves room for the three bytes "iki". A cut value still
    // answers 0, so the status does not tell the caller about the cut.
    ASSERT_EQ(qrz_keychain_get(hesap, buf, 4), 0);
    EXPECT_STREQ(buf, "iki");

    EXPECT_EQ(qrz_keychain_delete(hesap), 0);
    EXPECT_EQ(qrz_keychain_get(hesap, buf, sizeof buf), kItemNotFound);
    EXPECT_EQ(oge_sayisi(hesap), 0);
}

TEST(Keychain, SetRemovesItemsOfOtherClientsForTheAccount) {
    const std::string hesap = "zeltrix:shared";
    baskasi_yazar(hesap, "eski");
    ASSERT_EQ(qrz_keychain_set(hesap.c_str(), "yeni"), 0);
    // The planted item carries the same service and account, so a set that merely added its own
    // would leave two.
    EXPECT_EQ(oge_sayisi(hesap), 1);
    EXPECT_EQ(baskasi_okur(hesap), "yeni");
}

TEST(Keychain, NonUtf8DataGivesMinusTwoAndEmptyBuffer) {
    const std::string hesap = "zeltrix:bytes";
    baskasi_yazar(hesap, "\xff\xfe");
    char buf[8] = {'x'};
    // 0xff and 0xfe occur in no valid UTF-8 text. The C call keeps this apart from a missing item
    // by its status, while oku below gives none for both.
    EXPECT_EQ(qrz_keychain_get(hesap.c_str(), buf, sizeof buf), -2);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(anahtarlik::oku("bytes"), std::nullopt);
}

TEST(Anahtarlik, StoresTrimmedPasswordUnderNormalisedTarget) {
    // Spaces vanish everywhere in the target, but only at the ends of the password: the one inside
    // "gizli söz" stays.
    ASSERT_TRUE(anahtarlik::yaz(" 123 456 789 ", "  gizli söz \n"));
    EXPECT_EQ(baskasi_okur("zeltrix:123456789"), "gizli söz");
    EXPECT_EQ(anahtarlik::oku("123456789"), "gizli söz");
    EXPECT_EQ(anahtarlik::oku("123 456 789"), "gizli söz");

    ASSERT_TRUE(anahtarlik::yaz("Ofis.Example.COM", "p1"));
    EXPECT_EQ(anahtarlik::oku("ofis.example.com"), "p1");
    EXPECT_EQ(baskasi_okur("zeltrix:ofis.example.com"), "p1");
}

TEST(Anahtarlik, BlankPasswordDeletesTheSavedOne) {
    ASSERT_TRUE(anahtarlik::yaz("987654321", "parola"));
    // Trimming also takes the no-break space U+00A0, so nothing is left and the call becomes a
    // delete. The spaced target reaches the same item as the unspaced one.
    ASSERT_TRUE(anahtarlik::yaz("987 654 321", " \t\u00a0"));
    EXPECT_EQ(anahtarlik::oku("987654321"), std::nullopt);
    EXPECT_EQ(baskasi_okur("zeltrix:987654321"), std::nullopt);
    ASSERT_TRUE(anahtarlik::yaz("987654321", ""));
}

TEST(Anahtarlik, MissingTargetReadsAsNone) {
    char buf[8];
    EXPECT_EQ(qrz_keychain_get("zeltrix:111222333", buf, sizeof buf), kItemNotFound);
    EXPECT_EQ(anahtarlik::oku("111 222 333"), std::nullopt);
    // Removing a target that was never saved must pass quietly and leave it reading as none.
    anahtarlik::sil("111222333");
    EXPECT_EQ(anahtarlik::oku("111222333"), std::nullopt);
}

TEST(Anahtarlik, LongItemOfAnotherClientReadsBackCut) {
    std::string uzun;
    // The running alphabet makes a piece taken from the wrong offset differ from the expected
    // start of the text.
    for (int i = 0; i < 600; ++i) uzun += static_cast<char>('a' + i % 26);
    baskasi_yazar("zeltrix:uzun.example", uzun);
    auto okunan = anahtarlik::oku("UZUN.example");
    ASSERT_TRUE(okunan);
    EXPECT_EQ(*okunan, uzun.substr(0, 511));
}

TEST(Anahtarlik, CutInsideCharacterReadsLossily) {
    // 510 ASCII bytes, then a two-byte character split by the 511-byte cut.
    std::string metin(510, 'a');
    metin += "ş";
    baskasi_yazar("zeltrix:kesik", metin);
    // Only the first byte of the split character survives the cut, and it becomes U+FFFD. Unlike
    // the invalid bytes in the "bytes" test, this does not turn the whole read into none.
    EXPECT_EQ(anahtarlik::oku("kesik"), std::string(510, 'a') + "\uFFFD");
}

TEST(Anahtarlik, RefusesPasswordsItCouldNotReadBack) {
    ASSERT_TRUE(anahtarlik::yaz("555666777", "onceki"));
    // 512 bytes is one more than oku gives back, so yaz must refuse before it touches the earlier
    // password.
    auto sonuc = anahtarlik::yaz("555666777", std::string(512, 'p'));
    ASSERT_FALSE(sonuc);
    EXPECT_EQ(sonuc.error().to_string(), "parola çok uzun (en fazla 511 bayt)");
    EXPECT_EQ(anahtarlik::oku("555666777"), "onceki");

    const std::string sinirda(511, 'q');
    // The limit applies after trimming: 515 bytes come in, 511 remain, and that is accepted.
    ASSERT_TRUE(anahtarlik::yaz("555666777", "  " + sinirda + "  "));
    EXPECT_EQ(anahtarlik::oku("555666777"), sinirda);
}

TEST(Anahtarlik, RefusesZeroBytesNamingTheirPosition) {
    ASSERT_TRUE(anahtarlik::yaz("444555666", "onceki"));
    // The explicit length 6 keeps the zero byte inside the string. It stands at index 3 here, but
    // the leading space is trimmed first, so the message says 2, counting from zero.
    auto parola = anahtarlik::yaz("444555666", std::string(" ab\0cd", 6));
    ASSERT_FALSE(parola);
    EXPECT_NE(parola.error().message().find("konum 2"), std::string::npos) << parola.error().message();
    EXPECT_EQ(anahtarlik::oku("444555666"), "onceki");

    auto hedef = anahtarlik::yaz(std::string("ab\0c", 4), "x");
    ASSERT_FALSE(hedef);
    // The position is counted in the full account name: the eight bytes of "zeltrix:" plus index 2
    // in the target give 10.
    EXPECT_NE(hedef.error().message().find("konum 10"), std::string::npos) << hedef.error().message();
    EXPECT_EQ(anahtarlik::oku(std::string("ab\0c", 4)), std::nullopt);
}

// Runs in a session of its own (see tests.cmake): it leaves the keyring
// locked. Nothing may prompt for the keyring password; every call answers
// "not available" at once.
TEST(LockedKeyring, AnswersNotAvailableWithoutPrompting) {
    // The item is saved while the keyring is still open, so the reads below meet an existing but
    // locked item and not a missing one.
    ASSERT_TRUE(anahtarlik::yaz("222333444", "kilitli"));
    testsupport::RunResult kilit =
        testsupport::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                          "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                          "array:objpath:/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(kilit.code, 0) << kilit.out;

    // The clock covers every keychain call after the lock, sil included. A call that waited for
    // someone to answer a prompt would break the two-second bound.
    auto bas = std::chrono::steady_clock::now();
    char buf[16] = {'x'};
    EXPECT_EQ(qrz_keychain_get("zeltrix:222333444", buf, sizeof buf), -25291);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(qrz_keychain_set("zeltrix:222333444", "yeni"), -25291);
    EXPECT_EQ(anahtarlik::oku("222333444"), std::nullopt);
    auto yaz = anahtarlik::yaz("222333444", "yeni");
    ASSERT_FALSE(yaz);
    EXPECT_EQ(yaz.error().to_string(), "anahtar zincirine yazılamadı (OSStatus -25291)");
    anahtarlik::sil("222333444");
    EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(2));
}

}  // namespace
