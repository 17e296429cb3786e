// The shim's system services: access checks, display sleep, the shell's hooks,
// restart and lock through their argument vectors, and the Trash.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "core/native/qrz.h"
#include "core/native/x11.hpp"
#include "core/native/seams.hpp"
#include "core/platform/services.hpp"
#include "core/platform/tests/fake_services.hpp"
#include "core/platform/text.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/xvfb.hpp"

namespace fs = std::filesystem;

namespace {

// Gives the tests that need a display a suite of their own; those that don't use plain TEST below.
class ServicesX : public testx::XServerTest {};

TEST_F(ServicesX, AccessIsGrantedWhenTheDisplayHasShmAndXTest) {
    EXPECT_EQ(qrz_screen_access(1), 1);
    EXPECT_EQ(qrz_input_access(0), 1);
}

TEST_F(ServicesX, AccessIsRefusedWithoutADisplay) {
    // The environment belongs to the whole process, so the old value is put back at the end for
    // later tests. It is copied into a string because setenv may invalidate the pointer from
    // getenv.
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":999", 1);
    EXPECT_EQ(qrz_screen_access(0), 0);
    EXPECT_EQ(qrz_input_access(1), 0);
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(ServicesX, AnXErrorIsRecordedNeverEndsTheProcess) {
    auto conn = qrz::x11::Connection::open();
    ASSERT_NE(conn, nullptr);
    {
        qrz::x11::ErrorTrap trap(conn->get());
        // Xlib only queues this request. The server's BadWindow reply arrives with the round trip
        // in sync(), so the trap must still be alive then.
        XDestroyWindow(conn->get(), 0x7ffffff);
        EXPECT_EQ(trap.sync(), BadWindow);
        EXPECT_FALSE(trap.text().empty());
    }
    // Without a trap nobody waits for it; Xlib's default would have exited.
    XDestroyWindow(conn->get(), 0x7fffffe);
    // Forces the second error to arrive while no trap is active. Reaching the next line at all is
    // half of the test.
    XSync(conn->get(), False);
    // A new trap starts from zero and doesn't report the error that came before it.
    qrz::x11::ErrorTrap clean(conn->get());
    EXPECT_EQ(clean.sync(), 0);
}

TEST_F(ServicesX, SleepPreventionIsOneStateNotACount) {
    EXPECT_FALSE(qrz::seams::sleep_held());
    qrz_prevent_sleep(1);
    EXPECT_TRUE(qrz::seams::sleep_held());
    qrz_prevent_sleep(1);
    EXPECT_TRUE(qrz::seams::sleep_held());
    // One release undoes two requests; a counter would still hold at 1 here.
    qrz_prevent_sleep(0);
    EXPECT_FALSE(qrz::seams::sleep_held());
    qrz_prevent_sleep(0);
    EXPECT_FALSE(qrz::seams::sleep_held());
}

TEST_F(ServicesX, SleepPreventionFromManyThreadsEndsWithTheLastWord) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            // Neighbouring threads start on opposite values, 0 for i = 0 and 1 for i = 1, and each
            // flips on every step, so holds and releases keep crossing.
            for (int k = 0; k < 20; ++k) qrz_prevent_sleep((i + k) % 2);
        });
    // The state the threads leave depends on their timing. Only after the join is the next call
    // certain to be the last one, with a result that can be checked.
    for (auto& t : threads) t.join();
    qrz_prevent_sleep(1);
    EXPECT_TRUE(qrz::seams::sleep_held());
    qrz_prevent_sleep(0);
    EXPECT_FALSE(qrz::seams::sleep_held());
}

// Atomic because the poster runs on whichever thread calls qrz_show_app. The test hands its
// address over as the context pointer.
std::atomic<int> g_posts{0};
void count_post(void* ctx) { static_cast<std::atomic<int>*>(ctx)->fetch_add(1); }

TEST(Services, ShowAppReachesTheRegisteredPosterFromAnyThread) {
    qrz_show_app();  // nobody registered: nothing happens
    qrz_set_show_app_poster(count_post, &g_posts);
    std::thread([] { qrz_show_app(); }).join();
    EXPECT_EQ(g_posts.load(), 1);
    // Unregistering also keeps later tests from posting into this counter; the call below leaves
    // it at 1.
    qrz_set_show_app_poster(nullptr, nullptr);
    qrz_show_app();
    EXPECT_EQ(g_posts.load(), 1);
}

