/*
 * Asks the user for paths by running zenity as a child process and reading what it prints. The
 * three pickers differ in the options they pass and in how many paths they give back. Each one
 * blocks in zenity() until the child ends, then cevabi_coz turns the output into paths, and
 * tek_yol cuts the list to its first entry where a single answer is wanted. Nothing is remembered
 * between calls.
 */
#include "app/dosya_secici.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/log.hpp"

extern char** environ;

namespace dosya_secici {

std::vector<std::filesystem::path> cevabi_coz(const std::string& cikti) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    while (start < cikti.size()) {
        std::size_t end = cikti.find('\n', start);
        if (end == std::string::npos) end = cikti.size();
        std::string line = cikti.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '/') out.emplace_back(line);
        // With no line break after the last path, end is the size, so start passes it and the loop
        // stops: for "/a\n/b" (size 5) start goes 0, 3, 6.
        start = end + 1;
    }
    return out;
}

namespace {

// Runs zenity with this argument vector; its standard output, or none when
// it could not start or ended without an answer (cancelled).
std::optional<std::string> zenity(const std::vector<std::string>& args) {
    int p[2];
    // O_CLOEXEC keeps both pipe ends out of the started program; the dup2 below clears the flag on
    // the standard output copy alone.
    if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "zenity", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    // posix_spawnp returns the error number itself, so strerror is given rc and not errno.
    if (rc != 0) {
        ::close(p[0]);
        core::log::get("zeltrix::viewer_ui")->warn("dosya seçici açılamadı: zenity: {}", std::strerror(rc));
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    // Drained before waitpid, as a child blocked on a full pipe would never exit. End of file can
    // come because the parent has closed its own write end above.
    for (;;) {
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(p[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// A failed or cancelled run and an answer without an absolute path both give none.
std::optional<std::filesystem::path> tek_yol(const std::optional<std::string>& out) {
    if (!out) return std::nullopt;
    std::vector<std::filesystem::path> yollar = cevabi_coz(*out);
    if (yollar.empty()) return std::nullopt;
    return yollar.front();
}

}  // namespace

std::vector<std::filesystem::path> dosyalar_sec(const std::string& baslik) {
    const std::optional<std::string> out =
        zenity({"zenity", "--file-selection", "--multiple", "--separator=\n", "--title=" + baslik});
    return out ? cevabi_coz(*out) : std::vector<std::filesystem::path>{};
}

std::optional<std::filesystem::path> klasor_sec(const std::string& baslik) {
    return tek_yol(zenity({"zenity", "--file-selection", "--directory", "--title=" + baslik}));
}

std::optional<std::filesystem::path> kayit_yeri_sec(const std::string& baslik, const std::string& ad) {
    // The suggested name alone: zenity opens it in its current folder.
    return tek_yol(zenity({"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + baslik,
                           "--filename=" + ad}));
}

}  // namespace dosya_secici
