// The zeltrix program run to its end by a test, on its own settings folder
// and without the caller's log filter unless the test gives one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace apptest {

inline testsupport::RunResult zeltrix(const std::vector<std::string>& args, const std::filesystem::path& home,
                                      testsupport::EnvChanges env = {}, std::string input = {}) {
    std::vector<std::string> argv{ZELTRIX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions s;
    s.env = std::move(env);
    s.env["ZELTRIX_HOME"] = home.string();
    s.env.try_emplace("ZELTRIX_LOG", std::nullopt);
    s.input = std::move(input);
    return testsupport::run(argv, s);
}

}  // namespace apptest
