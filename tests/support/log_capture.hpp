// The log lines written while one test runs, caught in memory. The log's
// destination goes back to nothing before the stream they are written to
// ends.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/base/log.hpp"

namespace testsupport {

struct LogCapture {
    std::ostringstream lines;
    explicit LogCapture(const char* pattern = "%n: %v") {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
        sink->set_pattern(pattern);
        core::log::install_sink(sink, *core::log::parse_filter("debug"));
    }
    ~LogCapture() {
        core::log::install_sink(std::make_shared<spdlog::sinks::null_sink_mt>(), *core::log::parse_filter("off"));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string str() const { return lines.str(); }
};

}  // namespace testsupport
