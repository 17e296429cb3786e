// X connections for the shim: process-wide set-up, one owned connection per
// user, errors trapped per thread, a lost server reported instead of exiting.
// Only code under core/native/ (and the tests that drive an X server) include this.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace qrz::x11 {

// Calls XInitThreads and replaces Xlib's default error handlers (both end the
// process). Runs once; every function here calls it first.
void init();

// One X connection and its owner. Xlib reports a lost server through the
// exit handler installed here, which only marks the connection lost.
class Connection {
public:
    // Opens the display named by $DISPLAY; null when it cannot be opened.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ::Display* get() const { return display_; }
    bool lost() const { return lost_.load(std::memory_order_acquire); }

private:
    explicit Connection(::Display* d);
    static void on_io_error_exit(::Display* d, void* self);

    ::Display* display_;
    std::atomic<bool> lost_{false};
};

// Runs `fn(display)` on the process's query connection, one caller at a time,
// and returns what it returns; `fallback` when no server answers. Short
// queries (displays, access checks) share this long-lived connection: a
// connection per query costs its set-up every time, and an X server that has
// no other client resets when the last one leaves, so the next open waits for
// the reset. It is reopened when lost or when $DISPLAY names another server,
// and a query that lost it runs once more on a fresh one.
template <class R, class F>
R with_query_display(R fallback, F&& fn);

// Collects the X errors this thread receives while it lives. Errors reach the
// thread that reads the reply, which is the connection's owner.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far, then returns the
    // first error code seen (0 for none).
    int sync();
    // The first error code seen so far, without a round trip.
    int code() const;
    // The server's text for the first error, or "" without one.
    std::string text() const;

private:
    ::Display* display_;
    void* previous_;
};

// The server's description of an error code.
std::string error_text(::Display* d, int code);

namespace detail {
std::mutex& query_mutex();
// The query connection, opened or reopened as needed; call with the mutex held.
Connection* query_connection_locked();
}  // namespace detail

template <class R, class F>
R with_query_display(R fallback, F&& fn) {
    std::lock_guard lock(detail::query_mutex());
    for (int attempt = 0; attempt < 2; ++attempt) {
        Connection* c = detail::query_connection_locked();
        if (c == nullptr) return fallback;
        R r = fn(c->get());
        if (!c->lost()) return r;
    }
    return fallback;
}

}  // namespace qrz::x11
