#include "core/stores/config_owner.hpp"

#include <nlohmann/json.hpp>

namespace config {

Config with_changes(const Config& current, const Config& base, const Config& edited) {
    const nlohmann::ordered_json was = base.to_json(), now = edited.to_json();
    nlohmann::ordered_json out = current.to_json();
    for (const auto& [key, value] : now.items())
        if (!was.contains(key) || was[key] != value) out[key] = value;
    auto merged = Config::parse(out.dump());
    // Our own record always reads back; should it not, what is in force stays.
    return merged ? std::move(*merged) : current;
}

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
