// The overlay launcher against a fake child: a shell script in place of the
// executable that appends what it reads to a file, so every line written and
// every end of input can be seen from here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "app/ana_pencere/overlay.hpp"
#include "core/base/log.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using overlay::Clock;

using testsupport::eventually;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using testsupport::lines_of;

// A process that is gone or a zombie: its pipe ends are closed either way.
bool exited(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all;
    std::getline(stat, all);
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}
bool collected(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        core::log::get("zeltrix::overlay")->sinks().push_back(sink_);
    }
    ~CapturedLog() {
        auto& sinks = core::log::get("zeltrix::overlay")->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string text() { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // as the program itself does
        dir_ = fs::temp_directory_path() / ("overlay-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_ = dir_ / "lines";
        script_ = dir_ / "fake-overlay";
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "[ \"$1\" = --dosya-uyari ] || exit 3\n"
                               << "exec cat >> '" << out_.string() << "'\n";
        fs::permissions(script_, fs::perms::owner_all);
        o_.executable = [this] { return std::optional<std::string>(script_.string()); };
        o_.now = [this] { return clock_; };
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> lines() { return lines_of(read_all(out_)); }
    // Waits until the file holds `n` lines.
    std::vector<std::string> wait_lines(std::size_t n) {
        EXPECT_TRUE(eventually([&] { return lines().size() >= n; })) << "the fake child never got line " << n;
        return lines();
    }
    main_ui::OverlayTransfer transfer(std::string name, std::uint64_t done) {
        main_ui::OverlayTransfer t;
        t.name = std::move(name);
        t.done = done;
        t.total = 100;
        return t;
    }

    fs::path dir_, out_, script_;
    Clock::time_point clock_ = Clock::time_point(100s);
    overlay::OverlayChild o_;
};

TEST_F(Launcher, MicrophoneOnlyStartsTheChildWithAnEmptyList) {
    o_.mikrofon = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    EXPECT_EQ(o_.last_line, clock_);
    EXPECT_EQ(wait_lines(1), std::vector<std::string>{R"({"items":[],"ses":false,"mikrofon":true})"});
}

TEST_F(Launcher, UnforcedUpdatesWithinTheThrottleAreDroppedForcedOnesWritten) {
    o_.transfers[1] = transfer("a", 1);
    overlay::spawn_overlay_process(o_, false);  // starts: written
    clock_ += 50ms;
    o_.transfers[1].done = 2;
    overlay::spawn_overlay_process(o_, false);  // dropped
    o_.transfers[1].done = 3;
    overlay::spawn_overlay_process(o_, true);  // forced: written
    clock_ += 119ms;
    o_.transfers[1].done = 4;
    overlay::spawn_overlay_process(o_, false);  // 119 ms after the last: dropped
    clock_ -= 1s;
    o_.transfers[1].done = 5;
    overlay::spawn_overlay_process(o_, false);  // the clock went back: dropped
    EXPECT_EQ(o_.last_line, Clock::time_point(100s) + 50ms);
    clock_ += 1s + 1ms;
    o_.transfers[1].done = 6;
    overlay::spawn_overlay_process(o_, false);  // 120 ms: written
    const auto got = wait_lines(3);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::uint64_t> done;
    for (const auto& l : got) done.push_back(overlay::read_status_line(l).value().items.at(0).done);
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 3, 6}));
}

TEST_F(Launcher, TransfersGoInKeyOrder) {
    for (std::uint64_t k : {7, 2, 5}) o_.transfers[k] = transfer("t" + std::to_string(k), k);
    o_.transfers[2].current = "";
    overlay::spawn_overlay_process(o_, false);
    const auto got = wait_lines(1);
    EXPECT_EQ(got.at(0),
              R"({"items":[{"outgoing":false,"name":"t2","current":"","done":2,"total":100},)"
              R"({"outgoing":false,"name":"t5","current":"","done":5,"total":100},)"
              R"({"outgoing":false,"name":"t7","current":"","done":7,"total":100}],"ses":false,"mikrofon":false})");
}

TEST_F(Launcher, NothingToShowClosesTheChildAtOnceWhateverTheThrottle) {
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    wait_lines(1);
    const pid_t pid = o_.child->pid;
    o_.ses = false;
    overlay::spawn_overlay_process(o_, false);  // within the throttle, still closes
    EXPECT_FALSE(o_.child);
    EXPECT_EQ(o_.last_line, clock_);
    EXPECT_TRUE(eventually([&] { return collected(pid); })) << "the child did not end and get collected";
    EXPECT_EQ(lines().size(), 1u);
    // The next child starts and writes at once, however soon.
    o_.mikrofon = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    EXPECT_NE(o_.child->pid, pid);
    wait_lines(2);
}

