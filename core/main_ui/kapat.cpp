#include "core/main_ui/kapat.hpp"

namespace main_ui {

void disconnect_and_wait(const host::HostHandle& host) { host.quit(); }

}  // namespace main_ui
