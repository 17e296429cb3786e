#include "core/base/own_files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"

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
    return OwnFile{fd, true, {}};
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

// How many names an entry is moved aside under: "<name><suffix>", then
// "<name><suffix>-2" up to "-100". Bounded, so that whatever keeps planting
// cannot fill the folder.
constexpr int kFreeNames = 100;

// Moves the entry at `path` to the first free name: 0, or the errno that
// stopped it (ENOENT: nothing stood there; EEXIST: every name is taken).
int move_to_free(const fs::path& path, std::string_view suffix, fs::path& moved_to) {
    for (int n = 1; n <= kFreeNames; ++n) {
        fs::path to = path;
        to += std::string(suffix) + (n == 1 ? std::string() : "-" + std::to_string(n));
        const int err = detail::rename_no_replace(path, to, true);
        if (err == 0) {
            moved_to = std::move(to);
            return 0;
        }
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

void tell_person(const SetAside& entry) {
    std::function<void(const SetAside&)> listener;
    {
        auto& record = set_aside_record();
        std::lock_guard lock(record.mu);
        record.for_person.push_back(entry);
        if (record.for_person.size() > kSetAsideKept) record.for_person.pop_front();
        listener = record.listener;
    }
    if (listener) listener(entry);
}

Result<void> set_aside(const fs::path& path, const char* what, SetAsideNotice notice) {
    auto log = log::get("config");
    auto aside = move_to_free_name(path, ".yabanci");
    if (!aside) {
        log->warn("{} kullanıcının kendi dosyası değil ({}) ve kenara alınamadı; yerinde bırakıldı, okunmadı: {}",
                  path.string(), what, aside.error().to_string());
        // Whatever stands there is still not read; the reader goes on as with
        // a file it cannot read.
        return tl::unexpected(aside.error());
    }
    // Gone meanwhile: nothing to set aside.
    if (!*aside) return {};
    const fs::path* moved = &**aside;
    log->warn("{} kullanıcının kendi dosyası değildi ({}); kullanılmadı, {} olarak kenara alındı", path.string(), what,
              moved->string());
    if (notice == SetAsideNotice::Person) tell_person(SetAside{path, *moved});
    return {};
}

const char* kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "bağlantı";
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "klasör" : "özel dosya";
    return "başka bir kullanıcının";
}

// A buffer for the reentrant account look-ups, grown while they ask for more.
template <typename Lookup>
bool look_up(std::vector<char>& buf, Lookup lookup) {
    if (buf.empty()) {
        const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        buf.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
    }
    for (;;) {
        const int err = lookup(buf);
        if (err != ERANGE || buf.size() >= (1u << 20)) return err == 0;
        buf.resize(buf.size() * 2);
    }
}

// The name of the account `uid`, or its number where it has none.
std::string account_name(uid_t uid) {
    std::vector<char> buf;
    passwd pw{};
    passwd* found = nullptr;
    look_up(buf, [&](std::vector<char>& b) { return ::getpwuid_r(uid, &pw, b.data(), b.size(), &found); });
    if (found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') return found->pw_name;
    return std::to_string(uid);
}

// Who besides `owner` belongs to group `gid`: its listed members and every
// other account whose primary group it is. `known` is false when the group
// could not be looked up, so that no one can be ruled out.
struct GroupOthers {
    std::string name;
    std::vector<std::string> accounts;
    bool known = false;
    bool owners_primary = false;
    bool private_to_owner() const { return known && owners_primary && accounts.empty(); }
};

GroupOthers group_others(uid_t owner, gid_t gid) {
    GroupOthers out;
    std::vector<char> buf;
    passwd pw{};
    passwd* found = nullptr;
    look_up(buf, [&](std::vector<char>& b) { return ::getpwuid_r(owner, &pw, b.data(), b.size(), &found); });
    const std::string owner_name = found != nullptr && found->pw_name != nullptr ? found->pw_name : std::string();
    out.owners_primary = found != nullptr && found->pw_gid == gid;

    std::vector<char> gbuf;
    group gr{};
    group* gfound = nullptr;
    look_up(gbuf, [&](std::vector<char>& b) { return ::getgrgid_r(gid, &gr, b.data(), b.size(), &gfound); });
    out.name = gfound != nullptr && gfound->gr_name != nullptr ? gfound->gr_name : std::to_string(gid);
    out.known = gfound != nullptr;
    const auto add = [&](const std::string& name) {
        if (name.empty() || name == owner_name) return;
        for (const auto& a : out.accounts)
            if (a == name) return;
        out.accounts.push_back(name);
    };
    if (gfound != nullptr && gfound->gr_mem != nullptr)
        for (char** m = gfound->gr_mem; *m != nullptr; ++m) add(*m);

    // The account list is walked with the one iterator the C library keeps
    // per process: one walk at a time.
    static std::mutex walk;
    std::lock_guard lock(walk);
    ::setpwent();
    std::vector<char> ebuf(16384);
    for (;;) {
        passwd entry{};
        passwd* next = nullptr;
        const int err = ::getpwent_r(&entry, ebuf.data(), ebuf.size(), &next);
        if (err == ERANGE && ebuf.size() < (1u << 20)) {
            ebuf.resize(ebuf.size() * 2);
            continue;
        }
        if (err != 0 || next == nullptr) {
            // Not the list's end (ENOENT): an account whose primary group
            // this is may be among those never seen.
            if (err != 0 && err != ENOENT) out.known = false;
            break;
        }
        if (next->pw_gid == gid && next->pw_uid != owner && next->pw_name != nullptr) add(next->pw_name);
    }
    ::endpwent();
    return out;
}

// Whoever may rename entries in a folder the settings path passes through
// can put an older copy of the whole folder (an old password with it) in its
// place: nothing, when the folder is the user's or root's, no one else may
// write in it, or it is sticky (the system's temporary folder), where only an
// entry's owner may rename or remove it. A group write bit shares with no one
// when the group is the owner's own private one, as every account has on
// systems that give each user a group of its own: the owner's primary group,
// with no other member and no other account's primary group.
Result<void> folder_is_safe(const fs::path& at, const struct stat& st) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return tl::unexpected(Error("Ayar klasörünün üstündeki bir klasör başka bir kullanıcıya ait", kForeignFolderKind)
                                  .caused_by(at.string() + " (" + account_name(st.st_uid) + ")"));
    if ((st.st_mode & S_ISVTX) != 0) return {};
    if ((st.st_mode & S_IWOTH) != 0)
        return tl::unexpected(
            Error("Ayar klasörünün üstündeki bir klasörü herkes değiştirebilir", kForeignFolderKind).caused_by(at.string()));
    if ((st.st_mode & S_IWGRP) == 0) return {};
    const GroupOthers others = group_others(st.st_uid, st.st_gid);
    if (others.private_to_owner()) return {};
    std::string who = others.name;
    for (std::size_t i = 0; i < others.accounts.size(); ++i) who += (i == 0 ? ": " : ", ") + others.accounts[i];
    return tl::unexpected(
        Error("Ayar klasörünün üstündeki bir klasörü grubundaki başkaları değiştirebilir", kForeignFolderKind)
            .caused_by(at.string() + " (" + who + ")"));
}

// Whether others may add or rename entries in `folder`: anyone, or its group
// unless that group is its owner's own.
bool others_may_write(const struct stat& folder) {
    if ((folder.st_mode & S_IWOTH) != 0) return true;
    return (folder.st_mode & S_IWGRP) != 0 && !group_others(folder.st_uid, folder.st_gid).private_to_owner();
}

// A sticky folder others may write in (the system's temporary folder) passes
// the check above, yet anyone may plant a link there under a name the person
// has not made yet, and the link then picks which folder holds the settings.
// So a link there is followed only when it is the person's own or the
// folder owner's, as the kernel follows links in such a folder.
Result<void> link_may_be_followed(const fs::path& link, const struct stat& st, const struct stat& folder) {
    const uid_t me = ::geteuid();
    if (st.st_uid == me || st.st_uid == folder.st_uid) return {};
    if ((folder.st_mode & S_ISVTX) == 0 || !others_may_write(folder)) return {};
    return tl::unexpected(
        Error("Ayar klasörünün yolundaki bir sembolik bağlantı başka bir kullanıcıya ait", kForeignFolderKind)
            .caused_by(link.string() + " (" + account_name(st.st_uid) + ")"));
}

// How many links one path may pass through, as the kernel allows.
constexpr int kLinksOnTheWay = 40;

// The path is resolved one name at a time, as the kernel does, and every
// folder a name is looked up in is checked: those of the path as given, the
// ones holding a link on the way (a link's target is whatever whoever may
// rename entries beside it says), and those the links lead to. The missing
// folders below the deepest existing one are made by this user.
Result<void> folders_above_are_safe(const fs::path& dir) {
    std::error_code ec;
    // Not normalised: "name/.." after a link leads where the link's target
    // says, which only the walk below knows.
    const fs::path given = fs::absolute(dir, ec);
    if (ec) return tl::unexpected(own_files_os_error(ec.value()));
    std::deque<fs::path> names;
    const fs::path rest = given.relative_path();
    for (const auto& part : rest) names.push_back(part);
    fs::path at = given.root_path();
    int links = 0;
    while (!names.empty()) {
        const fs::path name = names.front();
        names.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        struct stat here {};
        if (::lstat(at.c_str(), &here) != 0) return tl::unexpected(own_files_os_error(errno));
        if (auto safe = folder_is_safe(at, here); !safe) return safe;
        const fs::path next = at / name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return tl::unexpected(own_files_os_error(errno));
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode) && !names.empty()) return tl::unexpected(own_files_os_error(ENOTDIR));
            at = next;
            continue;
        }
        if (auto followed = link_may_be_followed(next, st, here); !followed) return followed;
        if (++links > kLinksOnTheWay) return tl::unexpected(own_files_os_error(ELOOP));
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return tl::unexpected(own_files_os_error(errno));
        // Changed meanwhile to a longer one: looked at again.
        if (static_cast<std::size_t>(n) >= target.size()) {
            names.push_front(name);
            continue;
        }
        const fs::path to(std::string(target.data(), static_cast<std::size_t>(n)));
        const fs::path to_rest = to.relative_path();
        std::vector<fs::path> parts(to_rest.begin(), to_rest.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) names.push_front(*it);
        if (to.is_absolute()) at = to.root_path();
    }
    return {};
}

}  // namespace

