// The bridge the GPU runner drives: it owns the application, forwards the
// four operations to it and adds the developer hooks, the attempt's frame
// check, a device-loss test hook and the marker's removal at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/secim.hpp"
#include "qor-cizici/uygulama.hpp"

namespace qor_cizici::kopru {

// QOR_CIZICI_DENEME_DUSME read as the frame of the simulated device loss:
// unset or blank gives none; anything unreadable, or 0, gives 60.
std::optional<std::uint32_t> dusme_karesi_coz(const char* deger);
// The value for this process, read once on the first frame.
std::optional<std::uint32_t> dusme_karesi();

class Kopru final : public Uygulama {
public:
    // Called once the GPU window and its context exist; fails with a text
    // under QOR_CIZICI_DENEME_HATA or when the application was already made.
    static tl::expected<std::unique_ptr<Uygulama>, std::string> yeni(
        Context& ctx, secim::Deneme deneme, const std::shared_ptr<std::optional<UygulamaKurucu>>& hucre,
        secim::Cizici cizici);

    void ui(Ui& ui) override;
    void raw_input_hook(Context& ctx, RawInput& input) override;
    void save() override;
    void on_exit() override;

private:
    Kopru(secim::Deneme deneme, std::optional<gelistirici::Kancalar> kancalar, std::unique_ptr<Uygulama> uygulama)
        : deneme_(std::move(deneme)), kancalar_(std::move(kancalar)), uygulama_(std::move(uygulama)) {}
    secim::Deneme deneme_;
    std::optional<gelistirici::Kancalar> kancalar_;
    std::unique_ptr<Uygulama> uygulama_;
};

}  // namespace qor_cizici::kopru
