// System services of the shim: access checks, display sleep, the shell's
// hooks, restart and lock, and the freedesktop.org Trash.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/native/qrz.h"
#include "core/native/seams.hpp"
#include "core/native/shim.hpp"
#include "core/native/x11.hpp"

// Answers display capability queries, holds the display-sleep suspension, relays show requests to
// the shell, runs the restart and lock commands, and moves items into the Trash. The C entry
// points at the end turn exceptions from the calls they guard into a failure value or a no-op. The
// sleep connection, the poster with its context, and the command overrides each have their own
// mutex, while the accessory flag is atomic. Trashing reserves an info file first and then renames
// the item, undoing the reservation if the rename fails.
extern char** environ;

namespace qrz {

// The capacity test comes before the subtraction because cap - 1 would turn into a huge size for
// cap 0. With cap 4, "hello" becomes "hel" plus the NUL.
void write_out(char* buf, int cap, std::string_view text) {
    if (buf == nullptr || cap < 1) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(cap - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening to 64 bits comes before the multiplication; 2 s and 3500 ns give 2000003.
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

void name_thread(std::string_view name) {
    char buf[16] = {};
    // Linux allows 16 bytes including the NUL and rejects longer names, so at most 15 are copied
    // into the zeroed buffer.
    std::memcpy(buf, name.data(), std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), buf);
}

namespace {

// ---- display sleep ----

std::mutex g_sleep_mutex;
// Guarded by g_sleep_mutex; being non-null is itself the record that the suspension is held.
std::unique_ptr<x11::Connection> g_sleep_conn;  // open while the suspension is held

// ---- shell hooks ----

std::mutex g_poster_mutex;
// The pointer and its context change together under g_poster_mutex, so a call can't pair one with
// the other's predecessor.
qrz_main_poster g_poster = nullptr;
void* g_poster_ctx = nullptr;
std::atomic<bool> g_accessory{false};

// ---- commands ----

std::mutex g_command_mutex;
std::vector<std::string> g_restart_argv;
std::vector<std::string> g_lock_argv;

// Returns a copy made under the lock, so the command later runs without holding it and an override
// set meanwhile affects only later runs.
std::vector<std::string> command_argv(seams::Command which) {
    std::lock_guard lock(g_command_mutex);
    const auto& custom = which == seams::Command::Restart ? g_restart_argv : g_lock_argv;
    if (!custom.empty()) return custom;
    if (which == seams::Command::Restart) return {"systemctl", "reboot"};
    return {"loginctl", "lock-session"};
}

// Runs a fixed argument vector without a shell; true on exit status 0.
bool run_command(seams::Command which) {
    std::vector<std::string> args = command_argv(which);
    std::vector<char*> argv;
    // These pointers refer into args, which must stay alive and unchanged until the spawn call
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Blocks until the child exits and reaps it; a signal that interrupts the wait only restarts
    // it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- Trash ----

std::string home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return h;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // pw's strings live in buf, so the directory is copied into the returned string before buf
    // goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) return pw.pw_dir;
    return {};
}

std::string data_home() {
    // A relative value is ignored like an unset one. An empty result means no home directory was
    // found either.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') return x;
    const std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.local/share";
}

bool make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

bool make_dirs(const std::string& path) {
    // Creates each prefix in turn, parents first: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // Starting at 1 skips the empty prefix before the leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!make_dir(path.substr(0, i))) return false;
        }
    }
    return true;
}

std::string percent_encode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for non-ASCII text. A space
    // becomes "%20", and the two UTF-8 bytes of "ş" become "%C5%9F"; slashes stay as separators.
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the next one resumes at done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Moves the item into the Trash; 0 on success, else an errno value. The item
// is never copied: it is either where it was or in files/ with its info file.
int trash_item(const char* path) {
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    if (item.empty()) return ENOENT;
    struct stat st{};
    // lstat looks at a symbolic link itself, so a dangling link can be trashed too.
    if (lstat(item.c_str(), &st) != 0) return errno;

    const std::size_t slash = item.rfind('/');
    const std::string name = slash == std::string::npos ? item : item.substr(slash + 1);
    // "/tmp/a.txt" splits into "/tmp" and "a.txt", a bare "a.txt" gets the parent ".", and "/a"
    // gets "/". The path "/" leaves an empty name and is refused below.
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : item.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return EINVAL;
    // Only the parent is resolved: resolving the whole path would record a link's target instead
    // of the link's own place.
    char* real_parent = realpath(parent.c_str(), nullptr);
    if (real_parent == nullptr) return errno;
    std::string original = real_parent;
    std::free(real_parent);
    // The root directory already ends in a slash, so none is added there.
    if (original.back() != '/') original += '/';
    original += name;

    const std::string base = data_home();
    if (base.empty()) return ENOENT;
    const std::string trash = base + "/Trash";
    if (!make_dirs(trash + "/files") || !make_dirs(trash + "/info")) return errno;

    char date[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info_text =
        "[Trash Info]\nPath=" + percent_encode(original) + "\nDeletionDate=" + date + "\n";

    // Tries "a.txt", then "a.txt.2", "a.txt.3" and so on, until a name is free in both info/ and
    // files/.
    for (int n = 1; n < 100000; ++n) {
        const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        const std::string info = trash + "/info/" + entry + ".trashinfo";
        // Reserving the info name first keeps two trashers from taking the same slot.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const bool written = write_all(fd, info_text);
        // Saved at once, since close and unlink may overwrite errno.
        const int write_errno = errno;
        ::close(fd);
        if (!written) {
            ::unlink(info.c_str());
            return write_errno;
        }
        const std::string target = trash + "/files/" + entry;
        // No-replace: a stray item already in files/ must not be overwritten.
        if (renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
        const int err = errno;
        ::unlink(info.c_str());
        // The name is taken in files/ only; its reservation has just been removed, so the next
        // number is tried. Other errors, such as EXDEV for an item on another filesystem, go back
        // to the caller with the item still in place.
        if (err == EEXIST) continue;
        return err;
    }
    return EEXIST;
}

}  // namespace

namespace seams {

void set_command(Command which, std::vector<std::string> argv) {
    std::lock_guard lock(g_command_mutex);
    (which == Command::Restart ? g_restart_argv : g_lock_argv) = std::move(argv);
}

bool sleep_held() {
    std::lock_guard lock(g_sleep_mutex);
    return g_sleep_conn != nullptr;
}

}  // namespace seams

// Used by the input source too.
bool lock_session() { return run_command(seams::Command::Lock); }

}  // namespace qrz

extern "C" {

int qrz_screen_access(int) noexcept {
    try {
        return qrz::x11::with_query_display(0, [](::Display* d) {
            int major = 0, minor = 0;
            Bool pixmaps = False;
            // Only the extension's presence decides the result; the version and pixmap answers are
            // not used.
            return XShmQueryVersion(d, &major, &minor, &pixmaps) ? 1 : 0;
        });
    } catch (...) {
        return 0;
    }
}

int qrz_input_access(int) noexcept {
    try {
        return qrz::x11::with_query_display(0, [](::Display* d) {
            int event = 0, error = 0, major = 0, minor = 0;
            return XTestQueryExtension(d, &event, &error, &major, &minor) ? 1 : 0;
        });
    } catch (...) {
        return 0;
    }
}

void qrz_prevent_sleep(int on) noexcept {
    try {
        std::lock_guard lock(qrz::g_sleep_mutex);
        // A repeated "on" must not suspend again: the server counts suspensions per client, and a
        // single "off" has to end them.
        if (on != 0 && !qrz::g_sleep_conn) {
            auto conn = qrz::x11::Connection::open();
            if (!conn) return;
            int event = 0, error = 0;
            // Returning here drops the local connection and leaves the state as not held, so a
            // later call tries again.
            if (!XScreenSaverQueryExtension(conn->get(), &event, &error)) return;
            XScreenSaverSuspend(conn->get(), True);
            // Without the flush the request could stay in Xlib's output buffer, as nothing else
            // here uses this connection.
            XFlush(conn->get());
            qrz::g_sleep_conn = std::move(conn);
        } else if (on == 0 && qrz::g_sleep_conn) {
            // Closing the connection also ends the suspension on the server.
            XScreenSaverSuspend(qrz::g_sleep_conn->get(), False);
            XFlush(qrz::g_sleep_conn->get());
            qrz::g_sleep_conn.reset();
        }
    } catch (...) {
    }
}

void qrz_accessory_app(void) noexcept { qrz::g_accessory.store(true); }

int qrz_is_accessory_app(void) noexcept { return qrz::g_accessory.load() ? 1 : 0; }

void qrz_set_show_app_poster(qrz_main_poster post, void* ctx) noexcept {
    std::lock_guard lock(qrz::g_poster_mutex);
    qrz::g_poster = post;
    qrz::g_poster_ctx = ctx;
}

void qrz_show_app(void) noexcept {
    try {
        std::lock_guard lock(qrz::g_poster_mutex);
        // Runs with the mutex held, so once qrz_set_show_app_poster returns, the previous context
        // is no longer in use. A poster that called back into either function would deadlock.
        if (qrz::g_poster != nullptr) qrz::g_poster(qrz::g_poster_ctx);
    } catch (...) {
    }
}

// Waits for the command to finish; 1 means it exited with status 0.
int qrz_restart(void) noexcept {
    try {
        return qrz::run_command(qrz::seams::Command::Restart) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int qrz_trash(const char* path, char* err, int err_cap) noexcept {
    try {
        if (path == nullptr) {
            qrz::write_out(err, err_cap, std::strerror(EINVAL));
            return 0;
        }
        const int e = qrz::trash_item(path);
        if (e == 0) return 1;
        char buf[256] = {};
        // The GNU strerror_r may return a static text and leave buf untouched, so the returned
        // pointer is the one to use.
        const char* text = strerror_r(e, buf, sizeof buf);
        qrz::write_out(err, err_cap, text);
        return 0;
    } catch (...) {
        qrz::write_out(err, err_cap, "bilinmeyen hata");
        return 0;
    }
}

}  // extern "C"
