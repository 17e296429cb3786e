// SIGTERM and SIGINT as a request to end the program in order, for the
// programs that run without a window (a window's toolkit turns them into its
// own quit event). The handler only notes the signal; whoever waits ends the
// program through its orderly path.
#pragma once

#include <chrono>

namespace core {

// Installs the handlers for SIGTERM and SIGINT once per process; later calls
// do nothing. Until then both signals keep their default action.
void catch_stop_signals();

// The first stop signal that arrived after catch_stop_signals, else 0.
int stop_signal();

// Waits until a stop signal has arrived or `limit` has passed; true for the
// signal. Any number of threads may wait.
bool wait_stop_signal(std::chrono::milliseconds limit);

}  // namespace core
