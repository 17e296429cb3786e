// The log destination: the size rule of zeltrix.log, the line layout, the
// filter variable and the fall-back to standard output.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include "qor-cizici/gunluk.hpp"
#include "core/base/log.hpp"
#include "tests/support/dikilen.hpp"
#include "tests/support/ortam.hpp"
#include "app/tests/zeltrix_calistir.hpp"
#include "tests/support/process.hpp"

namespace {

using spdlog::level::level_enum;

testsupport::RunResult zeltrix_logged(const std::vector<std::string>& args, const std::filesystem::path& home,
                                      std::optional<std::string> filter = std::nullopt) {
    return apptest::zeltrix(args, home, {{"ZELTRIX_LOG", std::move(filter)}, {"NO_COLOR", "1"}});
}

using testsupport::lines_of;

TEST(LogFile, AppendsUpToTheLimitAndEmptiesAboveIt) {
    struct Case {
        std::uintmax_t size;
        bool emptied;
    };
    for (const Case c : {Case{0, false}, Case{2'097'152, false}, Case{2'097'153, true}}) {
        testsupport::GeciciKlasor home;
        const auto log = home.yol() / "zeltrix.log";
        if (c.size > 0) {
            std::ofstream(log, std::ios::binary) << std::string(c.size, 'x');
        }
        auto r = zeltrix_logged({"--version"}, home.yol());
        ASSERT_EQ(r.code, 0);
        const auto text = testsupport::dosya_oku(log);
        const auto kept = text.find_first_not_of('x');
        if (c.emptied)
            EXPECT_EQ(kept, 0u) << "size " << c.size;
        else
            EXPECT_EQ(kept, c.size) << "size " << c.size;
        EXPECT_NE(text.find("Zeltrix 0.3.1 başlıyor (linux"), std::string::npos) << "size " << c.size;
    }
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The log holds peer addresses, device IDs and file names: its folder and the
// file are the owner's alone from the first start, and a wider older folder
// or file is narrowed, the folder with one warning.
TEST(LogFile, FolderAndFileAreTheOwnersAloneAndWiderOnesAreNarrowed) {
    struct Case {
        const char* name;
        mode_t folder;  // 0: not there yet
        mode_t file;    // 0: not there yet
        bool warned;
    };
    for (const Case c : {Case{"fresh", 0, 0, false}, Case{"wide folder and file", 0755, 0644, true},
                         Case{"already narrow", 0700, 0600, false}}) {
        testsupport::GeciciKlasor tmp;
        const auto home = tmp.yol() / "zeltrix";
        if (c.folder != 0) {
            std::filesystem::create_directory(home);
            ASSERT_EQ(::chmod(home.c_str(), c.folder), 0);
        }
        if (c.file != 0) {
            std::ofstream(home / "zeltrix.log") << "";
            ASSERT_EQ(::chmod((home / "zeltrix.log").c_str(), c.file), 0);
        }
        ::umask(022);
        ASSERT_EQ(zeltrix_logged({"--version"}, home).code, 0) << c.name;
        EXPECT_EQ(mode_of(home), 0700u) << c.name;
        EXPECT_EQ(mode_of(home / "zeltrix.log"), 0600u) << c.name;
        const auto text = testsupport::dosya_oku(home / "zeltrix.log");
        EXPECT_EQ(text.find("yalnız sahibine açıldı") != std::string::npos, c.warned) << c.name << "\n" << text;
    }
}

// A link planted at the log's name is replaced, never followed: the file it
// points to keeps its content and its mode, and the log says what it did.
TEST(LogFile, WhatIsPlantedAtItsNameIsReplacedNotWrittenThrough) {
    enum class Planted { Symlink, DanglingSymlink, HardLink, Fifo };
    for (const Planted planted : {Planted::Symlink, Planted::DanglingSymlink, Planted::HardLink, Planted::Fifo}) {
        testsupport::GeciciKlasor tmp;
        const auto home = tmp.yol() / "zeltrix";
        std::filesystem::create_directory(home);
        testsupport::DisDosya outside(tmp.yol() / "dis");
        const auto nowhere = tmp.yol() / "olmayan";
        const auto log = home / "zeltrix.log";
        switch (planted) {
            case Planted::Symlink: outside.dik(log); break;
            case Planted::DanglingSymlink: std::filesystem::create_symlink(nowhere, log); break;
            case Planted::HardLink: std::filesystem::create_hard_link(outside.yol(), log); break;
            case Planted::Fifo: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); break;
        }
        const int kind = static_cast<int>(planted);
        auto r = zeltrix_logged({"--version"}, home);
        ASSERT_EQ(r.code, 0) << kind << r.err;
        EXPECT_TRUE(outside.degismedi()) << kind;
        EXPECT_FALSE(std::filesystem::exists(nowhere)) << kind;
        EXPECT_TRUE(testsupport::duz_dosya(log)) << kind;
        EXPECT_EQ(mode_of(log), 0600u) << kind;
        const auto text = testsupport::dosya_oku(log);
        EXPECT_NE(text.find("günlük dosyasının yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: " +
                            log.string()),
                  std::string::npos)
            << kind << "\n" << text;
        EXPECT_NE(text.find("Zeltrix 0.3.1 başlıyor"), std::string::npos) << kind << "\n" << text;
    }
}

// A settings folder of another user is neither written into nor re-moded:
// the program ends with a text that says why.
TEST(SettingsFolder, AnotherUsersIsRefusedAndLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    testsupport::GeciciKlasor tmp;
    const auto home = tmp.yol() / "baskasinin";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    auto r = zeltrix_logged({"--print-id"}, home);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Ayar klasörü başka bir kullanıcıya ait: " + home.string()), std::string::npos) << r.err;
    EXPECT_EQ(mode_of(home), 0777u);
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

// A settings folder under a folder another user owns is refused the same
// way, the text naming that folder and its owner.
TEST(SettingsFolder, OneUnderAFolderAnotherUserOwnsIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    testsupport::GeciciKlasor tmp;
    const auto above = tmp.yol() / "baskasinin";
    const auto home = above / "ayarlar";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
    ASSERT_EQ(::chown(above.c_str(), 65534, 65534), 0);
    const passwd* owner = ::getpwuid(65534);
    const std::string owner_name = owner != nullptr ? owner->pw_name : "65534";
    auto r = zeltrix_logged({"--print-id"}, home);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Ayar klasörünün üstündeki bir klasörü başkaları değiştirebilir: " + above.string() + " (" +
                         owner_name + ", 0755)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

TEST(LogFile, LinesFollowTheLayout) {
    testsupport::GeciciKlasor home;
    auto r = zeltrix_logged({"--print-id"}, home.yol());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [A-Za-z_:]+: .*$)");
    const auto lines = lines_of(testsupport::dosya_oku(home.yol() / "zeltrix.log"));
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, layout)) << l;
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(.* INFO qor_cizici::gunluk: Zeltrix 0\.3\.1 başlıyor \(linux \w+, pid \d+\)$)")))
        << lines.front();
    // The file never carries colour codes.
    EXPECT_EQ(testsupport::dosya_oku(home.yol() / "zeltrix.log").find('\x1b'), std::string::npos);
}

TEST(LogFile, FilterVariableAndItsInvalidForm) {
    struct Case {
        std::optional<std::string> filter;
        bool start_line;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{"debug", true}, Case{"qor_cizici=off", false},
                          Case{"info,qor_cizici::gunluk=warn", false}, Case{"qor_cizici=off,bogus", true},
                          Case{"qor_cizici=loud", true}, Case{"=info", true}}) {
        testsupport::GeciciKlasor home;
        auto r = zeltrix_logged({"--version"}, home.yol(), c.filter);
        ASSERT_EQ(r.code, 0);
        const bool has = testsupport::dosya_oku(home.yol() / "zeltrix.log").find("başlıyor") != std::string::npos;
        EXPECT_EQ(has, c.start_line) << c.filter.value_or("(unset)");
    }
}

