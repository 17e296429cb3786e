// One host per configuration folder. The first host of a folder holds an
// exclusive lock on "host.lock" in it for as long as it runs and listens on
// "host.sock" beside it; a second start finds the lock taken and asks the
// first, through the socket, to bring its window forward. The folder is the
// user's own (0700), so only the user reaches the socket; the peer's user is
// checked as well.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/base_error/error.hpp"

namespace config {

class HostLock {
public:
    HostLock(HostLock&&) noexcept;
    HostLock& operator=(HostLock&&) noexcept;
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
    // Stops answering and drops the lock.
    ~HostLock();

    // Takes the lock of the current configuration folder: nothing when
    // another process holds it, an error when the folder or the file cannot
    // be made.
    static core::Result<std::optional<HostLock>> take();
    static core::Result<std::optional<HostLock>> take_in(const std::filesystem::path& dir);

    // Answers the requests of later starts on a thread of its own,
    // calling `show` for each (on that thread); at most once. Fails when the
    // socket cannot be made (a later start then only learns that a host runs).
    core::Result<void> answer(std::function<void()> show);

    struct State;

private:
    explicit HostLock(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Asks the host that holds the lock of the current configuration folder to
// show its window, waiting at most `limit` for its answer.
core::Result<void> ask_host_to_show(std::chrono::milliseconds limit);
core::Result<void> ask_host_to_show_in(const std::filesystem::path& dir, std::chrono::milliseconds limit);

}  // namespace config
