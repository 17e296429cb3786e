#include "core/base/own_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include "core/base/log.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

Error own_files_os_error(int err) { return Error(std::generic_category().message(err), "io"); }

// Missing folders on the way are made 0700; existing ones are left alone.
Result<void> make_missing(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return tl::unexpected(own_files_os_error(ENOTDIR));
    }
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        if (auto r = make_missing(parent); !r) return r;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(own_files_os_error(errno));
    return {};
}

// The user's own plain file, named once: what may be written in place.
bool own_plain_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// A new empty 0600 file renamed over whatever stands at `path`: the rename
// replaces the entry itself, so a link's target is never touched.
Result<OwnFile> replace_entry(const fs::path& path, int flags) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string tmp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmp.data(), (flags & O_APPEND) | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(own_files_os_error(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        return tl::unexpected(own_files_os_error(err));
    }
    return OwnFile{fd, true};
}

// Read from the folder: the user's own plain file; the link count does not
// matter, as reading a second name of the user's own file reads their file.
bool own_readable_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

constexpr std::size_t kSetAsideKept = 16;

struct SetAsideRecord {
    std::mutex mu;
    std::deque<SetAside> for_person;
    std::function<void(const SetAside&)> listener;
};

SetAsideRecord& set_aside_record() {
    static SetAsideRecord record;
    return record;
}

// Renames the entry at `path` (never what a link points to) to the first free
// name of "<name>.yabanci", "<name>.yabanci-2", ...: an earlier one set aside
// is kept, not replaced.
std::optional<fs::path> move_aside(const fs::path& path) {
    for (int n = 1; n <= 100; ++n) {
        fs::path to = path;
        to += n == 1 ? std::string(".yabanci") : ".yabanci-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

Result<void> set_aside(const fs::path& path, const char* what, SetAsideNotice notice) {
    auto log = log::get("config");
    auto moved = move_aside(path);
    if (!moved) {
        const int err = errno;
        log->warn("{} kullanıcının kendi dosyası değil ({}) ve kenara alınamadı: {}", path.string(), what,
                  std::generic_category().message(err));
        // Whatever stands there is still not read; a later save renames over it.
        if (err == ENOENT) return {};
        return tl::unexpected(own_files_os_error(err));
    }
    log->warn("{} kullanıcının kendi dosyası değildi ({}); kullanılmadı, {} olarak kenara alındı", path.string(), what,
              moved->string());
    if (notice != SetAsideNotice::Person) return {};
    SetAside entry{path, *moved};
    std::function<void(const SetAside&)> listener;
    {
        auto& record = set_aside_record();
        std::lock_guard lock(record.mu);
        record.for_person.push_back(entry);
        if (record.for_person.size() > kSetAsideKept) record.for_person.pop_front();
        listener = record.listener;
    }
    if (listener) listener(entry);
    return {};
}

const char* kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "bağlantı";
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "klasör" : "özel dosya";
    return "başka bir kullanıcının";
}

}  // namespace

Result<int> open_own_for_reading(const fs::path& path, SetAsideNotice notice) {
    // O_NONBLOCK: a FIFO at the name must not hold the open until a writer
    // comes; O_NOCTTY: a terminal at the name must not become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return -1;
        if (err == ELOOP) {
            if (auto r = set_aside(path, "bağlantı", notice); !r) return tl::unexpected(r.error());
            return -1;
        }
        return tl::unexpected(own_files_os_error(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return tl::unexpected(own_files_os_error(err));
    }
    if (!own_readable_file(st)) {
        ::close(fd);
        if (auto r = set_aside(path, kind_of(st), notice); !r) return tl::unexpected(r.error());
        return -1;
    }
    // O_NONBLOCK stays: it changes nothing for a plain file.
    return fd;
}

Result<std::optional<std::string>> read_own_file(const fs::path& path, SetAsideNotice notice) {
    auto fd = open_own_for_reading(path, notice);
    if (!fd) return tl::unexpected(fd.error());
    if (*fd < 0) return std::optional<std::string>();
    std::string out;
    struct stat st {};
    if (::fstat(*fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(*fd);
            return tl::unexpected(own_files_os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(*fd);
    return std::optional<std::string>(std::move(out));
}

std::vector<SetAside> take_set_aside() {
    auto& record = set_aside_record();
    std::lock_guard lock(record.mu);
    std::vector<SetAside> out(record.for_person.begin(), record.for_person.end());
    record.for_person.clear();
    return out;
}

void on_set_aside(std::function<void(const SetAside&)> listener) {
    std::vector<SetAside> earlier;
    {
        auto& record = set_aside_record();
        std::lock_guard lock(record.mu);
        record.listener = listener;
        earlier.assign(record.for_person.begin(), record.for_person.end());
    }
    if (listener)
        for (const auto& e : earlier) listener(e);
}

Result<bool> own_folder(const fs::path& dir) {
    if (dir.empty()) return false;
    if (auto made = make_missing(dir); !made) return tl::unexpected(made.error());
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return tl::unexpected(own_files_os_error(errno));
    if (!S_ISDIR(st.st_mode)) return tl::unexpected(own_files_os_error(ENOTDIR));
    if (st.st_uid != ::geteuid())
        return tl::unexpected(Error("Ayar klasörü başka bir kullanıcıya ait", kForeignFolderKind).caused_by(dir.string()));
    if ((st.st_mode & 077) == 0) return false;
    if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(own_files_os_error(errno));
    return true;
}

Result<OwnFile> open_own_file(const fs::path& path, int flags) {
    const bool truncate = (flags & O_TRUNC) != 0;
    const int access = flags & (O_ACCMODE | O_APPEND);
    // O_NONBLOCK: a FIFO at the path must not hold the open until a reader
    // comes; it has no effect on a plain file.
    const int fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // ELOOP: a symbolic link; ENXIO: a FIFO or socket nobody reads.
        if (errno == ELOOP || errno == ENXIO) return replace_entry(path, flags);
        return tl::unexpected(own_files_os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return tl::unexpected(own_files_os_error(err));
    }
    if (!own_plain_file(st)) {
        ::close(fd);
        return replace_entry(path, flags);
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return tl::unexpected(own_files_os_error(err));
    }
    return OwnFile{fd, false};
}

bool still_at(int fd, const fs::path& path) {
    struct stat open_st {}, path_st {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

}  // namespace core
