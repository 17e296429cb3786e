// The local copy of the organisation's shared team book ("ortak-defter.json"):
// the server's entries, the edits made here since the last synchronisation,
// and the helpers with which the main window groups, tags and searches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_error/error.hpp"
#include "proto/defter.hpp"

namespace defter {

inline constexpr std::string_view kDosya = "ortak-defter.json";

struct OrtakDefter {
    std::uint64_t surum = 0;                    // server book version `kayitlar` reflects
    std::string kimlik;                         // the identity of the book `surum` counts in; empty: none
    std::vector<proto::DefterKaydi> kayitlar;   // as the server last sent them
    std::vector<proto::DefterKaydi> bekleyen;   // written here since; one per key
    std::vector<std::string> silinen;           // deleted here since; each key once
    std::vector<std::string> ekipler;           // the signed-in user's teams
    std::uint64_t son_esitleme = 0;             // Unix seconds; 0 = never

    // Records a local write: stamps the entry with now and the writer, takes
    // its key out of `silinen`, and replaces the pending entry of that key in
    // place or appends it.
    void yaz(proto::DefterKaydi kayit, std::string_view yazan);
    // Records a local deletion: drops the key's pending entries and lists the
    // key once in `silinen`. The stored entry stays until the server answers.
    void sil(std::string_view anahtar);
    // What the window shows: stored entries with the local edits laid over.
    std::vector<proto::DefterKaydi> gorunen() const;

    nlohmann::ordered_json to_json() const;
    // The book a file text holds; nothing when any part of it is unusable.
    static std::optional<OrtakDefter> coz(std::string_view text);

    bool operator==(const OrtakDefter&) const = default;
};

// The book in the configuration folder; the default book when the file is
// missing, unreadable or damaged.
OrtakDefter ortak_oku();

// Replaces the file with this book (0600, by rename). A damaged file found in
// its place is first kept aside as "ortak-defter.json.bad". Failures are
// logged, not reported: the caller's copy keeps the edit either way.
void ortak_yaz(const OrtakDefter& defter);

// Writes the book a successful synchronisation built from the server's
// answer, in one read-modify-write under the store lock: every pending entry
// and deleted key that the file holds now but `gonderilen` (the book the
// request was made from) did not is kept, so edits stored while the request
// was on its way survive. Reports whether the write happened.
core::Result<void> esitlenmis_yaz(OrtakDefter yeni, const OrtakDefter& gonderilen);

// Deletes the file (sign-out); nothing is reported.
void ortak_temizle();

struct Grup {
    std::string ad;  // trimmed; empty for entries without a group
    std::vector<proto::DefterKaydi> kayitlar;
    bool operator==(const Grup&) const = default;
};

// Groups by trimmed group name (byte-exact, first-seen order), then orders the
// groups stably by lower-cased name with the unnamed group last.
std::vector<Grup> gruplara_ayir(const std::vector<proto::DefterKaydi>& kayitlar);

// A typed tag text as a tag list: split at "," and ";", trimmed, empties
// dropped, at most the first 12; duplicates and case kept.
std::vector<std::string> etiketleri_coz(std::string_view metin);

// Whether an entry answers a search: the trimmed, lower-cased query inside
// its search text, or the normal form of the query inside the normal form of
// its target (so "456 7" style digit runs find grouped device IDs).
bool uyuyor(const proto::DefterKaydi& kayit, std::string_view arama);

}  // namespace defter
