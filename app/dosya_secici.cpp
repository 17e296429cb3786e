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
        start = end + 1;
    }
    return out;
}

std::vector<std::filesystem::path> dosyalar_sec(const std::string& baslik) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string title = "--title=" + baslik;
    const char* argv[] = {"zenity", "--file-selection", "--multiple", "--separator=\n", title.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "zenity", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        core::log::get("zeltrix::viewer_ui")->warn("dosya seçici açılamadı: zenity: {}", std::strerror(rc));
        return {};
    }
    std::string out;
    char buf[4096];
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return cevabi_coz(out);
}

}  // namespace dosya_secici
