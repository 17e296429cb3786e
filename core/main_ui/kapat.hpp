// How the program ends its sessions before it quits or restarts.
#pragma once

#include "core/host/host.hpp"

namespace main_ui {

// Quit and restart end the sessions first and give the host a moment (at
// most 2 s) to tell the viewers why, write the history and close its server
// link, so that the server takes its ID offline at once.
void disconnect_and_wait(const host::HostHandle& host);

}  // namespace main_ui
