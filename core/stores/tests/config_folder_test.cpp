// Where the configuration folder is, and the copy of the older product's folder.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "config_support.hpp"
#include "core/stores/config.hpp"

namespace {

using namespace stores_test;

// One environment for the helper process and the folder it should print for it.
struct FolderCase {
    const char* what;
    // Values may hold "{T}", the scratch folder of the test.
    Env env;
    // Compared with the helper's whole output, so relative and empty results are checked just as
    // they come, without being made absolute.
    std::string expected;
    // Whether the older folder under <home>/.config was copied in.
    bool migrated;
};

// Searches from the start again after each replacement until no marker is left, so the folder put
// in must not contain the marker itself.
std::string fill(std::string s, const fs::path& t) {
    for (auto at = s.find("{T}"); at != std::string::npos; at = s.find("{T}")) s.replace(at, 3, t.string());
    return s;
}

// The rows run in a helper process, which lets each one have its own set of variables, including
// none at all, without disturbing this process.
TEST(ConfigFolder, FollowsThePrecedenceOfItsSources) {
    const std::vector<FolderCase> cases = {
        {"ZELTRIX_HOME wins over QORUZAK_HOME",
         {{"ZELTRIX_HOME", "{T}/a"}, {"QORUZAK_HOME", "{T}/b"}, {"HOME", "{T}/home"}},
         "{T}/a",
         false},
        {"empty ZELTRIX_HOME is the working directory", {{"ZELTRIX_HOME", ""}, {"HOME", "{T}/home"}}, "", false},
        {"relative ZELTRIX_HOME unchanged", {{"ZELTRIX_HOME", "rel/dir"}, {"HOME", "{T}/home"}}, "rel/dir", false},
        {"QORUZAK_HOME alone", {{"QORUZAK_HOME", "{T}/b"}, {"HOME", "{T}/home"}}, "{T}/b", false},
        {"ZELTRIX_HOME not UTF-8 counts as unset",
         {{"ZELTRIX_HOME", "\xff\xfe"}, {"QORUZAK_HOME", "{T}/b"}, {"HOME", "{T}/home"}},
         "{T}/b",
         false},
        {"both not UTF-8 fall to the home folder",
         {{"ZELTRIX_HOME", "\xff"}, {"QORUZAK_HOME", "\xc3"}, {"HOME", "{T}/home"}},
         "{T}/home/.config/zeltrix",
         true},
        {"home folder", {{"HOME", "{T}/home"}}, "{T}/home/.config/zeltrix", true},
        {"absolute XDG_CONFIG_HOME",
         {{"HOME", "{T}/home"}, {"XDG_CONFIG_HOME", "{T}/xdg"}},
         "{T}/xdg/zeltrix",
         false},
        {"relative XDG_CONFIG_HOME is ignored",
         {{"HOME", "{T}/home"}, {"XDG_CONFIG_HOME", "xdg"}},
         "{T}/home/.config/zeltrix",
         true},
        {"empty HOME uses the account's folder",
         {{"HOME", ""}, {"HELPER_PW_DIR", "{T}/pw"}},
         "{T}/pw/.config/zeltrix",
         false},
        {"unset HOME uses the account's folder", {{"HELPER_PW_DIR", "{T}/pw"}}, "{T}/pw/.config/zeltrix", false},
        {"XDG_CONFIG_HOME without any home", {{"XDG_CONFIG_HOME", "{T}/xdg"}}, "{T}/xdg/zeltrix", false},
        {"no home and no variable", {}, ".zeltrix", false},
    };
    TempHome t;
    const fs::path old_dir = t.root() / "home/.config/qoruzak";
    const fs::path new_dir = t.root() / "home/.config/zeltrix";
    // One older folder serves all rows. It lies under {T}/home, so rows that resolve to another
    // base, such as {T}/xdg or {T}/pw, find nothing to copy.
    write_text(old_dir / "config.json", "{}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        for (const auto& [k, v] : c.env) env[k] = fill(v, t.root());
        auto r = run(ZELTRIX_CONFIG_STORE_HELPER, {"dir"}, env, t.root());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, fill(c.expected, t.root()));
        // Looks in the folder under home even when the row resolves elsewhere, which also shows
        // that a variable naming another folder does not set off a copy here.
        EXPECT_EQ(fs::exists(new_dir / "config.json"), c.migrated);
        // Settings already in the new folder would stop the copy, so the next row that expects one
        // needs the folder gone.
        fs::remove_all(new_dir);
    }
}

struct OldFolder {
    fs::path old_dir;
    fs::path new_dir;
};

// The older folder as a user leaves it: settings, a key, a file reached
// through a link, a dangling link and a subfolder.
void fill_old_folder(const fs::path& root, const fs::path& old_dir) {
    // The three files get different modes, 0640, 0600 and 0604, so a copy that gave them all one
    // fixed mode would be noticed.
    write_text(old_dir / "config.json", R"({"id":"123456789"})", 0640);
    write_text(old_dir / "device.key", std::string("\x30\x51\x02\x01", 4), 0600);
    write_text(root / "outside.json", "[1]", 0604);
    fs::create_symlink(root / "outside.json", old_dir / "linked.json");
    fs::create_symlink(root / "missing", old_dir / "dangling.json");
    write_text(old_dir / "sub" / "inner.json", "{}");
}

