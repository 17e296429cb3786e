/*
 * Refills a token bucket from elapsed time: doldur stores the new level, dolu only computes it.
 */
#include "sunucu/sinir.hpp"

#include <algorithm>

namespace sunucu {

void Kova::doldur(const Oran& o, Zaman simdi) {
    // An earlier or equal time changes nothing, so son_ never moves back.
    if (simdi > son_) {
        const double saniye = std::chrono::duration<double>(simdi - son_).count();
        dolu_ = std::min(o.kapasite, dolu_ + saniye * o.saniyede);
        son_ = simdi;
    }
}

bool Kova::dolu(const Oran& o, Zaman simdi) const {
    const double saniye = simdi > son_ ? std::chrono::duration<double>(simdi - son_).count() : 0.0;
    return dolu_ + saniye * o.saniyede >= o.kapasite;
}

}  // namespace sunucu
