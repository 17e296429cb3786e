// The settings folder is the user's own and its files written in place are
// never written through a link: whatever stands planted at a name is
// replaced, what it points to stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_support.hpp"
#include "core/base/own_files.hpp"
#include "core/net/tls.hpp"
#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/gunluk.hpp"
#include "core/stores/host_lock.hpp"
#include "tests/support/dikilen.hpp"

namespace {

using namespace stores_test;

// The tests plant links, FIFOs, folders and files of another user in a temporary settings folder
// and check how the core functions and the stores above them treat each one. Writing puts a new
// file in place of what is planted, while reading renames it to a ".yabanci" name and reports the
// file as missing. A DisDosya outside the folder shows whether anything was written through a
// link. Notices about files set aside are kept until core::take_set_aside collects them, so tests
// empty that list around their own steps. Cases that need a second owner use chown and run only as
// root.
enum class Planted { Nothing, OwnFile, Symlink, DanglingSymlink, HardLink, Fifo };

TEST(OwnFile, WhatIsPlantedAtTheNameIsReplacedAndWhatItPointsToIsUntouched) {
    struct Case {
        const char* name;
        Planted planted;
        // No case passes O_CREAT, yet the missing file must open too: open_own_file creates it by
        // itself.
        int flags;
        // True only when something else stood at the name and had to give way; creating a missing
        // file does not count.
        bool replaced;
        const char* after;  // the file's content after writing "yeni"
    };
    // The flags matter as much as what is planted. With O_TRUNC a link opened in place would empty
    // the file outside even before the first write, and with O_APPEND "eski\n" must stay in front
    // of "yeni".
    for (const Case& c : {
             Case{"missing", Planted::Nothing, O_WRONLY | O_APPEND, false, "yeni"},
             Case{"own file appended", Planted::OwnFile, O_WRONLY | O_APPEND, false, "eski\nyeni"},
             Case{"own file emptied", Planted::OwnFile, O_RDWR | O_TRUNC, false, "yeni"},
             Case{"link to a file outside", Planted::Symlink, O_WRONLY | O_APPEND, true, "yeni"},
             Case{"link emptied", Planted::Symlink, O_WRONLY | O_TRUNC, true, "yeni"},
             Case{"link to nothing", Planted::DanglingSymlink, O_RDWR, true, "yeni"},
             Case{"second name of a file outside", Planted::HardLink, O_WRONLY | O_TRUNC, true, "yeni"},
             Case{"FIFO", Planted::Fifo, O_WRONLY | O_APPEND, true, "yeni"},
         }) {
        TempHome t;
        const fs::path dir = t.root() / "ayarlar";
        fs::create_directories(dir);
        testsupport::DisDosya outside(t.root() / "dis");
        const fs::path nowhere = t.root() / "olmayan";
        const fs::path at = dir / "dosya";
        switch (c.planted) {
            case Planted::Nothing: break;
            case Planted::OwnFile: write_text(at, "eski\n"); break;
            case Planted::Symlink: outside.dik(at); break;
            case Planted::DanglingSymlink: fs::create_symlink(nowhere, at); break;
            // A hard link looks like any regular file; only its link count shows that the content
            // has a second name elsewhere.
            case Planted::HardLink: fs::create_hard_link(outside.yol(), at); break;
            // A plain write-only open of a FIFO without a reader blocks, so a missing check here
            // would show as a hang and not as a failed expectation.
            case Planted::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        }
        auto opened = core::open_own_file(at, c.flags);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error().to_string();
        EXPECT_EQ(opened->replaced, c.replaced) << c.name;
        ASSERT_EQ(::write(opened->fd, "yeni", 4), 4) << c.name;
        ::close(opened->fd);
        EXPECT_TRUE(outside.degismedi()) << c.name;
        // Creating a file through the dangling link would bring its target into being, so the
        // target must still be missing.
        EXPECT_FALSE(fs::exists(nowhere)) << c.name;
        EXPECT_TRUE(testsupport::duz_dosya(at)) << c.name;
        // The owner-only mode is expected of the user's own file that was kept, not just of newly
        // made ones.
        EXPECT_EQ(file_mode(at), 0600u) << c.name;
        EXPECT_EQ(read_text(at), c.after) << c.name;
        // No temporary name is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.name;
    }
}

TEST(OwnFolder, IsMadeOrNarrowedToTheOwnerAlone) {
    struct Case {
        const char* name;
        mode_t before;  // 0: missing, with a missing parent
        // The value own_folder must return: true only if an existing folder lost permissions, so a
        // freshly made one gives false.
        bool narrowed;
    };
    for (const Case c : {Case{"missing", 0, false}, Case{"writable by all", 0777, true},
                         Case{"readable by the group", 0750, true}, Case{"already the owner's", 0700, false}}) {
        TempHome t;
        // Directly, and through the stores the way every store and the host
        // lock reach it.
        for (const bool through_stores : {false, true}) {
            // The two rounds share one home but use different parents, so the second also starts
            // with the folder and its parent missing.
            const fs::path dir = t.root() / (through_stores ? "b" : "a") / "ayarlar";
            if (c.before != 0) {
                fs::create_directories(dir);
                // create_directories is subject to the umask, so the exact starting mode has to be
                // set afterwards.
                ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
            }
            if (through_stores) {
                // The lock does not tell whether it narrowed the folder, so this round can check
                // only the resulting mode.
                auto lock = config::lock_stores_in(dir);
                ASSERT_TRUE(lock) << c.name << ": " << lock.error().to_string();
            } else {
                auto own = core::own_folder(dir);
                ASSERT_TRUE(own) << c.name << ": " << own.error().to_string();
                EXPECT_EQ(*own, c.narrowed) << c.name;
            }
            EXPECT_EQ(file_mode(dir), 0700u) << c.name;
            if (c.before == 0) {
                // The parent is checked only where own_folder or the lock had to make it; in the
                // other cases the test made it itself.
                EXPECT_EQ(file_mode(dir.parent_path()), 0700u) << c.name;
            }
        }
    }
}

// Another user's folder is not written into: every store and the host lock
// refuse it with a text that says why, and leave it as it was.
TEST(OwnFolder, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempHome t;
    const fs::path dir = t.root() / "baskasinin";
    fs::create_directories(dir);
    // Everyone may write here, so the refusal must come from the owner of the folder and not from
    // a lack of permission.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    testsupport::Ortam env;
    // Config::load and store_write find their folder through ZELTRIX_HOME; own_folder and take_in
    // are given the path.
    env.koy("ZELTRIX_HOME", dir.string());

    auto own = core::own_folder(dir);
    ASSERT_FALSE(own);
    // The kind lets a caller recognise this refusal without comparing the text, and Config::load
    // must pass it on unchanged.
    EXPECT_EQ(own.error().kind(), core::kForeignFolderKind);
    EXPECT_EQ(own.error().to_string(), "Ayar klasörü başka bir kullanıcıya ait: " + dir.string());

    auto loaded = config::Config::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), core::kForeignFolderKind);
    EXPECT_FALSE(config::store_write("cihazlar.json", nlohmann::ordered_json::array()));
    EXPECT_FALSE(config::HostLock::take_in(dir));

    EXPECT_EQ(file_mode(dir), 0777u);
    // An empty folder shows that each refusal came before any store file or lock file was made.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace

