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
    EXPECT_NE(r.err.find("Ayar klasörünün üstündeki bir klasör başka bir kullanıcıya ait: " + above.string() + " (" +
                         owner_name + ")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

// A link on the way to the settings folder that another user planted in a
// sticky folder anyone may write in ends the start with the fatal report in
// the person's language: its heading, a blank line, and the refusal naming
// the link and its owner, nothing between them but the two line ends.
TEST(SettingsFolder, AnotherUsersLinkOnTheWayEndsTheStartWithTheReportInThePersonsLanguage) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    testsupport::GeciciKlasor tmp;
    const auto sticky = tmp.yol() / "yapiskan";
    const auto target = tmp.yol() / "hedef";
    std::filesystem::create_directories(sticky);
    std::filesystem::create_directories(target);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const auto link = sticky / "baglanti";
    std::filesystem::create_directory_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const passwd* owner = ::getpwuid(65534);
    const std::string who = link.string() + " (" + (owner != nullptr ? owner->pw_name : "65534") + ")";
    struct Case {
        const char* lang;
        const char* heading;
        const char* refusal;
    } cases[] = {
        {"tr_TR.UTF-8", "Zeltrix başlatılamadı:", "Ayar klasörünün yolundaki bir sembolik bağlantı başka bir kullanıcıya ait: "},
        {"en_US.UTF-8", "Zeltrix could not start:", "A symbolic link on the path to the settings folder belongs to another user: "},
        {"de_DE.UTF-8", "Zeltrix konnte nicht gestartet werden:",
         "Eine symbolische Verknüpfung auf dem Pfad zum Einstellungsordner gehört einem anderen Benutzer: "},
    };
    for (const auto& c : cases) {
        auto r = apptest::zeltrix({"--print-id"}, link / "ayarlar",
                                  {{"LANG", c.lang}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
                                   {"LC_MESSAGES", std::nullopt}, {"NO_COLOR", "1"}});
        EXPECT_EQ(r.code, 1) << c.lang;
        EXPECT_TRUE(r.err.ends_with(std::string(c.heading) + "\n\n" + c.refusal + who + "\n")) << c.lang << ": " << r.err;
        EXPECT_EQ(r.err.find(std::string(c.heading) + " "), std::string::npos) << c.lang << ": " << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(target)) << c.lang;
    }
}

// The person the settings-folder tests run the program as, in a mount
// namespace of its own whose account and group lists are the test's: the
// program looks up owners, groups and members there as it does on any system.
constexpr uid_t kKisi = 1000;

struct Hesaplar {
    std::string passwd;
    std::string group;
};

