#include "app/roller.hpp"

#include "app/ana_pencere.hpp"
#include "app/overlay_window.hpp"

// The window roles. The viewer window belongs to the application shell, which
// this build does not have yet; it says so through the fatal report.

namespace main_ {

core::Result<void> run_overlay() { return overlay::run_overlay_window(); }

core::Result<void> run_viewer_window(core::Runtime&, config::Config, std::string, std::optional<std::string>, bool) {
    return core::fail("izleyici penceresi bu sürümde yok; arayüzsüz bağlantı için --test-connect kullanın");
}

core::Result<void> run_main_window(core::Runtime& rt, config::Config cfg) {
    return main_ui::run_main_window(rt, std::move(cfg));
}

}  // namespace main_
