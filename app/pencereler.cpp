#include "app/roller.hpp"

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/overlay/overlay_window.hpp"
#include "app/viewer/viewer_ui.hpp"

// The window roles.

namespace main_ {

core::Result<void> run_overlay() { return overlay::run_overlay_window(); }

core::Result<void> run_viewer_window(core::Runtime& rt, config::Config cfg, std::string target,
                                     std::optional<std::string> password, bool destek) {
    return viewer_ui::run_viewer_window(rt, std::move(cfg), std::move(target), std::move(password), destek);
}

core::Result<void> run_main_window(core::Runtime& rt, config::Config cfg) {
    return main_ui::run_main_window(rt, std::move(cfg));
}

}  // namespace main_
