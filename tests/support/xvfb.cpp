#include "tests/support/xvfb.hpp"

#include "core/native/x11.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/native/x11.hpp"

extern char** environ;

namespace testx {

namespace {
using Clock = std::chrono::steady_clock;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::unique_ptr<Xvfb> Xvfb::start(std::string& reason, const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        reason = "pipe";
        return nullptr;
    }
    // The child gets the pipe's write end as fd 3 and reports its display there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::unique_ptr<Xvfb> x(new Xvfb());
    const int rc = posix_spawnp(&x->pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        x->pid_ = -1;
        reason = "Xvfb başlatılamadı";
        return nullptr;
    }
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        reason = "Xvfb ekran numarası vermedi";
        return nullptr;
    }
    number.pop_back();
    x->name_ = ":" + number;
    setenv("DISPLAY", x->name_.c_str(), 1);
    qrz::x11::init();
    const bool up = wait_until(
        [&] {
            x->keeper_ = qrz::x11::Connection::open();
            return x->keeper_ != nullptr;
        },
        std::chrono::seconds(20));
    if (!up) {
        reason = "Xvfb yanıt vermedi";
        return nullptr;
    }
    return x;
}

void Xvfb::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    keeper_.reset();
}

Xvfb::~Xvfb() {
    keeper_.reset();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::unique_ptr<Xvfb> XServerTest::server_;
std::string XServerTest::failure_;

void XServerTest::SetUpTestSuite() { server_ = Xvfb::start(failure_); }

void XServerTest::TearDownTestSuite() { server_.reset(); }

void XServerTest::SetUp() { ASSERT_NE(server_, nullptr) << failure_; }

}  // namespace testx
