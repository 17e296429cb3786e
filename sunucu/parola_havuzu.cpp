/*
 * Runs queued checks on a fixed set of threads. ekle queues a job and wakes one worker, which
 * takes it in dongu; mu_ guards the queue, calisan_ and dur_.
 */
#include "sunucu/parola_havuzu.hpp"

#include <pthread.h>

namespace sunucu {

ParolaHavuzu::ParolaHavuzu(std::size_t isci, std::size_t kuyruk) : kuyruk_(kuyruk) {
    for (std::size_t i = 0; i < isci; ++i) isciler_.emplace_back([this] { dongu(); });
}

ParolaHavuzu::~ParolaHavuzu() {
    {
        std::lock_guard lock(mu_);
        dur_ = true;
    }
    uyan_.notify_all();
    for (auto& t : isciler_) t.join();
}

bool ParolaHavuzu::ekle(std::unique_ptr<Is>& is) {
    {
        std::lock_guard lock(mu_);
        // On refusal the job is not moved from, so calistir can still call reddet on it.
        if (dur_ || isler_.size() >= kuyruk_) return false;
        isler_.push_back(std::move(is));
    }
    uyan_.notify_one();
    return true;
}

std::size_t ParolaHavuzu::bekleyen() const {
    std::lock_guard lock(mu_);
    return isler_.size() + calisan_;
}

void ParolaHavuzu::dongu() {
    pthread_setname_np(pthread_self(), "sunucu-parola");
    for (;;) {
        std::unique_ptr<Is> is;
        {
            std::unique_lock lock(mu_);
            uyan_.wait(lock, [&] { return dur_ || !isler_.empty(); });
            if (dur_) return;
            is = std::move(isler_.front());
            isler_.pop_front();
            ++calisan_;
        }
        // Runs without mu_, so other workers and ekle go on during a slow check.
        is->yap();
        std::lock_guard lock(mu_);
        --calisan_;
    }
}

}  // namespace sunucu
