// Children the application starts and does not wait for: one thread the
// process owns collects each one's exit, so none stays a zombie.
#pragma once

#include <sys/types.h>

namespace main_ {

struct ChildProcess {
    pid_t pid = -1;
    int stdin_fd = -1;  // the parent's ends of the child's pipes; -1 when none
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool collected = false;  // its exit status was already taken
};

// Closes the child's standard input now; the collector thread takes its exit
// when it comes, then closes the other pipe ends.
void reap_child_process(ChildProcess child);

}  // namespace main_
