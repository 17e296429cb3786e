// The settings record in "config.json": first start, reading rules, the
// unreadable file kept aside, saved devices and the recent-list conversion.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "config_support.hpp"
#include "core/stores/config.hpp"

namespace {

using namespace stores_test;

// Becomes the default display name through COMPUTERNAME, so the expected file text does not depend
// on the machine running the tests.
constexpr const char* kName = "pc-deneme";

// A temporary HOME with a fixed computer name, the settings in the XDG folder.
struct SettingsHome {
    TempHome home;
    SettingsHome() { ::setenv("COMPUTERNAME", kName, 1); }
    fs::path dir() const { return home.home() / ".config/zeltrix"; }
    fs::path file() const { return dir() / "config.json"; }
};

// Tells whether a file was written again. Replacing it by a rename gives another inode, and
// writing in place changes the time, so either way of saving shows up.
struct Stamp {
    ino_t inode;
    timespec mtime;
};

// The result of stat is not checked, so callers take a stamp only once the file exists.
Stamp stamp(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}

// Compares down to the nanosecond, because a load can follow the writing of the file within the
// same second.
bool same(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The default record as written, with the drawn ID and secret put in.
std::string default_file(const std::string& id, const std::string& secret) {
    // Compared byte for byte, so key order, two-space indent and the missing newline at the end
    // are all part of the format. A new setting or a changed default has to be entered here too.
    // Note that the two permission sets differ in "restart": false with approval, true when
    // unattended.
    return "{\n"
           "  \"id\": \"" + id + "\",\n"
           "  \"secret\": \"" + secret + "\",\n"
           "  \"server\": \"\",\n"
           "  \"server_key\": \"\",\n"
           "  \"server_fingerprint\": \"\",\n"
           "  \"permanent_password_key\": \"\",\n"
           "  \"allow_approval\": true,\n"
           "  \"accept_incoming\": true,\n"
           "  \"direct_listen\": true,\n"
           "  \"direct_port\": 21118,\n"
           "  \"clipboard_sync\": true,\n"
           "  \"display_name\": \"pc-deneme\",\n"
           "  \"recent\": [],\n"
           "  \"devices\": [],\n"
           "  \"brand_defaults_applied\": false,\n"
           "  \"language\": \"\",\n"
           "  \"viewer_quality\": \"balanced\",\n"
           "  \"viewer_max_fps\": 60,\n"
           "  \"viewer_max_width\": 1920,\n"
           "  \"swap_cmd_ctrl\": true,\n"
           "  \"viewer_fit_resolution\": true,\n"
           "  \"allow_resize\": true,\n"
           "  \"perms_approval\": {\n"
           "    \"view\": true,\n"
           "    \"input\": true,\n"
           "    \"clipboard\": true,\n"
           "    \"file_send\": true,\n"
           "    \"file_browse\": false,\n"
           "    \"audio_out\": true,\n"
           "    \"audio_in\": true,\n"
           "    \"restart\": false\n"
           "  },\n"
           "  \"perms_unattended\": {\n"
           "    \"view\": true,\n"
           "    \"input\": true,\n"
           "    \"clipboard\": true,\n"
           "    \"file_send\": true,\n"
           "    \"file_browse\": false,\n"
           "    \"audio_out\": true,\n"
           "    \"audio_in\": true,\n"
           "    \"restart\": true\n"
           "  },\n"
           "  \"only_known_devices\": false,\n"
           "  \"viewer_audio\": true,\n"
           "  \"viewer_audio_level\": 1.0,\n"
           "  \"browse_roots\": [],\n"
           "  \"browse_system\": false,\n"
           "  \"session_log\": true,\n"
           "  \"session_log_days\": 90,\n"
           "  \"allow_org_support\": false,\n"
           "  \"sync_team_book\": true,\n"
           "  \"service_installed\": false,\n"
           "  \"deployment_hash\": \"\"\n"
           "}";
}

// Nine digits, leading zeros included. The first-load test adds the lower limit of 100000000,
// which rules those zeros out.
const std::regex kIdForm("[0-9]{9}");
const std::regex kSecretForm("[0-9a-f]{64}");

// The ID and secret are random, so they are checked by form first and then put into the expected
// text, which pins the rest of the file exactly.
TEST(Settings, FirstLoadWritesTheDefaultRecordAndASecondLoadLeavesItAlone) {
    SettingsHome h;
    auto first = config::Config::load();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(first->id, kIdForm)) << first->id;
    EXPECT_GE(std::stoul(first->id), 100000000u);
    EXPECT_TRUE(std::regex_match(first->secret, kSecretForm)) << first->secret;
    EXPECT_EQ(read_text(h.file()), default_file(first->id, first->secret));
    EXPECT_EQ(file_mode(h.file()), 0600u);
    EXPECT_EQ(file_mode(h.dir()), 0700u);
    EXPECT_EQ(config::Config::path(), h.file());

    // A second load has nothing to draw, so it must leave the file untouched: same inode, same
    // time, and the same ID and secret read back.
    const Stamp before = stamp(h.file());
    auto second = config::Config::load();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->secret, first->secret);
    EXPECT_TRUE(same(stamp(h.file()), before));
    // A normal first start must not look like a damaged file, so nothing is set aside.
    EXPECT_FALSE(fs::exists(h.dir() / "config.json.bad"));
}

