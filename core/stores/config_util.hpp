// Small stateless helpers of the settings module that the rest of the system
// shares: the normal form of a connection target, the password key, random
// keys and temporary passwords, the computer's name, the current time, and
// the Unicode white-space and UTF-8 handling they rest on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/text.hpp"

namespace config {

#include "core/base/text.hpp"

// The canonical form under which targets are compared, looked up and used as
// keychain accounts: trimmed, its digits of every script as ASCII digits
// (proto::ascii_digits); a device ID (digits and spaces only) loses its
// spaces; anything else is lower-cased by the full Unicode mapping.
std::string norm_target(std::string_view target);

// SHA-256 over the fixed password label and the trimmed password, as 64
// lower-case hex digits. Password-equivalent: never log it.
std::string derive_password_key(std::string_view password);

// 8 random bytes as 16 lower-case hex digits.
std::string new_key();

// 8 characters drawn uniformly from "abcdefghjkmnpqrstuvwxyz23456789".
std::string random_password();

// The computer's name, never empty: COMPUTERNAME when set, else the output of
// the `hostname` command without white space and ".local" suffixes, else
// "zeltrix". May run a child process: not for loops.
std::string hostname();

// Readies libsodium once (idempotent, thread-safe).
void ensure_sodium();

// Whole seconds since the Unix epoch; 0 before 1970.
std::uint64_t unix_now();
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

}  // namespace config
