// The configuration folder is the user's own, and the files written in place
// in it (the log, the lock files, the renderer's marks) are never written
// through a link: anyone who could plant one would otherwise have the program
// append to, truncate or re-mode a file of their choosing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"

namespace core {

// Kind of the error for a folder that belongs to another user, or that lies
// under a folder another user could change.
inline constexpr const char* kForeignFolderKind = "folder.foreign";

// Kind of the error for an entry that could not be moved aside because every
// name it could go to is taken.
inline constexpr const char* kNoFreeNameKind = "folder.no_free_name";

// Makes `dir` the user's own folder. A missing one is made 0700, its missing
// parents too; one of the user's with wider permission bits is narrowed to
// 0700 (the result is then true), and when others could write in it the
// person is told as of a file set aside (SetAside::narrowed); one of another
// user is refused ("Ayar klasörü başka bir kullanıcıya ait", the path as its
// cause) and left as it is. So is one under a folder that someone else could
// change: the path is resolved one name at a time, and every folder a name is
// looked up in (those of the path as given, those holding a link on the way
// and those the links lead to) must be the user's or root's and writable by
// no one else, unless it is sticky like the system's temporary folder. A
// group write bit counts only when the group is not the owner's own private
// group (the owner's primary group, with no other member and no other
// account's primary group). Else the error names the folder and who else can
// change it: "Ayar klasörünün üstündeki bir klasör başka bir kullanıcıya
// ait" (its owner), "... bir klasörü herkes değiştirebilir" or "... bir
// klasörü grubundaki başkaları değiştirebilir" (the group and its other
// accounts). A link in a sticky folder others may write in is followed only
// when it is the user's or the folder owner's; another user's is refused
// ("Ayar klasörünün yolundaki bir sembolik bağlantı başka bir kullanıcıya ait", the
// link and its owner). Nothing is made when the path is refused. The working
// directory (an empty path) is taken as it is.
Result<bool> own_folder(const std::filesystem::path& dir);

struct OwnFile {
    int fd = -1;
    // Something other than the user's own plain file stood at the path (a
    // symbolic or hard link, a FIFO, another user's file): it was replaced by
    // a new empty file; what it pointed to was neither opened nor changed.
    bool replaced = false;
    // Where what stood there went, for a folder: it cannot be renamed over,
    // so it was moved aside as it is (see move_to_free_name).
    std::filesystem::path moved_to;
};

// Opens `path` for writing without following a link: `flags` is O_WRONLY or
// O_RDWR, with O_APPEND and O_TRUNC as wanted (the truncation happens only
// once the file is known to be the user's own). A missing file is created
// 0600. The descriptor is close-on-exec and the caller's to close.
Result<OwnFile> open_own_file(const std::filesystem::path& path, int flags);

// Moves the entry at `path` (a link itself, never what it points to) to the
// first free name of "<name><suffix>", "<name><suffix>-2" … "-100", never over
// an entry that stands there: what was kept there earlier stays. The new
// name; nothing when nothing stood at `path`; an error of kNoFreeNameKind when
// every name is taken, the entry then left where it is.
Result<std::optional<std::filesystem::path>> move_to_free_name(const std::filesystem::path& path,
                                                               std::string_view suffix);

namespace detail {
// Renames `from` to `to` unless something stands at `to`: 0, or the errno
// (EEXIST when `to` is taken). With `kernel_first`, the system's no-replace
// rename, and where the file system lacks it a second name made with link
// and the first removed (a folder, having no second name, is renamed only
// while `to` is missing); without it, that second way only.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, bool kernel_first);
}  // namespace detail

// A new file that a store is written to before it is renamed over the store.
struct TemporaryFile {
    int fd = -1;
    std::filesystem::path path;
};

// Creates the 0600 temporary file `tmp` for writing (close-on-exec, the
// caller's to close; `flags` adds open flags): a stale file or link there is
// removed first and never followed. Something that cannot be removed there
// (a folder another user planted) is moved aside as move_to_free_name does
// with ".yabanci", so that it stops no write; the error of kNoFreeNameKind
// when every name for it is taken.
Result<TemporaryFile> create_temporary(const std::filesystem::path& tmp, int flags = 0);

// Whether `fd` is still the file at `path`. A lock taken on a file that
// another process has since replaced locks nothing: the caller takes it anew.
bool still_at(int fd, const std::filesystem::path& path);

// What is read from the folder is held to the same rule as what is written:
// a file that another user could have placed (theirs, or a link to one) would
// otherwise hand the program their password, their key or their settings.

// Something that stood at a path of the folder and was not the user's own
// plain file, and the name it was renamed to.
struct SetAside {
    std::filesystem::path path;
    std::filesystem::path moved_to;
    // Nothing was moved: `path` is the settings folder itself, which others
    // could write in, brought back to the user alone by own_folder.
    bool narrowed = false;
};

// What the person is told of `s`, in their language.
std::string notice_text(const SetAside& s);

// Who hears of a file set aside: the log always; for the settings and the
// identity, the person too (the console and the window), since the program
// then runs with defaults or a new identity.
enum class SetAsideNotice { Log, Person };

// Opens `path` for reading without following a link. The user's own plain
// file gives its descriptor (close-on-exec, the caller's to close); a missing
// one gives -1. Anything else at the name (a link, another user's file, one
// this user may not even open included, a FIFO, a folder) is renamed aside
// under a new name beside it, never followed nor deleted, and also gives -1:
// the caller goes on as with a missing file.
Result<int> open_own_for_reading(const std::filesystem::path& path, SetAsideNotice notice = SetAsideNotice::Log);

// The whole of the user's own plain file at `path` (as open_own_for_reading
// decides), or nothing for a missing or set-aside one.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path,
                                                 SetAsideNotice notice = SetAsideNotice::Log);

// The files set aside with SetAsideNotice::Person since the last call, for a
// window to show; the record keeps only the latest few.
std::vector<SetAside> take_set_aside();

// Tells the person of `s` as of a file set aside with SetAsideNotice::Person:
// for a store that moved such a file aside itself.
void tell_set_aside(const SetAside& s);

// Called (on the reading thread) for each file set aside with
// SetAsideNotice::Person, e.g. to print a line on the console; at once for
// those set aside before it was set. Set once at start.
void on_set_aside(std::function<void(const SetAside&)> listener);

}  // namespace core
