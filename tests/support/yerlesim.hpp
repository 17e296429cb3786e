// Layout checks over the kit's record of labelled rectangles: whether each
// control lies whole inside an area and whether two of them share any
// point. Each returns what it found wrong, one line per fault, so that a
// table test can name every misplaced control at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qor-cizici/arayuz.hpp"

namespace testsupport {

using Oge = std::pair<std::string, qor_cizici::Rect>;

inline bool icinde(const qor_cizici::Rect& r, const qor_cizici::Rect& alan) {
    return r.min.x >= alan.min.x && r.min.y >= alan.min.y && r.max.x <= alan.max.x && r.max.y <= alan.max.y;
}

// Rectangles that only touch along an edge do not overlap.
inline bool ortusur(const qor_cizici::Rect& a, const qor_cizici::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

inline std::string kutu_yazisi(const qor_cizici::Rect& r) {
    return std::to_string(int(r.min.x)) + "," + std::to_string(int(r.min.y)) + " - " + std::to_string(int(r.max.x)) +
           "," + std::to_string(int(r.max.y));
}

// Every control outside `alan` and every pair of controls that overlap.
inline std::vector<std::string> yerlesim_hatalari(const std::vector<Oge>& ogeler, const qor_cizici::Rect& alan) {
    std::vector<std::string> hatalar;
    for (std::size_t i = 0; i < ogeler.size(); ++i) {
        const auto& [ad, r] = ogeler[i];
        if (!icinde(r, alan)) hatalar.push_back(ad + " at " + kutu_yazisi(r) + " lies outside " + kutu_yazisi(alan));
        for (std::size_t j = 0; j < i; ++j)
            if (ortusur(r, ogeler[j].second))
                hatalar.push_back(ad + " at " + kutu_yazisi(r) + " lies on " + ogeler[j].first + " at " +
                                  kutu_yazisi(ogeler[j].second));
    }
    return hatalar;
}

}  // namespace testsupport
