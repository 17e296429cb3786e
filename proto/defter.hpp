// One entry of the shared team address book.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "proto/wire.hpp"

namespace proto::json {
class Value;
}

namespace proto {

struct DefterKaydi {
    std::string anahtar;
    std::string ad;
    std::string hedef;
    std::string not_;  // "not" in every encoding; the word is reserved in C++
    std::vector<std::string> etiketler;
    std::string grup;
    std::string ekip;
    std::uint64_t guncellendi = 0;
    std::string yazan;
    ZX_FIELDS(anahtar, ad, hedef, not_, etiketler, grup, ekip, guncellendi, yazan)

    // The text a search query is matched against (lower-cased the Turkish way).
    std::string arama_metni() const;
};

// JSON form: an object with all nine keys (other keys skipped; the first
// missing key in field order is reported), or an array of the nine values.
core::Result<void> read_json(const json::Value& v, DefterKaydi& out);
// Writes the object form, keys in field order.
void to_json(nlohmann::ordered_json& j, const DefterKaydi& k);

// The visible book.
struct DefterBirlesimi {
    std::vector<DefterKaydi> kayitlar;
};

// Lays the local edits over the stored entries: a pending entry always
// replaces the stored one of its key, a deleted key hides its first stored
// entry unless it is pending too; the result is ordered stably by lower-cased
// group, then lower-cased name. Which of two changes to one entry stands is
// the server's to decide, by its own order: the two computers' clocks say
// nothing about it, so the window shows what this person wrote until then.
DefterBirlesimi defter_birlestir(const std::vector<DefterKaydi>& kayitlar,
                                 const std::vector<DefterKaydi>& bekleyen,
                                 const std::vector<std::string>& silinen);

}  // namespace proto
