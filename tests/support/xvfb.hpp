// A private X server for one test program: Xvfb on a free display number,
// started and stopped by pid, with DISPLAY pointing at it while it runs and
// back to what it was once it has stopped.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace qrz::x11 {
class Connection;
}
namespace testsupport {
class Child;
}

namespace testx {

class Xvfb {
public:
    // Starts "Xvfb -displayfd N -screen 0 <screen> -nolisten tcp" and returns
    // once a client can connect; null (with the reason) if it does not come up.
    static std::unique_ptr<Xvfb> start(std::string& reason, const std::string& screen = "1920x1080x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& name() const { return name_; }
    // For tests that stop the server answering (SIGSTOP) and let it go on.
    pid_t pid() const;
    // Ends the server now (SIGKILL) and reaps it.
    void kill_now();

private:
    Xvfb() = default;
    std::unique_ptr<testsupport::Child> child_;
    std::string name_;
    std::optional<std::string> display_before_;
    // Xvfb starts over whenever its last client leaves; one connection held
    // for the server's life keeps tests from meeting a server mid-reset.
    std::unique_ptr<qrz::x11::Connection> keeper_;
};

// Gives a damage-driven capturer something new to send. A still screen yields
// one picture and a few refreshes of it, and a frame the capture channel
// replaces under load is then simply missing; a test that needs a given
// number of frames changes the screen each time it has taken one. Each call
// repaints the whole screen in the other of two near-white greys (both above
// 240), so the pictures still read as white. Safe from any thread.
// Declares (or with `present` false, removes) the monitor `name` of the X
// server `display` over part of its screen, as a second screen or a virtual
// display appears and goes; false when the server cannot be reached.
bool set_monitor(const std::string& display, const std::string& name, int x, int y, int w, int h, bool present,
                 bool primary = false);

class ScreenChanger {
public:
    // Its own connection to $DISPLAY; throws when there is none.
    ScreenChanger();
    ~ScreenChanger();
    ScreenChanger(const ScreenChanger&) = delete;
    ScreenChanger& operator=(const ScreenChanger&) = delete;

    void change();

private:
    struct Impl;
    std::mutex mu_;
    std::unique_ptr<Impl> impl_;
};

// Base of every test suite that needs an X server: one Xvfb per suite.
class XServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static Xvfb* server() { return server_.get(); }

private:
    static std::unique_ptr<Xvfb> server_;
    static std::string failure_;
};

}  // namespace testx
