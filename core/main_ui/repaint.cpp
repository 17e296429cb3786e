#include "core/main_ui/repaint.hpp"

#include <atomic>

namespace main_ui {

namespace {

enum : int { kBos, kDoluyor, kDolu };

struct Yuva {
    std::atomic<int> durum{kBos};
    std::function<void()> cagri;  // written once, before durum turns kDolu
};

Yuva& yuva() {
    static Yuva y;
    return y;
}

}  // namespace

bool gui_context_ayarla(std::function<void()> repaint) {
    auto& y = yuva();
    int bekleme = kBos;
    if (!y.durum.compare_exchange_strong(bekleme, kDoluyor, std::memory_order_acq_rel)) return false;
    y.cagri = std::move(repaint);
    y.durum.store(kDolu, std::memory_order_release);
    return true;
}

void repaint_callback() {
    auto& y = yuva();
    // Readers never lock: the callable is immutable once the slot reads full.
    if (y.durum.load(std::memory_order_acquire) != kDolu) return;
    if (y.cagri) y.cagri();
}

}  // namespace main_ui
