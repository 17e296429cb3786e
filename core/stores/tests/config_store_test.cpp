// The one way stores are written: layout, modes, temporary file, failures and
// writers in several processes.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "config_support.hpp"
#include "core/stores/config.hpp"

namespace {

using namespace stores_test;
using nlohmann::ordered_json;

// Two writes to one store: the first creates the folders and fixes layout and modes, the second
// has to replace what is there.
TEST(StoreWrite, CreatesPrivateFolderAndWritesPrettyJsonAtomically) {
    TempHome t;
    // Neither `a` nor `a/b` exists yet, so the write has to create three levels, and each of them
    // must end up with mode 0700.
    const fs::path dir = t.root() / "a/b/c";
    ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
    ordered_json v;
    v["ad"] = "Çağ \"x\"\\\n\x01";
    v["n"] = 42;
    v["bos"] = ordered_json::array();
    v["obj"] = ordered_json::object();
    // nlohmann reads the inner braces, a list of one key and value pair, as an object, and the
    // outer ones as an array because 1 is no such pair.
    v["liste"] = {1, {{"a", true}}};
    v["yok"] = nullptr;

    ASSERT_TRUE(config::store_write("oturumlar.json", v));

    EXPECT_EQ(read_text(dir / "oturumlar.json"),
              "{\n"
              "  \"ad\": \"Çağ \\\"x\\\"\\\\\\n\\u0001\",\n"
              "  \"n\": 42,\n"
              "  \"bos\": [],\n"
              "  \"obj\": {},\n"
              "  \"liste\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": true\n"
              "    }\n"
              "  ],\n"
              "  \"yok\": null\n"
              "}");
    EXPECT_EQ(file_mode(dir / "oturumlar.json"), 0600u);
    for (const fs::path& p : {t.root() / "a", t.root() / "a/b", dir}) EXPECT_EQ(file_mode(p), 0700u) << p;
    EXPECT_FALSE(fs::exists(dir / "oturumlar.tmp"));

    // The new text is far shorter than the old, so any remainder of the first write would show
    // after the brackets.
    ASSERT_TRUE(config::store_write("oturumlar.json", ordered_json::array()));
    EXPECT_EQ(read_text(dir / "oturumlar.json"), "[]");
}

TEST(StoreWrite, NeverWritesThroughAStaleOrPlantedTemporaryFile) {
    struct Case {
        const char* what;
        bool as_link;
    };
    for (const Case& c : {Case{"stale file open to all", false}, Case{"link to another file", true}}) {
        SCOPED_TRACE(c.what);
        TempHome t;
        const fs::path dir = t.root() / "cfg";
        ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
        // Text and mode both differ from what the store gets, so a write or a chmod that followed
        // the link would be seen in one of them.
        write_text(t.root() / "victim", "keep", 0644);
        fs::create_directories(dir);
        if (c.as_link) {
            fs::create_symlink(t.root() / "victim", dir / "config.tmp");
        } else {
            // `write_text` sets the mode with chmod, so the umask cannot narrow 0666; the finished
            // store must still come out as 0600.
            write_text(dir / "config.tmp", "stale", 0666);
        }

        ASSERT_TRUE(config::store_write("config.json", ordered_json{{"k", 1}}));

        EXPECT_EQ(read_text(dir / "config.json"), "{\n  \"k\": 1\n}");
        EXPECT_EQ(file_mode(dir / "config.json"), 0600u);
        // `symlink_status` looks at the name itself, so a link left behind counts as existing
        // whatever it points to.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "config.tmp")));
        EXPECT_EQ(read_text(t.root() / "victim"), "keep");
        EXPECT_EQ(file_mode(t.root() / "victim"), 0644u);
    }
}

TEST(StoreWrite, FailedRenameReportsTheSystemTextAndLeavesTheTemporaryFile) {
    TempHome t;
    const fs::path dir = t.root() / "cfg";
    ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
    // This makes `config.json` a folder with a file in it, and renaming a plain file onto a folder
    // fails with EISDIR.
    write_text(dir / "config.json" / "inside", "old");

    auto r = config::store_write("config.json", ordered_json{{"k", 2}});

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::generic_category().message(EISDIR));
    EXPECT_EQ(read_text(dir / "config.tmp"), "{\n  \"k\": 2\n}");
    EXPECT_EQ(read_text(dir / "config.json" / "inside"), "old");

    // The next write of the same store reuses the temporary name.
    fs::remove_all(dir / "config.json");
    // `config.tmp` from the failed write still holds k = 2 here; the write must succeed in spite
    // of it and leave no temporary file.
    ASSERT_TRUE(config::store_write("config.json", ordered_json{{"k", 3}}));
    EXPECT_FALSE(fs::exists(dir / "config.tmp"));
}

