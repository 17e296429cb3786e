/*
 * Runs coroutine tasks on one process-wide runtime, started by the first call that needs it and
 * kept until exit, with separate thread sets for ordinary and blocking work. A spawned task gets
 * its own strand and a shared state that its handles and its completion handler both hold; abort
 * requests go in through that strand, and completion comes back as a flag plus two wake-ups, one
 * for threads and one for coroutines. Groups collect handles so that an owner can abort its tasks
 * and wait for them, and spawners reach a group without keeping it alive.
 */
#include "core/base/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <gnutls/gnutls.h>
#include <sodium.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/strand.hpp>

#include "core/base/log.hpp"

namespace core {

namespace {

std::once_flag g_crypto_once;
std::atomic<bool> g_crypto_ready{false};
gnutls_priority_t g_priority = nullptr;

std::mutex g_runtime_mu;
// Atomic so that lookups need no lock; the mutex only serializes creation.
std::atomic<Runtime*> g_runtime{nullptr};

}  // namespace

void init_crypto() {
    std::call_once(g_crypto_once, [] {
        auto log = core::log::get("net");
        if (sodium_init() < 0) log->error("libsodium başlatılamadı");
        if (int rv = gnutls_global_init(); rv < 0) log->error("GnuTLS başlatılamadı: {}", gnutls_strerror(rv));
        // Built once so a wrong priority text shows at start, not at the
        // first connection; every configuration builds its own from the same text.
        const char* err = nullptr;
        if (int rv = gnutls_priority_init2(&g_priority, kTlsPriority, &err, 0); rv < 0)
            log->error("TLS önceliği kurulamadı: {} ({})", gnutls_strerror(rv), err ? err : "");
        g_crypto_ready.store(true);
    });
}

bool crypto_ready() { return g_crypto_ready.load(); }

// ---------------------------------------------------------------- tasks

struct TaskHandle::State {
    explicit State(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
    Event done;
    // For waits from outside the runtime.
    std::mutex mu;
    std::condition_variable ended;
};

void TaskHandle::abort() const {
    if (!st_) return;
    // The signal belongs to the task's strand: emit it there.
    asio::dispatch(st_->strand, [st = st_] { st->signal.emit(asio::cancellation_type::terminal); });
}

// An empty handle, as a failed spawn returns, counts as finished, so nobody waits for it.
bool TaskHandle::is_finished() const { return !st_ || st_->finished.load(); }

// Blocks the calling thread, so a runtime thread that the task may need must not call it;
// coroutines use join.
void TaskHandle::wait() const {
    if (!st_) return;
    std::unique_lock lock(st_->mu);
    st_->ended.wait(lock, [&] { return st_->finished.load(); });
}

asio::awaitable<void> TaskHandle::join() const {
    if (!st_) co_return;
    // The copy keeps the state alive if the handle is destroyed while this coroutine is suspended.
    auto st = st_;
    for (;;) {
        // The epoch is read before the flag: a task ending between the check and the wait is then
        // measured against the older epoch.
        const auto seen = st->done.epoch();
        if (st->finished.load()) co_return;
        // A false result ends the join without proof that the task has finished.
        if (!co_await st->done.wait(seen)) co_return;
    }
}

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
    TaskHandle h;
    h.st_ = std::make_shared<TaskHandle::State>(asio::make_strand(io_));
    auto st = h.st_;
    // The handler's copy of the state keeps the strand and signal alive until the task ends, so
    // dropping every handle neither cancels nor breaks it.
    asio::co_spawn(st->strand, std::move(task),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                       // An exception stops here: it is logged, and those who wait learn only that
                       // the task ended.
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::system_error& ex) {
                               // An aborted task ends by Asio's operation_aborted.
                               if (ex.code() != asio::error::operation_aborted)
                                   core::log::get("runtime")->error("görev bir istisnayla bitti: {}", ex.what());
                           } catch (const std::exception& ex) {
                               core::log::get("runtime")->error("görev bir istisnayla bitti: {}", ex.what());
                           } catch (...) {
                               core::log::get("runtime")->error("görev bilinmeyen bir istisnayla bitti");
                           }
                       }
                       {
                           // Set under the mutex, or a thread in wait() could test the flag, miss
                           // the notification and then sleep forever.
                           std::lock_guard lock(st->mu);
                           st->finished.store(true);
                       }
                       st->ended.notify_all();
                       st->done.notify_all();
                   }));
    return h;
}

// ---------------------------------------------------------------- task group

struct TaskGroup::State {
    mutable std::mutex mu;
    bool closed = false;
    std::vector<TaskHandle> tasks;

    TaskHandle spawn(asio::awaitable<void> task) {
        auto rt = runtime();
        if (!rt) return {};
        TaskHandle h = (*rt)->spawn(std::move(task));
        bool was_closed;
        {
            std::lock_guard lock(mu);
            // Pruning on each spawn keeps a long-lived group from collecting handles of finished
            // tasks.
            std::erase_if(tasks, [](const TaskHandle& t) { return t.is_finished(); });
            was_closed = closed;
            tasks.push_back(h);
        }
        // If take_all ran after the task started but before it was listed, nobody else would abort
        // it. It stays listed, so a closing loop still waits for it.
        if (was_closed) h.abort();
        return h;
    }