TEST(Settings, UnreadableFileGivesDefaultsAndANewIdAndIsKeptAside) {
    // Seven of the eight permissions, with "restart" left out. A missing key at the top level
    // takes its default, but inside a permission object it makes the whole file unreadable.
    const std::string perms7 = R"({"view":true,"input":true,"clipboard":true,"file_send":true,)"
                               R"("file_browse":true,"audio_out":true,"audio_in":true})";
    // Nearly all rows hold a well-formed ID next to the fault, which shows that no part of an
    // unreadable file is rescued. Numbers sit just past a limit where there is one: 4294967296 is
    // one more than 32 bits hold, and 256 one more than a tint allows. 1920.0 and 9e1 are whole
    // numbers in value, yet their notation is refused for an unsigned field. The nesting row goes
    // 100000 levels deep, so a reader that recurses per level would run out of stack.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"white space only", " \n\t "},
        {"text after the object", R"({"id":"123456789"} x)"},
        {"trailing comma", R"({"id":"123456789",})"},
        {"port above 65535", R"({"id":"123456789","direct_port":70000})"},
        {"negative unsigned", R"({"id":"123456789","viewer_max_fps":-1})"},
        {"fraction for unsigned", R"({"id":"123456789","viewer_max_width":1920.0})"},
        {"exponent for unsigned", R"({"id":"123456789","session_log_days":9e1})"},
        {"u32 above its range", R"({"id":"123456789","viewer_max_fps":4294967296})"},
        {"null text", R"({"id":"123456789","server":null})"},
        {"text for a boolean", R"({"id":"123456789","allow_approval":"true"})"},
        {"duplicate key", R"({"id":"123456789","server":"a","server":"a"})"},
        {"not UTF-8", "{\"id\":\"123456789\",\"server\":\"\xff\"}"},
        {"recent entry without os", R"({"id":"123456789","recent":[{"target":"1","name":"a"}]})"},
        {"tint above 255", R"({"id":"123456789","devices":[{"tint":256}]})"},
        {"duplicate key in a device", R"({"id":"123456789","devices":[{"name":"a","name":"b"}]})"},
        {"permission missing", R"({"id":"123456789","perms_approval":)" + perms7 + "}"},
        {"array form of the record", R"(["123456789"])"},
        {"deep nesting", R"({"id":"123456789","fazla":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // A fresh home for each row, so a .bad file left by one row cannot satisfy the check in
        // the next.
        SettingsHome h;
        write_text(h.file(), text, 0644);

        auto cfg = config::Config::load();

        ASSERT_TRUE(cfg);
        EXPECT_TRUE(std::regex_match(cfg->id, kIdForm));
        // A new ID proves the old record was dropped entirely, even though its own ID was valid.
        EXPECT_NE(cfg->id, "123456789");
        EXPECT_TRUE(std::regex_match(cfg->secret, kSecretForm));
        EXPECT_EQ(cfg->display_name, kName);
        EXPECT_EQ(read_text(h.file()), default_file(cfg->id, cfg->secret));
        // The user's text is kept unchanged beside the new file, an empty file included, so
        // settings can still be recovered by hand.
        EXPECT_EQ(read_text(h.dir() / "config.json.bad"), text);
    }
}