TEST(Services, AccessoryModeIsRecordedForTheShell) {
    // Nothing here sets the mode back, so this holds only if no earlier test in the same process
    // has called qrz_accessory_app.
    EXPECT_EQ(qrz_is_accessory_app(), 0);
    qrz_accessory_app();
    EXPECT_EQ(qrz_is_accessory_app(), 1);
}

TEST(Services, RestartAndLockRunTheSeamsArgumentVector) {
    testsupport::GeciciKlasor dir("zeltrix-platform");
    const std::string restarted = (dir.yol() / "restarted").string();
    const std::string locked = (dir.yol() / "locked").string();
    qrz::seams::set_command(qrz::seams::Command::Restart, {"touch", restarted});
    qrz::seams::set_command(qrz::seams::Command::Lock, {"touch", locked});
    // The result follows the command's exit status: touch succeeds and gives 1. Below, "false"
    // runs but fails, and a path that doesn't exist can't start; both give 0.
    EXPECT_EQ(qrz_restart(), 1);
    EXPECT_TRUE(fs::exists(restarted));
    EXPECT_FALSE(fs::exists(locked));
    qrz_lock_screen();
    // The file is there as soon as the call returns, so the lock command has been waited for.
    EXPECT_TRUE(fs::exists(locked));

    qrz::seams::set_command(qrz::seams::Command::Restart, {"false"});
    EXPECT_EQ(qrz_restart(), 0);
    qrz::seams::set_command(qrz::seams::Command::Restart, {"/nonexistent/zeltrix-command"});
    EXPECT_EQ(qrz_restart(), 0);
    // Arguments reach the program as they are, with no shell in between.
    const std::string odd = (dir.yol() / "a b;$(x)").string();
    qrz::seams::set_command(qrz::seams::Command::Restart, {"touch", odd});
    EXPECT_EQ(qrz_restart(), 1);
    EXPECT_TRUE(fs::exists(odd));
    // Empties both vectors so that the touch commands don't stay set for later tests.
    qrz::seams::set_command(qrz::seams::Command::Restart, {});
    qrz::seams::set_command(qrz::seams::Command::Lock, {});
}

TEST_F(ServicesX, TheProcessServicesAreTheShimsUntilATestPutsOthersInPlace) {
    testsupport::GeciciKlasor dir("zeltrix-platform");
    const fs::path restarted = dir.yol() / "restarted";
    const fs::path locked = dir.yol() / "locked";
    auto shim = platform::services();
    // Both calls must give the same object, which is also what the check after the fake's scope
    // relies on.
    ASSERT_EQ(shim, platform::mac::native_services());
    EXPECT_TRUE(shim->screen_access(false));
    EXPECT_TRUE(shim->input_access(true));
    shim->prevent_sleep(true);
    EXPECT_TRUE(qrz::seams::sleep_held());
    shim->prevent_sleep(false);
    EXPECT_FALSE(qrz::seams::sleep_held());
    qrz::seams::set_command(qrz::seams::Command::Restart, {"false"});
    EXPECT_FALSE(shim->restart());
    qrz::seams::set_command(qrz::seams::Command::Restart, {"touch", restarted.string()});
    qrz::seams::set_command(qrz::seams::Command::Lock, {"touch", locked.string()});
    EXPECT_TRUE(shim->restart());
    EXPECT_TRUE(fs::exists(restarted));
    shim->lock_screen();
    EXPECT_TRUE(fs::exists(locked));
    // The two files must be gone before the fake is used, or their absence below would prove
    // nothing. The touch commands stay set, so a call that slipped through to the shim would
    // create them again.
    fs::remove(restarted);
    fs::remove(locked);

    {
        // The fake stands in only for this block; when it goes out of scope, services() gives the
        // native object again.
        platform_test::FakeServices::InPlace fake;
        fake->screen = false;
        fake->restart_accepted = false;
        auto in_place = platform::services();
        EXPECT_FALSE(in_place->screen_access(true));
        EXPECT_FALSE(in_place->restart());
        in_place->prevent_sleep(true);
        in_place->lock_screen();
        // None of it reached the system.
        EXPECT_FALSE(qrz::seams::sleep_held());
        EXPECT_FALSE(fs::exists(restarted));
        EXPECT_FALSE(fs::exists(locked));
        // The fake records its calls in order, with a bool argument written as a digit.
        EXPECT_EQ(fake->calls(), (std::vector<std::string>{"screen_access 1", "restart", "prevent_sleep 1", "lock_screen"}));
    }
    EXPECT_EQ(platform::services(), platform::mac::native_services());
    qrz::seams::set_command(qrz::seams::Command::Restart, {});
    qrz::seams::set_command(qrz::seams::Command::Lock, {});
}

