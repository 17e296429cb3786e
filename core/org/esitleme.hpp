// Team book synchronisation: one exchange that sends the edits made here with
// the version the local book reflects, and takes the server's whole book.
#pragma once

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base/error.hpp"
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"
#include "core/base/sync.hpp"

namespace main_ui {
struct TaskResult;
}

namespace kurum {

// The exchange and the write of the new book; the conflict flag of the
// server's merge on success. On any failure the book file is as it was.
asio::awaitable<core::Result<bool>> defter_esitlemesi(const config::Config& ayarlar, const Oturum& oturum,
                                                      Sureler sureler = {});

// The main window's task: TeamBookSynced with the conflict flag, or
// TeamBookSyncFailed with the error and its causes; then a repaint request.
asio::awaitable<void> defteri_esitle(config::Config ayarlar, Oturum oturum,
                                     core::Sender<main_ui::TaskResult> sonuc, Sureler sureler = {});

}  // namespace kurum
