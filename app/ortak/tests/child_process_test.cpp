// Children handed over are collected by the process's one collector thread:
// none stays a zombie, and the parent's pipe ends are closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ortak/child_process.hpp"
#include "tests/support/wait.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child that waits for its standard input to end, then exits; the parent
// keeps the write end of its input and the read end of its output.
main_::ChildProcess start_reader() {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", "cat > /dev/null; echo done", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    return main_::ChildProcess{pid, in[1], out[0], -1, false};
}

// The process is gone from the table: neither running nor a zombie.
bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

bool closed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

TEST(ChildProcess, HandedOverChildrenAreCollectedAndTheirPipesClosed) {
    std::vector<main_::ChildProcess> children;
    for (int i = 0; i < 4; ++i) children.push_back(start_reader());
    for (const auto& c : children) ASSERT_GT(c.pid, 0);
    // Handing over closes standard input, which is what ends each child.
    for (const auto& c : children) main_::reap_child_process(c);
    for (const auto& c : children) {
        EXPECT_TRUE(testsupport::eventually([&] { return gone(c.pid); }, 10s)) << "child " << c.pid << " not collected";
        EXPECT_TRUE(testsupport::eventually([&] { return closed(c.stdout_fd); }, 10s)) << "output pipe left open";
    }
}

TEST(ChildProcess, AChildAlreadyCollectedOnlyHasItsPipesClosed) {
    auto c = start_reader();
    ::close(c.stdin_fd);
    c.stdin_fd = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    c.collected = true;
    main_::reap_child_process(c);
    EXPECT_TRUE(testsupport::eventually([&] { return closed(c.stdout_fd); }, 10s));
}

}  // namespace