// Loading saves only if it had to draw an ID or a secret. Filling in other defaults happens in
// memory and leaves the file as the user wrote it.
TEST(Settings, ReadsMissingKeysAsDefaultsAndRewritesOnlyWhenItDrewSomething) {
    const std::string secret(64, 'a');
    struct Case {
        const char* what;
        std::string text;
        bool rewritten;
        // Runs on the loaded record. A failing ASSERT inside it leaves just this function, and the
        // checks after the call still run.
        std::function<void(const config::Config&)> check;
    };
    const std::vector<Case> cases = {
        {"only id and secret",
         R"({"id":"123456789","secret":")" + secret + R"("})",
         false,
         [&](const config::Config& c) {
             EXPECT_EQ(c.id, "123456789");
             EXPECT_EQ(c.viewer_quality, "balanced");
             // The display name is absent from the file and comes from the computer name, yet the
             // row expects no rewrite.
             EXPECT_EQ(c.display_name, kName);
             EXPECT_EQ(c.direct_port, 21118);
         }},
        {"unknown key is skipped",
         R"({"fazla":{"x":[1,2]},"id":"123456789","secret":")" + secret + R"("})",
         false,
         [](const config::Config& c) { EXPECT_EQ(c.id, "123456789"); }},
        {"nine letters stay an ID",
         R"({"id":"abcdefghi","secret":")" + secret + R"("})",
         false,
         [](const config::Config& c) { EXPECT_EQ(c.id, "abcdefghi"); }},
        {"eight digits get a new ID",
         R"({"id":"12345678","secret":")" + secret + R"("})",
         true,
         [&](const config::Config& c) {
             // The ID is judged by its length of nine and not by its characters: "abcdefghi" is
             // kept above, while the eight digits here are replaced. The valid secret survives the
             // change.
             EXPECT_TRUE(std::regex_match(c.id, kIdForm));
             EXPECT_EQ(c.secret, secret);
         }},
        {"missing secret is drawn, ID kept",
         R"({"id":"123456789","display_name":"Ofis"})",
         true,
         [](const config::Config& c) {
             EXPECT_EQ(c.id, "123456789");
             EXPECT_TRUE(std::regex_match(c.secret, kSecretForm));
             EXPECT_EQ(c.display_name, "Ofis");
         }},
        {"device with only a target",
         R"({"id":"123456789","secret":")" + secret + R"(","devices":[{"target":"1 2 3"}]})",
         false,
         [](const config::Config& c) {
             // An assertion and not an expectation, because the next line takes the first device
             // and must not run on an empty list.
             ASSERT_EQ(c.devices.size(), 1u);
             const auto& d = c.devices[0];
             EXPECT_EQ(d.target, "1 2 3");
             EXPECT_EQ(d.key, "");
             EXPECT_EQ(d.tint, 0);
             EXPECT_FALSE(d.favorite);
             EXPECT_EQ(d.last_connected, 0u);
             EXPECT_TRUE(d.etiketler.empty());
             EXPECT_FALSE(d.parola_kayitli);
         }},
        {"permissions in their array form",
         R"({"id":"123456789","secret":")" + secret +
             R"(","perms_approval":[true,false,false,false,false,false,false,true]})",
         false,
         [](const config::Config& c) {
             // The array form goes by position, in the order the keys are written. Setting the
             // first and last of the eight values to true and the rest to false shows a shift at
             // either end.
             EXPECT_TRUE(c.perms_approval.view);
             EXPECT_FALSE(c.perms_approval.input);
             EXPECT_TRUE(c.perms_approval.restart);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsHome h;
        write_text(h.file(), c.text);
        // Taken after the test's own write and before the load, so a difference can come only from
        // the load.
        const Stamp before = stamp(h.file());

        auto cfg = config::Config::load();

        ASSERT_TRUE(cfg);
        c.check(*cfg);
        EXPECT_EQ(!same(stamp(h.file()), before), c.rewritten);
        EXPECT_FALSE(fs::exists(h.dir() / "config.json.bad"));
        // Reads the file separately from the loaded record. A value that was drawn but not saved
        // would differ here, and the user would get another ID at the next start.
        auto on_disk = config::Config::parse(read_text(h.file()));
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->id, cfg->id);
        EXPECT_EQ(on_disk->secret, cfg->secret);
    }
}

