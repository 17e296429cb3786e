// The demo started without any X display: the shell's start-up set-up (log
// file and its size rule, line layout) and the fatal report, with no
// replacement process and no renderer files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "destek.hpp"

namespace {

using namespace shell_test;

TEST(NoDisplay, EndsWithTheFatalReportAndNoReplacement) {
    struct Case {
        std::uintmax_t boyut;
        bool bosaltildi;
    };
    for (const Case c : {Case{0, false}, Case{2'097'152, false}, Case{2'097'153, true}}) {
        Klasor k;
        const auto klasor = k / "ayar";
        std::filesystem::create_directories(klasor);
        const auto log = klasor / "qorornek.log";
        if (c.boyut) yaz(log, std::string(c.boyut, 'x'));
        Ornek o(k.yol(), {"--klasor", klasor.string()},
                {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QOR_CIZICI", std::nullopt},
                 {"QOR_CIZICI_GORUNTU", std::nullopt}});
        ASSERT_EQ(o.bekle(), 1) << o.err();
        EXPECT_NE(o.err().find("QorOrnek başlatılamadı:\n\nOlay döngüsü kurulamadı: "), std::string::npos) << o.err();
        EXPECT_NE(o.err().find("\n\nAyrıntılar: " + log.string() + "\n"), std::string::npos) << o.err();
        const std::string text = oku(log);
        const auto kept = text.find_first_not_of('x');
        EXPECT_EQ(kept, c.bosaltildi ? 0 : c.boyut) << "size " << c.boyut;
        std::istringstream in(text.substr(kept));
        const std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ (INFO |WARN |ERROR) [a-z_:]+: .*$)");
        int n = 0;
        for (std::string l; std::getline(in, l); ++n) EXPECT_TRUE(std::regex_match(l, layout)) << l;
        EXPECT_GE(n, 2);
        EXPECT_NE(text.find(" INFO  qor_cizici::gunluk: QorOrnek 1.0 başlıyor (linux "), std::string::npos);
        EXPECT_NE(text.find(" ERROR qor_cizici::gunluk: Başlatılamadı: Olay döngüsü kurulamadı: "), std::string::npos);
        EXPECT_EQ(text.find("bu süreç çıkıyor"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(klasor / "cizici"));
        EXPECT_FALSE(std::filesystem::exists(klasor / "cizici-deneniyor"));
    }
}

// The report names the log only when this start wrote one: a log an earlier
// start left in a folder this one may not use holds none of this failure.
TEST(NoDisplay, TheReportNamesOnlyALogThisStartOpened) {
    struct Case {
        const char* what;
        std::filesystem::perms above;  // of the folder holding the settings folder
        bool named;
    };
    for (const Case& c : {Case{"a folder only the user may change", std::filesystem::perms(0755), true},
                          Case{"a folder anyone may change", std::filesystem::perms(0777), false}}) {
        SCOPED_TRACE(c.what);
        Klasor k;
        const auto ust = k / "ust";
        const auto klasor = ust / "ayar";
        std::filesystem::create_directories(klasor);
        const auto log = klasor / "qorornek.log";
        yaz(log, "önceki başlangıç\n");
        std::filesystem::permissions(ust, c.above);
        Ornek o(k.yol(), {"--klasor", klasor.string()},
                {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QOR_CIZICI", std::nullopt},
                 {"QOR_CIZICI_GORUNTU", std::nullopt}});
        ASSERT_EQ(o.bekle(), 1) << o.err();
        EXPECT_NE(o.err().find("QorOrnek başlatılamadı:\n\nOlay döngüsü kurulamadı: "), std::string::npos) << o.err();
        EXPECT_EQ(o.err().find("\n\nAyrıntılar: " + log.string() + "\n") != std::string::npos, c.named) << o.err();
        const std::string text = oku(log);
        EXPECT_TRUE(text.starts_with("önceki başlangıç\n")) << text;
        EXPECT_EQ(text != "önceki başlangıç\n", c.named) << "this start's lines:\n" << text;
    }
}

}  // namespace
