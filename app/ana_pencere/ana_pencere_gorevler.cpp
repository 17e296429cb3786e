// What the main window's background tasks report, and the presence query
// it starts on a timer.
#include <algorithm>
#include <thread>
#include <unordered_set>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_ayarlar.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/org_tasks.hpp"
#include "core/org/oturum.hpp"
#include "core/stores/config_util.hpp"

namespace main_ui {

namespace {

using namespace std::chrono_literals;

// A session whose end equals the current second already counts as over, and one with an empty
// token is not live however late it ends.
bool session_live(const MainApp& app) {
    return app.org_session && !app.org_session->jeton.empty() && app.org_session->bitis > app.wall_clock();
}

bool nine_digits(const std::string& s) {
    return s.size() == 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The server has forgotten the session (it expired there, or the server was
// restarted): shown as ended so that the sign-in is offered again. The book
// stays as it is, unsent changes included, for the next sign-in's sync.
void end_forgotten_session(MainApp& app, const std::string& token) {
    // A later sign-in's session is not the one that was refused.
    if (!app.org_session || app.org_session->jeton != token) return;
    // Dropped before the methods are asked for: when their answer reaches take_task_results,
    // session_live is false and no sync starts for the refused token.
    app.org_session.reset();
    kurum::oturum_sil();
    app.notify(std::string(dil::t("Kurumsal oturum sona erdi; yeniden giriş yapın")));
    // Without the methods the window would offer no sign-in at all.
    if (app.sign_in_methods.empty() && app.runtime)
        app.org_query = app.runtime->spawn(giris_yontemleri_gorevi(app.config, app.task_tx));
}

}  // namespace

// Empties the result queue and applies the results in their order of arrival. What a finished sync
// calls for is gathered in two flags and done once after the loop, when the book and the session
// have their final state. A return inside the visitor leaves that one result, not the loop.
void take_task_results(MainApp& app) {
    bool synced = false;
    bool sync_ended = false;
    for (auto& r : app.task_rx.drain()) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The chain has no final else: a result type without a branch here compiles and is
                // dropped silently.
                if constexpr (std::is_same_v<T, TaskResult::SignInMethods>) {
                    app.sign_in_methods = std::move(v.yontemler);
                    // A session that was already stored gets its sync here, once the methods have
                    // arrived.
                    if (session_live(app)) app.start_team_book_sync();
                } else if constexpr (std::is_same_v<T, TaskResult::SignedIn>) {
                    // The session is moved into app further down, so the greeting, the book's
                    // owner and the teams have to be read from it before that.
                    app.notify(dil::bicimle(dil::t("Hoş geldiniz, {}"), {v.oturum.ad}));
                    app.team_book = defter::sahibine_ver(v.oturum.kullanici);
                    app.team_book.ekipler = v.oturum.ekipler;
                    app.team_book_conflict = false;
                    app.org_session = std::move(v.oturum);
                    app.org_login.reset();
                    app.start_team_book_sync();
                } else if constexpr (std::is_same_v<T, TaskResult::SignInFailed>) {
                    // The dialog may have been closed while the attempt ran; its outcome then has
                    // nowhere to go.
                    if (!app.org_login) return;
                    app.org_login->busy = false;
                    // The address and code belong to the attempt that just failed.
                    app.org_login->browser.reset();
                    app.org_login->error = std::move(v.metin);
                } else if constexpr (std::is_same_v<T, TaskResult::BrowserSignIn>) {
                    if (!app.org_login) return;
                    app.org_login->browser = BrowserSignInDetails{std::move(v.adres), std::move(v.kod)};
                    app.org_login->error.reset();
                } else if constexpr (std::is_same_v<T, TaskResult::OnlineIds>) {
                    // Replaced, not merged: an ID absent from the newest answer is no longer
                    // online.
                    app.online_ids = std::unordered_set<std::string>(v.kimlikler.begin(), v.kimlikler.end());
                } else if constexpr (std::is_same_v<T, TaskResult::TeamBookSynced>) {
                    synced = sync_ended = true;
                    app.team_book_sync_running = false;
                    app.team_book = defter::ortak_oku();
                    // Assigned in both directions, so a later sync without a conflict takes the
                    // flag back.
                    app.team_book_conflict = v.cakisma;
                    if (v.cakisma)
                        app.notify(std::string(dil::t("Ortak defterdeki bir kaydı sizden önce başka bir kullanıcı "
                                                      "değiştirmiş; onun değişikliği korundu, sizinki uygulanmadı")));
                    if (v.geri_konan > 0)
                        app.notify(std::string(dil::t("Sunucudaki ortak defter daha eski bir kopyadan geri "
                                                      "yüklendiği için bir değişikliğiniz uygulanmadı; listeyi "
                                                      "gözden geçirin")));
                    if (v.yeniden_gonderilecek > 0) {
                        app.notify(dil::sayili(
                            "Sunucudaki ortak defter bu bilgisayardakinden başka bir defter; eksik {n} kayıt "
                            "yeniden gönderiliyor",
                            std::int64_t(v.yeniden_gonderilecek)));
                    }
                } else if constexpr (std::is_same_v<T, TaskResult::TeamBookSyncFailed>) {
                    // A failure leaves the book and the conflict flag as they were; with synced
                    // still false, settle_sign_out can tell it from a success.
                    sync_ended = true;
                    app.team_book_sync_running = false;
                    app.notify(dil::bicimle(dil::t("Ortak defter eşitlenemedi: {}"), {v.metin}));
                } else if constexpr (std::is_same_v<T, TaskResult::SessionEnded>) {
                    sync_ended = true;
                    app.team_book_sync_running = false;
                    end_forgotten_session(app, v.jeton);
                }
            },
            r.v);
    }
    if (sync_ended) settle_sign_out(app, synced);
    // What was saved while the last one ran, from the version it brought back.
    if (app.team_book_sync_next && !app.team_book_sync_running) {
        // Lowered before the start, so that a request raised during the call is not wiped out.
        app.team_book_sync_next = false;
        app.start_team_book_sync();
    }
}