// What is read from the folder is the user's own plain file: anything else at
// the name is renamed aside (never followed, never deleted) and reads as a
// missing file; the person hears of it only when the reader says so.
TEST(OwnFile, OnlyTheUsersOwnPlainFileIsReadAnythingElseIsSetAside) {
    // Each plant puts one kind of entry at the name and may use the outside file as its target.
    // Where set_aside is false, the entry must be read in place or, if there is none, read as
    // missing.
    struct Case {
        const char* name;
        std::function<void(const fs::path& at, const testsupport::DisDosya& outside)> plant;
        bool set_aside;
        bool needs_root;
    };
    const auto foreign = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p; };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&, const testsupport::DisDosya&) {}, false, false},
        {"own file", [](const fs::path& at, const testsupport::DisDosya&) { write_text(at, "kendi\n"); }, false, false},
        {"own file under a second name",
         [](const fs::path& at, const testsupport::DisDosya&) {
             write_text(at, "kendi\n");
             // Both names belong to the user, so reading accepts the file. Writing is stricter:
             // the first test expects a file with a second name to be replaced.
             fs::create_hard_link(at, at.parent_path() / "ikinci-ad");
         },
         false, false},
        {"link to a file outside", [](const fs::path& at, const testsupport::DisDosya& o) { o.dik(at); }, true, false},
        {"link to nothing", [](const fs::path& at, const testsupport::DisDosya&) { fs::create_symlink("/yok/yok", at); },
         true, false},
        {"FIFO", [](const fs::path& at, const testsupport::DisDosya&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         true, false},
        {"folder", [](const fs::path& at, const testsupport::DisDosya&) { fs::create_directory(at); }, true, false},
        {"another user's file",
         [&](const fs::path& at, const testsupport::DisDosya&) {
             write_text(at, "baskasinin\n", 0644);
             foreign(at);
         },
         true, true},
        {"link to another user's file",
         [&](const fs::path& at, const testsupport::DisDosya& o) {
             foreign(o.yol());
             o.dik(at);
         },
         true, true},
    };
    for (const auto& c : cases) {
        // Only the cases with another owner are passed over without root; the rest of the table
        // still runs.
        if (c.needs_root && ::geteuid() != 0) continue;
        // Both kinds of notice must move the entry in the same way and differ only in whether
        // take_set_aside has something to tell.
        for (const auto notice : {core::SetAsideNotice::Log, core::SetAsideNotice::Person}) {
            SCOPED_TRACE(c.name);
            TempHome t;
            const fs::path dir = t.root() / "ayarlar";
            fs::create_directories(dir);
            testsupport::DisDosya outside(t.root() / "dis");
            const fs::path at = dir / "dosya.json";
            c.plant(at, outside);
            struct stat before {};
            // lstat looks at the entry itself, so a link to nothing still counts as present and
            // its own inode is recorded.
            const bool was_there = ::lstat(at.c_str(), &before) == 0;
            (void)core::take_set_aside();

            auto read = core::read_own_file(at, notice);
            // The result has two layers: the outer one fails on an error, the inner one is empty
            // when there is no file to use. Setting an entry aside is not an error, so the outer
            // layer must hold in every case.
            ASSERT_TRUE(read) << read.error().to_string();
            const auto told = core::take_set_aside();
            EXPECT_TRUE(outside.degismedi());
            fs::path aside = at;
            aside += ".yabanci";
            if (!c.set_aside) {
                // This branch serves the missing file and the user's own: the first gives no
                // value, the second gives "kendi\n".
                EXPECT_EQ(read->has_value(), was_there);
                if (was_there) {
                    EXPECT_EQ(**read, "kendi\n");
                }
                // symlink_status does not follow links. A plain exists would answer false for a
                // dangling link and so overlook one left at this name.
                EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
                EXPECT_TRUE(told.empty());
                continue;
            }
            EXPECT_FALSE(read->has_value());
            EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
            // The very entry that stood there, a link still a link.
            struct stat after {};
            ASSERT_EQ(::lstat(aside.c_str(), &after), 0);
            // The same inode and mode mean the entry was renamed, not copied or made again.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (notice == core::SetAsideNotice::Person) {
                ASSERT_EQ(told.size(), 1u);
                EXPECT_EQ(told[0].path, at);
                EXPECT_EQ(told[0].moved_to, aside);
            } else {
                EXPECT_TRUE(told.empty());
            }
        }
    }
}

