// The data part of a file stream, copied between a file and a stream with the
// disk, the digest and the transport at work at the same time: while one
// piece travels on the stream, the blocking pool reads (and digests) the next
// one, or writes (and digests) the one before. At most two pieces of kChunk
// bytes are held, and the digest sees the bytes in stream order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/base_error/error.hpp"
#include "core/files/akis.hpp"
#include "core/files/disk.hpp"

namespace files {

struct CopyOptions {
    // Fed every byte copied, in order, on the thread that reads or writes it.
    Sha256* sha = nullptr;
    // Looked at before each piece is taken from its source; a raised flag
    // ends the copy as Stopped once the piece in hand has reached its
    // destination.
    const std::atomic<bool>* stop = nullptr;
    // Bytes that reached the destination so far in this copy, after each piece.
    std::function<void(std::uint64_t)> progress;
};

// Why a copy ended before its last byte.
struct CopyFailure {
    enum class Where {
        File,       // the file could not be read or written (error: the system's text)
        Stream,     // the stream failed (error: the stream's own)
        ShortFile,  // the file ended before the bytes it was to give
        Stopped,    // the stop flag was raised
    };
    Where where = Where::File;
    core::Error error;
};

template <class T = void>
using CopyResult = tl::expected<T, CopyFailure>;

// Sends n bytes from the file's current position.
asio::awaitable<CopyResult<>> file_to_stream(File& f, std::uint64_t n, SendStream& s, CopyOptions o);

// Receives n bytes into the file at its current position. Unless a write
// failed, whatever was taken from the stream is in the file when the copy ends.
asio::awaitable<CopyResult<>> stream_to_file(RecvStream& s, File& f, std::uint64_t n, CopyOptions o);

}  // namespace files
