#include "app/roller.hpp"

// The window roles belong to the application shell, which this build does not
// have yet; each says so through the fatal report.

namespace main_ {

core::Result<void> run_overlay() { return core::fail("dosya uyarı penceresi bu sürümde yok"); }

core::Result<void> run_viewer_window(core::Runtime&, config::Config, std::string, std::optional<std::string>, bool) {
    return core::fail("izleyici penceresi bu sürümde yok; arayüzsüz bağlantı için --test-connect kullanın");
}

core::Result<void> run_main_window(core::Runtime&, config::Config) {
    return core::fail("ana pencere bu sürümde yok; arayüzsüz host için --headless kullanın");
}

}  // namespace main_
