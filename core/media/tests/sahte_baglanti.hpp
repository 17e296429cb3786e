// A stand-in for the session's QUIC connection: records datagrams, and
// reports the maximum size, losses and round trip it is told to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/media/audio.hpp"

namespace medya {

// Keeps a copy of each datagram it accepts, in send order, while the test scripts the failures,
// loss count and round trip that callers get back. The sending thread and the test use it at the
// same time, so the record, the attempt counter and the failure map share one mutex, and the two
// statistics are separate atomics. The maximum size is only reported; a longer datagram is still
// recorded.
class SahteBaglanti : public audio::Baglanti {
public:
    explicit SahteBaglanti(std::optional<std::size_t> max = 1200) : max_(max) {}

    std::optional<std::size_t> max_datagram_size() const override {
        std::lock_guard lock(mu_);
        return max_;
    }
    core::Result<void> send_datagram(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mu_);
        // Counted before the failure check, so a failed send uses up its number too: after
        // fail_attempt(2), three sends leave the first and third datagrams in the record.
        ++attempts_;
        if (fail_attempts_.count(attempts_) != 0) return core::fail("datagram gönderilemedi");
        sent_.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    std::uint64_t lost_packets() const override { return lost_.load(); }
    std::chrono::nanoseconds rtt() const override { return std::chrono::nanoseconds(rtt_ns_.load()); }

    std::vector<std::vector<std::uint8_t>> sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }
    std::size_t sent_count() const {
        std::lock_guard lock(mu_);
        return sent_.size();
    }
    // The n-th send (from 1) fails.
    void fail_attempt(int n) {
        std::lock_guard lock(mu_);
        fail_attempts_[n] = true;
    }
    void set_lost(std::uint64_t n) { lost_.store(n); }
    void set_rtt(std::chrono::nanoseconds d) { rtt_ns_.store(d.count()); }

private:
    mutable std::mutex mu_;
    std::optional<std::size_t> max_;
    int attempts_ = 0;
    std::map<int, bool> fail_attempts_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::int64_t> rtt_ns_{10'000'000};
};

// The sequence number of an audio datagram.
inline std::uint32_t seq_of(const std::vector<std::uint8_t>& d) {
    // Big-endian in bytes 3 to 6, so 0, 0, 1, 2 reads as 258; the datagram must hold at least
    // seven bytes.
    return std::uint32_t(d[3]) << 24 | std::uint32_t(d[4]) << 16 | std::uint32_t(d[5]) << 8 | d[6];
}

}  // namespace medya
