// The configuration folder is the user's own, and the files written in place
// in it (the log, the lock files, the renderer's marks) are never written
// through a link: anyone who could plant one would otherwise have the program
// append to, truncate or re-mode a file of their choosing.
#pragma once

#include <filesystem>

#include "core/base_error/error.hpp"

namespace core {

// Kind of the error for a folder that belongs to another user.
inline constexpr const char* kForeignFolderKind = "folder.foreign";

// Makes `dir` the user's own folder. A missing one is made 0700, its missing
// parents too; one of the user's with wider permission bits is narrowed to
// 0700 (the result is then true); one of another user is refused ("Ayar
// klasörü başka bir kullanıcıya ait", the path as its cause) and left as it
// is. The working directory (an empty path) is taken as it is.
Result<bool> own_folder(const std::filesystem::path& dir);

struct OwnFile {
    int fd = -1;
    // Something other than the user's own plain file stood at the path (a
    // symbolic or hard link, a FIFO, another user's file): it was replaced by
    // a new empty file; what it pointed to was neither opened nor changed.
    bool replaced = false;
};

// Opens `path` for writing without following a link: `flags` is O_WRONLY or
// O_RDWR, with O_APPEND and O_TRUNC as wanted (the truncation happens only
// once the file is known to be the user's own). A missing file is created
// 0600. The descriptor is close-on-exec and the caller's to close.
Result<OwnFile> open_own_file(const std::filesystem::path& path, int flags);

// Whether `fd` is still the file at `path`. A lock taken on a file that
// another process has since replaced locks nothing: the caller takes it anew.
bool still_at(int fd, const std::filesystem::path& path);

}  // namespace core
