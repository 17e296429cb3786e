#include "core/files/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include <gnutls/crypto.h>
#include <sodium.h>

#include "core/base/fd.hpp"
#include "core/files/gezgin.hpp"

namespace files {

namespace {

constexpr const char* kNotRegularText = "normal bir dosya değil";

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

// Opens without blocking on a FIFO or device, then keeps the descriptor only
// for a regular file.
core::Result<File> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(system_error(errno));
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(system_error(errno));
    if (!S_ISREG(st.st_mode)) return core::fail(kNotRegularText);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return f;
}

struct flock whole_file_lock(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

core::Result<File> refuse_nul() { return tl::unexpected(system_error(EINVAL)); }

template <class F>
asio::awaitable<core::Result<File>> open_with(F f) {
    auto r = co_await blocking(std::move(f));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

}  // namespace

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

core::Error system_error(int err) { return core::Error(system_text(err), "os"); }

core::Error system_error(std::string message, int err) {
    return core::Error(std::move(message), "os").caused_by(system_text(err));
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

asio::awaitable<core::Result<File>> open_read(std::filesystem::path path, bool follow) {
    if (has_nul(path)) co_return refuse_nul();
    auto job = [path = std::move(path), follow] { return open_regular(path, O_RDONLY | (follow ? 0 : O_NOFOLLOW)); };
    co_return co_await open_with(std::move(job));
}

namespace {

// The user's own, wholly: a regular file of the effective user, with no
// second name through which someone else reaches it and no write for group
// or others.
bool wholly_own(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 022) == 0;
}

core::Result<File> not_own() { return tl::unexpected(core::Error(system_text(EPERM), kPartNotOwn)); }

// An existing file (a partial file, its record), opened with `access`
// (O_RDONLY or O_RDWR) only when it is wholly the user's own. Looked at
// before it is opened (so no device or FIFO is ever opened), and again on the
// descriptor, which must be the same file.
core::Result<File> open_own(const std::filesystem::path& path, int access) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) return tl::unexpected(system_error(errno));
    if (!wholly_own(before)) return not_own();
    int fd;
    do {
        fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return not_own();
        return tl::unexpected(system_error(errno));
    }
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(system_error(errno));
    if (st.st_dev != before.st_dev || st.st_ino != before.st_ino || !wholly_own(st)) return not_own();
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return f;
}

}  // namespace

asio::awaitable<core::Result<File>> open_part(std::filesystem::path path, bool fresh) {
    if (has_nul(path)) co_return refuse_nul();
    auto job = [path = std::move(path), fresh]() -> core::Result<File> {
        File f;
        bool created = false;
        if (fresh) {
            int fd;
            do {
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0) {
                f = File(fd);
                created = true;
            } else if (errno != EEXIST) {
                return tl::unexpected(system_error(errno));
            }
        }
        if (!created) {
            // Never O_TRUNC: the bytes of a partial file another transfer
            // holds stay until the lock says nobody does.
            auto own = open_own(path, O_RDWR);
            if (!own) return own;
            f = std::move(*own);
        }
        // An open-file-description lock: it goes with the descriptor (and
        // the process), and another holder can be seen without taking it.
        struct flock l = whole_file_lock(F_WRLCK);
        int r;
        do {
            r = ::fcntl(f.fd(), F_OFD_SETLK, &l);
        } while (r != 0 && errno == EINTR);
        // Only a holder refuses: a file system that keeps no locks (some
        // network and FUSE ones) still receives files, as it did before.
        if (r != 0 && (errno == EAGAIN || errno == EACCES))
            return tl::unexpected(core::Error(kPartInUseText, kPartInUse));
        if (fresh && !created && ::ftruncate(f.fd(), 0) != 0) return tl::unexpected(system_error(errno));
        // A received file is the user's alone, whatever mode the partial
        // file it grew in had before this transfer took it over.
        if (!created && ::fchmod(f.fd(), 0600) != 0) return tl::unexpected(system_error(errno));
        return f;
    };
    co_return co_await open_with(std::move(job));
}

