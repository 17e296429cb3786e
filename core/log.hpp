// Logging: one set-up call, then one named logger per module.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace core::log {

// Installs the standard-error sink at level info. Safe to call more than once.
void setup();

// The logger of one module ("proto", "net", "host", ...), created on first use
// with the sinks and level that setup() installed.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace core::log
