#pragma once
// History records for the history tests, holding only what a case sets.

#include <cstdint>
#include <string>
#include <vector>

#include "core/stores/gunluk.hpp"

namespace gunluk::ornek {

inline constexpr std::uint64_t kGun = 86400;

inline Kayit kayit(std::uint64_t id, std::uint64_t baslangic, std::string cihaz = "") {
    Kayit k;
    k.id = id;
    k.baslangic = baslangic;
    k.cihaz = std::move(cihaz);
    return k;
}

inline std::vector<std::uint64_t> idler(const std::vector<Kayit>& v) {
    std::vector<std::uint64_t> r;
    for (const auto& k : v) r.push_back(k.id);
    return r;
}

}  // namespace gunluk::ornek
