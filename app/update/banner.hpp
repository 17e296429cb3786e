// The update control the main window's pages draw beside the update text:
// a spinner while a job runs, "Yeniden başlat" once a version is installed,
// "İndir" otherwise.
#pragma once

#include "core/host/host.hpp"
#include "qor-cizici/arayuz.hpp"

namespace update {

// Draws the control for the current phase at the cursor and carries out
// its action when clicked: the restart disconnects every session of `host`
// first and then relaunches (which ends the process); the download opens
// the brand's download page.
void banner_buttons(const host::HostHandle& host, qor_cizici::Ui& ui);

}  // namespace update
