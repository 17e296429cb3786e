/*
 * Hands out named loggers that share one standard-error sink, created by whichever of setup and
 * get runs first, under one mutex.
 */
#include "core/log.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace core::log {

namespace {
std::mutex g_mutex;
spdlog::sink_ptr g_sink;

spdlog::sink_ptr sink_locked() {
    if (!g_sink) g_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    return g_sink;
}
}  // namespace

void setup() {
    std::lock_guard lock(g_mutex);
    sink_locked();
    spdlog::set_level(spdlog::level::info);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    std::lock_guard lock(g_mutex);
    // Looked up first because spdlog refuses to register a name twice; the lock keeps both steps
    // together.
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = std::make_shared<spdlog::logger>(target, sink_locked());
    logger->set_level(spdlog::get_level());
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace core::log
