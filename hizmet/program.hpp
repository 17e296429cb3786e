// The zeltrix-hizmet program: sub-command dispatch, its usage text and the
// supervisor loop that keeps a window-less host running under systemd.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <stop_token>

#include "core/base_error/error.hpp"

namespace zeltrix_hizmet {

// The six usage lines.
void yardim_yaz(std::ostream& out);

// What the supervisor loop works with. The defaults are the service's own;
// tests shorten the pause, move the folder and stop the loop.
struct CalistirAyarlari {
    // The running executable; the application is looked for beside it.
    std::filesystem::path program_yolu;
    std::filesystem::path makine_klasoru;
    std::chrono::milliseconds bekleme{3000};
    // Once stopped: how long the host may take to end after SIGTERM before
    // it is killed.
    std::chrono::milliseconds durma_suresi{5000};
    std::stop_token dur;
};

// The service's own settings: /proc/self/exe, the machine-wide folder, 3 s.
CalistirAyarlari varsayilan_ayarlar();

// Finds the application, creates the machine folder and then starts the
// application with --headless, waits for it and starts it again after the
// pause, until the stop token is triggered (SIGTERM or SIGINT, in the
// service): then the running host is asked to end (SIGTERM), waited for and
// not started again. Returns an error only for a start-up failure.
core::Result<void> calistir(const CalistirAyarlari& ayarlar);

// The whole program: output, exit code.
int ana(int argc, char** argv);

}  // namespace zeltrix_hizmet
