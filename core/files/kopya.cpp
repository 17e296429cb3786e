#include "core/files/kopya.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/fd.hpp"

namespace files {

namespace {

using namespace asio::experimental::awaitable_operators;

CopyFailure copy_failure(CopyFailure::Where where, core::Error e) { return CopyFailure{where, std::move(e)}; }

// Fills buf from the file (fewer bytes only at its end) and digests what
// was read, on the blocking pool.
asio::awaitable<core::Result<std::size_t>> read_piece(int fd, std::span<std::uint8_t> buf, Sha256* sha) {
    auto job = [fd, buf, sha]() -> core::Result<std::size_t> {
        std::size_t got = 0;
        while (got < buf.size()) {
            const ssize_t k = ::read(fd, buf.data() + got, buf.size() - got);
            if (k < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(system_error(errno));
            }
            if (k == 0) break;
            got += static_cast<std::size_t>(k);
        }
        if (sha) sha->update(buf.first(got));
        return got;
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

// Digests the piece and writes all of it, on the blocking pool.
asio::awaitable<core::Result<void>> write_piece(int fd, std::span<const std::uint8_t> data, Sha256* sha) {
    auto job = [fd, data, sha]() -> core::Result<void> {
        if (sha) sha->update(data);
        if (const int e = core::write_fully(fd, data.data(), data.size())) return tl::unexpected(system_error(e));
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

std::size_t piece_size(std::uint64_t left) { return static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left)); }

bool stop_raised(const CopyOptions& o) { return o.stop && o.stop->load(); }

}  // namespace

asio::awaitable<CopyResult<>> file_to_stream(File& f, std::uint64_t n, SendStream& s, CopyOptions o) {
    if (n == 0) co_return CopyResult<>{};
    const int fd = f.fd();
    std::vector<std::uint8_t> cur(piece_size(n));
    std::vector<std::uint8_t> next(cur.size());
    if (stop_raised(o)) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
    auto first = co_await read_piece(fd, cur, o.sha);
    if (!first) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(first.error())));
    if (*first < cur.size()) co_return tl::unexpected(copy_failure(CopyFailure::Where::ShortFile, {}));
    std::size_t have = cur.size();
    std::uint64_t read = have;
    std::uint64_t sent = 0;
    for (;;) {
        const auto piece = std::span<const std::uint8_t>(cur).first(have);
        const std::size_t want = piece_size(n - read);
        if (want == 0 || stop_raised(o)) {
            // A piece read and digested still goes out when the flag is up.
            if (auto w = co_await s.write_all(piece); !w)
                co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(w.error())));
            sent += have;
            if (o.progress) o.progress(sent);
            if (want == 0) co_return CopyResult<>{};
            co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
        }
        auto [w, r] = co_await (s.write_all(piece) &&
                                read_piece(fd, std::span<std::uint8_t>(next).first(want), o.sha));
        if (!w) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(w.error())));
        sent += have;
        if (o.progress) o.progress(sent);
        if (!r) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(r.error())));
        if (*r < want) co_return tl::unexpected(copy_failure(CopyFailure::Where::ShortFile, {}));
        std::swap(cur, next);
        have = want;
        read += want;
    }
}

asio::awaitable<CopyResult<>> stream_to_file(RecvStream& s, File& f, std::uint64_t n, CopyOptions o) {
    if (n == 0) co_return CopyResult<>{};
    const int fd = f.fd();
    std::vector<std::uint8_t> cur(piece_size(n));
    std::vector<std::uint8_t> next(cur.size());
    if (stop_raised(o)) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
    if (auto r = co_await s.read_exact(cur); !r)
        co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(r.error())));
    std::size_t have = cur.size();
    std::uint64_t taken = have;
    std::uint64_t written = 0;
    for (;;) {
        const auto piece = std::span<const std::uint8_t>(cur).first(have);
        const std::size_t want = piece_size(n - taken);
        if (want == 0 || stop_raised(o)) {
            if (auto w = co_await write_piece(fd, piece, o.sha); !w)
                co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(w.error())));
            written += have;
            if (o.progress) o.progress(written);
            if (want == 0) co_return CopyResult<>{};
            co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
        }
        auto [w, r] = co_await (write_piece(fd, piece, o.sha) &&
                                s.read_exact(std::span<std::uint8_t>(next).first(want)));
        if (!w) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(w.error())));
        written += have;
        if (o.progress) o.progress(written);
        if (!r) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(r.error())));
        std::swap(cur, next);
        have = want;
        taken += want;
    }
}

}  // namespace files
