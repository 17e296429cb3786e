// The start both driver programs share: the crypto library, the log in the
// settings folder, the settings and their language. Nothing when the
// settings cannot be read (the reason is on standard error).
#pragma once

#include <iostream>
#include <optional>

#include "core/base/runtime.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/stores/config.hpp"

namespace surucu {

inline std::optional<config::Config> baslat() {
    core::init_crypto();
    const auto folder = config::Config::path().parent_path();
    core::log::install(folder.empty() ? std::nullopt : std::optional(folder), core::log::filter_from_environment());
    auto cfg = config::Config::load();
    if (!cfg) {
        std::cerr << cfg.error().to_string() << '\n';
        return std::nullopt;
    }
    dil::baslat(cfg->language);
    return std::move(*cfg);
}

}  // namespace surucu
