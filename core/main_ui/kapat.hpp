// How the program ends its sessions before it quits or restarts.
#pragma once

#include "core/host/host.hpp"

namespace main_ui {

// Quit and restart end the sessions first and give the host a moment (at
// most 2 s) to tell the viewers why and write the history.
void disconnect_and_wait(const host::HostHandle& host);

}  // namespace main_ui
