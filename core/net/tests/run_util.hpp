// Runs a coroutine on the shared runtime from a test thread and waits for it
// with a deadline, so a hang fails the test instead of blocking the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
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
// A late coroutine is cancelled and waited for a while more, and its result
// goes to a record it shares, never to this frame: a test that fails by time
// fails, it does not crash later.
template <class T>
T run(asio::awaitable<T> aw, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    struct Shared {
        std::promise<T> p;
        asio::cancellation_signal cancel;
    };
    auto sh = std::make_shared<Shared>();
    auto f = sh->p.get_future();
    auto strand = asio::make_strand(rt().io_context());
    asio::co_spawn(strand, std::move(aw),
                   asio::bind_cancellation_slot(sh->cancel.slot(), [sh](std::exception_ptr e, auto... v) {
                       if (e)
                           sh->p.set_exception(e);
                       else
                           sh->p.set_value(std::move(v)...);
                   }));
    if (f.wait_for(limit) != std::future_status::ready) {
        asio::post(strand, [sh] { sh->cancel.emit(asio::cancellation_type::all); });
        f.wait_for(std::chrono::seconds(10));
        throw std::runtime_error("coroutine did not finish in time");
    }
    return f.get();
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
