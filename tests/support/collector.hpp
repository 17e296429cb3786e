// Everything a channel delivers, kept in arrival order for a test to look
// through, and waited on as it arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio.hpp>

#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"

namespace testsupport {

template <class T>
class Collector {
public:
    Collector() = default;
    // Takes everything `rx` delivers, on a task of `rt`, until its senders are gone.
    Collector(core::Runtime& rt, core::Receiver<T> rx) : st_(std::make_shared<St>()) {
        rt.spawn(pump(st_, std::move(rx)));
    }

    std::vector<T> all() const {
        std::lock_guard l(st_->mu);
        return st_->v;
    }

    // The first value (in arrival order) that satisfies p, waiting for it up
    // to the limit; none when it did not come.
    template <class P>
    std::optional<T> wait(P p, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::optional<T> found;
        std::unique_lock l(st_->mu);
        st_->arrived.wait_for(l, limit, [&] {
            for (const auto& x : st_->v)
                if (p(x)) {
                    found = x;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    struct St {
        std::mutex mu;
        std::condition_variable arrived;
        std::vector<T> v;
    };
    static asio::awaitable<void> pump(std::shared_ptr<St> st, core::Receiver<T> rx) {
        while (auto x = co_await rx.recv()) {
            {
                std::lock_guard l(st->mu);
                st->v.push_back(std::move(*x));
            }
            st->arrived.notify_all();
        }
    }
    std::shared_ptr<St> st_;
};

}  // namespace testsupport
