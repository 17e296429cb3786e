/*
 * Derives the temporary password's key on each call, but skips that work while a permanent key is
 * set.
 */
#include "core/host/password_key.hpp"

#include "core/stores/config_util.hpp"

namespace host {

std::string effective_password_key(const config::Config& settings, std::string_view temporary_password) {
    if (!settings.permanent_password_key.empty()) return settings.permanent_password_key;
    return config::derive_password_key(temporary_password);
}

}  // namespace host
