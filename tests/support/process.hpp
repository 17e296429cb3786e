// Child processes for tests: started with their own arguments, environment
// and standard streams, read line by line or through files with deadlines,
// and stopped by pid (SIGTERM, then SIGKILL) and reaped when the test is done
// with them. Waiting for an exit, a line or a file's content sleeps on the
// process's pidfd, the pipe or an inotify watch, never on a timer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Changes to this process's environment for a child: a value set, or with
// nullopt the variable removed.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ChildOptions {
    EnvChanges env;
    // Start from an empty environment instead of this process's.
    bool clean_env = false;
    // Standard input: this text, then its end; or a pipe kept open for
    // send(); or this file.
    std::string input;
    bool input_open = false;
    std::filesystem::path input_file;
    // Standard output: to this file; or on a pipe read with line(); or on a
    // pipe whose reading end is already closed, so that every write fails.
    std::filesystem::path out = "/dev/null";
    bool out_pipe = false;
    bool out_closed = false;
    // Standard error: to this file; when empty, this process's own.
    std::filesystem::path err = "/dev/null";
};

// A child whose standard output the test reads by line, its errors going
// where this process's go.
inline ChildOptions reading_lines() {
    ChildOptions o;
    o.out_pipe = true;
    o.err.clear();
    return o;
}

// A program's output split at its line ends.
std::vector<std::string> lines_of(const std::string& text);

// The status of an ended child: its exit code, or 128 + the signal that
// ended it (as a shell reports it).
int exit_status(int wait_status);

class Child {
public:
    using Clock = std::chrono::steady_clock;

    // argv[0] is looked up through PATH when it has no '/'. Throws
    // std::runtime_error when the program cannot be started.
    explicit Child(std::vector<std::string> argv, ChildOptions options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // ---- standard output on a pipe
    // The next line, or none when none came within the limit or the output ended.
    std::optional<std::string> line(std::chrono::milliseconds limit);
    // The next line starting with `prefix`, without it; lines before it are passed over.
    std::optional<std::string> line_starting(const std::string& prefix, std::chrono::milliseconds limit);
    // When the output that held the last line() arrived.
    Clock::time_point last_line_at() const { return stamp_; }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return all_; }

    // ---- standard output and error in files
    std::string output() const;
    std::string errors() const;
    // Waits until the output file holds `text`; false at the limit, or once
    // the child has ended without writing it.
    bool wait_output(const std::string& text, std::chrono::milliseconds limit);

    // ---- standard input kept open
    bool send(const std::string& text);
    void close_input();

    // ---- its end
    // Its status once it has ended within the limit; none while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }
    // Ends it (SIGTERM; SIGKILL when it still runs after `grace`) and reaps
    // it; its status. Does nothing more once it has ended.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Ends it at once (SIGKILL) and reaps it.
    int kill_now();

private:
    bool wait_readable(int fd, Clock::time_point end);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
    int in_ = -1;
    int out_ = -1;
    std::filesystem::path out_file_, err_file_;
    std::string buf_;
    Clock::time_point stamp_;
    std::vector<std::string> all_;
};

// A child left running, its output and errors in these files.
inline std::unique_ptr<Child> in_background(const std::vector<std::string>& argv, ChildOptions o,
                                            const std::filesystem::path& out, const std::filesystem::path& err) {
    o.out = out;
    o.err = err;
    return std::make_unique<Child>(argv, std::move(o));
}

struct RunResult {
    int code = -1;  // as exit_status(); -1 when it could not start or was killed at the limit
    std::string out;
    std::string err;
};

// Runs a program to its end with the options' environment and input (their
// output settings are ignored) and returns what it wrote; killed at the limit.
RunResult run(const std::vector<std::string>& argv, const ChildOptions& options = {},
              std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testsupport
