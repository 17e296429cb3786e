// A clock that moves only when the test says so.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/files/kuyruk.hpp"
#include "core/base/sync.hpp"

namespace dosyatest {

class SahteSaat final : public kuyruk::Saat {
public:
    Zaman simdi() const override {
        std::lock_guard l(mu_);
        return simdi_;
    }
    asio::awaitable<void> uyu(std::chrono::steady_clock::duration d) override {
        const Zaman hedef = simdi() + d;
        ++uyuyan;
        for (;;) {
            const auto seen = olay_.epoch();
            if (simdi() >= hedef) break;
            if (!co_await olay_.wait(seen)) break;
        }
        --uyuyan;
    }
    void ilerlet(std::chrono::steady_clock::duration d) {
        {
            std::lock_guard l(mu_);
            simdi_ += d;
        }
        olay_.notify_all();
    }

    // Waits in uyu() now.
    std::atomic<int> uyuyan{0};

private:
    mutable std::mutex mu_;
    Zaman simdi_ = Zaman{} + std::chrono::hours(1);
    core::Event olay_;
};

}  // namespace dosyatest