namespace detail {

int rename_no_replace(const fs::path& from, const fs::path& to, bool kernel_first) {
    if (kernel_first) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // EINVAL: the file system has no such rename.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    }
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        // A folder has no second name. Renamed only while nothing stands at
        // `to`; a folder's rename replaces at most an empty folder there,
        // never a file or a folder with something in it.
        struct stat there {};
        if (::lstat(to.c_str(), &there) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        if (::rename(from.c_str(), to.c_str()) != 0) return errno == ENOTEMPTY ? EEXIST : errno;
        return 0;
    }
    // A second name is never made over an existing one: link refuses with
    // EEXIST. It names the entry itself, a symbolic link included.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    struct stat now {};
    // The first name goes only if it still is the entry just linked.
    if (::lstat(from.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        (void)::unlink(from.c_str());
    return 0;
}

}  // namespace detail

Result<std::optional<fs::path>> move_to_free_name(const fs::path& path, std::string_view suffix) {
    fs::path to;
    const int err = move_to_free(path, suffix, to);
    if (err == 0) return std::optional<fs::path>(std::move(to));
    if (err == ENOENT) return std::optional<fs::path>();
    if (err == EEXIST) {
        fs::path last = path;
        last += std::string(suffix) + "-" + std::to_string(kFreeNames);
        return tl::unexpected(Error("kenara alınacak boş ad kalmadı", kNoFreeNameKind)
                                  .caused_by(path.string() + std::string(suffix) + " … " + last.filename().string()));
    }
    return tl::unexpected(own_files_os_error(err));
}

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
        // Another user's file we may not read (0600, as files here are
        // written) was planted like any other: only the user's own file that
        // cannot be read is theirs to keep as unreadable.
        struct stat st {};
        if ((err == EACCES || err == EPERM) && ::lstat(path.c_str(), &st) == 0 && !own_readable_file(st)) {
            if (auto r = set_aside(path, kind_of(st), notice); !r) return tl::unexpected(r.error());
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

std::string notice_text(const SetAside& s) {
    if (s.narrowed)
        return dil::bicimle(dil::t("Ayar klasörünü başkaları da değiştirebiliyordu; artık yalnız size açık: {}"),
                            {for_display(s.path.string())});
    return dil::bicimle(dil::t("{} size ait değildi; kullanılmadı, {} olarak kenara alındı"),
                        {for_display(s.path.string()), for_display(s.moved_to.string())});
}

void tell_set_aside(const SetAside& s) { tell_person(s); }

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
    // Checked before anything is made under them.
    if (auto above = folders_above_are_safe(dir); !above) return tl::unexpected(above.error());
    if (auto made = make_missing(dir); !made) return tl::unexpected(made.error());
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return tl::unexpected(own_files_os_error(errno));
    if (!S_ISDIR(st.st_mode)) return tl::unexpected(own_files_os_error(ENOTDIR));
    if (st.st_uid != ::geteuid())
        return tl::unexpected(Error("Ayar klasörü başka bir kullanıcıya ait", kForeignFolderKind).caused_by(dir.string()));
    if ((st.st_mode & 077) == 0) return false;
    // Others could have planted files in it: the person hears that it is
    // theirs alone from now on, and of each such file as it is set aside.
    const bool others_wrote = others_may_write(st);
    if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(own_files_os_error(errno));
    if (others_wrote) {
        log::get("config")->warn("ayar klasörünü başkaları da değiştirebiliyordu; yalnız sahibine açıldı: {}",
                                 dir.string());
        tell_person(SetAside{dir, {}, true});
    }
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
        // A folder cannot be renamed over: it is moved aside, kept as it is,
        // and the name made anew.
        if (errno == EISDIR) {
            fs::path to;
            if (const int err = move_to_free(path, ".yabanci", to); err != 0 && err != ENOENT) {
                if (err != EEXIST) return tl::unexpected(own_files_os_error(err));
                return tl::unexpected(Error("yerinde kenara alınamayan bir klasör var", kNoFreeNameKind)
                                          .caused_by(path.string()));
            }
            auto made = replace_entry(path, flags);
            if (made) made->moved_to = std::move(to);
            return made;
        }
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
    return OwnFile{fd, false, {}};
}

Result<TemporaryFile> create_temporary(const fs::path& tmp, int flags) {
    for (int attempt = 0;; ++attempt) {
        // A stale file or link of an earlier write goes; O_EXCL never follows
        // one put back meanwhile.
        (void)::unlink(tmp.c_str());
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
        if (fd >= 0) return TemporaryFile{fd, tmp};
        if (errno != EEXIST || attempt == 8) return tl::unexpected(own_files_os_error(errno));
        // Something that cannot be removed stands at the name (a folder): it
        // is moved aside as it is, like anything planted at a name.
        auto aside = move_to_free_name(tmp, ".yabanci");
        if (!aside) return tl::unexpected(aside.error());
        if (*aside)
            log::get("config")->warn("{} yerinde silinemeyen bir şey vardı; {} olarak kenara alındı", tmp.string(),
                                     (*aside)->string());
    }
}

bool still_at(int fd, const fs::path& path) {
    struct stat open_st {}, path_st {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

}  // namespace core
