// The one holder of a process's settings. Every change is applied to the
// current record and written while no other change can run, so no part of
// the process can write an older copy of "config.json" over a newer one;
// readers take a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/base_error/error.hpp"
#include "core/stores/config.hpp"

namespace config {

// `current` with the keys that `edited` changed from `base` (the copy it was
// made from) taken over; keys it left alone keep what `current` holds, so a
// copy edited a while ago adds its own change and undoes nobody else's.
Config with_changes(const Config& current, const Config& base, const Config& edited);

class SettingsOwner {
public:
    explicit SettingsOwner(Config initial) : config_(std::move(initial)) {}
    SettingsOwner(const SettingsOwner&) = delete;
    SettingsOwner& operator=(const SettingsOwner&) = delete;

    Config snapshot() const;
    // Applies `change` to the current settings and writes them; the change
    // stays in force when the write fails (the user asked for it now). The
    // write's result.
    core::Result<void> update(const std::function<void(Config&)>& change);
    // Counts the changes made so far; a reader holding a copy compares it.
    std::uint64_t version() const;

private:
    mutable std::mutex mu_;
    Config config_;
    std::uint64_t version_ = 0;
};

}  // namespace config
