// Start-up settings and one-shot actions: the brand's server values, the
// permanent password from the command line, then the actions that end the
// process (password digest, device ID, deployment file, service control).
#pragma once

#include <functional>
#include <ostream>

#include "app/ortak/brand.hpp"
#include "app/cli.hpp"
#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/hizmet/hizmet.hpp"

namespace main_ {

// Service control as the start-up uses it; tests put fakes here.
struct HizmetIslemleri {
    std::function<hizmet::HizmetDurumu()> durum;
    std::function<core::Result<void>()> kur;
    std::function<core::Result<void>()> kaldir;
};

// The real service control of this machine.
HizmetIslemleri gercek_hizmet();

enum class Sonraki { Devam, Bitir };

// Runs the steps in their order on `cfg`. Devam: start-up goes on to the
// runtime and the role; Bitir: the process ends with success; an error ends
// it through the fatal path. Results go to `out`, warnings to `err`.
core::Result<Sonraki> baslangic_ayarlari(config::Config& cfg, const Args& args, const brand::Brand& marka,
                                         const HizmetIslemleri& hizmet, std::ostream& out, std::ostream& err);

// The shortest permanent password the command line may set: the unattended
// service is guarded by nothing else.
inline constexpr std::size_t kEnKisaParola = 6;

}  // namespace main_
