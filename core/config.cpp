/*
 * Finds the configuration folder and replaces whole files in it, so that a reader meets either the
 * old or the new content. store_write turns the value into text, takes the folder's lock and hands
 * over to replace_file; store_read takes no lock. Locking has two layers, a recursive mutex for
 * the threads of this process and flock for other processes, kept per folder in a shared table of
 * slots. config_dir may copy an older folder under that same lock, so merely asking for the path
 * can write files and wait.
 */
#include "core/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/log.hpp"
#include "proto/wire.hpp"

namespace fs = std::filesystem;

namespace config {

namespace {

constexpr const char* kIoKind = "io";

core::Error os_error(int err) {
    return core::Error(std::generic_category().message(err), kIoKind);
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !proto::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; the buffer then starts at 16384 bytes and doubles
    // while getpwuid_r reports ERANGE.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

// The folder that holds per-application configuration folders.
std::optional<fs::path> config_base() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
}

bool path_exists(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// An empty folder path stands for the working directory.
fs::path usable(const fs::path& dir) { return dir.empty() ? fs::path(".") : dir; }

// Creates the folder and its missing parents with mode 0700.
core::Result<void> make_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return tl::unexpected(os_error(ENOTDIR));
    }
    fs::path parent = dir.parent_path();
    // Parents come first: for "a/b" with neither present, "a" is made before "a/b". The recursion
    // ends at an empty parent or at the root, which is its own parent.
    if (!parent.empty() && parent != dir) {
        if (auto r = make_dirs(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(os_error(errno));
    return {};
}

fs::path temp_path(const fs::path& target) {
    fs::path tmp = target;
    // "config.json" gives "config.tmp". Targets that differ only in extension share one temporary
    // name, so writers in a folder have to take turns.
    tmp.replace_extension("tmp");
    return tmp;
}

core::Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

core::Result<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Puts `data` at `target` through a fresh temporary sibling: created 0600 from
// the start (a stale one is removed first, and O_EXCL refuses a planted link),
// synced before the rename so a crash leaves the old or the new file, never a
// torn one. `mode` is applied to the temporary file before the rename.
core::Result<void> replace_file(const fs::path& target, std::string_view data, mode_t mode) {
    const fs::path tmp = temp_path(target);
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return tl::unexpected(os_error(errno));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(os_error(errno));
    auto written = write_all(fd, data);
    // Each step runs only while those before it succeeded, so the first error is the one returned.
    // fchmod, unlike the mode given to open, is not narrowed by the umask.
    if (written && mode != 0600 && ::fchmod(fd, mode) != 0) written = tl::unexpected(os_error(errno));
    if (written && ::fsync(fd) != 0) written = tl::unexpected(os_error(errno));
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    if (::close(fd) != 0 && written) written = tl::unexpected(os_error(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return tl::unexpected(os_error(errno));
    return {};
}

void migrate(const fs::path& new_dir);

}  // namespace

// ---- store lock -------------------------------------------------------------

struct StoreLock::Slot {
    // Recursive, because store_write locks again on a thread that may already hold the lock. A
    // second flock through a newly opened descriptor would wait for the first forever, so only the
    // outermost lock opens the folder.
    std::recursive_mutex mutex;
    int depth = 0;  // guarded by mutex
    int fd = -1;    // the folder, flock-ed while depth > 0
    fs::path dir;
};

namespace {

std::mutex g_slots_mutex;
// Slots are never erased, and unique_ptr keeps each at a fixed address, so pointers from slot_for
// stay valid while the map grows.
std::map<std::string, std::unique_ptr<StoreLock::Slot>> g_slots;

StoreLock::Slot* slot_for(const fs::path& dir) {
    std::error_code ec;
    // Resolves links and relative parts, so that different spellings of one folder share a slot.
    fs::path key = fs::canonical(usable(dir), ec);
    if (ec) key = fs::absolute(usable(dir), ec).lexically_normal();
    std::lock_guard lock(g_slots_mutex);
    auto& slot = g_slots[key.string()];
    if (!slot) {
        slot = std::make_unique<StoreLock::Slot>();
        slot->dir = usable(dir);
    }
    return slot.get();
}

}  // namespace

core::Result<StoreLock> lock_stores_in(const fs::path& dir) {
    if (auto made = make_dirs(dir); !made) return tl::unexpected(made.error());
    StoreLock::Slot* slot = slot_for(dir);
    // Taken before depth is read and left locked on success. The returned StoreLock must be
    // dropped on this same thread, as a recursive mutex demands.
    slot->mutex.lock();
    if (slot->depth == 0) {
        int fd = ::open(slot->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            slot->mutex.unlock();
            return tl::unexpected(os_error(err));
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            slot->mutex.unlock();
            return tl::unexpected(os_error(err));
        }
        slot->fd = fd;
    }
    ++slot->depth;
    return StoreLock(slot);
}

core::Result<StoreLock> lock_stores() { return lock_stores_in(config_dir()); }

StoreLock::StoreLock(StoreLock&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

StoreLock::~StoreLock() {
    if (slot_ == nullptr) return;
    // store_write inside a held lock takes depth from 1 to 2 and back to 1, which keeps the flock;
    // only the outer drop to 0 closes the folder.
    if (--slot_->depth == 0) {
        ::close(slot_->fd);  // drops the flock
        slot_->fd = -1;
    }
    slot_->mutex.unlock();
}

// ---- folder -------------------------------------------------------------------

namespace {

// Copies one regular file (links followed) with its permission bits. The copy
// goes through a temporary sibling and a rename, so a process that finds the
// new "config.json" never reads half of it.
void copy_entry(const fs::path& from, const fs::path& to) {
    int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return;
    struct stat st{};
    // Folders and special files are passed over. fstat asks about the open descriptor, so the
    // check and the read concern the same file.
    if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(src);
        return;
    }
    auto data = read_all(src);
    ::close(src);
    if (!data) return;
    (void)replace_file(to, *data, st.st_mode & 07777);
}

// Locks through lock_stores_in because lock_stores would call config_dir, which finds no
// "config.json" yet and would come back here without end. The old folder is only read.
void migrate(const fs::path& new_dir) {
    auto base = config_base();
    if (!base) return;
    const fs::path old_dir = *base / "qoruzak";
    if (old_dir == new_dir) return;
    if (!path_exists(old_dir / "config.json")) return;
    if (!make_dirs(new_dir)) return;
    // Two processes starting together would both copy; the lock lets the
    // second one see the finished copy instead, and makes stores wait for it.
    auto lock = lock_stores_in(new_dir);
    if (lock && path_exists(new_dir / "config.json")) return;

    std::error_code ec;
    fs::directory_iterator it(old_dir, ec);
    if (ec) return;
    bool has_config = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        // "config.json" goes last: once it is there, the folder is complete.
        if (name == "config.json") {
            has_config = true;
            continue;
        }
        copy_entry(it->path(), new_dir / name);
    }
    // If the process dies before this copy, the next config_dir call finds no "config.json" and
    // repeats the whole migration.
    if (has_config) copy_entry(old_dir / "config.json", new_dir / "config.json");
    core::log::get("config")->info("eski QorUzak yapılandırması {} → {} taşındı", old_dir.string(),
                                   new_dir.string());
}

}  // namespace

fs::path config_dir() {
    // An override returns before the migration check, so no older folder is copied into it.
    if (auto v = env_text("ZELTRIX_HOME")) return fs::path(*v);
    if (auto v = env_text("QORUZAK_HOME")) return fs::path(*v);
    auto base = config_base();
    if (!base) return fs::path(".zeltrix");
    fs::path dir = *base / "zeltrix";
    if (!path_exists(dir / "config.json")) migrate(dir);
    return dir;
}

// ---- store write and read --------------------------------------------------

core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value) {
    std::string text;
    try {
        // Done before any lock or file access: dump throws on strings that are not valid UTF-8,
        // and the stored file then stays as it was.
        text = value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return core::fail(e.what(), "json");
    }
    const fs::path dir = config_dir();
    auto lock = lock_stores_in(dir);
    if (!lock) return tl::unexpected(lock.error());
    auto written = replace_file(dir / fs::path(name), text, 0600);
    if (!written) return written;
    // The rename is durable only once the folder itself is synced.
    ::fsync(lock->slot_->fd);
    return {};
}

core::Result<std::optional<std::string>> store_read(std::string_view name) {
    const fs::path path = config_dir() / fs::path(name);
    // A single read needs no lock, since rename swaps whole files and an open descriptor keeps the
    // old one. For a load-change-save the caller must hold the lock, or a write made in between is
    // lost.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return tl::unexpected(os_error(errno));
    }
    auto data = read_all(fd);
    ::close(fd);
    if (!data) return tl::unexpected(data.error());
    return std::optional<std::string>(std::move(*data));
}

void keep_bad(std::string_view name) {
    const fs::path path = config_dir() / fs::path(name);
    // Appends instead of swapping the extension: "config.json" becomes "config.json.bad". The
    // rename replaces an earlier file of that name, so only the latest is kept.
    fs::path bad = path;
    bad += ".bad";
    auto log = core::log::get("config");
    if (::rename(path.c_str(), bad.c_str()) == 0) {
        log->warn("{} okunamadı; {} olarak saklandı", path.string(), bad.string());
    } else if (errno != ENOENT) {
        log->warn("{} okunamadı ve kenara alınamadı: {}", path.string(),
                  std::generic_category().message(errno));
    }
}

}  // namespace config
