/*
 * Adapts the network layer's QUIC connection and streams to the abstract interfaces the file code
 * works with. Each wrapper owns the object it was given and forwards calls to it, passing results
 * and errors back. A stream that a connection opens or accepts is wrapped in turn, so callers hold
 * interfaces throughout. The wrapper classes are local to this source, which leaves the three
 * factory functions at the end as the way to make one.
 */
#include "core/files/quic.hpp"

#include <string_view>


namespace files {

// Both constants must spell the same text, since errors from the network layer pass through here
// unchanged. If one is edited alone, the build stops.
static_assert(std::string_view(kStreamStoppedKind) == net::kStreamStopped);

namespace {

class QuicSend final : public SendStream {
public:
    explicit QuicSend(net::SendStream s) : s_(std::move(s)) {}
    asio::awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data) override {
        co_return co_await s_.write_all(data);
    }
    asio::awaitable<core::Result<void>> write_lent(std::span<const std::uint8_t> data,
                                                   std::shared_ptr<const void> owner) override {
        // The span keeps nothing alive by itself, so the owner travels with it into the stream.
        co_return co_await s_.write_lent(data, std::move(owner));
    }
    core::Result<void> finish() override { return s_.finish(); }
    void reset(std::uint64_t code) override { s_.reset(code); }
    void set_priority(int priority) override { s_.set_priority(priority); }
    asio::awaitable<core::Result<std::optional<std::uint64_t>>> stopped() override { co_return co_await s_.stopped(); }

private:
    net::SendStream s_;
};

class QuicRecv final : public RecvStream {
public:
    explicit QuicRecv(net::RecvStream s) : s_(std::move(s)) {}
    asio::awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf) override {
        co_return co_await s_.read_exact(buf);
    }
    asio::awaitable<core::Result<core::ReceivedBytes>> read_owned(std::size_t n) override {
        co_return co_await s_.read_owned(n);
    }
    asio::awaitable<core::Result<std::optional<std::vector<std::uint8_t>>>> read_chunk(std::size_t max) override {
        co_return co_await s_.read_chunk(max);
    }
    void stop(std::uint64_t code) override { s_.stop(code); }
    std::function<void()> stopper() const override {
        // Captures the inner stopper by value and not this wrapper, so the callable holds no
        // pointer to it. It stops with code 0.
        return [s = s_.stopper()] { s(0); };
    }
    std::optional<std::uint64_t> reset_code() const override { return s_.reset_code(); }

private:
    net::RecvStream s_;
};

class QuicConn final : public Conn {
public:
    explicit QuicConn(net::Connection c) : c_(std::move(c)) {}
    asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_uni() override {
        auto s = co_await c_.open_uni();
        if (!s) co_return tl::unexpected(std::move(s.error()));
        co_return quic_send(std::move(*s));
    }
    asio::awaitable<core::Result<std::unique_ptr<RecvStream>>> accept_uni() override {
        auto s = co_await c_.accept_uni();
        if (!s) co_return tl::unexpected(std::move(s.error()));
        co_return quic_recv(std::move(*s));
    }
    bool is_closed() const override { return c_.close_reason().has_value(); }
    // Waits for the close and drops its reason.
    asio::awaitable<void> wait_closed() override { (void)co_await c_.closed(); }

private:
    net::Connection c_;
};

}  // namespace

ConnPtr quic_conn(net::Connection conn) { return std::make_shared<QuicConn>(std::move(conn)); }
std::unique_ptr<SendStream> quic_send(net::SendStream s) { return std::make_unique<QuicSend>(std::move(s)); }
std::unique_ptr<RecvStream> quic_recv(net::RecvStream s) { return std::make_unique<QuicRecv>(std::move(s)); }

}  // namespace files