// Points XDG_DATA_HOME into a temporary folder, so the shim's Trash lands in data/Trash there and
// not in the user's own. Members are destroyed in reverse order, so env_ goes before the folder
// that its variable names.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        env_.koy("XDG_DATA_HOME", (dir_.yol() / "data").string());
        // Only the work folder is made here. The Trash folders are left for the shim to create on
        // first use.
        fs::create_directories(dir_.yol() / "work");
    }
    fs::path work() const { return dir_.yol() / "work"; }
    fs::path trash() const { return dir_.yol() / "data" / "Trash"; }
    // A file that can't be opened reads as an empty string, so a missing file shows up as a failed
    // comparison.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::GeciciKlasor dir_{"zeltrix-platform"};
    testsupport::Ortam env_;
};

TEST_F(Trash, MovesAFileAndWritesItsInfo) {
    // The space and the percent sign test the encoding: the moved file keeps its name, while the
    // Path line has %20 and %25.
    const fs::path file = work() / "rapor 1%.txt";
    std::ofstream(file) << "içerik";
    char err[256] = {};
    ASSERT_EQ(qrz_trash(file.c_str(), err, sizeof err), 1) << err;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(trash() / "files" / "rapor 1%.txt"), "içerik");
    const std::string info = read(trash() / "info" / "rapor 1%.txt.trashinfo");
    // Path is expected with the links in the parent folder resolved, hence canonical().
    const std::string head =
        "[Trash Info]\nPath=" + fs::canonical(work()).string() + "/rapor%201%25.txt\nDeletionDate=";
    // This must be an ASSERT: the substr below throws if the info is shorter than the head.
    ASSERT_EQ(info.substr(0, head.size()), head) << info;
    // The time varies, so only its shape is checked. regex_match has to cover the whole rest, so
    // nothing may follow the final newline.
    EXPECT_TRUE(std::regex_match(info.substr(head.size()), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
}

TEST_F(Trash, ASecondItemOfTheSameNameGetsItsOwnSlot) {
    for (int i = 0; i < 2; ++i) {
        std::ofstream(work() / "a.txt") << i;
        char err[256] = {};
        ASSERT_EQ(qrz_trash((work() / "a.txt").c_str(), err, sizeof err), 1) << err;
    }
    EXPECT_EQ(read(trash() / "files" / "a.txt"), "0");
    // The number goes after the whole name, extension included, and the info file takes the same
    // name: a.txt.2 and a.txt.2.trashinfo.
    EXPECT_EQ(read(trash() / "files" / "a.txt.2"), "1");
    EXPECT_TRUE(fs::exists(trash() / "info" / "a.txt.2.trashinfo"));
}

TEST_F(Trash, AStrayItemInFilesIsNeverOverwritten) {
    fs::create_directories(trash() / "files");
    // An item in files without an info file. The info name b.txt is still free, so looking there
    // alone would pick a slot whose file already exists.
    std::ofstream(trash() / "files" / "b.txt") << "eski";
    std::ofstream(work() / "b.txt") << "yeni";
    char err[256] = {};
    ASSERT_EQ(qrz_trash((work() / "b.txt").c_str(), err, sizeof err), 1) << err;
    EXPECT_EQ(read(trash() / "files" / "b.txt"), "eski");
    EXPECT_EQ(read(trash() / "files" / "b.txt.2"), "yeni");
    // The first name was given up without leaving an info file, which would otherwise describe the
    // stray item.
    EXPECT_FALSE(fs::exists(trash() / "info" / "b.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash() / "info" / "b.txt.2.trashinfo"));
}

TEST_F(Trash, ASymbolicLinkIsMovedNotFollowed) {
    std::ofstream(work() / "target") << "hedef";
    fs::create_symlink(work() / "target", work() / "link");
    char err[256] = {};
    ASSERT_EQ(qrz_trash((work() / "link").c_str(), err, sizeof err), 1) << err;
    EXPECT_TRUE(fs::is_symlink(trash() / "files" / "link"));
    EXPECT_EQ(read(work() / "target"), "hedef");
    // symlink_status looks at the link itself, where a plain exists() would follow it to the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "link")));
}

TEST_F(Trash, AFolderMovesWhole) {
    fs::create_directories(work() / "klasör" / "alt");
    std::ofstream(work() / "klasör" / "alt" / "x") << "x";
    char err[256] = {};
    // The trailing slash must not count as part of the name, or the item's last component would be
    // empty.
    ASSERT_EQ(qrz_trash((work() / "klasör/").c_str(), err, sizeof err), 1) << err;
    EXPECT_EQ(read(trash() / "files" / "klasör" / "alt" / "x"), "x");
}

TEST_F(Trash, AMissingPathGivesTheSystemsMessage) {
    char err[256] = {};
    EXPECT_EQ(qrz_trash((work() / "yok").c_str(), err, sizeof err), 0);
    EXPECT_STREQ(err, std::strerror(ENOENT));
    // The message is cut to the buffer.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(qrz_trash((work() / "yok").c_str(), small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(std::strerror(ENOENT)).substr(0, 3));
    // A failed move leaves no info file behind.
    EXPECT_FALSE(fs::exists(trash() / "info" / "yok.trashinfo"));
}

TEST_F(Trash, AnItemOnAnotherFileSystemStaysWithTheSystemsMessage) {
    // /dev/shm is a tmpfs of its own on Linux.
    struct stat shm{}, here{};
    ASSERT_EQ(stat("/dev/shm", &shm), 0);
    ASSERT_EQ(stat(work().c_str(), &here), 0);
    // On a single file system the rename would simply succeed, so the setup is checked first.
    ASSERT_NE(shm.st_dev, here.st_dev) << "the test needs /dev/shm on another file system";
    // The process id keeps test runs going on at the same time from sharing a file.
    const fs::path item = fs::path("/dev/shm") / ("zeltrix-trash-" + std::to_string(getpid()));
    std::ofstream(item) << "kalmalı";
    char err[256] = {};
    EXPECT_EQ(qrz_trash(item.c_str(), err, sizeof err), 0);
    // EXDEV is what a rename across file systems gives. The shim reports it and doesn't fall back
    // to copying and deleting.
    EXPECT_STREQ(err, std::strerror(EXDEV));
    EXPECT_EQ(read(item), "kalmalı");
    // is_empty throws on a missing folder, so this also shows that both folders were made and that
    // no info file was left in them.
    EXPECT_TRUE(fs::is_empty(trash() / "info"));
    EXPECT_TRUE(fs::is_empty(trash() / "files"));
    fs::remove(item);
}

TEST(ShimText, ErrorBufferIsReadToTheFirstNulAsLossyUtf8) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The first case needs an explicit length, because a string built from the literal alone would
    // end at the NUL. In the third, the literal is split so that b isn't read as another hex digit
    // of the escape.
    const Case cases[] = {
        {std::string("Dosya yok\0çöp", 14), "Dosya yok"},
        {"ağ", "ağ"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},          // a cut character is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // The zeroed buffer supplies the NUL that ends each case.
        char buf[256] = {};
        std::memcpy(buf, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(platform::mac::hata_metni(buf), c.text) << c.bytes;
    }
    // With no NUL anywhere, reading has to stop at the array's 256 bytes.
    char full[256];
    std::memset(full, 'x', sizeof full);
    EXPECT_EQ(platform::mac::hata_metni(full), std::string(256, 'x'));
}

TEST_F(Trash, ThePlatformWrapperMovesAndReportsTheSystemsText) {
    std::ofstream(work() / "c.txt") << "c";
    ASSERT_TRUE(platform::mac::cop_kutusuna(work() / "c.txt").has_value());
    EXPECT_TRUE(fs::exists(trash() / "files" / "c.txt"));
    auto missing = platform::mac::cop_kutusuna(work() / "yok");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), std::strerror(ENOENT));
}

TEST_F(Trash, APathHoldingANulNeverReachesTheShim) {
    // Were the path cut at the NUL, "d" itself would go to the Trash.
    std::ofstream(work() / "d") << "d";
    // The length 3 keeps the NUL inside the string; without it the path would end at "d".
    const std::string with_nul = (work() / "d").string() + std::string("\0/x", 3);
    auto r = platform::mac::cop_kutusuna(fs::path(with_nul));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Geçersiz dosya yolu");
    EXPECT_TRUE(fs::exists(work() / "d"));
    // Not even the info folder exists, so the path was refused before any work on the Trash began.
    EXPECT_FALSE(fs::exists(trash() / "info"));
}

}  // namespace
