#include "core/files/kopya.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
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
asio::awaitable<core::Result<void>> write_piece(int fd, const core::ReceivedBytes& piece, Sha256* sha) {
    auto job = [fd, parts = piece.parts, sha]() -> core::Result<void> {
        if (sha)
            for (const auto& data : parts) sha->update(data);
        if (const int e = core::write_fully(fd, parts)) return tl::unexpected(system_error(e));
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

std::size_t piece_size(std::uint64_t left) { return static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left)); }

bool stop_raised(const CopyOptions& o) { return o.stop && o.stop->load(); }

// The buffers a sending copy reads its pieces into and lends to the stream,
// which lets go of each once the peer has acknowledged its bytes (on the
// network thread, possibly after the copy ended). A buffer let go of comes
// back here, and a new one is made only when none is back: a copy holds as
// many as the stream's window keeps in flight at once, and no more.
class LentPieces : public std::enable_shared_from_this<LentPieces> {
public:
    using Buffer = std::unique_ptr<std::uint8_t[]>;

    explicit LentPieces(std::size_t size) : size_(size) {}

    std::size_t size() const { return size_; }

    // A buffer of size() bytes; the file's bytes are the first to go in, so
    // a new one is not cleared.
    std::shared_ptr<std::uint8_t[]> get() {
        Buffer b;
        {
            std::lock_guard l(mu_);
            if (!free_.empty()) {
                b = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!b) b.reset(new std::uint8_t[size_]);
        return {b.release(), [w = weak_from_this()](std::uint8_t* p) {
                    Buffer back(p);
                    if (auto self = w.lock()) self->put(std::move(back));
                }};
    }

private:
    void put(Buffer b) {
        std::lock_guard l(mu_);
        free_.push_back(std::move(b));
    }

    const std::size_t size_;
    std::mutex mu_;
    std::vector<Buffer> free_;
};

}  // namespace

asio::awaitable<CopyResult<>> file_to_stream(File& f, std::uint64_t n, SendStream& s, CopyOptions o) {
    if (n == 0) co_return CopyResult<>{};
    const int fd = f.fd();
    // Each piece is lent to the stream, not copied into it.
    auto buffers = std::make_shared<LentPieces>(piece_size(n));
    auto cur = buffers->get();
    if (stop_raised(o)) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
    auto first = co_await read_piece(fd, {cur.get(), buffers->size()}, o.sha);
    if (!first) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(first.error())));
    if (*first < buffers->size()) co_return tl::unexpected(copy_failure(CopyFailure::Where::ShortFile, {}));
    std::size_t have = buffers->size();
    std::uint64_t read = have;
    std::uint64_t sent = 0;
    for (;;) {
        const auto piece = std::span<const std::uint8_t>(cur.get(), have);
        const std::size_t want = piece_size(n - read);
        if (want == 0 || stop_raised(o)) {
            // A piece read and digested still goes out when the flag is up.
            if (auto w = co_await s.write_lent(piece, std::move(cur)); !w)
                co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(w.error())));
            sent += have;
            if (o.progress) o.progress(sent);
            if (want == 0) co_return CopyResult<>{};
            co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
        }
        auto next = buffers->get();
        auto [w, r] = co_await (s.write_lent(piece, std::move(cur)) &&
                                read_piece(fd, std::span<std::uint8_t>(next.get(), want), o.sha));
        if (!w) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(w.error())));
        sent += have;
        if (o.progress) o.progress(sent);
        if (!r) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(r.error())));
        if (*r < want) co_return tl::unexpected(copy_failure(CopyFailure::Where::ShortFile, {}));
        cur = std::move(next);
        have = want;
        read += want;
    }
}

asio::awaitable<CopyResult<>> stream_to_file(RecvStream& s, File& f, std::uint64_t n, CopyOptions o) {
    if (n == 0) co_return CopyResult<>{};
    const int fd = f.fd();
    // Pieces come in the stream's own buffers, not copied into ours.
    core::ReceivedBytes cur;
    if (stop_raised(o)) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
    if (auto r = co_await s.read_owned(piece_size(n)); !r)
        co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(r.error())));
    else
        cur = std::move(*r);
    std::size_t have = cur.size();
    std::uint64_t taken = have;
    std::uint64_t written = 0;
    for (;;) {
        const std::size_t want = piece_size(n - taken);
        if (want == 0 || stop_raised(o)) {
            if (auto w = co_await write_piece(fd, cur, o.sha); !w)
                co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(w.error())));
            written += have;
            if (o.progress) o.progress(written);
            if (want == 0) co_return CopyResult<>{};
            co_return tl::unexpected(copy_failure(CopyFailure::Where::Stopped, {}));
        }
        auto [w, r] = co_await (write_piece(fd, cur, o.sha) && s.read_owned(want));
        if (!w) co_return tl::unexpected(copy_failure(CopyFailure::Where::File, std::move(w.error())));
        written += have;
        if (o.progress) o.progress(written);
        if (!r) co_return tl::unexpected(copy_failure(CopyFailure::Where::Stream, std::move(r.error())));
        cur = std::move(*r);
        have = want;
        taken += want;
    }
}

}  // namespace files
