/*
 * Writes a shell script to run in place of xdg-open and reads back the arguments of each start.
 * The constructor creates the script and its record folder, opened() parses the records,
 * wait_for() polls opened(), and clear() deletes them. That folder is the only state the started
 * scripts and the test share.
 */
#include "tests/support/acici.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// `text` as one single-quoted shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // A quote closes the word, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

RecordingOpener::RecordingOpener(const fs::path& dir) : script_(dir / "xdg-open"), records_(dir / "acilanlar") {
    fs::create_directories(records_);
    // Each argument ends with a NUL, so any text is kept as it came; the
    // record's name orders the starts by the time they ended.
    const std::string r = quoted(records_.string());
    std::ofstream s(script_);
    // Without the $# test, printf given no arguments would still write one NUL, which reads back
    // as one empty argument.
    s << "#!/bin/sh\n"
      << "t=" << r << "/.$$\n"
      << ": > \"$t\"\n"
      << "if [ $# -gt 0 ]; then printf '%s\\0' \"$@\" > \"$t\"; fi\n"
      << "mv \"$t\" " << r << "/\"$(date +%s%N)-$$\"\n";
    // Closing flushes the buffer, so a failed write shows in the check below.
    s.close();
    if (!s) throw std::runtime_error("cannot write " + script_.string());
    fs::permissions(script_, fs::perms::owner_all);
}

std::vector<RecordingOpener::Args> RecordingOpener::opened() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(records_))
        if (e.path().filename().string().front() != '.') names.push_back(e.path());
    std::sort(names.begin(), names.end());
    std::vector<Args> out;
    for (const auto& n : names) {
        std::ifstream in(n, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        Args args;
        std::string arg;
        for (char c : text.str()) {
            // NUL ends an argument rather than separating two: "a\0\0" gives {"a", ""}, an empty
            // record gives {}.
            if (c != '\0') {
                arg += c;
                continue;
            }
            args.push_back(std::move(arg));
            arg.clear();
        }
        out.push_back(std::move(args));
    }
    return out;
}

bool RecordingOpener::wait_for(const Args& args, std::chrono::milliseconds limit) const {
    return eventually(
        [&] {
            // Earlier starts match too; call clear() first to wait for a new one.
            const auto all = opened();
            return std::find(all.begin(), all.end(), args) != all.end();
        },
        limit);
}

void RecordingOpener::clear() const {
    // Dot files stay, since a script still running has yet to rename its own.
    for (const auto& e : fs::directory_iterator(records_))
        if (e.path().filename().string().front() != '.') fs::remove(e.path());
}

}  // namespace testsupport
