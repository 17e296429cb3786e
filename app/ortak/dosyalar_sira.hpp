// The file browser's entry order: folders first in both directions, then by
// name (full Unicode lower-casing, byte order), size or modification time;
// a goes-before test for a stable sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/session.hpp"

namespace dosyalar {

struct SiraAyari {
    std::uint8_t sutun = 0;  // 0 name, 1 size, 2 modification time
    bool azalan = false;
};

// What the order reads of an entry.
struct SiraAnahtari {
    std::string_view ad;
    std::uint64_t boyut = 0;
    std::uint64_t zaman = 0;
    bool klasor = false;
};

// Lower-cased by the language-independent full mapping.
std::string kucuk_harf(std::string_view ad);

bool once_gelir(const SiraAyari& ayar, const SiraAnahtari& a, const SiraAnahtari& b);
// The same order for names that are already lower-cased with kucuk_harf: a
// list lower-cases each name once and then sorts.
bool once_gelir_kucuk(const SiraAyari& ayar, const SiraAnahtari& a, const SiraAnahtari& b);

bool uzak_siralama(const SiraAyari& ayar, const proto::RemoteEntry& a, const proto::RemoteEntry& b);

// Over the browser's local list: any record with name, size, modified and
// is_dir.
template <class Kayit>
bool yerel_siralama(const SiraAyari& ayar, const std::vector<Kayit>& liste, std::size_t i, std::size_t j) {
    const auto& a = liste[i];
    const auto& b = liste[j];
    return once_gelir(ayar, {a.name, a.size, a.modified, a.is_dir}, {b.name, b.size, b.modified, b.is_dir});
}

}  // namespace dosyalar
