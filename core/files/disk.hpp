// File access for the file tasks: every call that may block runs on the
// runtime's blocking pool, so the runtime's worker threads never wait for a
// disk; plus the SHA-256 computation that travels with file data.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/base/runtime.hpp"

namespace files {

// Bytes per piece of file data read from or written to a file and a stream.
// A copy holds two pieces (one on the disk, one on the stream); fewer, larger
// pieces cost fewer hand-overs between threads.
inline constexpr std::size_t kChunk = 1'048'576;

// Runs f on the blocking pool. Nothing when f ended abnormally (threw): the
// callers turn that into their own "could not complete" answer instead of
// losing the task.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> blocking(F f) {
    using R = std::invoke_result_t<F&>;
    core::Runtime* rt = core::current_runtime();
    if (!rt) {
        auto made = core::runtime();
        if (!made) co_return std::nullopt;
        rt = *made;
    }
    // Named, never a lambda temporary inside co_await: g++ 12 destroys such a
    // temporary twice.
    auto job = [f = std::move(f)]() mutable -> std::optional<R> {
        try {
            return f();
        } catch (...) {
            return std::nullopt;
        }
    };
    co_return co_await rt->blocking(std::move(job));
}

// The system's description of an errno value.
std::string system_text(int err);
// An error whose whole text is the system's description.
core::Error system_error(int err);
// "<message>: <system text>".
core::Error system_error(std::string message, int err);

// An open file descriptor; closed when dropped.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// Opens an existing regular file for reading. A FIFO, device or socket is
// refused before anything could block on it; a symbolic link is followed only
// when follow is set. The error is the system's text alone.
asio::awaitable<core::Result<File>> open_read(std::filesystem::path path, bool follow = true);

// Kind of open_part's error when another transfer is writing the partial
// file, and its text, which the person reads as it is (translated).
inline constexpr const char* kPartInUse = "files.part_in_use";
inline constexpr const char* kPartInUseText = "Bu dosyayı şu anda başka bir aktarım alıyor";
// Kind of open_part's error when what is under the partial file's name is not
// the user's own: another's file, one any other may write, a link, a file with
// a second name, or no regular file at all. Nothing of it is read or changed.
inline constexpr const char* kPartNotOwn = "files.part_not_own";
// Opens a partial file for reading and writing, held with an exclusive lock
// for as long as the File lives, so two transfers never write one partial
// file; the only way a received file is opened for writing. `fresh` creates
// it (O_EXCL, 0600: received files are the user's alone, like the program's
// others) or empties an own one no transfer holds; otherwise an own one must
// exist and keeps its bytes. A symbolic link in the last component is never
// followed, and a file the user does not wholly own is never taken
// (kPartNotOwn): in a folder others may write, they could read or swap what
// arrives.
asio::awaitable<core::Result<File>> open_part(std::filesystem::path path, bool fresh);
// Whether the file at `path` is one open_part would take: a regular file of
// the user's, with one name and no write for others. Its size, or nothing.
// Blocking.
std::optional<std::uint64_t> own_part_size(const std::filesystem::path& path);
// What a partial file was started from: its source's size and modification
// time as they were then. It decides only whether the partial file is
// resumed; the digest over the whole file still decides whether it arrived.
struct PartSource {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    bool operator==(const PartSource&) const = default;
};
// The record of the partial file at `part`: a hidden file beside it, the
// user's only, made without following a link. Blocking, each of them.
// Writing replaces an own record; one that is not the user's own is left
// alone, and the partial file then has none.
void write_part_source(const std::filesystem::path& part, PartSource source);
// Nothing when there is none, or what is there is not wholly the user's own
// or not a record.
std::optional<PartSource> read_part_source(const std::filesystem::path& part);
// Removes an own record.
void drop_part_source(const std::filesystem::path& part);

// Whether a transfer holds the partial file at `path` now. Blocking.
bool part_in_use(const std::filesystem::path& path);
// Puts the file's data on the disk (fsync).
asio::awaitable<core::Result<void>> sync(File& f);

// One read of at most buf.size() bytes: the count read, 0 at the end.
asio::awaitable<core::Result<std::size_t>> read_some(File& f, std::span<std::uint8_t> buf);
// Writes every byte.
asio::awaitable<core::Result<void>> write_all(File& f, std::span<const std::uint8_t> data);
// The file's current size.
asio::awaitable<core::Result<std::uint64_t>> file_size(File& f);
// Cuts or extends the file to n bytes and positions it at n.
asio::awaitable<core::Result<void>> truncate_and_seek(File& f, std::uint64_t n);
// Creates the folder and every missing ancestor, each the owner's only
// (0700); folders that exist keep their mode.
asio::awaitable<core::Result<void>> create_dirs(std::filesystem::path dir);

class Sha256;

inline constexpr const char* kShortFileText = "dosya beklenenden kısa";
// Reads the first n bytes of the file from its start, in reads of at most one
// chunk each, into the digest. A file that ends before n bytes fails with
// kShortFileText; other failures carry the system's text.
asio::awaitable<core::Result<void>> hash_prefix(File& f, std::uint64_t n, Sha256& sha, std::span<std::uint8_t> buf);

// SHA-256 fed piece by piece. GnuTLS's implementation is used (about two
// and a half times libsodium's portable one on this kind of machine, and the
// hash bounds a transfer's speed); libsodium's stands in if GnuTLS cannot
// give one.
class Sha256 {
public:
    static constexpr std::size_t kSize = 32;
    using Digest = std::array<std::uint8_t, kSize>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> data);
    // Once only.
    Digest finish();

private:
    void* gnutls_ = nullptr;
    alignas(16) unsigned char sodium_[128];
};

// Constant-time comparison of two digests.
bool same_digest(std::span<const std::uint8_t, Sha256::kSize> a, std::span<const std::uint8_t, Sha256::kSize> b);

}  // namespace files
