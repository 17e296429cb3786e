// Runs a coroutine on the shared runtime from a test thread and waits for it
// with a deadline, so a hang fails the test instead of blocking the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/runtime.hpp"
#include "tests/support/wait.hpp"

namespace testutil {

inline core::Runtime& rt() {
    auto r = core::runtime();
    if (!r) throw std::runtime_error("runtime");
    return **r;
}

// Runs `aw` on a strand of the runtime; throws when it does not end in time.
template <class T>
T run(asio::awaitable<T> aw, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(asio::make_strand(rt().io_context()), std::move(aw), [&p](std::exception_ptr e, T v) {
        if (e)
            p.set_exception(e);
        else
            p.set_value(std::move(v));
    });
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
    return f.get();
}

inline void run(asio::awaitable<void> aw, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::promise<void> p;
    auto f = p.get_future();
    asio::co_spawn(asio::make_strand(rt().io_context()), std::move(aw), [&p](std::exception_ptr e) {
        if (e)
            p.set_exception(e);
        else
            p.set_value();
    });
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
    f.get();
}

using testsupport::eventually;

// The bounded wait of tests/support/wait.hpp for a coroutine: looks at `cond`
// on the coroutine's executor until it holds or the limit passes.
template <class F>
asio::awaitable<bool> co_eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (;;) {
        if (cond()) co_return true;
        if (std::chrono::steady_clock::now() >= end) co_return false;
        t.expires_after(testsupport::kPollEvery);
        co_await t.async_wait(asio::use_awaitable);
    }
}

}  // namespace testutil
