// Starting a viewer from the connect dialog: the child's arguments and the
// password line it reads, the saved devices the launch records, the notices
// of a failed start, and the real program given an option as its target.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/ana_pencere/izleyici_baslat.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// Children of this process that have ended and were never collected.
std::set<int> zombie_children() {
    // Every name under /proc is tried as a process directory. A name with no readable stat file is
    // skipped, and so is a stat whose first line has no closing parenthesis, such as the
    // system-wide /proc/stat reached through the "." entry.
    std::set<int> n;
    DIR* d = ::opendir("/proc");
    if (!d) return {-1};  // unreadable: never "none left"
    while (dirent* e = ::readdir(d)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are read from after the last one. For "42 (a) b) Z 7" the scan starts behind "b)"
        // and gets state Z and parent 7; starting behind the first parenthesis it would stop at
        // "b" and miss the child.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            n.insert(std::atoi(e->d_name));
    }
    ::closedir(d);
    return n;
}

// Runs the launch with a shell script in place of the viewer and a MainApp built on a null host. A
// test usually fills the dialog with open(), hands an outcome to carry_out_connect(), and then
// compares the notices, the saved devices and what recorded() returns from the script.
class Launch : public ::testing::Test {
protected:
    // ZELTRIX_HOME holds for the whole process, so until the destructor unsets it the settings a
    // launch saves go to this fixture's temporary directory and not to the user's own.
    Launch() {
        ::setenv("ZELTRIX_HOME", (dir_.yol() / "home").c_str(), 1);
        std::filesystem::create_directories(dir_.yol() / "home");
        // No keychain here: the launch must go on without one.
        saved_bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        recorder_ = dir_.yol() / "kaydedici";
        // The script writes both files under temporary names and renames them only after cat has
        // met the end of its input, argv first and stdin last. Once kayit.stdin exists, both files
        // are complete. If the launcher kept the write end of the pipe open, cat would never
        // finish and recorded() would run into its time limit.
        std::ofstream(recorder_) << "#!/bin/sh\n"
                                 << "out='" << (dir_.yol() / "kayit").string() << "'\n"
                                 << "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.argv.tmp\"\n"
                                 << "cat > \"$out.stdin.tmp\"\n"
                                 << "mv \"$out.argv.tmp\" \"$out.argv\"; mv \"$out.stdin.tmp\" \"$out.stdin\"\n";
        std::filesystem::permissions(recorder_, std::filesystem::perms::owner_all);
        auto [tx, rx] = core::channel<host::HostEvent>();
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), config::Config{});
        // The launcher calls this to learn which program to start, so a test can put a wrapper, a
        // missing path or an error in its place. Capturing this is sound because app is a member
        // and does not outlive the fixture.
        app->viewer_launcher.executable = [this]() -> core::Result<std::string> { return recorder_.string(); };
        // Taken before the test body runs, so zombies left by earlier tests in the same process
        // are not counted against this one.
        zombies_before_ = zombie_children();
    }
    // No child of this test is left uncollected (other tests' may be).
    bool no_new_zombies() const {
        for (int pid : zombie_children())
            if (!zombies_before_.count(pid)) return false;
        return true;
    }
    ~Launch() override {
        ::unsetenv("ZELTRIX_HOME");
        if (!saved_bus_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
    }

    // The recorder's argv and stdin once it has run; clears them for the next.
    std::pair<std::vector<std::string>, std::string> recorded() {
        const auto argv_file = dir_.yol() / "kayit.argv";
        const auto stdin_file = dir_.yol() / "kayit.stdin";
        // Waiting for the stdin file alone is enough, since the script renames it after the argv
        // file.
        EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(stdin_file); }, 20s))
            << "the recorder ran";
        std::vector<std::string> argv;
        std::ifstream a(argv_file);
        // The script prints one argument per line with $0 first, so argv[0] is the program's path
        // and the options start at index 1.
        for (std::string line; std::getline(a, line);) argv.push_back(line);
        const std::string in = testsupport::dosya_oku(stdin_file);
        // Both files must go before the next launch; otherwise the next call would find them at
        // once and return the previous child's data.
        std::filesystem::remove(argv_file);
        std::filesystem::remove(stdin_file);
        return {argv, in};
    }
    // The default title, the os and the tint are the values the first test expects in the saved
    // device. save_password is not set here, so a test that needs it changes app->connect_dialog
    // afterwards.
    void open(std::string target, std::string password, std::string title = "Ofis") {
        main_ui::ConnectDialog d;
        d.target = std::move(target);
        d.password = std::move(password);
        d.title = std::move(title);
        d.os = "linux";
        d.tint = 3;
        app->connect_dialog = d;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> v;
        for (const auto& n : app->notices) v.push_back(n.text);
        return v;
    }

    // Declared first, so the directory exists before the constructor body uses it and is removed
    // only after app is destroyed.
    testsupport::GeciciKlasor dir_;
    std::filesystem::path recorder_;
    std::string saved_bus_;
    std::set<int> zombies_before_;
    std::unique_ptr<main_ui::MainApp> app;
};

