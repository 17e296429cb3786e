// SIGTERM, SIGINT and SIGHUP as a request to end the program in order (a
// logout, a shutdown, Ctrl+C or the terminal closing). The handler only notes
// the signal; whoever waits ends the program through its orderly path (a
// window by its own quit event).
#pragma once

#include <chrono>

namespace core {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP once per process;
// later calls do nothing. Until then the signals keep their default action.
void catch_stop_signals();

// The first stop signal that arrived after catch_stop_signals, else 0.
int stop_signal();

// Waits until a stop signal has arrived or `limit` has passed; true for the
// signal. Any number of threads may wait.
bool wait_stop_signal(std::chrono::milliseconds limit);

}  // namespace core