// zeltrix run as kKisi (primary group 1000, no other groups) with `home` as
// its home and the settings in ~/.config/zeltrix; exit 96 when the namespace
// cannot be made here.
testsupport::RunResult zeltrix_as_person(const Hesaplar& hesaplar, const std::filesystem::path& work,
                                         const std::filesystem::path& home, const std::vector<std::string>& args,
                                         testsupport::EnvChanges env = {}) {
    const auto passwd = work / "passwd";
    const auto group = work / "group";
    std::ofstream(passwd) << hesaplar.passwd;
    std::ofstream(group) << hesaplar.group;
    std::vector<std::string> argv{"unshare", "-m", "sh", "-c",
                                  "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group || exit 96; "
                                  "shift 2; exec setpriv --reuid=" + std::to_string(kKisi) + " --regid=" +
                                      std::to_string(kKisi) + " --clear-groups \"$@\"",
                                  "sh", passwd.string(), group.string(), ZELTRIX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions o;
    o.env = std::move(env);
    o.env["HOME"] = home.string();
    for (const char* unset : {"ZELTRIX_HOME", "QORUZAK_HOME", "XDG_CONFIG_HOME", "ZELTRIX_LOG", "LANGUAGE", "LC_ALL",
                              "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        o.env.try_emplace(unset, std::nullopt);
    o.env.try_emplace("NO_COLOR", "1");
    return testsupport::run(argv, o);
}

// A folder of the person's, for the program run as them.
void give_to_person(const std::filesystem::path& p, mode_t mode, gid_t gid = kKisi) {
    ASSERT_EQ(::chown(p.c_str(), kKisi, gid), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// Where every account has a group of its own, a home and ~/.config the group
// may write in share with no one: the program starts. A group that does
// share (one listing another member, or another account's primary group) is
// refused, the same way whether the program was to open its window, run as a
// host without one or answer on the command line, with the folder and who
// else can change it named in the person's language and no log named, as
// none was made.
TEST(SettingsFolder, AGroupOfThePersonsOwnSharesWithNoOneAndOneThatSharesIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the program as another person needs root";
    struct Case {
        const char* what;
        mode_t home;
        mode_t config;
        const char* members;  // the person's group's listed members
        gid_t others_primary; // the other account's primary group
        const char* lang;
        const char* refused;  // the folder refused (under home), nullptr: it starts
        gid_t config_group = kKisi;  // ~/.config's group
        const char* who = "ayse: ali";  // the group and its others, as the refusal names them
    };
    for (const Case& c : {
             Case{"home and ~/.config 0775 in her own group", 0775, 0775, "", 1001, "tr_TR.UTF-8", nullptr},
             Case{"~/.config 0775 in her own group, listing herself", 0755, 0775, "ayse", 1001, "en_US.UTF-8", nullptr},
             Case{"her group lists another member", 0775, 0775, "ayse,ali", 1001, "tr_TR.UTF-8", ""},
             Case{"her group lists another member, in English", 0775, 0775, "ali", 1001, "en_US.UTF-8", ""},
             Case{"her group is another account's primary group", 0755, 0775, "", kKisi, "tr_TR.UTF-8", ".config"},
             // No one else is in it, yet it is not hers either: whoever runs
             // with it as a group of theirs may change the folder.
             Case{"~/.config 0775 in a group without members that is not her primary group", 0755, 0775, "", 1001,
                  "tr_TR.UTF-8", ".config", 1003, "bos"},
         }) {
        SCOPED_TRACE(c.what);
        testsupport::GeciciKlasor tmp;
        ASSERT_EQ(::chmod(tmp.yol().c_str(), 0755), 0);
        const auto home = tmp.yol() / "ayse";
        std::filesystem::create_directories(home / ".config");
        give_to_person(home, c.home);
        give_to_person(home / ".config", c.config, c.config_group);
        const Hesaplar hesaplar{"root:x:0:0:root:/root:/bin/sh\n"
                                "ayse:x:1000:1000::" + home.string() + ":/bin/sh\n"
                                "ali:x:1001:" + std::to_string(c.others_primary) + "::/nonexistent:/bin/sh\n",
                                std::string("root:x:0:\nayse:x:1000:") + c.members + "\nali:x:1001:\nbos:x:1003:\n"};
        const auto settings = home / ".config" / "zeltrix";
        if (c.refused == nullptr) {
            auto r = zeltrix_as_person(hesaplar, tmp.yol(), home, {"--print-id"}, {{"LANG", c.lang}});
            if (r.code == 96) GTEST_SKIP() << "no mount namespace here: " << r.err;
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^\d{3} \d{3} \d{3}\n)"))) << r.out;
            EXPECT_EQ(mode_of(settings), 0700u);
            EXPECT_TRUE(std::filesystem::exists(settings / "config.json"));
            continue;
        }
        const auto folder = std::string(c.refused).empty() ? home : home / c.refused;
        const bool english = std::string_view(c.lang).starts_with("en");
        const std::string expected =
            english ? "Zeltrix could not start:\n\nOther users in its group can change a folder above the settings "
                      "folder: " + folder.string() + " (" + c.who + ")\n"
                    : "Zeltrix başlatılamadı:\n\nAyar klasörünün üstündeki bir klasörü grubundaki başkaları "
                      "değiştirebilir: " + folder.string() + " (" + c.who + ")\n";
        for (const std::vector<std::string>& end :
             {std::vector<std::string>{"--print-id"}, std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(end.empty() ? "window" : end.front());
            auto r = zeltrix_as_person(hesaplar, tmp.yol(), home, end, {{"LANG", c.lang}});
            if (r.code == 96) GTEST_SKIP() << "no mount namespace here: " << r.err;
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, expected);
            EXPECT_FALSE(std::filesystem::exists(settings));
        }
    }
}

// Files another user planted in a settings folder others could write in are
// theirs even when the person cannot read them: they are set aside and said
// like any planted file, the person's start goes on with defaults, and the
// folder is made the person's alone, which they are told too.
TEST(SettingsFolder, FilesPlantedWhereOthersCouldWriteAreSetAsideAndTheFolderClosed) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the program as another person needs root";
    struct Case {
        mode_t folder_mode;
        // Every name a planted file is set aside under planted too: the
        // settings go where unreadable ones are kept, said all the same.
        bool set_aside_names_taken;
    };
    for (const Case& c : {Case{0777, false}, Case{0770, false}, Case{0777, true}}) {
        const mode_t folder_mode = c.folder_mode;
        SCOPED_TRACE(testing::Message() << folder_mode
                                        << (c.set_aside_names_taken ? ", every .yabanci name taken" : ""));
        testsupport::GeciciKlasor tmp;
        ASSERT_EQ(::chmod(tmp.yol().c_str(), 0755), 0);
        const auto home = tmp.yol() / "ayse";
        const auto settings = home / ".config" / "zeltrix";
        std::filesystem::create_directories(settings);
        give_to_person(home, 0755);
        give_to_person(home / ".config", 0755);
        // 0770 shares through a group ali is in.
        give_to_person(settings, folder_mode, 1002);
        const std::string planted = R"({"id": "111222333", "permanent_password_key": "dikilen"})";
        const auto config = settings / "config.json";
        std::ofstream(config) << planted;
        ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
        // Another's, as ali leaves them.
        ASSERT_EQ(::chown(config.c_str(), 1001, 1001), 0);
        if (c.set_aside_names_taken) {
            for (int n = 1; n <= 100; ++n) {
                auto taken = config;
                taken += ".yabanci" + (n == 1 ? std::string() : "-" + std::to_string(n));
                std::ofstream(taken) << "dikili";
                ASSERT_EQ(::chown(taken.c_str(), 1001, 1001), 0);
            }
        }
        const Hesaplar hesaplar{"root:x:0:0:root:/root:/bin/sh\n"
                                "ayse:x:1000:1000::" + home.string() + ":/bin/sh\n"
                                "ali:x:1001:1001::/nonexistent:/bin/sh\n",
                                "root:x:0:\nayse:x:1000:\nali:x:1001:\npaylasim:x:1002:ayse,ali\n"};

        auto r = zeltrix_as_person(hesaplar, tmp.yol(), home, {"--print-id"}, {{"LANG", "tr_TR.UTF-8"}});
        if (r.code == 96) GTEST_SKIP() << "no mount namespace here: " << r.err;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find("111 222 333"), std::string::npos) << r.out;
        auto aside = config;
        aside += c.set_aside_names_taken ? ".bad" : ".yabanci";
        EXPECT_NE(r.err.find(config.string() + " size ait değildi; kullanılmadı, " + aside.string() +
                             " olarak kenara alındı\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Ayar klasörünü başkaları da değiştirebiliyordu; artık yalnız size açık: " +
                             settings.string() + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(testsupport::dosya_oku(aside), planted);
        EXPECT_EQ(mode_of(settings), 0700u);
        // The person's own settings took the name, and last.
        struct stat st {};
        ASSERT_EQ(::stat(config.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kKisi);
        auto again = zeltrix_as_person(hesaplar, tmp.yol(), home, {"--print-id"}, {{"LANG", "tr_TR.UTF-8"}});
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.out, r.out);
        if (!c.set_aside_names_taken) {
            auto bad = config;
            bad += ".bad";
            EXPECT_FALSE(std::filesystem::exists(bad));
        }
    }
}

// Settings of the person's own that cannot be read, with every name they
// could be kept under taken, are never written over: a start goes on
// without saving, a password the person sets is refused rather than said to
// be saved, and an ID that the next start would draw anew is not printed,
// the person told why.
TEST(SettingsFolder, UnreadableSettingsThatCannotBeKeptAsideAreNeverWrittenOver) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;  // before the settings file's path
    };
    for (const Case& c :
         {Case{{"--parola-ozeti", "bir-parola"}, 0, nullptr},
          Case{{"--print-id"}, 1, "Ayar dosyası okunamadı ve kenara alınamadı; her başlangıçta değişecek bir ID "
                                  "yazdırılmadı: "},
          Case{{"--set-password", "yeni-parola"}, 1,
               "Okunamayan ve kenara alınamayan ayar dosyasının üzerine yazılmadı: "}}) {
        SCOPED_TRACE(c.args.front());
        testsupport::GeciciKlasor home;
        const auto config = home.yol() / "config.json";
        std::ofstream(config) << "bozuk{";
        ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
        for (int n = 1; n <= 100; ++n) {
            auto kept = config;
            kept += ".bad" + (n == 1 ? std::string() : "-" + std::to_string(n));
            std::ofstream(kept) << "önceki";
        }
        auto r = zeltrix_logged(c.args, home.yol());
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(testsupport::dosya_oku(config), "bozuk{");
        if (c.says != nullptr) {
            EXPECT_NE(r.err.find(c.says + config.string()), std::string::npos) << r.err;
            EXPECT_FALSE(std::regex_search(r.out, std::regex(R"(\d{3} \d{3} \d{3})"))) << r.out;
        }
    }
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
    // No log could be made there: none is named.
    EXPECT_EQ(r.err.find("Ayrıntılar"), std::string::npos) << r.err;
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
