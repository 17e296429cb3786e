// An in-memory byte stream for the frame and video templates, without any
// runtime: its operations complete before they return, so a coroutine over it
// runs to its end synchronously. Tests use it to see exactly how many bytes a
// reader consumed; the fuzz targets use it to drive read_video_frame with no
// event loop.
#pragma once

#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base_error/error.hpp"
#include "proto/frame.hpp"

namespace proto::test {

// A coroutine that runs eagerly and never suspends in between; awaiting it
// hands over its result.
template <class T>
class Sync {
public:
    struct promise_type {
        std::optional<T> value;
        Sync get_return_object() { return Sync(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(T v) { value.emplace(std::move(v)); }
        void unhandled_exception() { std::terminate(); }
    };

    Sync(Sync&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    Sync& operator=(Sync&&) = delete;
    ~Sync() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) noexcept {}
    T await_resume() { return get(); }

    // The result; the coroutine has finished by the time the caller holds it.
    T get() {
        if (!h_.done() || !h_.promise().value) std::terminate();
        return std::move(*h_.promise().value);
    }

private:
    explicit Sync(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

inline constexpr const char* kMemEndedKind = "mem.ended";

class MemStream {
public:
    template <class T>
    using awaitable = Sync<T>;

    MemStream() = default;
    explicit MemStream(std::vector<std::uint8_t> input) : in_(std::move(input)) {}
    explicit MemStream(std::span<const std::uint8_t> input) : in_(input.begin(), input.end()) {}

    // Takes what is there; a short input is consumed and reported as ended,
    // like a peer that finished its side in the middle of a read.
    Sync<core::Result<void>> read_exact(std::span<std::uint8_t> buf) {
        largest_read_ = std::max(largest_read_, buf.size());
        const std::size_t n = std::min(buf.size(), in_.size() - pos_);
        std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        if (n < buf.size()) co_return core::fail("bellek akışı bitti", kMemEndedKind);
        co_return core::Result<void>{};
    }

    Sync<core::Result<void>> write_all(std::span<const std::uint8_t> buf) {
        out_.insert(out_.end(), buf.begin(), buf.end());
        ++writes_;
        co_return core::Result<void>{};
    }

    std::size_t bytes_read() const { return pos_; }
    // The largest buffer a reader offered to one read: what it had sized
    // before the bytes arrived.
    std::size_t largest_read() const { return largest_read_; }
    bool at_end() const { return pos_ == in_.size(); }
    const std::vector<std::uint8_t>& written() const { return out_; }
    std::size_t write_calls() const { return writes_; }

private:
    std::vector<std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::size_t largest_read_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t writes_ = 0;
};

// `body` behind its length field, as a frame: for bodies built by hand.
inline std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out(4 + body.size());
    store_be32(out.data(), static_cast<std::uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

}  // namespace proto::test