TEST(Settings, SaveDropsUnknownKeysAndWritesTheShortestFloat) {
    // A float widened to double prints its rounding error: 0.1f would come out as
    // 0.10000000149011612. The shortest text that still reads back to the same float is wanted,
    // and whole values keep one decimal, as in "1.0".
    const std::vector<std::pair<float, std::string>> levels = {
        {1.0f, "1.0"}, {0.1f, "0.1"}, {0.35f, "0.35"}, {2.0f, "2.0"}, {0.0f, "0.0"}};
    for (const auto& [level, text] : levels) {
        SCOPED_TRACE(text);
        SettingsHome h;
        write_text(h.file(), R"({"fazla":1,"id":"123456789","secret":"s"})");
        auto cfg = config::Config::load();
        ASSERT_TRUE(cfg);
        cfg->viewer_audio_level = level;
        ASSERT_TRUE(cfg->save());
        const std::string saved = read_text(h.file());
        EXPECT_EQ(saved.find("fazla"), std::string::npos);
        // The comma and line break are part of the search, so a longer number such as 0.35000001
        // does not pass for 0.35.
        EXPECT_NE(saved.find("\"viewer_audio_level\": " + text + ",\n"), std::string::npos);
        auto again = config::Config::load();
        ASSERT_TRUE(again);
        // Exact comparison is right here, as the shortest text must give back the very same float.
        EXPECT_EQ(again->viewer_audio_level, level);
    }
}

// The older recent list is turned into saved devices on load. This happens once, and only while
// there are no devices, so a list the user already has is not mixed with old entries.
TEST(Settings, RecentEntriesBecomeSavedDevicesOnlyWhenThereAreNone) {
    SettingsHome h;
    std::string recent;
    // Seven entries, one more than the six tints, so that the numbering has to start over: entry 5
    // gets tint 5 and entry 6 gets tint 0.
    for (int i = 0; i < 7; ++i) {
        if (i > 0) recent += ",";
        recent += R"({"target":"t)" + std::to_string(i) + R"(","name":"n)" + std::to_string(i) + R"(","os":"o)" +
                  std::to_string(i) + R"("})";
    }
    write_text(h.file(), R"({"id":"123456789","secret":"s","recent":[)" + recent + "]}");

    auto cfg = config::Config::load();

    ASSERT_TRUE(cfg);
    // Emptied by the conversion, and found empty again after the second load.
    EXPECT_TRUE(cfg->recent.empty());
    ASSERT_EQ(cfg->devices.size(), 7u);
    std::set<std::string> keys;
    const std::regex key_form("[0-9a-f]{16}");
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& d = cfg->devices[i];
        EXPECT_EQ(d.tint, i % 6);
        EXPECT_EQ(d.target, "t" + std::to_string(i));
        EXPECT_EQ(d.name, "n" + std::to_string(i));
        EXPECT_EQ(d.os, "o" + std::to_string(i));
        EXPECT_TRUE(std::regex_match(d.key, key_form)) << d.key;
        keys.insert(d.key);
    }
    // A set drops repeats, so seven entries mean seven different keys.
    EXPECT_EQ(keys.size(), 7u);
    auto reread = config::Config::load();
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->devices.size(), 7u);
    // The keys are drawn, so finding the same one after another load shows that the converted list
    // was saved and not converted afresh.
    EXPECT_EQ(reread->devices[6].key, cfg->devices[6].key);
    EXPECT_TRUE(reread->recent.empty());

    // A single device is enough to hold back the conversion. The recent entries then stay in the
    // record as they were.
    write_text(h.file(), R"({"id":"123456789","secret":"s","devices":[{"name":"x"}],"recent":[)" + recent + "]}");
    auto kept = config::Config::load();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->devices.size(), 1u);
    EXPECT_EQ(kept->recent.size(), 7u);
}

