// The password key the host pairs with.
#pragma once

#include <string>
#include <string_view>

#include "core/stores/config.hpp"

namespace host {

// The settings' permanent password key when one is set, else the key of the
// current temporary password. Password-equivalent: never log it.
std::string effective_password_key(const config::Config& settings, std::string_view temporary_password);

}  // namespace host
