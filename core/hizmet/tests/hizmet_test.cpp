// Service control against fake pkexec, systemctl and install scripts: the
// shell lines really run through /bin/sh, so quoting faults show up as wrong
// argv in the fakes' records.
#include "core/hizmet/hizmet.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/hizmet/tests/sahte.hpp"

namespace {

using hizmet_test::Cagri;
using hizmet_test::dosya_oku;
using hizmet_test::dosya_yaz;
using hizmet_test::GeciciKlasor;
using hizmet_test::SahteAraclar;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The path stands in a double-quoted ExecStart value, so a quote or backslash gets a backslash in
// front, while % and $ are doubled because systemd would otherwise read a specifier or a variable
// there. For example, dir\" becomes dir\\\", 100% becomes 100%% and $HOME becomes $$HOME. The
// apostrophe needs nothing inside double quotes.
TEST(BirimMetni, QuotesThePathForSystemdSoNothingIsExpanded) {
    const std::string metin = hizmet::birim_metni("/opt/it's a \"dir\\\"/100%/$HOME/zeltrix-hizmet");
    EXPECT_EQ(metin,
              "[Unit]\n"
              "Description=Zeltrix gözetimsiz erişim hizmeti\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"/opt/it's a \\\"dir\\\\\\\"/100%%/$$HOME/zeltrix-hizmet\" calistir\n"
              "Restart=always\n"
              "StandardOutput=null\n"
              "StandardError=append:/var/log/zeltrix-hizmet.log\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

// A unit file is read line by line, so a raw newline in the path would end ExecStart and turn the
// rest into a directive of its own. Control characters are written as \x and two hex digits:
// newline gives \x0a, escape gives \x1b.
TEST(BirimMetni, ControlCharactersCannotStartANewDirective) {
    const std::string metin = hizmet::birim_metni("/opt/a\nExecStartPre=/bin/evil\x1b/zeltrix-hizmet");
    EXPECT_THAT(metin, ::testing::HasSubstr(
                           "ExecStart=\"/opt/a\\x0aExecStartPre=/bin/evil\\x1b/zeltrix-hizmet\" calistir\n"));
    // The word ExecStartPre does remain in the text as part of the path. What must not happen is
    // that it begins a line, hence the newline in the search.
    EXPECT_EQ(metin.find("\nExecStartPre"), std::string::npos);
}

// Each text quoted and handed to a real shell comes back byte for byte.
TEST(KabukTirnakla, ShellReadsEveryTextBackUnchanged) {
    // The texts cover what a shell would act on outside quotes: command substitution, variables,
    // file name patterns, separators and line breaks. The ones holding apostrophes are the hard
    // cases, because an apostrophe ends the quoted run.
    const std::vector<std::string> metinler = {
        "", "a b", "it's", "''", "'\\''", "$(touch /tmp/x)", "`id`", "a\nb", "\"$HOME\"", "back\\slash",
        "*?[a]", ";&|<>", "ğüşıöç",
    };
    for (const auto& m : metinler) {
        // The quoted text is an operand of printf, not its format, so % and backslashes in it are
        // not interpreted. %s adds no newline either, which lets the output be compared with the
        // text directly.
        auto sonuc = hizmet::surec_calistir({"/bin/sh", "-c", "printf %s " + hizmet::kabuk_tirnakla(m)});
        ASSERT_TRUE(sonuc) << m;
        EXPECT_EQ(sonuc->durum, 0) << m;
        EXPECT_EQ(sonuc->cikti, m);
    }
    // The result has three parts: 'it' closes the first quoted run, \' is an apostrophe outside
    // quotes, and 's' opens a new run. The shell joins them into one word.
    EXPECT_EQ(hizmet::kabuk_tirnakla("it's"), "'it'\\''s'");
}

TEST(SurecCalistir, CollectsBothStreamsAndTheExitStatus) {
    struct Durum {
        std::string betik;
        int durum;
        std::size_t cikti_boyu;
        std::size_t hata_boyu;
    };
    // Far more than a pipe holds on both streams, written alternately.
    const std::string buyuk =
        "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789012345678901234567890123; "
        "echo abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl >&2; i=$((i+1)); done";
    // Each echo writes 64 characters and a newline, so 3000 rounds give 3000 * 65 = 195000 bytes
    // per stream. A runner that read one stream to its end before the other would hang here: the
    // child would block on the full pipe nobody reads. In the last row the shell kills itself with
    // signal 9, which is reported as 128 + 9 = 137.
    const std::vector<Durum> durumlar = {
        {"exit 0", 0, 0, 0},
        {"printf out; printf err >&2; exit 3", 3, 3, 3},
        {buyuk + "; exit 1", 1, 3000 * 65, 3000 * 65},
        {"kill -9 $$", 128 + 9, 0, 0},
    };
    for (const auto& d : durumlar) {
        auto sonuc = hizmet::surec_calistir({"/bin/sh", "-c", d.betik});
        // A program that ran and failed is still a successful result; its exit status is in durum.
        // Only a program that could not be started gives an error.
        ASSERT_TRUE(sonuc) << d.betik;
        EXPECT_EQ(sonuc->durum, d.durum) << d.betik;
        EXPECT_EQ(sonuc->cikti.size(), d.cikti_boyu) << d.betik;
        EXPECT_EQ(sonuc->hata.size(), d.hata_boyu) << d.betik;
    }
}

TEST(SurecCalistir, AMissingProgramIsTheSystemsMessage) {
    auto sonuc = hizmet::surec_calistir({"/nonexistent/zx-tool"});
    ASSERT_FALSE(sonuc);
    // The whole text is compared, so the error must be the system's message alone, without the
    // program's path or a prefix.
    EXPECT_EQ(sonuc.error().to_string(), "No such file or directory");
}

// A machine-like layout under one temporary folder whose names need quoting
// everywhere: the tools' folder, the program folder and the install folder.
struct Kurulum {
    // The order of these three members matters. They are initialised as declared, and araclar
    // needs kok's path while b is built from araclar; moving one up would use a member before it
    // exists.
    GeciciKlasor kok;
    SahteAraclar araclar{kok.yol() / "araç 'x' $y"};
    hizmet::Baglam b = araclar.baglam(kok.yol());

    // kur looks for both programs before it calls a tool, so a test that wants a missing one
    // removes or renames it after this constructor has run.
    Kurulum() {
        dosya_yaz(b.program_klasoru / "zeltrix-hizmet", "service program");
        dosya_yaz(b.program_klasoru / "zeltrix", "application");
    }
    // Leaves out the pkexec records, so what remains are the tools the shell line ran, in the
    // order they were called. The indexes the tests use count from the first of those.
    std::vector<Cagri> araclarin_cagrilari() const {
        std::vector<Cagri> out;
        for (auto& c : araclar.cagrilar())
            if (c[0] != "pkexec") out.push_back(c);
        return out;
    }
};

TEST(Kur, InstallsCopiesAndTheUnitThroughOnePkexecLine) {
    Kurulum k;
    ASSERT_TRUE(hizmet::kur(k.b));

    const auto cagrilar = k.araclar.cagrilar();
    ASSERT_FALSE(cagrilar.empty());
    // The four words are pkexec, the shell, -c and the whole command line as a single argument.
    // One pkexec call means that the user is asked for rights once.
    ASSERT_EQ(cagrilar[0].size(), 4u);
    EXPECT_EQ(cagrilar[0][1], "/bin/sh");
    EXPECT_EQ(cagrilar[0][2], "-c");

    const std::string lib = k.b.kurulum_klasoru.native();
    const std::string birim = (k.b.birim_klasoru / "zeltrix-hizmet.service").native();
    const auto diger = k.araclarin_cagrilari();
    // The six calls are the folder, the two programs, the unit, the reload and the enabling. The
    // order is needed: the folder must exist before the copies, systemd must reread its units
    // before it can enable the new one, and --now starts the program at once, so the copy must
    // already be in place.
    ASSERT_EQ(diger.size(), 6u);
    EXPECT_THAT(diger[0], ElementsAre("install", "-d", "-o", "root", "-g", "root", "-m", "0755", lib));
    EXPECT_THAT(diger[1], ElementsAre("install", "-o", "root", "-g", "root", "-m", "0755",
                                      (k.b.program_klasoru / "zeltrix-hizmet").native(),
                                      lib + "/zeltrix-hizmet"));
    EXPECT_THAT(diger[2], ElementsAre("install", "-o", "root", "-g", "root", "-m", "0755",
                                      (k.b.program_klasoru / "zeltrix").native(), lib + "/zeltrix"));
    // The temporary unit's file name is not fixed, so this call is checked in pieces: seven known
    // words, then the source by its folder (index 7) and the target in full (index 8).
    ASSERT_EQ(diger[3].size(), 9u);
    EXPECT_THAT(Cagri(diger[3].begin(), diger[3].begin() + 7),
                ElementsAre("install", "-o", "root", "-g", "root", "-m", "0644"));
    EXPECT_EQ(fs::path(diger[3][7]).parent_path(), k.b.gecici_klasor);
    EXPECT_EQ(diger[3][8], birim);
    EXPECT_THAT(diger[4], ElementsAre("systemctl", "daemon-reload"));
    EXPECT_THAT(diger[5], ElementsAre("systemctl", "enable", "--now", "zeltrix-hizmet.service"));

    // The unit root installed names the root-owned copy; it was private to
    // this user while it existed and is gone now.
    EXPECT_EQ(dosya_oku(k.araclar.klasor / "birim.kopya"), hizmet::birim_metni(lib + "/zeltrix-hizmet"));
    // This is the mode of the temporary unit. The installed one gets 0644 from the install call
    // checked above.
    EXPECT_EQ(dosya_oku(k.araclar.klasor / "birim.kip"), "600\n");
    EXPECT_TRUE(fs::is_empty(k.b.gecici_klasor));
}

TEST(Kur, FailuresGiveTheirTextsAndLeaveNoTemporaryUnit) {
    struct Durum {
        const char* ad;
        // Which fake gives the prepared answer: a tool's name for every call of it, or
        // tool.subcommand for that subcommand alone.
        std::string arac;
        int cikis;
        std::string hata;
        std::string beklenen;
        std::size_t arac_cagrisi;  // calls of tools other than pkexec
    };
    // Exit status 126 from pkexec has a text of its own and drops what pkexec wrote. Other
    // failures give the prefix and the standard error with surrounding blanks and newlines
    // trimmed, as the second row shows. The last column shows that the line stops at the first
    // failing tool: a failing install ends it after 1 call, while a refused enable comes last,
    // after all 6.
    const std::vector<Durum> durumlar = {
        {"dialog dismissed", "pkexec", 126, "Error executing command as another user: Request dismissed\n",
         "İşlem iptal edildi", 0},
        {"not authorised", "pkexec", 127, "  Error executing command as another user: Not authorized\n\n",
         "Hizmet işlemi başarısız: Error executing command as another user: Not authorized", 0},
        {"enable refused", "systemctl.enable", 1, "Failed to enable unit: Unit file is masked.\n",
         "Hizmet işlemi başarısız: Failed to enable unit: Unit file is masked.", 6},
        {"install fails", "install", 1, "install: cannot create directory: Read-only file system\n",
         "Hizmet işlemi başarısız: install: cannot create directory: Read-only file system", 1},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Kurulum k;
        k.araclar.cevapla(d.arac, d.cikis, d.hata);
        auto sonuc = hizmet::kur(k.b);
        ASSERT_FALSE(sonuc);
        EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        EXPECT_EQ(k.araclarin_cagrilari().size(), d.arac_cagrisi);
        EXPECT_TRUE(fs::is_empty(k.b.gecici_klasor));
    }
}

TEST(Kur, RefusesBeforeAskingForRightsWhenSomethingIsMissing) {
    struct Durum {
        const char* ad;
        // Spoils one thing in an otherwise complete layout, so that each row fails for a single
        // reason.
        std::function<void(hizmet::Baglam&)> hazirla;
        std::string beklenen;
    };
    // An unknown folder and a folder without the service program give different texts. The last
    // two rows fail in a system call, and the system's message is passed on without the prefix
    // used for failed tools.
    const std::vector<Durum> durumlar = {
        {"executable folder unknown", [](hizmet::Baglam& b) { b.program_klasoru.clear(); },
         "zeltrix-hizmet bulunamadı"},
        {"service program missing",
         [](hizmet::Baglam& b) { fs::remove(b.program_klasoru / "zeltrix-hizmet"); },
         "zeltrix-hizmet bulunamadı; Zeltrix'ı yeniden kurun"},
        {"application missing", [](hizmet::Baglam& b) { fs::remove(b.program_klasoru / "zeltrix"); },
         "Zeltrix uygulaması hizmetin yanında bulunamadı"},
        {"temporary folder missing", [](hizmet::Baglam& b) { b.gecici_klasor /= "yok"; },
         "No such file or directory"},
        {"pkexec missing", [](hizmet::Baglam& b) { b.pkexec += ".yok"; }, "No such file or directory"},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Kurulum k;
        d.hazirla(k.b);
        auto sonuc = hizmet::kur(k.b);
        ASSERT_FALSE(sonuc);
        EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        EXPECT_THAT(k.araclar.cagrilar(), IsEmpty());
        // The folder is spelled out because one row points gecici_klasor at a path that does not
        // exist, and is_empty would throw there.
        EXPECT_TRUE(fs::is_empty(k.kok.yol() / "tmp"));
    }
}

// Another user may plant anything in a shared temporary folder: kur never
// writes through or installs an entry it did not create itself.
TEST(Kur, APlantedEntryInTheTemporaryFolderIsNeitherFollowedNorInstalled) {
    Kurulum k;
    const fs::path hedef = k.kok.yol() / "planted target";
    dosya_yaz(hedef, "[Service]\nExecStart=/bin/evil\n");
    // A file opened by this plain name would be written through the link into hedef. The second
    // entry is an ordinary file whose name merely resembles a temporary unit's.
    fs::create_symlink(hedef, k.b.gecici_klasor / "zeltrix-hizmet.service");
    dosya_yaz(k.b.gecici_klasor / "zeltrix-hizmet.service.000000", "[Service]\nExecStart=/bin/evil\n");

    ASSERT_TRUE(hizmet::kur(k.b));
    EXPECT_EQ(dosya_oku(hedef), "[Service]\nExecStart=/bin/evil\n");
    EXPECT_EQ(dosya_oku(k.araclar.klasor / "birim.kopya"),
              hizmet::birim_metni(k.b.kurulum_klasoru / "zeltrix-hizmet"));
    // Both planted entries must still be there and nothing else: kur removes its own temporary
    // unit and leaves the others alone.
    std::vector<std::string> kalan;
    for (const auto& e : fs::directory_iterator(k.b.gecici_klasor)) kalan.push_back(e.path().filename());
    EXPECT_THAT(kalan, ::testing::UnorderedElementsAre("zeltrix-hizmet.service", "zeltrix-hizmet.service.000000"));
}

TEST(Kur, TakesTheCapitalisedApplicationWhenThatIsTheOneThere) {
    Kurulum k;
    fs::rename(k.b.program_klasoru / "zeltrix", k.b.program_klasoru / "Zeltrix");
    ASSERT_TRUE(hizmet::kur(k.b));
    const auto diger = k.araclarin_cagrilari();
    ASSERT_GE(diger.size(), 3u);
    // Only the source keeps the capital. The copy is named zeltrix in either case, so kaldir has
    // one name to remove.
    EXPECT_EQ(diger[2][7], (k.b.program_klasoru / "Zeltrix").native());
    EXPECT_EQ(diger[2][8], k.b.kurulum_klasoru.native() + "/zeltrix");
}

// An installed tree that only root (here: the test's own user) can change is
// run where it is, so that upgrading the installation upgrades the service;
// anything another user could swap is still copied first.
TEST(Kur, RunsAnInstalledTreeInPlaceOnlyWhenNobodyElseCanChangeIt) {
    // Mode 0755: the owner may write, group and others may only read and enter or run. The rows
    // below loosen it one place at a time.
    const auto yaz = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec;
    const auto herkes = fs::perms::all;
    struct Durum {
        const char* ad;
        std::function<void(const fs::path& kok, const fs::path& bin, hizmet::Baglam& b)> hazirla;
        // True when the unit must name the program in bin, false when it must name the copy in
        // kurulum_klasoru.
        bool yerinde;
    };
    const std::vector<Durum> durumlar = {
        {"installed tree", [](const fs::path&, const fs::path&, hizmet::Baglam&) {}, true},
        {"a sticky shared folder above it",
         [&](const fs::path& kok, const fs::path&, hizmet::Baglam&) {
             // Mode 1777, as /tmp usually has. Everybody may create entries, but the sticky bit
             // keeps others from renaming or deleting usr, so the tree below cannot be swapped.
             fs::permissions(kok / "kur", herkes | fs::perms::sticky_bit);
         },
         true},
        {"bin writable by others",
         [&](const fs::path&, const fs::path& bin, hizmet::Baglam&) { fs::permissions(bin, herkes); }, false},
        {"a folder above writable by its group",
         [&](const fs::path& kok, const fs::path&, hizmet::Baglam&) {
             // Mode 0775 on usr. A member of the group could rename bin and put another folder in
             // its place, although bin itself is protected.
             fs::permissions(kok / "kur" / "usr", yaz | fs::perms::group_write);
         },
         false},
        {"service program writable by others",
         [&](const fs::path&, const fs::path& bin, hizmet::Baglam&) {
             fs::permissions(bin / "zeltrix-hizmet", yaz | fs::perms::others_write);
         },
         false},
        {"application writable by its group",
         [&](const fs::path&, const fs::path& bin, hizmet::Baglam&) {
             fs::permissions(bin / "zeltrix", yaz | fs::perms::group_write);
         },
         false},
        {"service program a link into a folder others can write",
         [&](const fs::path& kok, const fs::path& bin, hizmet::Baglam&) {
             // The link's own folder is protected here, but the file it leads to can be replaced
             // by anyone. Checking bin alone would miss that.
             dosya_yaz(kok / "ortak" / "zeltrix-hizmet", "service program", yaz);
             fs::permissions(kok / "ortak", herkes);
             fs::remove(bin / "zeltrix-hizmet");
             fs::create_symlink(kok / "ortak" / "zeltrix-hizmet", bin / "zeltrix-hizmet");
         },
         false},
        {"service program a link to another protected folder",
         [&](const fs::path& kok, const fs::path& bin, hizmet::Baglam&) {
             dosya_yaz(kok / "kur" / "usr" / "lib" / "zeltrix-hizmet", "service program", yaz);
             fs::remove(bin / "zeltrix-hizmet");
             // Even a link whose target lies within the installed tree leads to the copies.
             fs::create_symlink(kok / "kur" / "usr" / "lib" / "zeltrix-hizmet", bin / "zeltrix-hizmet");
         },
         false},
        {"owned by someone else",
         [&](const fs::path&, const fs::path& bin, hizmet::Baglam& b) {
             // Root can give the folder away; anyone else trusts another user.
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(bin.c_str(), 12345, 12345), 0);
             else
                 b.guvenilen_sahip = ::geteuid() + 1;
         },
         false},
        {"a build folder, not a bin folder",
         [&](const fs::path& kok, const fs::path&, hizmet::Baglam& b) {
             // The files have the same modes as in the first row; the folder's name alone decides.
             // A program run from here is copied.
             b.program_klasoru = kok / "kur" / "build" / "app";
             dosya_yaz(b.program_klasoru / "zeltrix-hizmet", "service program", yaz);
             dosya_yaz(b.program_klasoru / "zeltrix", "application", yaz);
         },
         false},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Kurulum k;
        const fs::path bin = k.kok.yol() / "kur" / "usr" / "bin";
        dosya_yaz(bin / "zeltrix-hizmet", "service program", yaz);
        dosya_yaz(bin / "zeltrix", "application", yaz);
        // The modes are set outright because new folders depend on the umask: with 002 they would
        // be group-writable and even the first row would be copied. This must come before hazirla,
        // which loosens some of them.
        for (const auto& f : {k.kok.yol() / "kur", k.kok.yol() / "kur" / "usr", bin}) fs::permissions(f, yaz);
        k.b.program_klasoru = bin;
        // The files belong to the user running the test, who is often not root, so the default
        // owner 0 would refuse the tree.
        k.b.guvenilen_sahip = ::geteuid();
        d.hazirla(k.kok.yol(), bin, k.b);
        if (!hizmet::kur(k.b)) {
            ADD_FAILURE() << "kur failed";
            continue;
        }

        const auto diger = k.araclarin_cagrilari();
        const std::string birim = (k.b.birim_klasoru / "zeltrix-hizmet.service").native();
        const std::string hizmet_programi = d.yerinde ? (bin / "zeltrix-hizmet").native()
                                                      : (k.b.kurulum_klasoru / "zeltrix-hizmet").native();
        EXPECT_EQ(dosya_oku(k.araclar.klasor / "birim.kopya"), hizmet::birim_metni(hizmet_programi));
        // In place, only the unit, the reload and the enabling remain, which makes 3 calls.
        // Copying adds the folder and the two programs, which makes 6.
        if (diger.size() != (d.yerinde ? 3u : 6u)) {
            ADD_FAILURE() << diger.size() << " tool calls";
            continue;
        }
        // The unit's install is third from the end on both routes, at index 0 of 3 or index 3 of
        // 6, and its last word is the target.
        EXPECT_EQ(diger[diger.size() - 3].back(), birim);
        if (!d.yerinde) {
            EXPECT_EQ(diger[1].back(), k.b.kurulum_klasoru.native() + "/zeltrix-hizmet");
            EXPECT_EQ(diger[2].back(), k.b.kurulum_klasoru.native() + "/zeltrix");
        }
        fs::permissions(bin, yaz);
    }
}

TEST(Kaldir, RemovesUnitCopiesAndFolderEvenWhenDisableFails) {
    struct Durum {
        const char* ad;
        bool kurulu;
        std::string arac;
        int cikis;
        std::string beklenen;  // empty: success
    };
    // A failing disable is ignored, since a unit that is not loaded must still be removable. A
    // failing reload is reported, yet the files are gone by then, so the checks after the result
    // hold for that row too. Nothing being installed counts as success.
    const std::vector<Durum> durumlar = {
        {"installed", true, "", 0, ""},
        {"nothing installed", false, "", 0, ""},
        {"unit not loaded", true, "systemctl.disable", 1, ""},
        {"reload fails", true, "systemctl.daemon-reload", 1, "Hizmet işlemi başarısız: reload: boom"},
        {"dialog dismissed", true, "pkexec", 126, "İşlem iptal edildi"},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Kurulum k;
        const fs::path birim = k.b.birim_klasoru / "zeltrix-hizmet.service";
        if (d.kurulu) {
            dosya_yaz(birim, "unit");
            dosya_yaz(k.b.kurulum_klasoru / "zeltrix-hizmet", "copy");
            dosya_yaz(k.b.kurulum_klasoru / "zeltrix", "copy");
        }
        if (!d.arac.empty()) k.araclar.cevapla(d.arac, d.cikis, d.arac == "pkexec" ? "" : "reload: boom\n");

        auto sonuc = hizmet::kaldir(k.b);
        if (d.beklenen.empty()) {
            EXPECT_TRUE(sonuc) << sonuc.error().to_string();
        } else {
            ASSERT_FALSE(sonuc);
            EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        }
        // Without rights the shell line never ran, so the unit is still there and the checks below
        // do not apply.
        if (d.arac == "pkexec") {
            EXPECT_TRUE(fs::exists(birim));
            continue;
        }
        EXPECT_FALSE(fs::exists(birim));
        EXPECT_FALSE(fs::exists(k.b.kurulum_klasoru));
        // The removal of the files leaves no record of its own, so it is checked on the disk
        // above. The reload comes last and is called even when disable failed.
        EXPECT_THAT(k.araclarin_cagrilari(),
                    ElementsAre(ElementsAre("systemctl", "disable", "--now", "zeltrix-hizmet.service"),
                                ElementsAre("systemctl", "daemon-reload")));
    }
}

TEST(Kaldir, LeavesAFolderThatHoldsSomethingElse) {
    Kurulum k;
    dosya_yaz(k.b.kurulum_klasoru / "zeltrix", "copy");
    dosya_yaz(k.b.kurulum_klasoru / "notes.txt", "not ours");
    // Only the known file names are deleted, and the folder goes only if that leaves it empty. A
    // folder that has to stay does not make kaldir fail.
    ASSERT_TRUE(hizmet::kaldir(k.b));
    EXPECT_FALSE(fs::exists(k.b.kurulum_klasoru / "zeltrix"));
    EXPECT_TRUE(fs::exists(k.b.kurulum_klasoru / "notes.txt"));
}

TEST(Durum, ReadsTheUnitFileAndSystemctlIsActive) {
    struct Durum {
        const char* ad;
        bool birim;
        std::string cikti;  // what systemctl is-active prints
        bool systemctl_var;
        hizmet::HizmetDurumu beklenen;
    };
    const hizmet::HizmetDurumu yok{"Kurulu değil", false, false};
    const hizmet::HizmetDurumu durmus{"Kurulu, durdurulmuş", true, false};
    const hizmet::HizmetDurumu calisiyor{"Çalışıyor", true, true};
    // In the first row systemctl would answer active, but the missing unit file decides before it
    // is asked. Of the answers, only the exact word active counts as running; activating and
    // failed both read as installed but stopped.
    const std::vector<Durum> durumlar = {
        {"no unit", false, "active\n", true, yok},
        {"active", true, "active\n", true, calisiyor},
        {"inactive", true, "inactive\n", true, durmus},
        {"activating", true, "activating\n", true, durmus},
        {"failed", true, "failed\n", true, durmus},
        {"no systemctl", true, "", false, durmus},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Kurulum k;
        if (d.birim) dosya_yaz(k.b.birim_klasoru / "zeltrix-hizmet.service", "unit");
        k.araclar.cevapla("systemctl.is-active", d.cikti == "active\n" ? 0 : 3, "", d.cikti);
        // The path now names no file, so systemctl cannot be started. durum has no way to report
        // an error and must fall back to stopped.
        if (!d.systemctl_var) k.b.systemctl += ".yok";
        EXPECT_EQ(hizmet::durum(k.b), d.beklenen);
        if (d.birim && d.systemctl_var)
            EXPECT_THAT(k.araclar.cagrilar(), ElementsAre(ElementsAre("systemctl", "is-active",
                                                                      "zeltrix-hizmet.service")));
        else
            EXPECT_THAT(k.araclar.cagrilar(), IsEmpty());
    }
}

TEST(Baglam, TheArgumentlessCallsUseTheReplacedContext) {
    Kurulum k;
    dosya_yaz(k.b.birim_klasoru / "zeltrix-hizmet.service", "unit");
    k.araclar.cevapla("systemctl.is-active", 0, "", "active\n");
    // The context is shared by the whole process, so the old one is kept and put back at the end.
    // The checks in between are EXPECTs, which do not leave the test early; otherwise later calls
    // would use folders that vanish with k.
    const hizmet::Baglam onceki = hizmet::baglam();
    hizmet::baglami_degistir(k.b);
    EXPECT_EQ(hizmet::durum().metin, "Çalışıyor");
    EXPECT_TRUE(hizmet::kur());
    EXPECT_EQ(hizmet::hizmet_yolu(), k.b.program_klasoru / "zeltrix-hizmet");
    hizmet::baglami_degistir(onceki);
}

TEST(Baglam, TheRealSystemIsTheDefault) {
    const hizmet::Baglam b = hizmet::varsayilan_baglam();
    EXPECT_EQ(b.birim_klasoru, "/etc/systemd/system");
    EXPECT_EQ(b.kurulum_klasoru, "/usr/local/lib/zeltrix");
    EXPECT_EQ(b.pkexec, "/usr/bin/pkexec");
    // The running executable is this test program, so its own folder is expected, with the /proc
    // link resolved.
    EXPECT_EQ(b.program_klasoru, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(hizmet::makine_yapilandirma_klasoru(), "/var/lib/zeltrix");
}

}  // namespace