TEST(StoreWrite, UnusableFolderOrValueTouchesNothing) {
    TempHome t;
    write_text(t.root() / "plain", "x");
    ::setenv("ZELTRIX_HOME", (t.root() / "plain/cfg").c_str(), 1);
    // `plain` is a regular file, so no folder can be made below it and the system answers ENOTDIR.
    auto r = config::store_write("config.json", ordered_json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::generic_category().message(ENOTDIR));

    ::setenv("ZELTRIX_HOME", (t.root() / "cfg").c_str(), 1);
    ordered_json bad;
    // These two bytes are not UTF-8, so the value has no JSON text. The missing `cfg` folder below
    // shows that the write gave up before creating anything.
    bad["ad"] = std::string("\xff\xfe");
    EXPECT_FALSE(config::store_write("config.json", bad));
    EXPECT_FALSE(fs::exists(t.root() / "cfg"));
}

TEST(StoreRead, GivesNothingForAMissingStoreAndTheBytesOtherwise) {
    TempHome t;
    ::setenv("ZELTRIX_HOME", (t.root() / "cfg").c_str(), 1);
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // the store exists. A missing store is a success with nothing inside.
    auto missing = config::store_read("config.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    // The length is passed because a string built from the bare literal would end at the zero byte
    // and hold just "a".
    write_text(t.root() / "cfg/config.json", std::string("a\0b", 3));
    auto present = config::store_read("config.json");
    ASSERT_TRUE(present && present->has_value());
    EXPECT_EQ(**present, std::string("a\0b", 3));
}

TEST(StoreWrite, TwoWritingProcessesNeverExposeATornStoreToAReader) {
    TempHome t;
    const fs::path dir = t.root() / "cfg";
    const Env env{{"ZELTRIX_HOME", dir.string()}};
    const fs::path stop = t.root() / "stop";
    // The store exists, with over 48 KiB of text, before any child starts, so the reader has a
    // complete document to find from the beginning.
    ASSERT_TRUE(config::store_write("shared.json", ordered_json{{"pad", std::string(48 * 1024, 'x')}}));

    auto reader = spawn(ZELTRIX_CONFIG_STORE_HELPER, {"read", "shared.json", stop.string()}, env,
                        t.root() / "reads.txt");
    auto a = spawn(ZELTRIX_CONFIG_STORE_HELPER, {"write", "shared.json", "a", "200"}, env);
    auto b = spawn(ZELTRIX_CONFIG_STORE_HELPER, {"write", "shared.json", "b", "200"}, env);
    EXPECT_EQ(wait_exit(*a), 0);
    EXPECT_EQ(wait_exit(*b), 0);
    // The stop file appears once both writers have ended, so the reader's run can overlap all of
    // their writes.
    write_text(stop, "");
    EXPECT_EQ(wait_exit(*reader), 0);

    EXPECT_GT(std::stol(read_text(t.root() / "reads.txt")), 0);
    EXPECT_FALSE(fs::exists(dir / "shared.tmp"));
    auto last = nlohmann::json::parse(read_text(dir / "shared.json"));
    // Both writers are given 200 rounds; counted from 0 the last is 199, whichever of them
    // finishes last.
    EXPECT_EQ(last["seq"], 199);
    EXPECT_EQ(file_mode(dir / "shared.json"), 0600u);
}

TEST(StoreLock, SerialisesLoadChangeSaveAcrossThreadsAndProcesses) {
    TempHome t;
    const fs::path dir = t.root() / "cfg";
    ::setenv("ZELTRIX_HOME", dir.c_str(), 1);
    // `spawn` gives a child exactly this environment, so the `setenv` above does not reach it and
    // the folder has to be named again.
    const Env env{{"ZELTRIX_HOME", dir.string()}};
    constexpr int kEach = 100;

    auto p1 = spawn(ZELTRIX_CONFIG_STORE_HELPER, {"increment", "counter.json", std::to_string(kEach)}, env);
    auto p2 = spawn(ZELTRIX_CONFIG_STORE_HELPER, {"increment", "counter.json", std::to_string(kEach)}, env);
    auto increment = [] {
        for (int i = 0; i < kEach; ++i) {
            // The lock object lives to the end of the loop body and so spans read, addition and
            // write. Without it two writers could read the same n and one increment would be lost.
            auto lock = config::lock_stores();
            ASSERT_TRUE(lock);
            auto text = config::store_read("counter.json");
            ASSERT_TRUE(text);
            // A store that does not exist yet counts as 0, so the first round writes 1.
            long n = *text ? nlohmann::json::parse(**text).at("n").get<long>() : 0;
            ASSERT_TRUE(config::store_write("counter.json", ordered_json{{"n", n + 1}}));
        }
    };
    std::thread t1(increment), t2(increment);
    t1.join();
    t2.join();
    EXPECT_EQ(wait_exit(*p1), 0);
    EXPECT_EQ(wait_exit(*p2), 0);

    // Two processes and two threads add 100 each, so a single lost update leaves less than 400.
    EXPECT_EQ(nlohmann::json::parse(read_text(dir / "counter.json")).at("n"), 4 * kEach);
}

}  // namespace