TEST_F(Launch, ArgumentsAndPasswordLineExactlyAndTheDeviceRecorded) {
    struct Case {
        const char* name;
        std::string target;
        std::string password;
        bool support;
        std::vector<std::string> args;  // after the program's path
        std::string line;
    } cases[] = {
        {"password, target trimmed", "  123 456 789 ", "gizli 1", false,
         {"--connect", "123 456 789", "--password-stdin"}, "gizli 1\n"},
        {"no password: approval", "10.0.0.5:21118", "", false, {"--connect", "10.0.0.5:21118", "--password-stdin"}, "\n"},
        {"support sends no password", "123456789", "gizli", true,
         {"--connect", "123456789", "--password-stdin", "--destek"}, "\n"},
    };
    // The cases share one app, so the device list carries over from one to the next and the checks
    // after the loop see the result of all three launches.
    for (const auto& c : cases) {
        open(c.target, c.password);
        main_ui::ConnectDialogOutcome out;
        (c.support ? out.support : out.connect) = true;
        main_ui::carry_out_connect(*app, out);
        EXPECT_FALSE(app->connect_dialog) << c.name;
        EXPECT_TRUE(notices().empty()) << c.name << ": " << (notices().empty() ? "" : notices()[0]);
        auto [argv, line] = recorded();
        std::vector<std::string> want{recorder_.string()};
        want.insert(want.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(argv, want) << c.name;
        EXPECT_EQ(line, c.line) << c.name;
    }
    EXPECT_TRUE(testsupport::eventually([&] { return no_new_zombies(); }, 10s)) << "every child was collected";

    // "123 456 789" and "123456789" are one device; the address another.
    const auto loaded = config::Config::load();
    // Read back through Config::load() and not from app->config, which shows that the launch wrote
    // the settings to disk.
    ASSERT_TRUE(loaded);
    const config::Config& saved = *loaded;
    ASSERT_EQ(saved.devices.size(), 2u);
    // The third launch typed "123456789", yet the entry keeps the spelling of the first one,
    // trimmed at the ends but with its inner spaces.
    EXPECT_EQ(saved.devices[0].target, "123 456 789");
    EXPECT_EQ(saved.devices[0].name, "Ofis");
    EXPECT_EQ(saved.devices[0].os, "linux");
    EXPECT_EQ(saved.devices[0].tint, 3);
    EXPECT_GT(saved.devices[0].last_connected, 0u);
    EXPECT_EQ(saved.devices[1].target, "10.0.0.5:21118");
    EXPECT_EQ(app->settings_draft.devices.size(), 2u) << "the draft follows the saved list";
}

// The fixture removed the session bus address, so storing the password fails. That costs one
// notice and nothing else: the child still receives the password and the device is still recorded.
TEST_F(Launch, WithoutAKeychainTheLaunchGoesOnAfterItsNotice) {
    open("123456789", "gizli");
    app->connect_dialog->save_password = true;
    main_ui::ConnectDialogOutcome go;
    go.connect = true;
    main_ui::carry_out_connect(*app, go);
    const auto n = notices();
    ASSERT_EQ(n.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The cause
    // behind the prefix varies with the system and is checked only for being there.
    EXPECT_EQ(n[0].rfind("Parola kaydedilemedi: ", 0), 0u) << n[0];
    EXPECT_GT(n[0].size(), std::string("Parola kaydedilemedi: ").size()) << "with its cause";
    EXPECT_EQ(recorded().second, "gizli\n");
    EXPECT_EQ(app->config.devices.size(), 1u);
}

TEST_F(Launch, CancelAndNothingChosen) {
    open("123456789", "x");
    // An outcome with no flag set stands for a frame in which no button was pressed.
    main_ui::carry_out_connect(*app, {});
    EXPECT_TRUE(app->connect_dialog) << "no answer keeps the dialog";
    main_ui::ConnectDialogOutcome cancel;
    cancel.cancel = true;
    main_ui::carry_out_connect(*app, cancel);
    EXPECT_FALSE(app->connect_dialog);
    EXPECT_TRUE(app->config.devices.empty());
}

// A target that is no ID and no address is refused with its reason: no
// viewer starts, so nothing is sent, and no device is recorded.
TEST_F(Launch, ARefusedTargetStartsNoViewer) {
    struct Case {
        const char* target;
        const char* notice;
    } cases[] = {
        {"   ", "ID ya da adres girilmeli."},
        {"12345", "Cihaz ID'si dokuz haneden oluşur: 12345"},
        {" 1234567890 ", "Cihaz ID'si dokuz haneden oluşur: 1234567890"},
        {"127.1", "Geçersiz adres: 127.1"},
        {"10.0.0.5:0", "Geçersiz adres: 10.0.0.5:0"},
        {"--help", "Geçersiz adres: --help"},
    };
    for (const auto& c : cases) {
        // Notices pile up in app, so the list is emptied for each case; the comparison below then
        // proves that exactly one notice came from this launch.
        app->notices.clear();
        open(c.target, "x");
        main_ui::ConnectDialogOutcome go;
        go.connect = true;
        main_ui::carry_out_connect(*app, go);
        EXPECT_FALSE(app->connect_dialog) << c.target;
        EXPECT_EQ(notices(), std::vector<std::string>{c.notice}) << c.target;
        EXPECT_TRUE(app->config.devices.empty()) << c.target;
        // The connect bar is checked with the same table, so both ways in must refuse the same
        // targets in the same words.
        auto bar = main_ui::connect_bar_target(c.target);
        ASSERT_FALSE(bar) << c.target;
        EXPECT_EQ(bar.error().message(), c.notice);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.yol() / "kayit.argv")) << "no viewer started";
    // Only the outer spaces are dropped. Those inside the ID stay, as they do in the argument the
    // viewer gets.
    EXPECT_EQ(main_ui::connect_bar_target(" 123 456 789 ").value(), "123 456 789");
    EXPECT_EQ(main_ui::connect_bar_target("ofis.lan:7000").value(), "ofis.lan:7000");
}

// The two cases fail at different points. In the first there is a path but the program cannot be
// started; in the second executable itself returns an error and there is nothing to start. The
// notice's opening words tell them apart.
TEST_F(Launch, AFailedStartShowsItsNoticeAndRecordsNothing) {
    struct Case {
        const char* name;
        std::function<core::Result<std::string>()> exe;
        std::string notice;
    } cases[] = {
        {"missing program", [this]() -> core::Result<std::string> { return (dir_.yol() / "yok").string(); },
         "İzleyici açılamadı: No such file or directory"},
        {"no path of its own", []() -> core::Result<std::string> { return tl::unexpected(core::Error("okunamadı")); },
         "Başlatılamadı: okunamadı"},
    };
    for (const auto& c : cases) {
        app->notices.clear();
        app->viewer_launcher.executable = c.exe;
        open("123456789", "gizli");
        main_ui::ConnectDialogOutcome go;
        go.connect = true;
        main_ui::carry_out_connect(*app, go);
        EXPECT_FALSE(app->connect_dialog) << c.name;
        EXPECT_EQ(notices(), std::vector<std::string>{c.notice}) << c.name;
        EXPECT_TRUE(app->config.devices.empty()) << c.name;
        // No settings file at all, not merely an empty device list, shows that a failed launch
        // saves nothing.
        EXPECT_FALSE(std::filesystem::exists(config::Config::path())) << c.name;
    }
    EXPECT_TRUE(no_new_zombies());
}

TEST_F(Launch, ALongPasswordLineDoesNotHoldTheFrame) {
    // More than a pipe holds by default: the pipe is made large enough.
    const std::string password(300'000, 'p');
    open("123456789", password);
    main_ui::ConnectDialogOutcome go;
    go.connect = true;
    // With its newline the line is 300,001 bytes, while a Linux pipe holds 65,536 by default. A
    // blocking write to a pipe of that size would have to wait for the child to read.
    main_ui::carry_out_connect(*app, go);
    auto [argv, line] = recorded();
    EXPECT_EQ(line, password + "\n");
    EXPECT_TRUE(testsupport::eventually([&] { return no_new_zombies(); }, 10s));
}

TEST_F(Launch, TheRealProgramTakesAnOptionAsTargetForNoOption) {
    // A team-book target such as "--headless" must not become an option of
    // the child: it refuses the value and starts no host. The connect dialog
    // refuses such a target before any launch; the launch itself is tried
    // here.
    const auto wrapper = dir_.yol() / "sarmal";
    const auto out = dir_.yol() / "cikti";
    // The wrapper passes its arguments on unchanged and keeps the program's output and errors. The
    // exit code is written to .tmp and then renamed to .code, so once .code exists the program has
    // ended and all three files are complete.
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << ZELTRIX_BIN << "\" \"$@\" > '" << out.string() << ".out' 2> '"
                           << out.string() << ".err'\necho $? > '" << out.string() << ".tmp'\nmv '" << out.string()
                           << ".tmp' '" << out.string() << ".code'\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    app->viewer_launcher.executable = [&]() -> core::Result<std::string> { return wrapper.string(); };
    ASSERT_TRUE(main_ui::launch_viewer(app->viewer_launcher, "--headless", "", false));
    ASSERT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(out.string() + ".code"); }, 30s));
    EXPECT_NE(testsupport::dosya_oku(out.string() + ".code"), "0\n") << testsupport::dosya_oku(out.string() + ".err");
    const std::string printed = testsupport::dosya_oku(out.string() + ".out");
    EXPECT_EQ(printed.find("ID"), std::string::npos) << "no host printed its ID: " << printed;
    // The second trace a host would leave, next to the printed ID: its key file in the directory
    // ZELTRIX_HOME names.
    EXPECT_FALSE(std::filesystem::exists(dir_.yol() / "home" / "host.key.der")) << "no host identity was made";
}

}  // namespace
