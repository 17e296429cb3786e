// A few threads of the server's own for the costly password checks: a flood
// of sign-ins queues here and never holds the threads that serve the
// registry, the relay and the links. The queue is bounded; a check that
// finds it full is refused at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace sunucu {

class ParolaHavuzu {
public:
    // `isci` threads named "sunucu-parola"; at most `kuyruk` checks waiting.
    ParolaHavuzu(std::size_t isci, std::size_t kuyruk);
    // Joins the threads; checks still waiting are dropped with their waiters.
    ~ParolaHavuzu();
    ParolaHavuzu(const ParolaHavuzu&) = delete;
    ParolaHavuzu& operator=(const ParolaHavuzu&) = delete;

    // Runs f on one of the pool's threads and resumes the caller on its own
    // executor with the result; nothing when the queue is full.
    template <class F>
    asio::awaitable<std::optional<std::invoke_result_t<F&>>> calistir(F f);

    // Checks waiting or running now.
    std::size_t bekleyen() const;

private:
    struct Is {
        virtual ~Is() = default;
        virtual void yap() = 0;      // on a pool thread
        virtual void reddet() = 0;   // the queue was full
    };
    bool ekle(std::unique_ptr<Is>& is);
    void dongu();

    std::size_t kuyruk_;
    mutable std::mutex mu_;
    std::condition_variable uyan_;
    std::deque<std::unique_ptr<Is>> isler_;
    std::size_t calisan_ = 0;
    bool dur_ = false;
    std::vector<std::thread> isciler_;
};

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> ParolaHavuzu::calistir(F f) {
    // Not a coroutine itself: g++ 12 destroys a lambda temporary that lives
    // across a co_await in the frame twice, so the initiation is handed to
    // Asio directly (as core::Runtime::blocking does).
    using R = std::invoke_result_t<F&>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
        [this, f = std::move(f)](auto handler) mutable {
            using H = decltype(handler);
            struct Somut final : Is {
                Somut(F f, H h) : f(std::move(f)), h(std::move(h)) {}
                void yap() override { bitir(std::optional<R>(f())); }
                void reddet() override { bitir(std::nullopt); }
                void bitir(std::optional<R> r) {
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
                }
                F f;
                H h;
            };
            std::unique_ptr<Is> is = std::make_unique<Somut>(std::move(f), std::move(handler));
            if (!ekle(is)) is->reddet();
        },
        asio::use_awaitable);
}

}  // namespace sunucu
