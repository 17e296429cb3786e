// What is moved aside in the settings folder never takes the place of what
// stands there already, what another user plants at a name the program
// writes through stops no write, and a settings folder under a folder that
// another user could change is refused.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_support.hpp"
#include "core/base/own_files.hpp"
#include "core/net/tls.hpp"
#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/stores/config.hpp"
#include "core/stores/gunluk.hpp"
#include "core/stores/host_lock.hpp"

namespace {

using namespace stores_test;

constexpr uid_t kNobody = 65534;

struct stat entry_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// "<path><suffix>", "<path><suffix>-2", …: the n-th name something is kept under.
fs::path kept_name(const fs::path& path, const std::string& suffix, int n) {
    fs::path to = path;
    to += suffix + (n == 1 ? std::string() : "-" + std::to_string(n));
    return to;
}

// Both ways of moving an entry: the system's no-replace rename, and the
// second name made with link where a file system lacks it.
TEST(MoveAside, NeverTakesThePlaceOfWhatStandsAtTheNewName) {
    enum class Entry { File, Link, Folder, Fifo };
    for (const bool kernel : {true, false}) {
        for (const Entry entry : {Entry::File, Entry::Link, Entry::Folder, Entry::Fifo}) {
            for (const bool taken : {false, true}) {
                SCOPED_TRACE(testing::Message() << (kernel ? "renameat2" : "link") << " entry "
                                                << static_cast<int>(entry) << (taken ? " taken" : " free"));
                TempHome t;
                const fs::path from = t.root() / "dosya";
                const fs::path to = t.root() / "dosya.bad";
                switch (entry) {
                    case Entry::File: write_text(from, "ilk"); break;
                    case Entry::Link: fs::create_symlink("/hedef/yok", from); break;
                    case Entry::Folder: write_text(from / "icindeki", "ilk"); break;
                    case Entry::Fifo: ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0); break;
                }
                if (taken) write_text(to, "önceki");
                const struct stat before = entry_of(from);
                const struct stat kept = entry_of(to);

                const int err = core::detail::rename_no_replace(from, to, kernel);

                if (taken) {
                    EXPECT_EQ(err, EEXIST);
                    // Compared by its inode: what moved there may be a FIFO.
                    EXPECT_EQ(entry_of(to).st_ino, kept.st_ino);
                    EXPECT_EQ(entry_of(from).st_ino, before.st_ino);
                    continue;
                }
                EXPECT_EQ(err, 0) << std::strerror(err);
                EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
                const struct stat after = entry_of(to);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_nlink, before.st_nlink);
            }
        }
    }
}

// A store the program cannot read, put aside before it is written anew: every
// store keeps what was kept before it under its own name. With every name
// taken the unreadable file stays where it is and is not written over.
TEST(KeptStores, AnUnreadableStoreNeverTakesThePlaceOfOneKeptBefore) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> use;
    };
    const std::vector<Case> cases = {
        {"config.json", [](const fs::path&) { ASSERT_TRUE(config::Config::load()); }},
        // Every later save of the process, as the start's save of the brand's
        // defaults, holds to the same rule as the load's own.
        {"config.json",
         [](const fs::path&) {
             auto cfg = config::Config::load();
             ASSERT_TRUE(cfg) << cfg.error().to_string();
             cfg->brand_defaults_applied = true;
             auto saved = cfg->save();
             if (!saved) {
                 EXPECT_EQ(saved.error().kind(), config::kUnreadSettingsKind);
             }
         }},
        {"oturumlar.json",
         [](const fs::path&) {
             config::Config c;
             c.session_log = true;
             gunluk::Kayit k;
             k.id = 7;
             gunluk::ekle(c, k);
         }},
        {"known-devices.json", [](const fs::path&) { (void)cihazlar::adlandir("AB12", "Ofis"); }},
        {"device.key", [](const fs::path& dir) { (void)cihazlar::anahtar_hazirla(dir / "device.key"); }},
    };
    for (const auto& c : cases) {
        for (const int earlier : {2, 100}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << earlier << " kept before");
            TempHome t;
            testsupport::Ortam env;
            const fs::path dir = t.root() / "ayarlar";
            env.koy("ZELTRIX_HOME", dir.string());
            const fs::path at = dir / c.name;
            write_text(at, "bozuk{");
            for (int n = 1; n <= earlier; ++n) write_text(kept_name(at, ".bad", n), "önceki " + std::to_string(n));

            c.use(dir);

            int changed = 0;
            for (int n = 1; n <= earlier; ++n) changed += read_text(kept_name(at, ".bad", n)) != "önceki " + std::to_string(n);
            EXPECT_EQ(changed, 0) << "of the files kept before";
            if (earlier < 100) {
                EXPECT_EQ(read_text(kept_name(at, ".bad", earlier + 1)), "bozuk{");
                EXPECT_NE(read_text(at), "bozuk{") << "written anew";
            } else {
                EXPECT_EQ(read_text(at), "bozuk{") << "left where it is";
            }
        }
    }
}