// A second file set aside under the same name keeps the first one.
TEST(OwnFile, EachFileSetAsideKeepsANameOfItsOwn) {
    TempHome t;
    const fs::path dir = t.root() / "ayarlar";
    fs::create_directories(dir);
    const fs::path at = dir / "config.json";
    std::vector<std::string> heard;
    // The handler holds a reference to heard, so it has to be taken off again before this test
    // returns.
    core::on_set_aside([&](const core::SetAside& s) { heard.push_back(s.moved_to.filename().string()); });
    for (int i = 0; i < 3; ++i) {
        // create_symlink throws if the name is taken, so each round also relies on the previous
        // read having cleared it.
        fs::create_symlink("/hedef-" + std::to_string(i), at);
        auto read = core::read_own_file(at, core::SetAsideNotice::Person);
        ASSERT_TRUE(read && !*read);
    }
    core::on_set_aside({});
    (void)core::take_set_aside();
    // The first entry takes the plain suffix and numbering starts at 2, so round 0 gives
    // ".yabanci" and round 2 gives ".yabanci-3".
    EXPECT_EQ(heard, (std::vector<std::string>{"config.json.yabanci", "config.json.yabanci-2", "config.json.yabanci-3"}));
    // A rename replaces an existing target without a word, so the links are read back to show that
    // the first was not overwritten by a later one.
    EXPECT_EQ(fs::read_symlink(dir / "config.json.yabanci"), "/hedef-0");
    EXPECT_EQ(fs::read_symlink(dir / "config.json.yabanci-3"), "/hedef-2");
}

