// The process-wide TLS provider and the shared asynchronous runtime: one Asio
// io_context run by four threads named "zeltrix-rt", a pool for blocking work,
// and abortable task handles.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/base/sync.hpp"

namespace core {

// GnuTLS priority of every QUIC session: TLS 1.3 only, the three TLS 1.3
// suites in the order 0x1302, 0x1301, 0x1303, the groups X25519, P-256, P-384
// and the signature schemes in preference order. QUIC forbids the middlebox
// compatibility mode.
inline constexpr const char* kTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:%DISABLE_TLS13_COMPAT_MODE";

// Initialises GnuTLS and libsodium and builds the process's TLS priority once.
// A second call changes nothing and reports nothing.
void init_crypto();

// True once init_crypto has run.
bool crypto_ready();

// A task started on the runtime. Dropping the handle leaves the task running;
// abort() asks it to stop: its pending wait ends as cancelled, and the
// primitives of this system refuse to wait again in a cancelled task.
class TaskHandle {
public:
    TaskHandle() = default;

    void abort() const;
    bool is_finished() const;
    // Completes when the task has ended (normally or after abort).
    asio::awaitable<void> join() const;
    // The same for a thread outside the runtime: blocks it until the task
    // has ended. Never on a thread of the runtime, whose tasks it would
    // keep waiting.
    void wait() const;

private:
    friend class Runtime;
    struct State;
    std::shared_ptr<State> st_;
};

class Runtime {
public:
    static constexpr int kWorkers = 4;
    static constexpr int kBlockingWorkers = 4;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io_context() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a task on a strand of its own.
    TaskHandle spawn(asio::awaitable<void> task);

    // Runs f on the blocking pool and resumes the caller with its result.
    // The work itself is not interrupted by cancellation.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> blocking(F f);

private:
    friend Result<Runtime*> runtime();
    Runtime();
    void stop_and_join();

    asio::io_context io_{kWorkers};
    asio::io_context blocking_io_{kBlockingWorkers};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::executor_work_guard<asio::io_context::executor_type> blocking_work_;
    std::vector<std::thread> threads_;
};

// The shared runtime, built with its threads on the first call.
Result<Runtime*> runtime();

class TaskSpawner;

// The tasks that serve one owner. Each is spawned into the group of the
// object whose lifetime it serves; closing the group (or dropping it) cancels
// them, so an owner never leaves a task of its own running behind it.
// Finished tasks leave the group as new ones come in. Moving a group moves
// its tasks; a moved-from group is empty.
class TaskGroup {
public:
    TaskGroup();
    // Aborts every task. Off the runtime it also waits for them to end; on a
    // thread of the runtime it cannot (the tasks it would wait for may need
    // that thread), so an owner that is a task ends with co_await close().
    ~TaskGroup();
    TaskGroup(TaskGroup&&) noexcept = default;
    TaskGroup& operator=(TaskGroup&& o) noexcept;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts a task on the shared runtime as a member of the group. In a
    // closed group the task is aborted at once (it still starts, and ends at
    // its first wait). Nothing starts when the runtime cannot be built.
    TaskHandle spawn(asio::awaitable<void> task);

    // What the group's own tasks spawn further members through: it does not
    // keep the group alive.
    TaskSpawner spawner();

    // Aborts every task and completes once all of them have ended; tasks
    // spawned later are aborted at once.
    asio::awaitable<void> close();

    // Aborts every task without waiting; the group stays open.
    void abort_all();

    // Tasks spawned and not yet finished.
    std::size_t running() const;

    struct State;

private:
    std::shared_ptr<State> st_;
};

// Spawns into a group while the group lives; once it is gone nothing starts
// (the task is dropped unstarted) and the handle is empty. Copies share the
// group.
class TaskSpawner {
public:
    TaskSpawner() = default;
    TaskHandle spawn(asio::awaitable<void> task) const;

private:
    friend class TaskGroup;
    explicit TaskSpawner(std::weak_ptr<TaskGroup::State> st) : st_(std::move(st)) {}
    std::weak_ptr<TaskGroup::State> st_;
};

// The shared runtime if runtime() has built it, else null.
Runtime* current_runtime();

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::blocking(F f) {
    // Not a coroutine itself: g++ 12 destroys a lambda temporary that lives
    // across a co_await in the frame twice, so the initiation is handed to
    // Asio directly.
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this, f = std::move(f)](auto handler) mutable {
                asio::post(blocking_io_, [f = std::move(f), h = std::move(handler)]() mutable {
                    f();
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, std::move(h));
                });
            },
            asio::use_awaitable);
    } else {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
            [this, f = std::move(f)](auto handler) mutable {
                asio::post(blocking_io_, [f = std::move(f), h = std::move(handler)]() mutable {
                    R r = f();
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
                });
            },
            asio::use_awaitable);
    }
}

}  // namespace core