// A sorted set makes the comparison independent of the order in which the folder is read. It does
// not descend into subfolders, and a link counts under its own name even when it points nowhere.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(ConfigFolder, CopiesTheOlderFolderOnceWithModesAndWithoutSubfolders) {
    // The older folder is looked for beside the new one, so the copy has to work the same whether
    // the base comes from HOME or from XDG_CONFIG_HOME.
    for (bool via_xdg : {false, true}) {
        SCOPED_TRACE(via_xdg ? "XDG_CONFIG_HOME" : "HOME");
        TempHome t;
        fs::path base = t.home() / ".config";
        if (via_xdg) {
            base = t.root() / "xdg";
            ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
        }
        const fs::path old_dir = base / "qoruzak";
        const fs::path new_dir = base / "zeltrix";
        fill_old_folder(t.root(), old_dir);
        // Taken before the copy, to show afterwards that the source folder lost and gained
        // nothing.
        const auto old_names = names_in(old_dir);

        LogCapture log("config");
        EXPECT_EQ(config::config_dir(), new_dir);

        // Of the five names in the older folder three arrive: the dangling link has no content to
        // copy and the subfolder is passed over.
        EXPECT_EQ(names_in(new_dir), (std::set<std::string>{"config.json", "device.key", "linked.json"}));
        EXPECT_EQ(read_text(new_dir / "config.json"), R"({"id":"123456789"})");
        EXPECT_EQ(file_mode(new_dir / "config.json"), 0640u);
        EXPECT_EQ(read_text(new_dir / "device.key"), std::string("\x30\x51\x02\x01", 4));
        EXPECT_EQ(file_mode(new_dir / "device.key"), 0600u);
        // The link arrives as a regular file with the content and mode of its target, so it no
        // longer depends on the file outside the folder.
        EXPECT_FALSE(fs::is_symlink(new_dir / "linked.json"));
        EXPECT_EQ(read_text(new_dir / "linked.json"), "[1]");
        EXPECT_EQ(file_mode(new_dir / "linked.json"), 0604u);
        EXPECT_EQ(names_in(old_dir), old_names);
        EXPECT_EQ(read_text(old_dir / "config.json"), R"({"id":"123456789"})");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"info eski QorUzak yapılandırması " + old_dir.string() +
                                                         " → " + new_dir.string() + " taşındı"}));

        // Changing the source makes a second copy visible: if it happened, the new file would show
        // 987654321, and the log would hold two lines.
        write_text(old_dir / "config.json", R"({"id":"987654321"})");
        EXPECT_EQ(config::config_dir(), new_dir);
        EXPECT_EQ(read_text(new_dir / "config.json"), R"({"id":"123456789"})");
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// Another user's files in the older folder, there or behind a link, are not
// carried over: in the new folder they would read as the user's own.
TEST(ConfigFolder, CopiesOnlyTheUsersOwnFilesOfTheOlderFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    TempHome t;
    const fs::path old_dir = t.home() / ".config/qoruzak";
    const fs::path new_dir = t.home() / ".config/zeltrix";
    fill_old_folder(t.root(), old_dir);
    write_text(old_dir / "known-devices.json", "{}", 0644);
    // The file is readable by everyone, so its owner is the one thing that can keep it out.
    ASSERT_EQ(::chown((old_dir / "known-devices.json").c_str(), 65534, 65534), 0);
    // The link itself still belongs to the user, while its target now does not. Since linked.json
    // must be missing below, the owner of the file behind the link decides.
    ASSERT_EQ(::chown((t.root() / "outside.json").c_str(), 65534, 65534), 0);

    EXPECT_EQ(config::config_dir(), new_dir);
    EXPECT_EQ(names_in(new_dir), (std::set<std::string>{"config.json", "device.key"}));
}

TEST(ConfigFolder, CopiesNothingWhenNewSettingsExistOrOldSettingsAreMissing) {
    TempHome t;
    const fs::path old_dir = t.home() / ".config/qoruzak";
    const fs::path new_dir = t.home() / ".config/zeltrix";
    LogCapture log("config");

    // A key without config.json does not count as older settings. The new folder is not even
    // created, so asking for the path leaves no trace on disk.
    write_text(old_dir / "device.key", "old key");
    EXPECT_EQ(config::config_dir(), new_dir);
    EXPECT_FALSE(fs::exists(new_dir));

    // With settings on both sides the new ones win as a whole: device.key is not brought over to
    // fill a gap either.
    write_text(old_dir / "config.json", "theirs");
    write_text(new_dir / "config.json", "mine");
    EXPECT_EQ(config::config_dir(), new_dir);
    EXPECT_EQ(names_in(new_dir), (std::set<std::string>{"config.json"}));
    EXPECT_EQ(read_text(new_dir / "config.json"), "mine");
    EXPECT_TRUE(log.lines().empty());
}

// Nothing may keep the first answer, since the variable changes between two calls in the same
// process.
TEST(ConfigFolder, IsResolvedAgainAtEveryCall) {
    TempHome t;
    ::setenv("ZELTRIX_HOME", (t.root() / "one").c_str(), 1);
    EXPECT_EQ(config::config_dir(), t.root() / "one");
    ::setenv("ZELTRIX_HOME", (t.root() / "two").c_str(), 1);
    ASSERT_TRUE(config::store_write("x.json", nlohmann::ordered_json::array()));
    EXPECT_TRUE(fs::exists(t.root() / "two/x.json"));
    // The first folder was asked for but not written to, so it must not exist.
    EXPECT_FALSE(fs::exists(t.root() / "one"));
}

}  // namespace
