// The overlay's status line: what the main window writes to the overlay
// child's standard input, one compact JSON object and a line feed per
// status, and the strict reading the child applies to every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/json.hpp"

namespace overlay {

// One file transfer as the overlay shows it.
struct Item {
    bool outgoing = false;  // this computer sends
    std::string name;
    std::string current;  // the file being copied now; may be empty
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Item&) const = default;
};

// The strip lists this many transfers; the others are counted in "daha".
inline constexpr std::size_t kShownItems = 3;

struct Durum {
    std::vector<Item> items;
    bool ses = false;        // system sound is sent to a viewer
    bool mikrofon = false;   // the microphone is sent to a viewer
    std::uint64_t daha = 0;  // transfers running but not listed
    bool operator==(const Durum&) const = default;
};

// Keys in the order above ("daha" only when not 0), compact, UTF-8 as it is (a byte that is not UTF-8
// becomes U+FFFD), one line feed at the end.
std::string write_status_line(const Durum& d);

// One line without its line feed. Missing "items", "ses", "mikrofon" or
// "daha" read as empty, false and 0; unknown keys are skipped; an item needs all five keys;
// a key twice, a number with a sign, fraction or exponent, or anything after
// the object makes the line invalid (none).
std::optional<Durum> read_status_line(std::string_view line);

core::Result<void> read_json(const proto::json::Value& v, Item& item);

}  // namespace overlay