std::vector<std::string> presence_ids(const MainApp& app) {
    std::vector<std::string> ids;
    ids.reserve(app.config.devices.size());
    auto take = [&](std::string_view target) {
        // Tested after normalising, since the nine digits are expected in that form.
        std::string id = config::norm_target(target);
        if (nine_digits(id)) ids.push_back(std::move(id));
    };
    for (const auto& d : app.config.devices) take(d.target);
    const auto merged = proto::defter_birlestir(app.team_book.kayitlar, app.team_book.bekleyen, app.team_book.silinen);
    for (const auto& e : merged.kayitlar) take(e.hedef);
    std::sort(ids.begin(), ids.end());
    // unique removes neighbours only, hence the sort before it. A device saved by its owner and
    // also in the book is asked about once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void stop_team_book_syncs(MainApp& app) {
    for (const auto& h : app.team_book_syncs) h.abort();
    // One deadline shared by the whole list: three stuck tasks hold the calling thread for about 2
    // s, not 6.
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (const auto& h : app.team_book_syncs)
        while (!h.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    app.team_book_syncs.clear();
    // The results that would have lowered this flag are thrown away below, so it has to be lowered
    // here.
    app.team_book_sync_running = false;
    app.team_book_sync_next = false;
    // Their results, and only theirs, never reach the window.
    for (auto& r : app.task_rx.drain())
        if (!std::holds_alternative<TaskResult::TeamBookSynced>(r.v) &&
            !std::holds_alternative<TaskResult::TeamBookSyncFailed>(r.v) &&
            !std::holds_alternative<TaskResult::SessionEnded>(r.v))
            (void)app.task_tx.send(std::move(r));
}

void query_presence(MainApp& app) {
    if (core::trim(app.config.server).empty()) return;
    const Clock::time_point now = app.now();
    if (now < app.presence_queried_at || now - app.presence_queried_at < 20s) return;
    // Stamped before the list is built, so an empty list or a missing runtime also waits 20 s for
    // the next try.
    app.presence_queried_at = now;
    std::vector<std::string> ids = presence_ids(app);
    if (ids.empty() || !app.runtime) return;
    app.org_query = app.runtime->spawn(cevrimici_gorevi(app.config, std::move(ids), app.task_tx));
}

}  // namespace main_ui
