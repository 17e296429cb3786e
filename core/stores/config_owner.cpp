#include "core/stores/config_owner.hpp"

namespace config {

Config SettingsOwner::snapshot() const {
    std::lock_guard lock(mu_);
    return config_;
}

core::Result<void> SettingsOwner::update(const std::function<void(Config&)>& change) {
    // The write happens under the lock: two changes never reach the file in
    // the opposite order from the one they were made in.
    std::lock_guard lock(mu_);
    change(config_);
    ++version_;
    return config_.save();
}

std::uint64_t SettingsOwner::version() const {
    std::lock_guard lock(mu_);
    return version_;
}

}  // namespace config
