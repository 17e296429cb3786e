// Test support for the stores: a private HOME, file helpers, child processes
// with an explicit environment, and capture of a module's log lines.
#pragma once

#include <sys/stat.h>

#include <chrono>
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
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace stores_test {

namespace fs = std::filesystem;

// A fresh folder with HOME inside it; every variable that could point a store
// elsewhere is cleared, and all of them are restored afterwards.
class TempHome {
public:
    TempHome() {
        fs::create_directories(home());
        for (const char* name : kVars) env_.kaldir(name);
        env_.koy("HOME", home().string());
    }

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }

private:
    static constexpr const char* kVars[] = {"HOME", "ZELTRIX_HOME", "QORUZAK_HOME", "XDG_CONFIG_HOME",
                                            "ZELTRIX_KURULUM", "COMPUTERNAME"};
    testsupport::GeciciKlasor folder_{"zx-stores"};
    const fs::path root_ = folder_.yol();
    testsupport::Ortam env_;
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
inline std::unique_ptr<testsupport::Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                                 const Env& env,
                                                 const std::optional<fs::path>& out_file = std::nullopt) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions o;
    o.clean_env = true;
    for (const auto& [k, v] : env) o.env[k] = v;
    if (out_file) o.out = *out_file;
    o.err.clear();
    return std::make_unique<testsupport::Child>(std::move(argv), std::move(o));
}

// The exit status of a child once it has ended; -1 when it still runs after a minute.
inline int wait_exit(testsupport::Child& child) { return child.wait(std::chrono::minutes(1)).value_or(-1); }

struct RunResult {
    int exit_code;
    std::string out;
};

inline RunResult run(const std::string& program, const std::vector<std::string>& args, const Env& env,
                     const fs::path& scratch) {
    const fs::path out = scratch / "child-stdout.txt";
    auto child = spawn(program, args, env, out);
    const int code = wait_exit(*child);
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
