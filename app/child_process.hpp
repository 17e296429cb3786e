// Children the application starts and does not wait for: a waiter thread
// collects each one's exit, so none stays a zombie.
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

// On a thread of its own: closes the child's standard input, waits for its
// exit (again when a signal interrupts), then closes the other pipe ends.
void reap_child_process(ChildProcess child);

}  // namespace main_