TEST_F(Launcher, AChildKilledFromOutsideIsForgottenAndReplaced) {
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    wait_lines(1);
    const pid_t first = o_.child->pid;
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return exited(first); }));
    overlay::spawn_overlay_process(o_, true);  // the write fails: forgotten
    EXPECT_FALSE(o_.child);
    EXPECT_EQ(o_.last_line, clock_);
    EXPECT_TRUE(eventually([&] { return collected(first); })) << "the forgotten child stays a zombie";
    o_.mikrofon = true;
    overlay::spawn_overlay_process(o_, false);  // no child: not throttled
    ASSERT_TRUE(o_.child);
    EXPECT_NE(o_.child->pid, first);
    EXPECT_EQ(wait_lines(2).at(1), R"({"items":[],"ses":true,"mikrofon":true})");
}

TEST_F(Launcher, StartFailuresWarnEachTimeAndLeaveTheRecordAsItWas) {
    CapturedLog log;
    o_.executable = [this] { return std::optional<std::string>((dir_ / "yok").string()); };
    o_.last_line = Clock::time_point(5s);
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    overlay::spawn_overlay_process(o_, false);
    EXPECT_FALSE(o_.child);
    EXPECT_EQ(o_.last_line, Clock::time_point(5s));
    const std::string text = log.text();
    const std::string warning = "dosya uyarısı açılamadı: " + std::string(std::strerror(ENOENT));
    std::size_t count = 0;
    for (std::size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << text;
    // No executable path at all: silent, nothing started.
    o_.executable = [] { return std::optional<std::string>(); };
    overlay::spawn_overlay_process(o_, false);
    EXPECT_FALSE(o_.child);
    EXPECT_EQ(log.text(), text);
}

TEST_F(Launcher, DestroyingTheRecordKillsTheChild) {
    // The record closes the child's input before the kill: a child that left
    // on the end of its input would race the signal, so this one then reads
    // a pipe it holds open itself, which never ends.
    const fs::path stubborn = dir_ / "stubborn-overlay", never = dir_ / "never";
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    std::ofstream(stubborn) << "#!/bin/sh\n"
                            << "cat >> '" << out_.string() << "'\n"
                            << "exec cat <> '" << never.string() << "' > /dev/null\n";
    fs::permissions(stubborn, fs::perms::owner_all);
    std::optional<overlay::OverlayChild> o(std::in_place);
    o->executable = [&] { return std::optional<std::string>(stubborn.string()); };
    o->ses = true;
    overlay::spawn_overlay_process(*o, false);
    ASSERT_TRUE(o->child);
    const pid_t pid = o->child->pid;
    wait_lines(1);
    o.reset();
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
        << "the child outlived its record";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(Launcher, ALaterChildDoesNotHoldTheOverlaysPipe) {
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    wait_lines(1);
    const pid_t pid = o_.child->pid;
    pid_t sleeper = -1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ), 0);
    o_.ses = false;
    overlay::spawn_overlay_process(o_, false);
    EXPECT_TRUE(eventually([&] { return collected(pid); })) << "the overlay never saw the end of its input";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

TEST_F(Launcher, AChildThatStopsReadingCountsAsGoneAfterTheWriteLimit) {
    // A child that never reads its input: it waits on a FIFO nobody opens
    // for writing, until it is killed.
    const fs::path never = dir_ / "never";
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    std::ofstream(script_) << "#!/bin/sh\nexec cat \"" << never.string() << "\" > /dev/null\n";
    o_.write_limit = 50ms;
    o_.ses = true;
    overlay::spawn_overlay_process(o_, false);
    ASSERT_TRUE(o_.child);
    const pid_t pid = o_.child->pid;
    // Fill the pipe: each forced line is written whole or the child dropped.
    // A line lists three transfers, their names cut to one short line each.
    std::string big;
    for (int i = 0; i < 200; ++i) big += "€";
    for (std::uint64_t id = 1; id <= 3; ++id) o_.transfers[id] = transfer(big, 0);
    for (int i = 0; i < 512 && o_.child; ++i) overlay::spawn_overlay_process(o_, true);
    EXPECT_FALSE(o_.child) << "512 lines of 1 KiB fit a pipe nobody reads";
    EXPECT_TRUE(eventually([&] { return collected(pid); })) << "the stalled child was neither killed nor collected";
}

}  // namespace
