/*
 * Runs the program's own executable again as a child process and feeds it the password through a
 * pipe. launch_viewer resolves the path, sizes the pipe, spawns with the list from
 * viewer_arguments, then writes the line and hands the pid and write end to reap_child_process.
 * The pipe must be large enough before the spawn, because the later write relies on that room.
 * Failures up to and including the spawn come back as translated text.
 */
#include "app/ana_pencere/izleyici_baslat.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "app/ortak/child_process.hpp"
#include "core/base/dil.hpp"

extern char** environ;

namespace main_ui {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

core::Result<std::string> running_executable() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return tl::unexpected(core::Error(errno_text(errno)));
    // readlink cuts a long path silently and adds no terminator, so a full buffer counts as too
    // long: 4095 bytes pass, 4096 do not.
    if (std::size_t(n) >= buf.size()) return tl::unexpected(core::Error(errno_text(ENAMETOOLONG)));
    buf.resize(std::size_t(n));
    return buf;
}

std::vector<std::string> viewer_arguments(const std::string& exe, std::string_view target, bool support) {
    std::vector<std::string> argv{exe, "--connect", std::string(target), "--password-stdin"};
    if (support) argv.emplace_back("--destek");
    return argv;
}

tl::expected<void, std::string> launch_viewer(const ViewerLauncher& launcher, std::string_view target,
                                              std::string_view password, bool support) {
    auto exe = launcher.executable ? launcher.executable() : running_executable();
    if (!exe) return tl::unexpected(dil::bicimle(dil::t("Başlatılamadı: {}"), {exe.error().message()}));

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return tl::unexpected(dil::bicimle(dil::t("İzleyici açılamadı: {}"), {errno_text(errno)}));
    // The pipe holds the whole password line, so it is written at once and
    // the frame never waits on the child (a longer line than the default
    // 64 KiB gets a larger pipe, up to the system's limit).
    const std::size_t line_size = password.size() + 1;
    const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    // The newline counts too: with a 65536-byte pipe, a 65535-byte password still fits and one
    // byte more asks for a resize. A failed size query also tries the resize.
    if (capacity < 0 || std::size_t(capacity) < line_size) {
        if (line_size > std::size_t(std::numeric_limits<int>::max()) ||
            ::fcntl(fds[1], F_SETPIPE_SZ, int(line_size)) < 0) {
            // Taken before the closes, which may overwrite errno. An oversized line never reached
            // fcntl, so it gets E2BIG instead.
            const int e = line_size > std::size_t(std::numeric_limits<int>::max()) ? E2BIG : errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return tl::unexpected(dil::bicimle(dil::t("İzleyici açılamadı: {}"), {errno_text(e)}));
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard input loses close-on-exec, while both original ends vanish at
    // exec. The child thus holds no write end that would keep it from seeing end of input.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    const std::vector<std::string> args = viewer_arguments(*exe, target, support);
    std::vector<char*> argv;
    // These pointers lead into args, which must stay alive and unchanged until the spawn returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // posix_spawn returns its error number, so rc is used here and not errno.
    if (rc != 0) {
        ::close(fds[1]);
        return tl::unexpected(dil::bicimle(dil::t("İzleyici açılamadı: {}"), {errno_text(rc)}));
    }

    main_::ChildProcess child;
    child.pid = pid;
    child.stdin_fd = fds[1];
    std::string line(password);
    line += '\n';
    std::size_t at = 0;
    while (at < line.size()) {
        const ssize_t n = ::write(fds[1], line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += std::size_t(n);
    }
    // Writing through volatile keeps the compiler from dropping the zeroing of a buffer that is
    // not read again.
    volatile char* p = line.data();
    for (std::size_t i = 0; i < line.size(); ++i) p[i] = 0;
    main_::reap_child_process(child);
    return {};
}

}  // namespace main_ui
