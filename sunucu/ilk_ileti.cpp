#include "sunucu/ilk_ileti.hpp"

#include <utility>

namespace sunucu {

IlkIletiKapisi::Yer::Yer(Yer&& o) noexcept
    : kapi_(std::exchange(o.kapi_, nullptr)), adres_(o.adres_), bayt_(std::exchange(o.bayt_, 0)) {}

IlkIletiKapisi::Yer& IlkIletiKapisi::Yer::operator=(Yer&& o) noexcept {
    if (this != &o) {
        birak();
        kapi_ = std::exchange(o.kapi_, nullptr);
        adres_ = o.adres_;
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
    {
        std::lock_guard lock(kapi_->mu_);
        kapi_->ayrilan_ -= bayt_;
        --kapi_->bekleyen_;
        if (auto it = kapi_->adresler_.find(adres_); it != kapi_->adresler_.end() && --it->second == 0)
            kapi_->adresler_.erase(it);
    }
    kapi_ = nullptr;
    bayt_ = 0;
}

IlkIletiKapisi::Yer IlkIletiKapisi::gir(const asio::ip::address& adres, Red& neden) {
    std::lock_guard lock(mu_);
    if (bekleyen_ >= s_.en_fazla) {
        neden = Red::Toplam;
        return {};
    }
    // The table holds only addresses with a link waiting, so it is no
    // larger than en_fazla.
    auto it = adresler_.find(adres);
    if ((it == adresler_.end() ? 0 : it->second) >= s_.adres_basina) {
        neden = Red::Adres;
        return {};
    }
    if (it == adresler_.end())
        adresler_.emplace(adres, 1);
    else
        ++it->second;
    ++bekleyen_;
    neden = Red::Yok;
    return Yer(this, adres);
}

std::size_t IlkIletiKapisi::bekleyen() const {
    std::lock_guard lock(mu_);
    return bekleyen_;
}

std::size_t IlkIletiKapisi::ayrilan() const {
    std::lock_guard lock(mu_);
    return ayrilan_;
}

}  // namespace sunucu
