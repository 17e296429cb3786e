/*
 * Passes encoded frames from a blocking OS thread to a coroutine through a bounded queue, and
 * holds the counters, rates and display a stream works with. The sender sleeps on a condition
 * variable while the queue is full, the receiver on an event while it is empty, and each wakes the
 * other after changing the state under the mutex. Closing either end marks it gone: a sender then
 * gets false, while a receiver first gets what is still queued.
 */
#include "core/host/stream.hpp"

#include <algorithm>

#include "core/base/sync.hpp"

namespace host {

// A failed exchange reloads cur, so the loop ends once seq is stored or another thread has stored
// at least as much. With 7 stored, ack(5) changes nothing.
void StreamCtl::ack(std::uint64_t seq) {
    auto cur = acked_seq.load();
    while (cur < seq && !acked_seq.compare_exchange_weak(cur, seq)) {
    }
}

// The two loads are not one snapshot, so the comparison keeps the unsigned subtraction from
// wrapping: sent 3 and acked 5 give 0.
std::uint64_t StreamCtl::in_flight() const {
    const auto sent = sent_seq.load();
    const auto acked = acked_seq.load();
    return sent > acked ? sent - acked : 0;
}

QualityRates quality_rates(proto::Quality quality) {
    switch (quality) {
        case proto::Quality::Speed:
            return {1'500'000, 300'000, 3'000'000};
        case proto::Quality::Balanced:
            return {5'000'000, 600'000, 15'000'000};
        case proto::Quality::Quality:
            return {12'000'000, 1'500'000, 50'000'000};
    }
    // Reached only by a value outside the enumerators, which gets the Balanced rates.
    return {5'000'000, 600'000, 15'000'000};
}

std::uint32_t clamp_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 5, 120); }

// ---------------------------------------------------------------- frame channel

namespace detail {

struct FrameChannelState {
    std::mutex mu;
    std::deque<video::EncodedFrame> items;
    std::size_t capacity = kFrameChannelCapacity;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::condition_variable_any room;  // wakes the blocked sender
    core::Event event;             // wakes the receiving coroutine
};

}  // namespace detail

std::pair<FrameSender, FrameReceiver> frame_channel(std::size_t capacity) {
    auto st = std::make_shared<detail::FrameChannelState>();
    // With room for 0 frames a send could never go through.
    st->capacity = std::max<std::size_t>(capacity, 1);
    return {FrameSender(st), FrameReceiver(st)};
}

FrameSender& FrameSender::operator=(FrameSender&& o) noexcept {
    if (this != &o) {
        close();
        st_ = std::move(o.st_);
    }
    return *this;
}

FrameSender::~FrameSender() { close(); }

void FrameSender::close() {
    if (!st_) return;
    {
        std::lock_guard lock(st_->mu);
        st_->sender_alive = false;
    }
    st_->event.notify_all();
    st_.reset();
}

bool FrameSender::send(video::EncodedFrame frame, std::stop_token stop) {
    if (!st_) return false;
    {
        std::unique_lock lock(st_->mu);
        st_->room.wait(lock, stop, [&] { return !st_->receiver_alive || st_->items.size() < st_->capacity; });
        // The stop is checked again because the wait also ends when there is room; a stopped
        // sender must not queue its frame.
        if (!st_->receiver_alive || stop.stop_requested()) return false;
        st_->items.push_back(std::move(frame));
    }
    st_->event.notify_all();
    return true;
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& o) noexcept {
    if (this != &o) {
        close();
        st_ = std::move(o.st_);
    }
    return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

void FrameReceiver::close() {
    if (!st_) return;
    // Takes the queued frames out so that they are freed after the lock is released.
    std::deque<video::EncodedFrame> dropped;
    {
        std::lock_guard lock(st_->mu);
        st_->receiver_alive = false;
        dropped.swap(st_->items);
    }
    st_->room.notify_all();
    st_.reset();
}

std::size_t FrameReceiver::size() const {
    if (!st_) return 0;
    std::lock_guard lock(st_->mu);
    return st_->items.size();
}

asio::awaitable<std::optional<video::EncodedFrame>> FrameReceiver::recv() {
    if (!st_) co_return std::nullopt;
    auto st = st_;
    for (;;) {
        if (core::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
        // Read before the queue is checked, so a send or close that falls between the check and
        // the wait is not slept through.
        const auto seen = st->event.epoch();
        {
            std::lock_guard lock(st->mu);
            if (!st->items.empty()) {
                video::EncodedFrame f = std::move(st->items.front());
                st->items.pop_front();
                st->room.notify_all();
                co_return f;
            }
            // Looked at only when the queue is empty, so frames sent before the close are still
            // delivered.
            if (!st->sender_alive) co_return std::nullopt;
        }
        if (!co_await st->event.wait(seen)) co_return std::nullopt;
    }
}

// ---------------------------------------------------------------- shared values

platform::Display SharedDisplay::get() const {
    std::lock_guard lock(mu_);
    return display_;
}

void SharedDisplay::set(platform::Display d) {
    std::lock_guard lock(mu_);
    display_ = std::move(d);
}

}  // namespace host
