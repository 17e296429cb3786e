// Saved connection passwords: one keychain item per connection target,
// under the account "zeltrix:" + the target's normal form, so every spelling
// of one target shares the item. The passwords never reach the settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base_error/error.hpp"

namespace anahtarlik {

// Passwords longer than this would read back cut (the read buffer holds 512
// bytes with its terminating zero), so they are refused.
inline constexpr std::size_t kEnUzunParola = 511;

// Stores the trimmed password for the target; a blank password deletes the
// saved one instead.
core::Result<void> yaz(std::string_view hedef, std::string_view parola);

// The saved password, or none (also when the keychain is unavailable).
std::optional<std::string> oku(std::string_view hedef);

// Deletes the saved password; failures are ignored.
void sil(std::string_view hedef);

}  // namespace anahtarlik