// The settings another user plants, with every name they could be set aside
// under taken too: they are not read, and the person's settings kept before
// stay as they were. Kept where unreadable settings go, they are said to be
// another's as any planted settings are; left where they are, the settings
// in use are said to be unsaved.
TEST(KeptStores, PlantedSettingsWithEverySetAsideNameTakenCostNoKeptSettings) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    for (const bool kept_names_taken_too : {false, true}) {
        SCOPED_TRACE(kept_names_taken_too ? "every .bad name taken too" : ".bad taken");
        TempHome t;
        testsupport::Ortam env;
        const fs::path dir = t.root() / "ayarlar";
        env.koy("ZELTRIX_HOME", dir.string());
        const fs::path at = dir / "config.json";
        const auto plant = [](const fs::path& p, const std::string& text) {
            write_text(p, text, 0644);
            ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
        };
        write_text(kept_name(at, ".bad", 1), "kişinin eski ayarları");
        const std::string planted = R"({"id": "111222333", "permanent_password_key": "dikilen"})";
        plant(at, planted);
        for (int n = 1; n <= 100; ++n) plant(kept_name(at, ".yabanci", n), "dikili " + std::to_string(n));
        if (kept_names_taken_too)
            for (int n = 2; n <= 100; ++n) plant(kept_name(at, ".bad", n), "dikili bad " + std::to_string(n));
        (void)core::take_set_aside();

        auto cfg = config::Config::load();
        ASSERT_TRUE(cfg) << cfg.error().to_string();
        EXPECT_NE(cfg->id, "111222333");
        EXPECT_TRUE(cfg->permanent_password_key.empty());
        const auto told = core::take_set_aside();
        if (kept_names_taken_too) {
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(config::unsaved_settings(), at);
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].path, at);
            EXPECT_EQ(told[0].moved_to, kept_name(at, ".bad", 2));
            EXPECT_EQ(config::unsaved_settings(), std::nullopt);
        }

        EXPECT_EQ(read_text(kept_name(at, ".bad", 1)), "kişinin eski ayarları");
        int changed = 0;
        for (int n = 1; n <= 100; ++n) changed += read_text(kept_name(at, ".yabanci", n)) != "dikili " + std::to_string(n);
        EXPECT_EQ(changed, 0) << "of the files set aside under .yabanci names";
        if (kept_names_taken_too) {
            changed = 0;
            for (int n = 2; n <= 100; ++n) changed += read_text(kept_name(at, ".bad", n)) != "dikili bad " + std::to_string(n);
            EXPECT_EQ(changed, 0) << "of the files under .bad names";
            EXPECT_EQ(read_text(at), planted) << "left where it is";
            EXPECT_EQ(entry_of(at).st_uid, kNobody);
        } else {
            EXPECT_EQ(read_text(kept_name(at, ".bad", 2)), planted);
            EXPECT_EQ(entry_of(at).st_uid, ::geteuid());
        }
    }
}

