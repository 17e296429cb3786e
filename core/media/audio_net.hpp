// The session's QUIC connection as session audio sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "core/media/audio.hpp"
#include "core/net/quic.hpp"

namespace audio {

// Datagrams go straight to the connection; the loss count and round trip are
// the statistics read by the last yenile(), because the connection gives them
// only to a coroutine. The session's adaptation timer awaits yenile() before
// each audio::OturumSesi::uyarla.
class QuicBaglanti : public Baglanti {
public:
    explicit QuicBaglanti(net::Connection conn) : conn_(std::move(conn)) {}

    std::optional<std::size_t> max_datagram_size() const override { return conn_.max_datagram_size(); }
    core::Result<void> send_datagram(std::span<const std::uint8_t> bytes) override {
        return conn_.send_datagram(bytes);
    }
    std::uint64_t lost_packets() const override { return lost_.load(); }
    std::chrono::nanoseconds rtt() const override { return std::chrono::nanoseconds(rtt_ns_.load()); }

    // Reads the path statistics.
    asio::awaitable<void> yenile();

    const net::Connection& connection() const { return conn_; }

private:
    net::Connection conn_;
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::int64_t> rtt_ns_{0};
};

}  // namespace audio
