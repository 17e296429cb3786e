// Text helpers shared by sessions, stores and windows: device ID forms,
// Turkish-aware lower-casing, fingerprint display and peer path checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proto {

// The ASCII digits of the input, in order; everything else is dropped.
std::string normalize_id(std::string_view text);

// The digits in groups of three from the left, joined by one space.
std::string format_id(std::string_view text);

// Lower-casing for every search and sort key: I→ı, İ→i, U+0307 dropped,
// ASCII A-Z lowered, the rest below U+00C0 unchanged, everything else by its
// full Unicode lower-case mapping taken one code point at a time.
std::string kucuk_harf(std::string_view text);

// The first 8 bytes as upper-case hex, in groups of four digits joined by "-".
std::string fingerprint_text(std::span<const std::uint8_t> bytes);

// Every byte as two lower-case hex digits.
std::string hex(std::span<const std::uint8_t> bytes);

// The components of a relative path from a peer, or nothing when it must be refused.
std::optional<std::vector<std::string>> sanitize_rel_path(std::string_view path);

}  // namespace proto
