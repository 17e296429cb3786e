// The small set of coordination primitives every module shares: an event that
// coroutines wait on, an unbounded multi-producer channel, a one-shot reply and
// a watched value.
//
// All of them may be used from any thread. A waiting coroutine can be
// cancelled (for example by losing an `||` race against a timer): the wait then
// ends at once with a "cancelled" outcome and leaves nothing behind.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace core {

namespace detail {

// One suspended wait: holds the completion handler until a notice or a
// cancellation takes it, whichever comes first.
class WaitOp {
public:
    virtual ~WaitOp() = default;
    // Completes the wait (true: notified, false: cancelled) if nobody did yet.
    virtual void complete(bool notified) = 0;
    virtual bool pending() const = 0;
};

template <class Handler>
class WaitOpImpl final : public WaitOp {
public:
    explicit WaitOpImpl(Handler h) : handler_(std::move(h)) {}

    void complete(bool notified) override {
        std::optional<Handler> h;
        {
            std::lock_guard lock(mu_);
            if (!handler_) return;
            h.emplace(std::move(*handler_));
            handler_.reset();
        }
        // Resume the waiter on its own executor, never inside the notifier.
        // Deferred: when the notifier runs on a thread of that executor's
        // context the waiter follows on the same thread, without waking
        // another one.
        auto ex = asio::get_associated_executor(*h);
        asio::defer(ex, [h = std::move(*h), notified]() mutable { std::move(h)(notified); });
    }

    bool pending() const override {
        std::lock_guard lock(mu_);
        return handler_.has_value();
    }

private:
    mutable std::mutex mu_;
    std::optional<Handler> handler_;
};

// Marks the single sender of a reply or watch state gone and wakes its
// waiters; the handle lets go of the state.
template <class State>
void drop_sender(std::shared_ptr<State>& st) {
    if (!st) return;
    {
        std::lock_guard lock(st->mu);
        st->sender_gone = true;
    }
    st->event.notify_all();
    st.reset();
}

}  // namespace detail

// Wakes every coroutine that waits on it. The epoch makes check-then-wait free
// of lost wake-ups: read epoch(), test the condition, then wait(epoch) returns
// at once if a notice came in between.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    std::uint64_t epoch() const {
        std::lock_guard lock(mu_);
        return epoch_;
    }

    void notify_all() {
        std::vector<std::shared_ptr<detail::WaitOp>> ops;
        {
            std::lock_guard lock(mu_);
            ++epoch_;
            ops.swap(waiters_);
        }
        for (auto& op : ops) op->complete(true);
    }

    // True once notify_all has run after `seen` was read; false when the
    // waiting coroutine was cancelled.
    asio::awaitable<bool> wait(std::uint64_t seen) {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
            [this, seen](auto handler) { start(std::move(handler), seen); }, asio::use_awaitable);
    }

    // Waits for the next notice.
    asio::awaitable<bool> wait() { return wait(epoch()); }

private:
    template <class Handler>
    void start(Handler handler, std::uint64_t seen) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto op = std::make_shared<detail::WaitOpImpl<Handler>>(std::move(handler));
        bool now = false;
        {
            std::lock_guard lock(mu_);
            if (epoch_ != seen) {
                now = true;
            } else {
                // Drop ops that a cancellation already finished, so a loop of
                // timed-out waits does not grow the list.
                std::erase_if(waiters_, [](const auto& w) { return !w->pending(); });
                waiters_.push_back(op);
            }
        }
        if (now) {
            op->complete(true);
            return;
        }
        if (slot.is_connected()) {
            // The handler keeps the op alive on its own, so a late cancellation
            // after completion finds nothing to do and touches no dead event.
            std::weak_ptr<detail::WaitOp> weak = op;
            slot.assign([weak](asio::cancellation_type) {
                if (auto o = weak.lock()) o->complete(false);
            });
        }
    }

    mutable std::mutex mu_;
    std::uint64_t epoch_ = 0;
    std::vector<std::shared_ptr<detail::WaitOp>> waiters_;
};

// True when the calling coroutine has been asked to stop. Asio already throws
// operation_aborted when a cancelled coroutine awaits another coroutine (its
// throw_if_cancelled default); coroutines that switched that off check this,
// so a cancellation that arrived between two waits is not lost:
//     if (is_cancelled(co_await asio::this_coro::cancellation_state)) ...
inline bool is_cancelled(const asio::cancellation_state& cs) {
    return cs.cancelled() != asio::cancellation_type::none;
}

