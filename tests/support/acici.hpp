// A stand-in for the program that opens links (xdg-open): a script that
// keeps what each start was given. Every start leaves one record of its own,
// moved into place once written, so a record that can be seen is whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class RecordingOpener {
public:
    using Args = std::vector<std::string>;

    // Writes the script into `dir` and keeps its records there.
    explicit RecordingOpener(const std::filesystem::path& dir);

    // The program to start in the opener's place.
    const std::filesystem::path& path() const { return script_; }
    // Each start's arguments, in the order the starts ended.
    std::vector<Args> opened() const;
    // Waits until a start was given exactly `args`; false at the limit.
    bool wait_for(const Args& args, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Forgets the starts recorded so far.
    void clear() const;

private:
    std::filesystem::path script_;
    std::filesystem::path records_;
};

}  // namespace testsupport
