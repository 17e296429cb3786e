// Byte streams for the frame codec over Asio's stream sockets.
//
// The codec reads and writes through read_exact/write_all; this adapter gives
// any Asio stream socket (TCP, local sockets, socket pairs) that shape. The
// QUIC streams offer the same two operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "core/base_error/error.hpp"

namespace core {

// Kind tag of the error a stream reports when it ends before a read is complete.
inline constexpr const char* kStreamEnded = "stream.ended";

inline Error stream_error(const std::error_code& ec) {
    if (ec == asio::error::eof) return Error("akış beklenmedik biçimde bitti", kStreamEnded);
    return Error("akış hatası", "stream.failed").caused_by(ec.message());
}

template <class Socket>
class AsioStream {
public:
    template <class T>
    using awaitable = asio::awaitable<T>;

    explicit AsioStream(Socket& socket) : socket_(socket) {}

    asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> buf) {
        auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(buf.data(), buf.size()),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return tl::unexpected(stream_error(ec));
        (void)n;
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> buf) {
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(buf.data(), buf.size()),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return tl::unexpected(stream_error(ec));
        (void)n;
        co_return Result<void>{};
    }

private:
    Socket& socket_;
};

}  // namespace core
