// The main window's organisation tasks: each runs one organisation operation
// and turns what it reports into the window's task results, in the order the
// operation reports them, each followed by a repaint request. A window that
// is gone drops the results; the task still runs to its end.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/sync.hpp"
#include "core/main_ui/task_result.hpp"
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"
#include "core/stores/config.hpp"

namespace main_ui {

// SignedIn, or SignInFailed with the error and its causes.
asio::awaitable<void> parola_ile_giris_gorevi(config::Config ayarlar, std::string kullanici, std::string parola,
                                              core::Sender<TaskResult> sonuc, kurum::Sureler sureler = {});
// BrowserSignIn once the server has started the sign-in, then SignedIn or
// SignInFailed; only SignInFailed when the start fails.
asio::awaitable<void> tarayici_ile_giris_gorevi(config::Config ayarlar, core::Sender<TaskResult> sonuc,
                                                kurum::Sureler sureler = {});
// SignInMethods, always: an empty list when the query failed.
asio::awaitable<void> giris_yontemleri_gorevi(config::Config ayarlar, core::Sender<TaskResult> sonuc,
                                              kurum::Sureler sureler = {});
// OnlineIds on success. A failed query keeps the window's previous presence
// data: no result, no repaint and no log line.
asio::awaitable<void> cevrimici_gorevi(config::Config ayarlar, std::vector<std::string> kimlikler,
                                       core::Sender<TaskResult> sonuc, kurum::Sureler sureler = {});
// TeamBookSynced with the conflict flag; SessionEnded with the session's token
// when the server does not know it; otherwise TeamBookSyncFailed with the
// error and its causes.
asio::awaitable<void> defteri_esitle_gorevi(config::Config ayarlar, kurum::Oturum oturum,
                                            core::Sender<TaskResult> sonuc, kurum::Sureler sureler = {});

}  // namespace main_ui