    std::vector<TaskHandle> take_all() {
        std::vector<TaskHandle> out;
        std::lock_guard lock(mu);
        // Closing and emptying share one lock, so a spawn lands either in the returned list or
        // sees the group closed. Nothing reopens a state.
        closed = true;
        out.swap(tasks);
        return out;
    }
};

TaskGroup::TaskGroup() : st_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
    if (!st_) return;
    auto* rt = current_runtime();
    const bool on_runtime = rt && rt->io_context().get_executor().running_in_this_thread();
    for (;;) {
        auto tasks = st_->take_all();
        if (tasks.empty()) return;
        for (const auto& t : tasks) t.abort();
        // Waiting here could hold the very thread the tasks need to finish, so they are only
        // aborted and may outlive the group; what they use must not depend on its owner.
        if (on_runtime) return;
        for (const auto& t : tasks) t.wait();
    }
}

TaskGroup& TaskGroup::operator=(TaskGroup&& o) noexcept {
    if (this != &o) {
        // The old state leaves with this local, whose destructor aborts its tasks after the new
        // state is in place. Without the self check, a self-move would abort the group's own
        // tasks.
        TaskGroup old(std::move(*this));
        st_ = std::move(o.st_);
    }
    return *this;
}

TaskHandle TaskGroup::spawn(asio::awaitable<void> task) {
    if (!st_) st_ = std::make_shared<State>();
    return st_->spawn(std::move(task));
}

TaskSpawner TaskGroup::spawner() {
    if (!st_) st_ = std::make_shared<State>();
    return TaskSpawner(st_);
}

asio::awaitable<void> TaskGroup::close() {
    if (!st_) co_return;
    auto st = st_;
    // A task spawned while the others wind down joins the list again: it is
    // aborted and waited for on the next round.
    for (;;) {
        auto tasks = st->take_all();
        if (tasks.empty()) co_return;
        // All are aborted before the first join, so they wind down side by side.
        for (const auto& t : tasks) t.abort();
        for (const auto& t : tasks) co_await t.join();
    }
}

void TaskGroup::abort_all() {
    if (!st_) return;
    std::vector<TaskHandle> tasks;
    {
        std::lock_guard lock(st_->mu);
        // Handles are copied because dispatch may run the signal inline, and a task reacting to it
        // could need this mutex. The group stays open for new tasks.
        tasks = st_->tasks;
    }
    for (const auto& t : tasks) t.abort();
}

std::size_t TaskGroup::running() const {
    if (!st_) return 0;
    std::lock_guard lock(st_->mu);
    // Finished handles linger until the next spawn: with three listed and one finished, this gives
    // 2.
    return std::size_t(std::count_if(st_->tasks.begin(), st_->tasks.end(),
                                     [](const TaskHandle& t) { return !t.is_finished(); }));
}

TaskHandle TaskSpawner::spawn(asio::awaitable<void> task) const {
    auto st = st_.lock();
    // Once the group's state is gone, the task is dropped unrun and the handle is empty.
    if (!st) return {};
    return st->spawn(std::move(task));
}

// ---------------------------------------------------------------- runtime

Runtime::Runtime() : work_(io_.get_executor()), blocking_work_(blocking_io_.get_executor()) {}

// Queued handlers are left unrun, but one already running is waited for. Must not be called from
// one of these threads, which would join itself.
void Runtime::stop_and_join() {
    work_.reset();
    blocking_work_.reset();
    io_.stop();
    blocking_io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

Result<Runtime*> runtime() {
    if (auto* rt = g_runtime.load()) return rt;
    std::lock_guard lock(g_runtime_mu);
    // Another caller may have created it while this one waited for the lock.
    if (auto* rt = g_runtime.load()) return rt;
    // Never destroyed: at exit the threads are stopped and joined, but pending
    // handlers are not run down while other static objects are going away.
    auto* rt = new Runtime();
    auto start = [](asio::io_context& io, const char* name) {
        return std::thread([&io, name] {
            pthread_setname_np(pthread_self(), name);
            // An exception leaves run(), so the thread enters it again instead of being lost; a
            // normal return means the context was stopped.
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& e) {
                    core::log::get("runtime")->error("çalışma zamanında yakalanmamış istisna: {}", e.what());
                }
            }
        });
    };
    try {
        for (int i = 0; i < Runtime::kWorkers; ++i) rt->threads_.push_back(start(rt->io_, "zeltrix-rt"));
        for (int i = 0; i < Runtime::kBlockingWorkers; ++i)
            rt->threads_.push_back(start(rt->blocking_io_, "zeltrix-blk"));
    } catch (const std::system_error& e) {
        // Threads already started refer to the contexts inside rt, so they are joined before it is
        // deleted. Nothing was published, so a later call tries again.
        rt->stop_and_join();
        delete rt;
        return fail(Error(e.code().message(), "runtime.threads"));
    }
    // Published only once every thread has started, so the lock-free path never returns a partly
    // built runtime.
    g_runtime.store(rt);
    std::atexit([] {
        if (auto* r = g_runtime.load()) r->stop_and_join();
    });
    return rt;
}

// Null until a start has succeeded; unlike runtime(), it never starts one.
Runtime* current_runtime() { return g_runtime.load(); }

}  // namespace core
