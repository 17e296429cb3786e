// Test support for the stores: a private HOME, file helpers, child processes
// with an explicit environment, and capture of a module's log lines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/base/log.hpp"

extern char** environ;

namespace stores_test {

namespace fs = std::filesystem;

// A fresh folder with HOME inside it; every variable that could point a store
// elsewhere is cleared, and all of them are restored afterwards.
class TempHome {
public:
    TempHome() {
        std::string tmpl = (fs::temp_directory_path() / "zx-stores-XXXXXX").string();
        root_ = fs::path(::mkdtemp(tmpl.data()));
        fs::create_directories(home());
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            if (v != nullptr) saved_[name] = v;
            ::unsetenv(name);
        }
        ::setenv("HOME", home().c_str(), 1);
    }
    ~TempHome() {
        for (const char* name : kVars) {
            auto it = saved_.find(name);
            if (it != saved_.end()) {
                ::setenv(name, it->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }

private:
    static constexpr const char* kVars[] = {"HOME", "ZELTRIX_HOME", "QORUZAK_HOME", "XDG_CONFIG_HOME",
                                            "ZELTRIX_KURULUM", "COMPUTERNAME"};
    fs::path root_;
    std::map<std::string, std::string> saved_;
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& p, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(p.c_str(), mode);
}

inline mode_t file_mode(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

using Env = std::map<std::string, std::string>;

// Starts `program` with exactly `env` as its environment; stdout goes to
// `out_file` when given.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args, const Env& env,
                   const std::optional<fs::path>& out_file = std::nullopt) {
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_file) {
        posix_spawn_file_actions_addopen(&actions, 1, out_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of a child (-1 when it did not exit normally).
inline int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RunResult {
    int exit_code;
    std::string out;
};

inline RunResult run(const std::string& program, const std::vector<std::string>& args, const Env& env,
                     const fs::path& scratch) {
    fs::path out = scratch / "child-stdout.txt";
    pid_t pid = spawn(program, args, env, out);
    if (pid < 0) return {-1, {}};
    int code = wait_exit(pid);
    return {code, read_text(out)};
}

// Collects what one module's logger writes while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& target) : logger_(core::log::get(target)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            if (*it == sink_) {
                sinks.erase(it);
                break;
            }
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // One entry per line, "<level> <text>".
    std::vector<std::string> lines() {
        logger_->flush();
        std::vector<std::string> out;
        std::istringstream in(stream_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace stores_test