// Every store of the folder, planted by another user as their own file or as
// a link to one: none of it is used (the settings, the device key and the
// identity are made anew, the lists read empty), each is set aside, and what
// the other user holds is left as it was.
TEST(OwnFile, EveryStorePlantedByAnotherUserIsSetAsideAndNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "links to another user's files" : "another user's files");
        TempHome t;
        const fs::path theirs = t.root() / "baskasi";
        const fs::path mine = t.root() / "benim";
        testsupport::Ortam env;

        // What the other user's own program wrote in their folder.
        env.koy("ZELTRIX_HOME", theirs.string());
        auto planted_cfg = config::Config::load();
        ASSERT_TRUE(planted_cfg);
        // The password key and the list entries below serve as markers: were a planted file used,
        // they would turn up in the second half of the test.
        planted_cfg->permanent_password_key = config::derive_password_key("dikilen-parola");
        ASSERT_TRUE(planted_cfg->save());
        ASSERT_TRUE(cihazlar::kaydet({{"AB12-CD34-EF56-7890", "Ofis", "123 456 789", gunluk::Rol::Host, 1700000000}}));
        gunluk::Kayit kayit;
        kayit.id = 1;
        kayit.cihaz = "Ofis";
        ASSERT_TRUE(gunluk::kaydet({kayit}));
        auto planted_key = cihazlar::anahtar_hazirla(theirs / "device.key");
        ASSERT_TRUE(planted_key);
        auto planted_identity = tls::load_identity(theirs);
        ASSERT_TRUE(planted_identity);

        // These are the names the calls above wrote under. A new store needs both a planted file
        // above and its name here to be covered.
        const std::vector<std::string> names{"config.json", "known-devices.json", "oturumlar.json", "device.key",
                                             tls::kKeyFile, tls::kCertFile};
        fs::create_directories(mine);
        // The folder itself stays the user's own and closed to others, so it passes the folder
        // check and only the files in it are foreign.
        ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
        std::map<std::string, std::string> held;
        for (const auto& name : names) {
            // The content is recorded before anything is loaded from the second folder, as the
            // reference for the final comparison.
            held[name] = read_text(theirs / name);
            // The original changes owner in both rounds, so a link to it leads to a file that is
            // not the user's.
            ASSERT_EQ(::chown((theirs / name).c_str(), 65534, 65534), 0);
            if (as_link) {
                fs::create_symlink(theirs / name, mine / name);
            } else {
                fs::copy_file(theirs / name, mine / name);
                ASSERT_EQ(::chown((mine / name).c_str(), 65534, 65534), 0);
            }
        }

        // From here the stores work in the second folder, where each name is already taken by a
        // planted file or link.
        env.koy("ZELTRIX_HOME", mine.string());
        auto cfg = config::Config::load();
        ASSERT_TRUE(cfg) << cfg.error().to_string();
        // Loading must succeed and make new settings, so a different id shows that the planted one
        // was not taken over.
        EXPECT_NE(cfg->id, planted_cfg->id);
        EXPECT_TRUE(cfg->permanent_password_key.empty());
        EXPECT_TRUE(cihazlar::yukle().empty());
        EXPECT_TRUE(gunluk::yukle().empty());
        auto key = cihazlar::anahtar_hazirla(mine / "device.key");
        ASSERT_TRUE(key) << key.error().to_string();
        // A planted device key would be known to the other user, so a new one must have been made;
        // the same goes for the certificate and key of the identity below.
        EXPECT_NE(key->acik(), planted_key->acik());
        auto identity = tls::load_identity(mine);
        ASSERT_TRUE(identity) << identity.error().to_string();
        EXPECT_NE(identity->cert, planted_identity->cert);
        EXPECT_NE(identity->key, planted_identity->key);

        for (const auto& name : names) {
            SCOPED_TRACE(name);
            // New files have been written under some of these names by now. Had one gone through a
            // link, the other user's content would differ here.
            EXPECT_EQ(read_text(theirs / name), held[name]);
            EXPECT_EQ(fs::is_symlink(mine / (name + ".yabanci")), as_link);
            // exists follows links, so in the link round this also shows that the renamed link
            // still reaches its target.
            EXPECT_TRUE(fs::exists(mine / (name + ".yabanci")));
        }
        (void)core::take_set_aside();
    }
}
