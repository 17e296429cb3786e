/*
 * Pins which environment variable decides what qrz_system_language writes, and how the text is cut
 * to the caller's capacity. The table test sets or removes the four locale variables for each row,
 * calls the function on a buffer filled with 'x', then checks the terminator, the text and the
 * byte just past the capacity. The second test covers sizes of zero and below, and a null buffer.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/native/qrz.h"
#include "tests/support/ortam.hpp"

namespace {

TEST(SystemLanguage, ReadsLocaleVariablesInOrder) {
    struct Durum {
        const char* language;  // null: unset
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        // Counts the terminator: 3 leaves room for "en", 1 only for the empty string.
        int32_t kapasite;
        const char* beklenen;
    };
    // The first non-empty value decides, and LANGUAGE gives only the part before its first colon,
    // so ":de" falls through to LC_MESSAGES. A C or POSIX locale ends the search with an empty
    // result instead of falling through.
    const Durum durumlar[] = {
        {"de:en", nullptr, nullptr, "en_US.UTF-8", 32, "de"},
        {"pt_BR:en", "fr_FR.UTF-8", nullptr, nullptr, 32, "pt_BR"},
        {"", "fr_FR.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", 32, "fr_FR.UTF-8"},
        {":de", nullptr, "ru_RU.UTF-8", "en_US.UTF-8", 32, "ru_RU.UTF-8"},
        {nullptr, "", "", "en-US", 32, "en-US"},
        {nullptr, nullptr, nullptr, "en-US", 3, "en"},
        {nullptr, nullptr, nullptr, "en-US", 1, ""},
        {nullptr, nullptr, nullptr, "C.UTF-8", 32, ""},
        {nullptr, nullptr, nullptr, "C", 32, ""},
        {nullptr, "POSIX", nullptr, "de_DE.UTF-8", 32, ""},
        {"C", nullptr, nullptr, "de_DE.UTF-8", 32, ""},
        {nullptr, nullptr, nullptr, "ca_ES.UTF-8", 32, "ca_ES.UTF-8"},
        {nullptr, nullptr, nullptr, "Cy", 32, "Cy"},
        {nullptr, nullptr, nullptr, nullptr, 32, ""},
        {nullptr, nullptr, nullptr, "uz_UZ.UTF-8@cyrillic", 8, "uz_UZ.U"},
    };
    for (const auto& d : durumlar) {
        testsupport::Ortam ortam;
        auto ayarla = [&](const char* ad, const char* deger) {
            if (deger)
                ortam.koy(ad, deger);
            else
                ortam.kaldir(ad);
        };
        ayarla("LANGUAGE", d.language);
        ayarla("LC_ALL", d.lc_all);
        ayarla("LC_MESSAGES", d.lc_messages);
        ayarla("LANG", d.lang);

        // Larger than the biggest capacity in the table, so buf[d.kapasite] stays a valid index.
        char buf[40];
        std::memset(buf, 'x', sizeof buf);
        qrz_system_language(buf, d.kapasite);
        // Asserted before EXPECT_STREQ, which would otherwise read on through an unterminated
        // buffer.
        const void* sifir = std::memchr(buf, '\0', static_cast<std::size_t>(d.kapasite));
        ASSERT_NE(sifir, nullptr) << d.beklenen;
        EXPECT_STREQ(buf, d.beklenen);
        EXPECT_EQ(buf[d.kapasite], 'x') << "wrote past the buffer for " << d.beklenen;
    }
}

TEST(SystemLanguage, DoesNothingWithoutBuffer) {
    testsupport::Ortam ortam;
    ortam.koy("LANG", "de_DE.UTF-8");
    char buf[4] = {'x', 'x', 'x', 'x'};
    qrz_system_language(buf, 0);
    qrz_system_language(buf, -5);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    qrz_system_language(nullptr, 16);
}

}  // namespace