// Both the stored target and the one asked for are normalised before comparing: spaces do not
// matter in an ID, and letters compare without case, also outside ASCII.
TEST(Settings, FindsASavedDeviceByItsNormalisedTarget) {
    config::Config c;
    const auto add = [&](std::string target, std::string name) {
        config::SavedDevice d;
        d.target = std::move(target);
        d.name = std::move(name);
        c.devices.push_back(d);
    };
    EXPECT_EQ(c.device_by_target("123"), nullptr);
    add("123456789", "ilk");
    // Equal to the first entry once the spaces are gone. The lookup returns the earlier one,
    // "ilk", so the order of the list decides between duplicates.
    add("123 456 789", "ikinci");
    add("host.example.org", "adres");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
    // of "ber" would be read as part of it. The same goes for the capital form below.
    add("\xc3\xbc" "ber.local", "umlaut");  // "über.local"
    // A target of nothing but spaces normalises to an empty one, which is why asking for an empty
    // text finds this entry and not null.
    add("  ", "bos");
    const std::vector<std::pair<std::string, const char*>> cases = {
        {" 123 456 789 ", "ilk"},
        {"123456789", "ilk"},
        {"HOST.Example.ORG", "adres"},
        {"\xc3\x9c" "BER.local", "umlaut"},  // "ÜBER.local"
        {"", "bos"},
        {"987654321", nullptr},
    };
    for (const auto& [target, name] : cases) {
        SCOPED_TRACE(target);
        // Points into the list held by c, so it is good only until the devices are changed.
        const config::SavedDevice* d = c.device_by_target(target);
        if (name == nullptr) {
            EXPECT_EQ(d, nullptr);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->name, name);
        }
    }
}

// All four start without a settings file, so each could draw an ID of its own. They must settle on
// one, or a process would go on with an ID that another has already overwritten.
TEST(Settings, ProcessesStartingTogetherOnAnEmptyFolderAgreeOnOneId) {
    TempHome t;
    const Env env{{"ZELTRIX_HOME", (t.root() / "cfg").string()}, {"COMPUTERNAME", kName}};
    std::vector<std::unique_ptr<testsupport::Child>> pids;
    for (int i = 0; i < 4; ++i) {
        // All are started before any is waited for, so that their loads can overlap. Each writes
        // to its own output file, which keeps the printed IDs apart.
        pids.push_back(spawn(ZELTRIX_CONFIG_STORE_HELPER, {"load"}, env, t.root() / ("id" + std::to_string(i))));
    }
    // The output files are complete only once the processes have ended, so the waiting comes
    // before the reading.
    for (auto& p : pids) EXPECT_EQ(wait_exit(*p), 0);
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.insert(read_text(t.root() / ("id" + std::to_string(i))));
    // Stops here on a mismatch, since the last check takes the one remaining ID from the set.
    ASSERT_EQ(ids.size(), 1u);
    ::setenv("ZELTRIX_HOME", (t.root() / "cfg").c_str(), 1);
    auto cfg = config::Config::load();
    ASSERT_TRUE(cfg);
    // Compares with what a later load finds in the file. Agreement among the four would not be
    // enough if a different ID had been saved.
    EXPECT_EQ(cfg->id, *ids.begin());
}

// A first load has to save the ID it drew. If that fails, the caller gets the error and no record,
// since an unsaved ID would be a different one at the next start.
TEST(Settings, LoadFailsWithTheSaveErrorWhenTheFolderCannotBeMade) {
    TempHome t;
    // A regular file in the place of a parent folder makes creating "plain/cfg" fail with ENOTDIR,
    // whatever rights the test runs with.
    write_text(t.root() / "plain", "x");
    ::setenv("ZELTRIX_HOME", (t.root() / "plain/cfg").c_str(), 1);
    ::setenv("COMPUTERNAME", kName, 1);
    auto cfg = config::Config::load();
    ASSERT_FALSE(cfg);
    // The text is built from the error number and not written out, so it matches the wording of
    // the system library in use.
    EXPECT_EQ(cfg.error().to_string(), std::generic_category().message(ENOTDIR));
}

}  // namespace
