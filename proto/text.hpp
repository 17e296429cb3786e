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

// The value of a decimal digit of a script the interface languages write:
// ASCII 0-9, Arabic-Indic (U+0660-U+0669, as Arabic keyboards type them) and
// Extended Arabic-Indic (U+06F0-U+06F9, as Persian ones do); -1 for any
// other character.
int digit_value(char32_t c);

// The text with every such digit written as its ASCII digit and everything
// else as it was: what every field taking an ID, an address, a port or a
// count reads before it parses.
std::string ascii_digits(std::string_view text);

// The digits of the input (of every script digit_value knows) as ASCII
// digits, in order; everything else is dropped.
std::string normalize_id(std::string_view text);

// The digits in groups of three from the left, joined by one space.
std::string format_id(std::string_view text);

// Lower-casing for every search and sort key: I→ı, İ→i, U+0307 dropped,
// ASCII A-Z lowered, the rest below U+00C0 unchanged, everything else by its
// full Unicode lower-case mapping taken one code point at a time.
std::string kucuk_harf(std::string_view text);

// Search keys compare in one form whatever order a keyboard put a letter's
// marks in: NFC (which sorts stacked marks by their combining class, so a
// shadda typed before a fatha reads as one typed after it), and, unless the
// query holds Arabic marks itself (U+064B-U+065F, U+0670), without those
// marks, so a voweled name is found by its bare letters. Both sides are
// lower-cased by their caller first, each search with its own rule.
bool arapca_isaret_var(std::string_view text);
std::string arama_bicimi(std::string_view lowered, bool isaretler_kalsin);
// Whether `lowered` holds `sorgu`, a query already in arama_bicimi's form
// (marks kept); an empty query is held by every text.
bool arama_uyar(std::string_view lowered, std::string_view sorgu);

// The first 8 bytes as upper-case hex, in groups of four digits joined by "-".
std::string fingerprint_text(std::span<const std::uint8_t> bytes);

// Every byte as two lower-case hex digits.
std::string hex(std::span<const std::uint8_t> bytes);

// The components of a relative path from a peer, or nothing when it must be refused.
std::optional<std::vector<std::string>> sanitize_rel_path(std::string_view path);

}  // namespace proto
