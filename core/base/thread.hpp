// An OS thread with one owner: named, handed a stop token, and stopped and
// joined by its owner, never left to run on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base_error/error.hpp"

namespace core {

// Names the calling thread; Linux keeps 15 bytes of a name, so a longer one
// is cut.
void name_this_thread(std::string_view name);

class Thread {
public:
    Thread() = default;
    // Stops and joins the thread.
    ~Thread() { stop(); }
    Thread(Thread&&) noexcept = default;
    // Stops and joins the thread held so far, then takes the other one.
    Thread& operator=(Thread&& o) noexcept {
        if (this != &o) {
            stop();
            t_ = std::move(o.t_);
            done_ = std::move(o.done_);
        }
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a thread named `name`. A body that takes a
    // std::stop_token gets the one stop() and request_stop() trigger. Fails
    // with the system's reason when no thread can be made.
    template <class F>
    static Result<Thread> start(std::string name, F body);

    // Asks the body to end without waiting for it.
    void request_stop() noexcept { t_.request_stop(); }
    // Asks the body to end and waits until it has. A thread cannot wait for
    // itself: a body that ends up destroying its own owner is a bug and
    // ends the process with a log line rather than hanging.
    void stop() noexcept;

    // Started and not yet joined.
    bool running() const noexcept { return t_.joinable(); }
    // True once the body has returned (the thread may not be joined yet).
    bool finished() const noexcept { return !done_ || done_->load(); }
    std::stop_token stop_token() const noexcept { return t_.get_stop_token(); }

private:
    std::jthread t_;
    std::shared_ptr<std::atomic<bool>> done_;
};

template <class F>
Result<Thread> Thread::start(std::string name, F body) {
    Thread t;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        t.t_ = std::jthread([name = std::move(name), body = std::move(body), done](std::stop_token stop) mutable {
            name_this_thread(name);
            if constexpr (std::is_invocable_v<F&, std::stop_token>)
                body(std::move(stop));
            else
                body();
            done->store(true);
        });
    } catch (const std::system_error& e) {
        return fail(Error(e.what(), "thread"));
    }
    t.done_ = std::move(done);
    return t;
}

// Sleeps for `d` on an OS thread unless a stop is requested first; false
// when the stop cut it short.
template <class Rep, class Period>
bool sleep_for(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

// Reads `fd` line by line until its end, a read error or a stop, handing
// each line (without its newline) to `line`; a last line without a newline
// counts too. A stop ends the wait at once, however long the writer is quiet.
void read_lines(int fd, const std::stop_token& stop, const std::function<void(std::string)>& line);

}  // namespace core
