#include "core/base/own_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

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

}  // namespace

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
