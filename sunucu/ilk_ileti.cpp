#include "sunucu/ilk_ileti.hpp"

#include <utility>

namespace sunucu {

IlkIletiKapisi::IlkIletiKapisi(IlkIletiSinirlari s, Saat saat)
    : s_(s),
      saat_(saat ? std::move(saat) : Saat([] { return std::chrono::steady_clock::now(); })),
      tablo_({s.en_fazla, s.adres_basina, s.bekleme_payi}) {}

IlkIletiKapisi::Yer::Yer(Yer&& o) noexcept
    : kapi_(std::exchange(o.kapi_, nullptr)), id_(o.id_), bayt_(std::exchange(o.bayt_, 0)) {}

IlkIletiKapisi::Yer& IlkIletiKapisi::Yer::operator=(Yer&& o) noexcept {
    if (this != &o) {
        birak();
        kapi_ = std::exchange(o.kapi_, nullptr);
        id_ = o.id_;
        bayt_ = std::exchange(o.bayt_, 0);
    }
    return *this;
}

bool IlkIletiKapisi::Yer::ayir(std::size_t n) {
    if (!kapi_) return false;
    std::lock_guard lock(kapi_->mu_);
    if (n > kapi_->s_.butce - kapi_->ayrilan_) return false;
    kapi_->ayrilan_ += n;
    bayt_ += n;
    return true;
}

void IlkIletiKapisi::Yer::birak() {
    if (!kapi_) return;
    std::function<void()> atici;  // destroyed outside the lock
    {
        std::lock_guard lock(kapi_->mu_);
        kapi_->ayrilan_ -= bayt_;
        kapi_->tablo_.leave(id_);
        if (auto it = kapi_->aticilar_.find(id_); it != kapi_->aticilar_.end()) {
            atici = std::move(it->second);
            kapi_->aticilar_.erase(it);
        }
    }
    kapi_ = nullptr;
    bayt_ = 0;
}

IlkIletiKapisi::Yer IlkIletiKapisi::gir(const asio::ip::address& adres, std::function<void()> at) {
    std::function<void()> atilacak;
    Yer yer;
    {
        std::lock_guard lock(mu_);
        auto a = tablo_.admit(adres, saat_());
        if (!a) return {};
        if (a->shed) {
            if (auto it = aticilar_.find(*a->shed); it != aticilar_.end()) {
                atilacak = std::move(it->second);
                aticilar_.erase(it);
            }
            ++atilan_;
        }
        aticilar_.emplace(a->id, std::move(at));
        yer = Yer(this, a->id);
    }
    if (atilacak) atilacak();
    return yer;
}

bool IlkIletiKapisi::atildi_mi(const Yer& yer) const {
    if (!yer.kapi_) return false;
    std::lock_guard lock(mu_);
    return aticilar_.find(yer.id_) == aticilar_.end();
}

std::size_t IlkIletiKapisi::bekleyen() const {
    std::lock_guard lock(mu_);
    return tablo_.size();
}

std::size_t IlkIletiKapisi::ayrilan() const {
    std::lock_guard lock(mu_);
    return ayrilan_;
}

std::uint64_t IlkIletiKapisi::atilan() const {
    std::lock_guard lock(mu_);
    return atilan_;
}

}  // namespace sunucu