std::optional<std::uint64_t> own_part_size(const std::filesystem::path& path) {
    if (has_nul(path)) return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !wholly_own(st)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

std::filesystem::path source_path(const std::filesystem::path& part) { return gezgin::parca_yani(part, ".kaynak"); }

// Unlinks what is at the path when it is wholly the user's own; true when
// nothing is there afterwards.
bool clear_own(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (!wholly_own(st)) return false;
    return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

void write_part_source(const std::filesystem::path& part, PartSource source) {
    if (has_nul(part)) return;
    const auto p = source_path(part);
    if (!clear_own(p)) return;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    File f(fd);
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 "\n", source.size, source.modified);
    // A record that is not whole is no record: it is never trusted.
    if (n <= 0 || core::write_fully(fd, buf, static_cast<std::size_t>(n)) != 0) {
        f.close();
        (void)::unlink(p.c_str());
    }
}

std::optional<PartSource> read_part_source(const std::filesystem::path& part) {
    if (has_nul(part)) return std::nullopt;
    auto f = open_own(source_path(part), O_RDONLY);
    if (!f) return std::nullopt;
    // A record is two numbers and a line end: one byte more is no record.
    char buf[49];
    ssize_t n;
    do {
        n = ::read(f->fd(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || n > 48) return std::nullopt;
    const std::string_view t(buf, static_cast<std::size_t>(n));
    PartSource out;
    const auto bosluk = t.find(' ');
    if (bosluk == std::string_view::npos || t.back() != '\n') return std::nullopt;
    const auto a = std::from_chars(t.data(), t.data() + bosluk, out.size);
    const auto b = std::from_chars(t.data() + bosluk + 1, t.data() + t.size() - 1, out.modified);
    if (a.ec != std::errc{} || a.ptr != t.data() + bosluk || b.ec != std::errc{} || b.ptr != t.data() + t.size() - 1)
        return std::nullopt;
    return out;
}

void drop_part_source(const std::filesystem::path& part) {
    if (has_nul(part)) return;
    (void)clear_own(source_path(part));
}

bool part_in_use(const std::filesystem::path& path) {
    if (has_nul(path)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    File f(fd);
    struct flock l = whole_file_lock(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

asio::awaitable<core::Result<void>> sync(File& f) {
    const int fd = f.fd();
    auto job = [fd]() -> core::Result<void> {
        if (::fsync(fd) != 0) return tl::unexpected(system_error(errno));
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<std::size_t>> read_some(File& f, std::span<std::uint8_t> buf) {
    const int fd = f.fd();
    auto job = [fd, buf]() -> core::Result<std::size_t> {
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return tl::unexpected(system_error(errno));
        }
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<void>> write_all(File& f, std::span<const std::uint8_t> data) {
    const int fd = f.fd();
    auto job = [fd, data]() -> core::Result<void> {
        if (const int e = core::write_fully(fd, data.data(), data.size())) return tl::unexpected(system_error(e));
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<std::uint64_t>> file_size(File& f) {
    const int fd = f.fd();
    auto job = [fd]() -> core::Result<std::uint64_t> {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return tl::unexpected(system_error(errno));
        return static_cast<std::uint64_t>(st.st_size);
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<void>> truncate_and_seek(File& f, std::uint64_t n) {
    const int fd = f.fd();
    auto job = [fd, n]() -> core::Result<void> {
        if (::ftruncate(fd, static_cast<off_t>(n)) != 0) return tl::unexpected(system_error(errno));
        if (::lseek(fd, static_cast<off_t>(n), SEEK_SET) < 0) return tl::unexpected(system_error(errno));
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<void>> create_dirs(std::filesystem::path dir) {
    if (has_nul(dir)) co_return tl::unexpected(system_error(EINVAL));
    auto job = [dir = std::move(dir)]() -> core::Result<void> {
        // Top down: each missing folder is made 0700; one that is there (or
        // that another writer makes meanwhile) must be a folder.
        std::filesystem::path yol;
        for (const auto& parca : dir) {
            yol /= parca;
            if (::mkdir(yol.c_str(), 0700) == 0) continue;
            const int e = errno;
            struct stat st {};
            if (e == EEXIST && ::stat(yol.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return tl::unexpected(system_error(e == EEXIST ? ENOTDIR : e));
        }
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

asio::awaitable<core::Result<void>> hash_prefix(File& f, std::uint64_t n, Sha256& sha,
                                                std::span<std::uint8_t> buf) {
    const int fd = f.fd();
    auto job = [fd, n, &sha, buf]() -> core::Result<void> {
        if (::lseek(fd, 0, SEEK_SET) < 0) return tl::unexpected(system_error(errno));
        std::uint64_t left = n;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
            std::size_t got = 0;
            // Each piece is read completely before it is digested.
            while (got < want) {
                const ssize_t k = ::read(fd, buf.data() + got, want - got);
                if (k < 0) {
                    if (errno == EINTR) continue;
                    return tl::unexpected(system_error(errno));
                }
                if (k == 0) return core::fail(kShortFileText);
                got += static_cast<std::size_t>(k);
            }
            sha.update(buf.first(want));
            left -= want;
        }
        return {};
    };
    auto r = co_await blocking(std::move(job));
    if (!r) co_return tl::unexpected(system_error(EIO));
    co_return std::move(*r);
}

Sha256::Sha256() {
    gnutls_hash_hd_t h = nullptr;
    if (gnutls_hash_init(&h, GNUTLS_DIG_SHA256) == 0)
        gnutls_ = h;
    else
        crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(sodium_));
}

Sha256::~Sha256() {
    if (gnutls_) gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(gnutls_), nullptr);
}

void Sha256::update(std::span<const std::uint8_t> data) {
    if (gnutls_)
        gnutls_hash(static_cast<gnutls_hash_hd_t>(gnutls_), data.data(), data.size());
    else
        crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(sodium_), data.data(), data.size());
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    if (gnutls_) {
        gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(gnutls_), out.data());
        gnutls_ = nullptr;
    } else {
        crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(sodium_), out.data());
    }
    return out;
}

bool same_digest(std::span<const std::uint8_t, Sha256::kSize> a, std::span<const std::uint8_t, Sha256::kSize> b) {
    return sodium_memcmp(a.data(), b.data(), Sha256::kSize) == 0;
}

}  // namespace files