// A folder at a name the program writes through or locks: every write and
// lock goes on, and what the folder holds is kept.
TEST(OwnFile, AFolderPlantedAtATemporaryOrLockNameStopsNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> use;
    };
    const std::vector<Case> cases = {
        {"config.tmp",
         [](const fs::path& dir) {
             auto cfg = config::Config::load();
             ASSERT_TRUE(cfg) << cfg.error().to_string();
             EXPECT_TRUE(fs::exists(dir / "config.json"));
         }},
        {"oturumlar.tmp", [](const fs::path&) { ASSERT_TRUE(gunluk::kaydet({})); }},
        {"known-devices.tmp", [](const fs::path&) { ASSERT_TRUE(cihazlar::kaydet({})); }},
        {"device.tmp",
         [](const fs::path& dir) {
             auto key = cihazlar::anahtar_hazirla(dir / "device.key");
             ASSERT_TRUE(key) << key.error().to_string();
         }},
        {tls::kIdentityLockFile,
         [](const fs::path& dir) {
             auto id = tls::load_identity(dir);
             ASSERT_TRUE(id) << id.error().to_string();
         }},
        {"host.key.tmp",
         [](const fs::path& dir) {
             auto id = tls::load_identity(dir);
             ASSERT_TRUE(id) << id.error().to_string();
         }},
        {"host.crt.tmp",
         [](const fs::path& dir) {
             auto id = tls::load_identity(dir);
             ASSERT_TRUE(id) << id.error().to_string();
         }},
        {"host.lock",
         [](const fs::path& dir) {
             auto lock = config::HostLock::take_in(dir);
             ASSERT_TRUE(lock && lock->has_value()) << (lock ? "held elsewhere" : lock.error().to_string());
         }},
        {"host.sock",
         [](const fs::path& dir) {
             auto lock = config::HostLock::take_in(dir);
             ASSERT_TRUE(lock && lock->has_value());
             int shown = 0;
             ASSERT_TRUE((*lock)->answer([&] { ++shown; }));
             auto asked = config::ask_host_to_show_in(dir, std::chrono::seconds(5));
             EXPECT_TRUE(asked) << asked.error().to_string();
         }},
        {"zeltrix.log",
         [](const fs::path& dir) {
             auto opened = core::open_own_file(dir / "zeltrix.log", O_WRONLY | O_APPEND);
             ASSERT_TRUE(opened) << opened.error().to_string();
             EXPECT_TRUE(opened->replaced);
             ::close(opened->fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        testsupport::Ortam env;
        const fs::path dir = t.root() / "ayarlar";
        env.koy("ZELTRIX_HOME", dir.string());
        write_text(dir / c.name / "icindeki", "korunur");
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);

        c.use(dir);

        // The folder, where it stood or set aside beside it.
        const fs::path aside = kept_name(dir / c.name, ".yabanci", 1);
        EXPECT_EQ(read_text((fs::is_directory(dir / c.name) ? dir / c.name : aside) / "icindeki"), "korunur");
        // No temporary name of the write's own is left behind.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
}

std::string owner_name(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

constexpr const char* kForeignOwner = "Ayar klasörünün üstündeki bir klasör başka bir kullanıcıya ait: ";
constexpr const char* kAnyone = "Ayar klasörünün üstündeki bir klasörü herkes değiştirebilir: ";
constexpr const char* kGroup = "Ayar klasörünün üstündeki bir klasörü grubundaki başkaları değiştirebilir: ";

// Every folder above the settings folder is the user's or root's and no one
// else may write in it, unless it is sticky: otherwise the folder is refused
// with the text naming the folder and who else can change it, and nothing is
// made in it. (A group of the owner's own, which shares with no one, is held
// by the tests of the program run as a person of such a group.)
TEST(OwnFolder, AFolderAboveThatAnotherUserCouldChangeIsRefused) {
    struct Case {
        const char* what;
        int up;  // 1: the parent, 2: the one above it
        mode_t mode;
        bool to_nobody;     // the folder given to another user
        bool nobodys_group; // the folder's group another account's primary one
        const char* refusal;  // nullptr: accepted
    };
    for (const Case& c : {
             Case{"the user's own parent", 1, 0755, false, false, nullptr},
             Case{"a parent anyone may write in", 1, 0777, false, false, kAnyone},
             Case{"a parent a group of others may write in", 1, 0775, false, true, kGroup},
             Case{"a sticky parent anyone may write in, like /tmp", 1, 01777, false, false, nullptr},
             Case{"a folder two above anyone may write in", 2, 0777, false, false, kAnyone},
             Case{"another user's parent", 1, 0755, true, false, kForeignOwner},
             Case{"another user's sticky parent", 1, 01777, true, false, kForeignOwner},
             Case{"another user's folder two above", 2, 0755, true, false, kForeignOwner},
         }) {
        SCOPED_TRACE(c.what);
        if ((c.to_nobody || c.nobodys_group) && ::geteuid() != 0) continue;
        TempHome t;
        testsupport::Ortam env;
        const fs::path dir = t.root() / "ust" / "orta" / "ayarlar";
        fs::create_directories(dir.parent_path());
        const fs::path changed = c.up == 1 ? dir.parent_path() : dir.parent_path().parent_path();
        ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
        if (c.to_nobody || c.nobodys_group) {
            ASSERT_EQ(::chown(changed.c_str(), c.to_nobody ? kNobody : ::geteuid(), kNobody), 0);
        }
        env.koy("ZELTRIX_HOME", dir.string());

        auto own = core::own_folder(dir);
        auto loaded = config::Config::load();
        if (c.refusal == nullptr) {
            ASSERT_TRUE(own) << own.error().to_string();
            EXPECT_TRUE(loaded) << loaded.error().to_string();
            EXPECT_EQ(file_mode(dir), 0700u);
            continue;
        }
        ASSERT_FALSE(own);
        EXPECT_EQ(own.error().kind(), core::kForeignFolderKind);
        const std::string text = own.error().to_string();
        if (c.refusal == kForeignOwner) {
            EXPECT_EQ(text, kForeignOwner + changed.string() + " (" + owner_name(kNobody) + ")");
        } else if (c.refusal == kAnyone) {
            EXPECT_EQ(text, kAnyone + changed.string());
        } else {
            // The group and the accounts in it, the one whose primary group it is among them.
            const group* gr = ::getgrgid(kNobody);
            const std::string prefix =
                kGroup + changed.string() + " (" + (gr != nullptr ? gr->gr_name : std::to_string(kNobody)) + ": ";
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            EXPECT_NE(text.find(owner_name(kNobody)), std::string::npos) << text;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), core::kForeignFolderKind);
        EXPECT_FALSE(config::HostLock::take_in(dir));
        EXPECT_FALSE(tls::load_identity(dir));
        EXPECT_FALSE(fs::exists(dir)) << "nothing is made under it";
    }
}

constexpr const char* kForeignLink = "Ayar klasörünün yolundaki bir sembolik bağlantı başka bir kullanıcıya ait: ";

// The path is followed name by name as the system follows it: a link on the
// way is checked where it stands and where it leads, and so is a link
// reached through another link, whose folder is on neither the path as given
// nor the path it ends at. In a sticky folder others may write in, like
// /tmp, anyone may plant a link under a name the person has not made yet:
// only the person's own link, or the folder owner's, is followed there.
TEST(OwnFolder, ALinkOnTheWayIsCheckedWhereItStandsAndWhereItLeads) {
    struct Link {
        const char* at;
        const char* to;  // absolute under the test's root when it starts with '/'
    };
    enum class Refusal { None, Anyone, OpenFoldersOwner, LinksOwner };
    struct Case {
        const char* what;
        std::vector<Link> links;
        const char* settings;
        Refusal refusal;
        // The entry (under the test's root) given to another user: the open
        // folder, or a link.
        const char* nobodys = nullptr;
    };
    const std::vector<Case> cases = {
        {"from a safe folder to a safe one", {{"guvenli/baglanti", "/guvenli2/hedef"}}, "guvenli/baglanti/ayarlar",
         Refusal::None},
        {"standing in a folder anyone may write in", {{"acik/baglanti", "/guvenli2/hedef"}}, "acik/baglanti/ayarlar",
         Refusal::Anyone},
        {"leading under a folder anyone may write in", {{"guvenli/baglanti", "/acik/hedef"}}, "guvenli/baglanti/ayarlar",
         Refusal::Anyone},
        {"through a link standing in a folder anyone may write in",
         {{"guvenli/L", "/acik/M"}, {"acik/M", "/guvenli2/hedef"}}, "guvenli/L/ayarlar", Refusal::Anyone},
        {"through a link standing in another user's folder anyone may write in",
         {{"guvenli/L", "/acik/M"}, {"acik/M", "/guvenli2/hedef"}}, "guvenli/L/ayarlar", Refusal::OpenFoldersOwner,
         "acik"},
        {"through relative links", {{"guvenli/L", "../acik/M"}, {"acik/M", "../guvenli2/hedef"}}, "guvenli/L/ayarlar",
         Refusal::Anyone},
        {"up out of a link's target", {{"guvenli/L", "/acik/hedef"}}, "guvenli/L/../ayarlar", Refusal::Anyone},
        {"the user's own link as the settings folder in a sticky folder anyone may write in",
         {{"yapiskan/ayarlar", "/guvenli2/hedef"}}, "yapiskan/ayarlar", Refusal::None},
        {"another user's link as the settings folder in a sticky folder anyone may write in",
         {{"yapiskan/ayarlar", "/guvenli2/hedef"}}, "yapiskan/ayarlar", Refusal::LinksOwner, "yapiskan/ayarlar"},
        {"through another user's link in a sticky folder anyone may write in",
         {{"guvenli/L", "/yapiskan/M"}, {"yapiskan/M", "/guvenli2/hedef"}}, "guvenli/L/ayarlar", Refusal::LinksOwner,
         "yapiskan/M"},
        {"another user's link in a sticky folder a group of others may write in",
         {{"yapiskan-grup/ayarlar", "/guvenli2/hedef"}}, "yapiskan-grup/ayarlar", Refusal::LinksOwner,
         "yapiskan-grup/ayarlar"},
        {"another user's link in a folder only the user may write in",
         {{"guvenli/baglanti", "/guvenli2/hedef"}}, "guvenli/baglanti/ayarlar", Refusal::None, "guvenli/baglanti"},
    };
    std::vector<std::string> not_run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.nobodys != nullptr && ::geteuid() != 0) {
            not_run.emplace_back(c.what);
            continue;
        }
        TempHome t;
        testsupport::Ortam env;
        for (const char* f : {"guvenli", "guvenli2/hedef", "acik/hedef", "yapiskan", "yapiskan-grup"})
            fs::create_directories(t.root() / f);
        for (const Link& l : c.links) {
            const std::string to = l.to;
            fs::create_symlink(to.front() == '/' ? fs::path(t.root().string() + to) : fs::path(to), t.root() / l.at);
        }
        ASSERT_EQ(::chmod((t.root() / "acik").c_str(), 0777), 0);
        ASSERT_EQ(::chmod((t.root() / "yapiskan").c_str(), 01777), 0);
        // Shared through the group whose primary account is another user.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((t.root() / "yapiskan-grup").c_str(), ::geteuid(), kNobody), 0);
        }
        ASSERT_EQ(::chmod((t.root() / "yapiskan-grup").c_str(), 01770), 0);
        if (c.nobodys != nullptr) {
            ASSERT_EQ(::lchown((t.root() / c.nobodys).c_str(), kNobody, kNobody), 0);
        }
        const fs::path dir = t.root() / c.settings;
        env.koy("ZELTRIX_HOME", dir.string());

        auto own = core::own_folder(dir);
        auto loaded = config::Config::load();
        if (c.refusal == Refusal::None) {
            EXPECT_TRUE(own) << own.error().to_string();
            EXPECT_TRUE(loaded) << loaded.error().to_string();
            continue;
        }
        EXPECT_FALSE(own) << "accepted";
        if (own) continue;
        EXPECT_EQ(own.error().kind(), core::kForeignFolderKind);
        const std::string open = (t.root() / "acik").string();
        switch (c.refusal) {
            case Refusal::Anyone: EXPECT_EQ(own.error().to_string(), kAnyone + open); break;
            case Refusal::OpenFoldersOwner:
                EXPECT_EQ(own.error().to_string(), kForeignOwner + open + " (" + owner_name(kNobody) + ")");
                break;
            case Refusal::LinksOwner:
                EXPECT_EQ(own.error().to_string(),
                          kForeignLink + (t.root() / c.nobodys).string() + " (" + owner_name(kNobody) + ")");
                break;
            case Refusal::None: break;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), core::kForeignFolderKind);
        // Nothing went where the links lead: a folder of the person's that
        // the link's owner picked stays as it was.
        EXPECT_TRUE(fs::is_empty(t.root() / "guvenli2/hedef")) << "nothing is made under it";
        EXPECT_FALSE(fs::exists(t.root() / "acik/ayarlar")) << "nothing is made under it";
    }
    if (!not_run.empty()) {
        std::string rows;
        for (const auto& r : not_run) rows += "; " + r;
        GTEST_SKIP() << "giving a link or folder to another user needs root, not run" << rows;
    }
}

