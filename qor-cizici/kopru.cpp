/*
 * Wraps the application for the GPU runner: yeni builds it from a constructor that can be used
 * once, and each call is then passed on with the shell's own work around it. In ui the application
 * draws first, then the developer hooks run and the frame is counted for the attempt and for the
 * simulated device loss.
 */
#include "qor-cizici/kopru.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "proto/wire.hpp"
#include "qor-cizici/dusme.hpp"

namespace qor_cizici::kopru {

namespace {
std::atomic<std::uint32_t> g_sayac{0};
}

std::optional<std::uint32_t> dusme_karesi_coz(const char* deger) {
    if (deger == nullptr || !proto::valid_utf8(deger)) return std::nullopt;
    std::string_view v = core::trim(deger);
    if (v.empty()) return std::nullopt;
    if (v.front() == '+') v.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // An extra sign after the optional "+" makes the text unreadable: "+90" gives 90, while
    // "++90", "-5", "9x" and "0" all give 60.
    const bool ok = !v.empty() && v.front() != '-' && v.front() != '+' && ec == std::errc() && p == v.data() + v.size();
    return ok && n != 0 ? n : 60;
}

std::optional<std::uint32_t> dusme_karesi() {
    static const std::optional<std::uint32_t> kare = dusme_karesi_coz(std::getenv("QOR_CIZICI_DENEME_DUSME"));
    return kare;
}

tl::expected<std::unique_ptr<Uygulama>, std::string> Kopru::yeni(
    Context& ctx, secim::Deneme deneme, const std::shared_ptr<std::optional<UygulamaKurucu>>& hucre,
    secim::Cizici cizici) {
    core::log::get("qor_cizici::kopru")->info("Çizici başlatıldı: {}", secim::dosya_metni(cizici));
    // This check comes before the constructor is taken, so a simulated failure leaves hucre filled
    // for another attempt.
    if (std::getenv("QOR_CIZICI_DENEME_HATA") != nullptr)
        return tl::unexpected(std::string("deneme: GPU çizicisi hatası (QOR_CIZICI_DENEME_HATA)"));
    if (!*hucre) return tl::unexpected(std::string("uygulama zaten başlatıldı"));
    UygulamaKurucu kurucu = std::move(**hucre);
    // Emptying the shared cell makes a later call fail above instead of running a moved-from
    // constructor.
    hucre->reset();
    auto uygulama = std::move(kurucu)(ctx);
    return std::unique_ptr<Uygulama>(
        new Kopru(std::move(deneme), gelistirici::Kancalar::ortamdan(), std::move(uygulama)));
}

void Kopru::ui(Ui& ui) {
    uygulama_->ui(ui);
    if (kancalar_) kancalar_->kare(ui.ctx());
    deneme_.kare_sayildi();
    if (auto n = dusme_karesi()) {
        // fetch_add returns the count before this frame, hence the + 1; the equality holds on one
        // frame only.
        if (g_sayac.fetch_add(1) + 1 == *n) {
            const std::string metin = "deneme kancası QOR_CIZICI_DENEME_DUSME=" + std::to_string(*n) + ": " +
                                      std::to_string(*n) + ". karede aygıt kaybı benzetimi";
            dusme::gpu_dustu(metin);
        }
    }
}

void Kopru::raw_input_hook(Context& ctx, RawInput& input) {
    uygulama_->raw_input_hook(ctx, input);
    if (kancalar_) kancalar_->girdi(input);
}

void Kopru::save() { uygulama_->save(); }

void Kopru::on_exit() {
    // The closing flag is raised before anything is wound down, so it is already set while the
    // attempt is settled and the application exits.
    dusme::KAPANIYOR.exchange(true);
    deneme_.sonuclandir();
    uygulama_->on_exit();
}

}  // namespace qor_cizici::kopru
