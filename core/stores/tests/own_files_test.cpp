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
#include "core/stores/config.hpp"
#include "core/stores/host_lock.hpp"
#include "tests/support/dikilen.hpp"

namespace {

using namespace stores_test;

enum class Planted { Nothing, OwnFile, Symlink, DanglingSymlink, HardLink, Fifo };

TEST(OwnFile, WhatIsPlantedAtTheNameIsReplacedAndWhatItPointsToIsUntouched) {
    struct Case {
        const char* name;
        Planted planted;
        int flags;
        bool replaced;
        const char* after;  // the file's content after writing "yeni"
    };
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
            case Planted::HardLink: fs::create_hard_link(outside.yol(), at); break;
            case Planted::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        }
        auto opened = core::open_own_file(at, c.flags);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error().to_string();
        EXPECT_EQ(opened->replaced, c.replaced) << c.name;
        ASSERT_EQ(::write(opened->fd, "yeni", 4), 4) << c.name;
        ::close(opened->fd);
        EXPECT_TRUE(outside.degismedi()) << c.name;
        EXPECT_FALSE(fs::exists(nowhere)) << c.name;
        EXPECT_TRUE(testsupport::duz_dosya(at)) << c.name;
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
        bool narrowed;
    };
    for (const Case c : {Case{"missing", 0, false}, Case{"writable by all", 0777, true},
                         Case{"readable by the group", 0750, true}, Case{"already the owner's", 0700, false}}) {
        TempHome t;
        // Directly, and through the stores the way every store and the host
        // lock reach it.
        for (const bool through_stores : {false, true}) {
            const fs::path dir = t.root() / (through_stores ? "b" : "a") / "ayarlar";
            if (c.before != 0) {
                fs::create_directories(dir);
                ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
            }
            if (through_stores) {
                auto lock = config::lock_stores_in(dir);
                ASSERT_TRUE(lock) << c.name << ": " << lock.error().to_string();
            } else {
                auto own = core::own_folder(dir);
                ASSERT_TRUE(own) << c.name << ": " << own.error().to_string();
                EXPECT_EQ(*own, c.narrowed) << c.name;
            }
            EXPECT_EQ(file_mode(dir), 0700u) << c.name;
            if (c.before == 0) {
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
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    testsupport::Ortam env;
    env.koy("ZELTRIX_HOME", dir.string());

    auto own = core::own_folder(dir);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().kind(), core::kForeignFolderKind);
    EXPECT_EQ(own.error().to_string(), "Ayar klasörü başka bir kullanıcıya ait: " + dir.string());

    auto loaded = config::Config::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), core::kForeignFolderKind);
    EXPECT_FALSE(config::store_write("cihazlar.json", nlohmann::ordered_json::array()));
    EXPECT_FALSE(config::HostLock::take_in(dir));

    EXPECT_EQ(file_mode(dir), 0777u);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