// ---------------------------------------------------------------- channel

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mu;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t capacity = 0;  // 0: unbounded
    bool overflowed = false;   // a send found the bounded channel full
    Event event;
    std::condition_variable_any ready;  // wakes OS threads blocked in recv_timeout
};

}  // namespace detail

template <class T>
class Receiver;

// Sending end of an unbounded channel; copies are further senders. When the
// last one is gone the receiver sees the end after draining what was sent.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : st_(o.st_) { add(); }
    Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(st_, o.st_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone or a bounded channel is full (the value
    // is dropped). Never waits.
    bool send(T value) const { return try_send(std::move(value)); }

    // The same, named for bounded channels, where dropping is the point.
    bool try_send(T value) const {
        if (!st_) return false;
        {
            std::lock_guard lock(st_->mu);
            if (!st_->receiver_alive) return false;
            if (st_->capacity != 0 && st_->items.size() >= st_->capacity) {
                st_->overflowed = true;
                return false;
            }
            st_->items.push_back(std::move(value));
        }
        st_->event.notify_all();
        st_->ready.notify_all();
        return true;
    }

    bool is_closed() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mu);
        return !st_->receiver_alive;
    }

    // True once a send to this bounded channel was dropped because it was full.
    bool overflowed() const {
        if (!st_) return false;
        std::lock_guard lock(st_->mu);
        return st_->overflowed;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) { add(); }

    void add() {
        if (!st_) return;
        std::lock_guard lock(st_->mu);
        ++st_->senders;
    }
    void release() {
        if (!st_) return;
        bool last;
        {
            std::lock_guard lock(st_->mu);
            last = --st_->senders == 0;
        }
        if (last) {
            st_->event.notify_all();
            st_->ready.notify_all();
        }
        st_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> st_;
};

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
struct TimedRecv {
    RecvStatus status = RecvStatus::Timeout;
    std::optional<T> value;  // set with RecvStatus::Value
};

// Receiving end: one owner, awaitable receive and a non-blocking drain.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        st_ = std::move(o.st_);
        return *this;
    }
    ~Receiver() { close(); }

    // The next value; nothing once every sender is gone and all was read, or
    // when the wait is cancelled.
    asio::awaitable<std::optional<T>> recv() {
        if (!st_) co_return std::nullopt;
        auto st = st_;
        for (;;) {
            if (is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
            const auto seen = st->event.epoch();
            {
                std::lock_guard lock(st->mu);
                if (!st->items.empty()) {
                    T v = std::move(st->items.front());
                    st->items.pop_front();
                    co_return v;
                }
                if (st->senders == 0) co_return std::nullopt;
            }
            if (!co_await st->event.wait(seen)) co_return std::nullopt;
        }
    }

    // For OS threads, never coroutines: blocks the calling thread for at most
    // `timeout`. A value, Timeout, or Closed once every sender is gone and all
    // was read. A zero timeout only looks. Once `stop` is requested the
    // result is Closed at once, whatever is still queued: a thread told to
    // stop takes no more input.
    template <class Rep, class Period>
    TimedRecv<T> recv_timeout(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        if (!st_) return {RecvStatus::Closed, std::nullopt};
        // A year stands for "forever" without overflowing the clock.
        const auto wait = std::min<std::chrono::steady_clock::duration>(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::min<std::chrono::duration<double>>(timeout, std::chrono::hours(24 * 365))),
            std::chrono::hours(24 * 365));
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::unique_lock lock(st_->mu);
        for (;;) {
            if (stop.stop_requested()) return {RecvStatus::Closed, std::nullopt};
            if (!st_->items.empty()) {
                TimedRecv<T> r{RecvStatus::Value, std::move(st_->items.front())};
                st_->items.pop_front();
                return r;
            }
            if (st_->senders == 0) return {RecvStatus::Closed, std::nullopt};
            const bool ready = st_->ready.wait_until(lock, stop, deadline,
                                                     [&] { return !st_->items.empty() || st_->senders == 0; });
            if (!ready && !stop.stop_requested()) return {RecvStatus::Timeout, std::nullopt};
        }
    }

    std::optional<T> try_recv() {
        if (!st_) return std::nullopt;
        std::lock_guard lock(st_->mu);
        if (st_->items.empty()) return std::nullopt;
        T v = std::move(st_->items.front());
        st_->items.pop_front();
        return v;
    }

    // Everything sent so far, without waiting.
    std::vector<T> drain() {
        std::vector<T> out;
        if (!st_) return out;
        std::lock_guard lock(st_->mu);
        out.reserve(st_->items.size());
        for (auto& v : st_->items) out.push_back(std::move(v));
        st_->items.clear();
        return out;
    }

    // True when every sender is gone (values may still be waiting).
    bool senders_gone() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mu);
        return st_->senders == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}

    void close() {
        if (!st_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(st_->mu);
            st_->receiver_alive = false;
            dropped.swap(st_->items);
        }
        st_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto st = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(st), Receiver<T>(st)};
}

