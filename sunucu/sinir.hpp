// How often one key (an address, a user name, an exchange) may do something:
// a token bucket for rates and a window of failures for guesses. Plain
// structures with the time passed in; their users hold their own locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "core/base/time.hpp"

namespace sunucu {

using Zaman = std::chrono::steady_clock::time_point;

// The server's clocks: monotonic for limits and the relay, Unix seconds for
// what outlives a restart. Tests move both.
struct Saat {
    std::function<Zaman()> simdi = [] { return std::chrono::steady_clock::now(); };
    std::function<std::uint64_t()> unix = [] { return core::unix_now(); };
};

// A rate: a burst of `kapasite` units, refilled at `saniyede` units a second.
struct Oran {
    double kapasite = 0;
    double saniyede = 0;
};

class Kova {
public:
    Kova(const Oran& o, Zaman simdi) : dolu_(o.kapasite), son_(simdi) {}

    // Whether `bedel` units are there now (refilled up to the burst).
    bool yeter(const Oran& o, double bedel, Zaman simdi) {
        doldur(o, simdi);
        return dolu_ >= bedel;
    }
    void harca(double bedel) { dolu_ -= bedel; }
    bool al(const Oran& o, double bedel, Zaman simdi) {
        if (!yeter(o, bedel, simdi)) return false;
        harca(bedel);
        return true;
    }
    // A full bucket says no more than a missing one: it can be forgotten.
    bool dolu(const Oran& o, Zaman simdi) const;

private:
    void doldur(const Oran& o, Zaman simdi);
    double dolu_;
    Zaman son_;
};

// One bucket per key, at most `en_fazla` keys. When the table is full, the
// keys whose buckets have refilled are forgotten; if none has, a new key is
// refused, so memory stays bounded whoever asks.
template <class Anahtar, class Hash = std::hash<Anahtar>>
class KovaTablosu {
public:
    KovaTablosu(Oran oran, std::size_t en_fazla) : oran_(oran), en_fazla_(en_fazla) {}

    Kova* bul(const Anahtar& a, Zaman simdi) {
        if (auto it = kovalar_.find(a); it != kovalar_.end()) return &it->second;
        if (kovalar_.size() >= en_fazla_) {
            // At most once a second, so a full table of debtors costs no
            // sweep per call.
            if (simdi - son_supurme_ < std::chrono::seconds(1)) return nullptr;
            son_supurme_ = simdi;
            std::erase_if(kovalar_, [&](auto& k) { return k.second.dolu(oran_, simdi); });
            if (kovalar_.size() >= en_fazla_) return nullptr;
        }
        return &kovalar_.emplace(a, Kova(oran_, simdi)).first->second;
    }
    bool al(const Anahtar& a, double bedel, Zaman simdi) {
        Kova* k = bul(a, simdi);
        return k && k->al(oran_, bedel, simdi);
    }
    const Oran& oran() const { return oran_; }
    std::size_t boyut() const { return kovalar_.size(); }

private:
    Oran oran_;
    std::size_t en_fazla_;
    Zaman son_supurme_{};
    std::unordered_map<Anahtar, Kova, Hash> kovalar_;
};

// At most `hak` failures per key within `pencere`.
struct DenemeSiniri {
    std::size_t hak = 5;
    std::chrono::seconds pencere{300};
};

// Failures per key within a sliding window. An attempt holds a place from
// its start until its outcome, so attempts that run side by side cannot
// overshoot the allowance. At most `en_fazla` keys: with the table full, a
// new key is refused, or, when `dolunca_izin` is set, let through untracked.
template <class Anahtar>
class HataPenceresi {
public:
    HataPenceresi(DenemeSiniri s, std::size_t en_fazla, bool dolunca_izin)
        : s_(s), en_fazla_(en_fazla), dolunca_izin_(dolunca_izin) {}

    // Starts an attempt when the key has room for one.
    bool basla(const Anahtar& a, Zaman simdi) {
        auto it = kayitlar_.find(a);
        if (it == kayitlar_.end()) {
            if (kayitlar_.size() >= en_fazla_) {
                if (simdi - son_supurme_ >= std::chrono::seconds(1)) {
                    son_supurme_ = simdi;
                    std::erase_if(kayitlar_, [&](auto& k) { return bos(k.second, simdi); });
                }
                if (kayitlar_.size() >= en_fazla_) return dolunca_izin_;
            }
            it = kayitlar_.emplace(a, Kayit{}).first;
        }
        eskit(it->second, simdi);
        if (it->second.hatalar.size() + it->second.suren >= s_.hak) return false;
        ++it->second.suren;
        return true;
    }
    // Ends an attempt that basla let start: a failure counts in the window.
    void bitir(const Anahtar& a, Zaman simdi, bool basarisiz) {
        auto it = kayitlar_.find(a);
        if (it == kayitlar_.end()) return;  // let through untracked
        if (it->second.suren > 0) --it->second.suren;
        if (basarisiz) it->second.hatalar.push_back(simdi);
    }
    // Forgets the key's failures (its owner proved who they are).
    void sifirla(const Anahtar& a) {
        if (auto it = kayitlar_.find(a); it != kayitlar_.end()) it->second.hatalar.clear();
    }
    std::size_t boyut() const { return kayitlar_.size(); }

private:
    struct Kayit {
        std::deque<Zaman> hatalar;
        std::size_t suren = 0;  // attempts started and not yet ended
    };
    void eskit(Kayit& k, Zaman simdi) {
        while (!k.hatalar.empty() && simdi - k.hatalar.front() >= s_.pencere) k.hatalar.pop_front();
    }
    // Nothing in flight and the newest failure out of the window.
    bool bos(const Kayit& k, Zaman simdi) const {
        return k.suren == 0 && (k.hatalar.empty() || simdi - k.hatalar.back() >= s_.pencere);
    }

    DenemeSiniri s_;
    std::size_t en_fazla_;
    bool dolunca_izin_;
    Zaman son_supurme_{};
    std::unordered_map<Anahtar, Kayit> kayitlar_;
};

}  // namespace sunucu