TEST(LogFile, UnusableFolderLogsToStdoutAndEndsWithTheFatalReport) {
    testsupport::GeciciKlasor tmp;
    const auto file = tmp.yol() / "duz-dosya";
    std::ofstream(file) << "x";
    auto r = zeltrix_logged({"--print-id"}, file / "alt");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(" INFO qor_cizici::gunluk: Zeltrix 0.3.1 başlıyor"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "NO_COLOR leaves colour out";
    EXPECT_EQ(r.err.rfind("Zeltrix başlatılamadı:\n\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n\nAyrıntılar: " + (file / "alt" / "zeltrix.log").string() + "\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(file / "alt"));
}

TEST(FatalReport, BeforeTheSetUpNamesNoApplicationAndNoDetails) {
    ::testing::internal::CaptureStderr();
    const int code = qor_cizici::gunluk::olumcul("ayarlar okunamadı: disk dolu");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    // The log's line comes first, then the report, which ends the output.
    EXPECT_TRUE(err.ends_with("\nUygulama başlatılamadı:\n\nayarlar okunamadı: disk dolu\n")) << err;
}

TEST(LogFilter, ParsesDirectivesAndRefusesTheWholeOnOneBadOne) {
    using core::log::Directive;
    EXPECT_EQ(core::log::parse_filter("debug"), (core::log::Filter{{"", spdlog::level::debug}}));
    EXPECT_EQ(core::log::parse_filter(" WARN , net=trace,host::oturum=off"),
              (core::log::Filter{{"", spdlog::level::warn},
                                 {"net", spdlog::level::trace},
                                 {"host::oturum", spdlog::level::off}}));
    for (const char* bad : {"", "loud", "net=", "=debug", "net=debug,verbose", "a b=info", "net=info=debug"})
        EXPECT_FALSE(core::log::parse_filter(bad)) << bad;
}

TEST(LogFilter, LongestTargetWinsAndDefaultsQuietTheLibraries) {
    const auto f = *core::log::parse_filter("warn,net=debug,net::quic=error");
    struct Case {
        const char* target;
        level_enum level;
    };
    for (const Case& c : {Case{"net", spdlog::level::debug}, Case{"net::quic", spdlog::level::err},
                          Case{"net::quic::x", spdlog::level::err}, Case{"network", spdlog::level::warn},
                          Case{"host", spdlog::level::warn}})
        EXPECT_EQ(core::log::level_for(f, c.target), c.level) << c.target;

    const auto d = core::log::default_filter();
    EXPECT_EQ(core::log::level_for(d, "ngtcp2"), spdlog::level::warn);
    EXPECT_EQ(core::log::level_for(d, "imgui"), spdlog::level::warn);
    EXPECT_EQ(core::log::level_for(d, "sdl"), spdlog::level::warn);
    EXPECT_EQ(core::log::level_for(d, "opengl"), spdlog::level::warn);
    EXPECT_EQ(core::log::level_for(d, "openh264"), spdlog::level::warn);
    EXPECT_EQ(core::log::level_for(d, "net"), spdlog::level::info);
    EXPECT_EQ(core::log::level_for(d, "zeltrix::baslangic"), spdlog::level::info);
}

}  // namespace
