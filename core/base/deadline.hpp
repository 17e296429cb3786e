// An operation with a time limit: the one race of an operation against a
// timer that every module needs.
#pragma once

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace core {

// Runs `operation` for at most `limit`: its result, or nothing when the time
// ran out first (the operation is then cancelled and its outcome dropped).
// For an operation without a result, true when it ended in time.
//
// The race is Asio's `||`: when the awaiting task itself is cancelled, both
// sides are, and the timer's cancellation surfaces as operation_aborted, as
// with any other wait of a cancelled task.
template <class T, class Rep, class Period>
asio::awaitable<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_deadline(
    asio::awaitable<T> operation, std::chrono::duration<Rep, Period> limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<asio::steady_timer::duration>(limit));
    auto expiry = timer.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(operation) || std::move(expiry));
    if constexpr (std::is_void_v<T>) {
        co_return outcome.index() == 0;
    } else {
        if (outcome.index() != 0) co_return std::nullopt;
        co_return std::optional<T>(std::move(std::get<0>(outcome)));
    }
}

}  // namespace core
