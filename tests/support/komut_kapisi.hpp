// A stand-in system command that takes as long as the test wants: it notes
// that it started, then blocks reading a FIFO until the test lets it go, and
// refuses. Neither side polls: the command sleeps in the kernel, the test
// opens the FIFO once the command has it open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/wait.hpp"

namespace testsupport {

class KomutKapisi {
public:
    // `<dir>/<name>.started` and the FIFO `<dir>/<name>.go`.
    KomutKapisi(const std::filesystem::path& dir, const std::string& name)
        : started_(dir / (name + ".started")), go_(dir / (name + ".go")) {
        ::mkfifo(go_.c_str(), 0600);
    }

    // The command's shell text: note the start, wait at the gate, refuse.
    std::string script() const {
        return "touch '" + started_.string() + "'; read _ < '" + go_.string() + "'; exit 1";
    }

    bool started() const { return std::filesystem::exists(started_); }

    // Lets the command go once it waits at the gate (a reader holds the FIFO
    // open, or is opening it); false when it does not within `limit`.
    bool release(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return eventually(
            [&] {
                const int fd = ::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) return false;
                const bool written = ::write(fd, "x\n", 2) == 2;
                ::close(fd);
                return written;
            },
            limit);
    }

private:
    std::filesystem::path started_, go_;
};

}  // namespace testsupport