// A channel that holds at most `capacity` values (at least 1); a send to a
// full one is refused and the value dropped.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto st = std::make_shared<detail::ChannelState<T>>();
    st->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(st), Receiver<T>(st)};
}

// ---------------------------------------------------------------- one-shot reply

namespace detail {

template <class T>
struct ReplyState {
    std::mutex mu;
    std::optional<T> value;
    bool sender_gone = false;
    Event event;
};

}  // namespace detail

template <class T>
class ReplyReceiver;

// Answers once. Dropping it unanswered gives the receiver the closed outcome.
template <class T>
class ReplySender {
public:
    ReplySender() = default;
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept {
        finish();
        st_ = std::move(o.st_);
        return *this;
    }
    ~ReplySender() { finish(); }

    void send(T value) && {
        if (!st_) return;
        {
            std::lock_guard lock(st_->mu);
            st_->value = std::move(value);
        }
        finish();
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply();

    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> st) : st_(std::move(st)) {}

    void finish() { detail::drop_sender(st_); }

    std::shared_ptr<detail::ReplyState<T>> st_;
};

template <class T>
class ReplyReceiver {
public:
    ReplyReceiver() = default;

    // The answer, or nothing when the sender was dropped without answering
    // (the closed outcome) or the wait was cancelled.
    asio::awaitable<std::optional<T>> wait() {
        if (!st_) co_return std::nullopt;
        auto st = st_;
        for (;;) {
            if (is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
            const auto seen = st->event.epoch();
            {
                std::lock_guard lock(st->mu);
                if (st->sender_gone) {
                    std::optional<T> v = std::move(st->value);
                    st->value.reset();
                    co_return v;
                }
            }
            if (!co_await st->event.wait(seen)) co_return std::nullopt;
        }
    }

    // True once the sender answered or was dropped.
    bool is_settled() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mu);
        return st_->sender_gone;
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply();

    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> st) : st_(std::move(st)) {}

    std::shared_ptr<detail::ReplyState<T>> st_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply() {
    auto st = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(st), ReplyReceiver<T>(st)};
}

// ---------------------------------------------------------------- watched value

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex mu;
    T value;
    std::uint64_t version = 0;
    bool sender_gone = false;
    Event event;
};

}  // namespace detail

template <class T>
class WatchReceiver;

// Owner of a value that others watch for changes.
template <class T>
class WatchSender {
public:
    WatchSender() = default;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept {
        finish();
        st_ = std::move(o.st_);
        return *this;
    }
    ~WatchSender() { finish(); }

    void set(T value) {
        {
            std::lock_guard lock(st_->mu);
            st_->value = std::move(value);
            ++st_->version;
        }
        st_->event.notify_all();
    }

    T get() const {
        std::lock_guard lock(st_->mu);
        return st_->value;
    }

    WatchReceiver<T> subscribe() const;

private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);

    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}

    void finish() { detail::drop_sender(st_); }

    std::shared_ptr<detail::WatchState<T>> st_;
};

// A watcher; each copy remembers which version it has seen.
template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;

    // The current value; marks it seen.
    T get() {
        std::lock_guard lock(st_->mu);
        seen_ = st_->version;
        return st_->value;
    }

    // True once a value newer than the last one seen is set; false when the
    // sender is gone or the wait was cancelled.
    asio::awaitable<bool> changed() {
        auto st = st_;
        for (;;) {
            if (is_cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
            const auto epoch = st->event.epoch();
            {
                std::lock_guard lock(st->mu);
                if (st->version != seen_) co_return true;
                if (st->sender_gone) co_return false;
            }
            if (!co_await st->event.wait(epoch)) co_return false;
        }
    }

private:
    template <class U>
    friend class WatchSender;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);

    WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {}

    std::shared_ptr<detail::WatchState<T>> st_;
    std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::lock_guard lock(st_->mu);
    return WatchReceiver<T>(st_, st_->version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(st), WatchReceiver<T>(st, 0)};
}

}  // namespace core