// The person is not root, the system's temporary folder is root's, and the
// settings folder named there is a link: followed when it is the person's own
// or the folder owner's, refused when a third user planted it, whatever
// folder of the person's it leads to.
TEST(OwnFolder, InTheSystemsTemporaryFolderOnlyThePersonsOrItsOwnersLinkIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the stores as another person needs root";
    constexpr uid_t kThird = 65533;
    struct Case {
        const char* what;
        uid_t link_owner;
        bool followed;
    };
    for (const Case& c : {Case{"the person's own link", kNobody, true}, Case{"the folder owner's link", 0, true},
                          Case{"a third user's link", kThird, false}}) {
        SCOPED_TRACE(c.what);
        // The person reaches the test's folders only through folders others
        // may search.
        const auto others_may_search = [](fs::path p) {
            for (p = fs::absolute(p);; p = p.parent_path()) {
                struct stat st {};
                if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
                if (p == p.parent_path()) return true;
            }
        };
        testsupport::Ortam tmpdir;
        if (!others_may_search(fs::temp_directory_path())) tmpdir.koy("TMPDIR", "/tmp");
        TempHome t;
        ASSERT_EQ(::chmod(t.root().c_str(), 0755), 0);
        const fs::path tmp = t.root() / "tmp";
        const fs::path persons = t.root() / "eski-ayarlar";
        fs::create_directories(tmp);
        fs::create_directories(persons);
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(::chown(persons.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(persons.c_str(), 0700), 0);
        const fs::path link = tmp / "zeltrix";
        fs::create_symlink(persons, link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

        auto r = run("setpriv",
                     {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups",
                      ZELTRIX_CONFIG_STORE_HELPER, "load"},
                     {{"ZELTRIX_HOME", link.string()}}, t.root());
        if (c.followed) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out.size(), 9u) << r.out;
            EXPECT_EQ(entry_of(persons / "config.json").st_uid, kNobody);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(fs::is_empty(persons));
        }
    }
}

}  // namespace
