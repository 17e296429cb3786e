/*
 * Picks one control from the update phase and acts on its click at once, inside the drawing call.
 * The phase comes from the shared update state, which the job in check.cpp also writes.
 */
#include "app/update/banner.hpp"

#include "app/ortak/brand.hpp"
#include "app/kit/kit.hpp"
#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "core/main_ui/kapat.hpp"
#include "core/base/dil.hpp"

namespace update {

void banner_buttons(const host::HostHandle& host, qor_cizici::Ui& ui) {
    const brand::Brand& b = brand::BRAND();
    // One copy serves every branch, so a phase change during drawing shows up only on the next
    // call.
    const UpdateState s = current_state();
    if (std::holds_alternative<UpdateState::Downloading>(s.v) || std::holds_alternative<UpdateState::Installing>(s.v)) {
        kit::spinner(ui);
    } else if (std::holds_alternative<UpdateState::Installed>(s.v)) {
        if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Yeniden başlat"))).add(ui).clicked) {
            main_ui::disconnect_and_wait(host);
            relaunch_after_update();
        }
    } else {
        // A failed job lands here too, leaving the manual download as the way on.
        if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("İndir"))).add(ui).clicked)
            kit::open_link(b.download_page);
    }
}

}  // namespace update
