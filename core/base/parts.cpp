#include "core/base/parts.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/thread.hpp"

namespace core {

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

namespace {

// One batch at a time: the caller publishes it under the lock, the workers
// and the caller take part numbers from `next`, and the caller returns once
// every part has run and no worker still holds the batch (so a slow worker
// can never take a number of the next batch for this one's function).
class Pool {
public:
    Pool() {
        const unsigned helpers = std::min(usable_cpus(), 8u) - 1;
        for (unsigned i = 0; i < helpers; ++i) {
            auto t = Thread::start("zeltrix-parca", [this](std::stop_token stop) { work(stop); });
            if (!t) break;
            threads_.push_back(std::move(*t));
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(mu_);
            ending_ = true;
        }
        wake_.notify_all();
        threads_.clear();  // each stops and joins
    }

    void run(int count, const std::function<void(int)>& part) {
        std::unique_lock owner(submit_, std::try_to_lock);
        if (!owner.owns_lock() || threads_.empty() || count < 2) {
            for (int i = 0; i < count; ++i) part(i);
            return;
        }
        {
            std::lock_guard lock(mu_);
            part_ = &part;
            count_ = count;
            next_.store(0);
            left_ = count;
            ++batch_;
        }
        wake_.notify_all();
        take_parts(part, count);
        std::unique_lock lock(mu_);
        done_.wait(lock, [&] { return left_ == 0 && active_ == 0; });
        part_ = nullptr;
    }

private:
    // Runs parts until none is left; a worker also leaves the batch here.
    void take_parts(const std::function<void(int)>& part, int count, bool worker = false) {
        int finished = 0;
        for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
            part(i);
            ++finished;
        }
        std::lock_guard lock(mu_);
        left_ -= finished;
        if (worker) --active_;
        if (left_ == 0 && active_ == 0) done_.notify_all();
    }

    void work(std::stop_token stop) {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(int)>* part = nullptr;
            int count = 0;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return ending_ || stop.stop_requested() || batch_ != seen; });
                if (ending_ || stop.stop_requested()) return;
                seen = batch_;
                part = part_;
                count = count_;
                // A batch that is already done is not joined.
                if (part == nullptr || left_ == 0) continue;
                ++active_;
            }
            take_parts(*part, count, true);
        }
    }

    std::mutex submit_;  // the one caller that has the pool
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    const std::function<void(int)>* part_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    int left_ = 0;
    int active_ = 0;  // workers inside the current batch
    std::uint64_t batch_ = 0;
    bool ending_ = false;
    std::vector<Thread> threads_;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void run_parts(int count, const std::function<void(int)>& part) {
    if (count <= 0) return;
    pool().run(count, part);
}

}  // namespace core
