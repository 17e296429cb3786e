#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/overlay.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/theme.hpp"
#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "app/ortak/web.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/stop_signals.hpp"
#include "core/base/thread.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/host_event_task.hpp"
#include "core/main_ui/org_tasks.hpp"
#include "core/main_ui/repaint.hpp"
#include "core/platform/services.hpp"
#include "proto/wire.hpp"
#include "qor-cizici/pencere.hpp"
#include "qor-cizici/secim.hpp"

namespace main_ui {

namespace {

using namespace std::chrono_literals;

std::uint64_t wall_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : std::uint64_t(s);
}

}  // namespace

std::optional<Page> page_of_section(std::string_view value) {
    constexpr std::pair<std::string_view, Page> kPages[] = {
        {"cihazlar", Page::Cihazlar}, {"favoriler", Page::Favoriler}, {"ortak", Page::Ortak},
        {"bu-cihaz", Page::BuCihaz},  {"gecmis", Page::Gecmis},       {"ayarlar", Page::Ayarlar},
    };
    for (auto [name, page] : kPages)
        if (name == value) return page;
    return std::nullopt;
}

Page start_page(const config::Config& cfg, const char* section) {
    if (section)
        if (auto p = page_of_section(section)) return *p;
    return cfg.devices.empty() ? Page::BuCihaz : Page::Cihazlar;
}

std::string_view page_title(Page page) {
    switch (page) {
        case Page::Cihazlar: return dil::t("Cihazlar");
        case Page::Favoriler: return dil::t("Favoriler");
        case Page::Ortak: return dil::t("Ortak Defter");
        case Page::BuCihaz: return dil::t("Bu Cihaz");
        case Page::Gecmis: return dil::t("Oturum geçmişi");
        case Page::Ayarlar: return dil::t("Ayarlar");
    }
    return {};
}

MainApp::MainApp(host::HostHandle h, core::Receiver<host::HostEvent> events, config::Config cfg)
    : host(std::move(h)),
      host_events(std::move(events)),
      config(std::move(cfg)),
      status_text(dil::t("Başlatılıyor…")),
      settings_draft(config),
      wall_clock(wall_seconds) {
    auto [ttx, trx] = core::channel<tray::TrayCommand>();
    tray_tx = std::move(ttx);
    tray_rx = std::move(trx);
    auto [mtx, mrx] = core::channel<std::int32_t>();
    menu_tx = std::move(mtx);
    menu_rx = std::move(mrx);
    auto [rtx, rrx] = core::channel<TaskResult>();
    task_tx = std::move(rtx);
    task_rx = std::move(rrx);
    auto [ptx, prx] = core::channel<std::array<bool, 3>>();
    permissions_tx = std::move(ptx);
    permissions_rx = std::move(prx);
    answer_request = [h = host](std::uint64_t id, std::optional<proto::SessionPerms> answer) {
        h.approve_with(id, std::move(answer));
    };
    started_at = std::chrono::steady_clock::now();
    presence_queried_at = started_at - 60s;
    settings_owner = host.shared() ? host.settings_owner() : std::make_shared<config::SettingsOwner>(config);
    config_version = settings_owner->version();
}

MainApp::~MainApp() {
    // The runtime outlives the window here, so the tasks it runs for the
    // window end with it: the host-event task (and with it the overlay
    // child) within a second, the team-book sync at once.
    team_book_sync.abort();
    org_query.abort();
    org_signout.abort();
    host_event_task.abort();
    for (int i = 0; i < 200 && !host_event_task.is_finished(); ++i) std::this_thread::sleep_for(5ms);
}

void MainApp::notify(std::string text) { notices.push_back({now(), std::move(text)}); }

bool MainApp::start_team_book_sync() {
    if (!org_session || !runtime) return false;
    const kurum::Oturum session = *org_session;
    if (session.jeton.empty() || session.bitis <= wall_clock()) return false;
    if (!config.sync_team_book) return false;
    if (team_book_sync_running) {
        team_book_sync_next = true;
        return true;
    }
    team_book_sync_running = true;
    team_book_sync_next = false;
    team_book_sync = runtime->spawn(defteri_esitle_gorevi(config, session, task_tx));
    std::erase_if(team_book_syncs, [](const core::TaskHandle& h) { return h.is_finished(); });
    team_book_syncs.push_back(team_book_sync);
    return true;
}

void refresh_settings(MainApp& app) {
    // The count first: a change between the two reads is taken next time.
    const std::uint64_t version = app.settings_owner->version();
    if (version == app.config_version) return;
    app.config = app.settings_owner->snapshot();
    app.config_version = version;
}

core::Result<void> change_settings(MainApp& app, const std::function<void(config::Config&)>& change,
                                   bool host_runs_on) {
    core::Result<void> saved = host_runs_on && app.host.shared() ? app.host.change_config(change)
                                                                 : app.settings_owner->update(change);
    refresh_settings(app);
    return saved;
}

core::Result<void> apply_edited(MainApp& app, const config::Config& edited, bool host_runs_on) {
    const config::Config base = app.config;
    return change_settings(
        app, [&](config::Config& c) { c = config::with_changes(c, base, edited); }, host_runs_on);
}

void report_unsaved(MainApp& app, const core::Result<void>& saved) {
    if (!saved) app.notify(dil::bicimle(dil::t("Ayarlar kaydedilemedi: {}"), {saved.error().to_string()}));
}

void set_team_book_sync(MainApp& app, bool on) {
    app.settings_draft.sync_team_book = on;
    report_unsaved(app, change_settings(app, [on](config::Config& c) { c.sync_team_book = on; }));
}

void record_service_installed(MainApp& app, bool installed) {
    report_unsaved(app, change_settings(app, [installed](config::Config& c) { c.service_installed = installed; }));
}

void change_devices(MainApp& app, const std::function<void(config::Config&)>& change) {
    report_unsaved(app, change_settings(app, change));
    app.settings_draft.devices = app.config.devices;
}

// ---- menu-bar menu ------------------------------------------------------------

namespace {

constexpr std::int32_t kOpen = kMenuOpen, kStatus = kMenuStatus, kSep1 = kMenuSep1, kAccept = kMenuAccept,
                       kApproval = kMenuApproval, kClipboard = kMenuClipboard, kSettings = kMenuSettings,
                       kSep2 = kMenuSep2, kUpdates = kMenuUpdates, kSep3 = kMenuSep3, kQuit = kMenuQuit;

// Installed once per process.
std::mutex g_handler_mu;
std::optional<MenuHandler> g_handler;

std::vector<tray::MenuItem> menu_items(const std::string& product, const config::Config& live) {
    using K = tray::MenuItem::Kind;
    const std::string name = product;
    return {
        {kOpen, K::Item, dil::bicimle(dil::t("{}'ı Aç"), {name}), true, false},
        {kStatus, K::Item, std::string(dil::t("Başlatılıyor…")), false, false},
        {kSep1, K::Separator, "", true, false},
        {kAccept, K::Check, std::string(dil::t("Gelen bağlantılara izin ver")), true, live.accept_incoming},
        {kApproval, K::Check, std::string(dil::t("Şifresiz bağlantıda onay iste")), true, live.allow_approval},
        {kClipboard, K::Check, std::string(dil::t("Pano eşitleme")), true, live.clipboard_sync},
        {kSettings, K::Item, std::string(dil::t("Ayarlar…")), true, false},
        {kSep2, K::Separator, "", true, false},
        {kUpdates, K::Item, std::string(dil::t("Güncellemeleri denetle")), true, false},
        {kSep3, K::Separator, "", true, false},
        {kQuit, K::Item, dil::bicimle(dil::t("{}'tan Çık"), {name}), true, false},
    };
}

}  // namespace

void sync_tray(MainApp& app) {
    auto& t = *app.tray;
    t.menu->set_checked(t.check_items[0], app.config.accept_incoming);
    t.menu->set_checked(t.check_items[1], app.config.allow_approval);
    t.menu->set_checked(t.check_items[2], app.config.clipboard_sync);
    t.menu->set_label(t.status_item, tray_status_text(app));
    std::optional<std::string> newer;
    {
        std::lock_guard lock(app.update_check->mu);
        newer = app.update_check->newer_version;
    }
    const auto item = update::menu_item(update::current_state(), newer);
    t.update_state->store(item.action);
    t.menu->set_label(t.updates_item, item.text);
}

std::unique_ptr<qor_cizici::Uygulama> create_main_app(std::unique_ptr<MainApp> app, qor_cizici::Context& ctx) {
    brand::apply_theme(ctx);
    qor_cizici::Context slot = ctx;
    gui_context_ayarla([slot]() mutable { slot.request_repaint(); });
    app->ctx = ctx;

    // The window's own way forward, for the approval requests and the menu.
    {
        qor_cizici::Context c = ctx;
        platform::set_show_app_poster([c]() mutable {
            c.send_viewport_cmd({qor_cizici::ViewportCommand::Visible{true}});
            c.send_viewport_cmd({qor_cizici::ViewportCommand::Minimized{false}});
            c.send_viewport_cmd({qor_cizici::ViewportCommand::Focus{}});
        });
    }

    const brand::Brand& b = brand::BRAND();
    const config::Config live = app->host.config();
    auto menu = std::make_shared<tray::Menu>(menu_items(b.product_name, live));
    tray::IconSpec spec;
    spec.title = b.product_name;
    spec.rgba = brand::icon_rgba(44);
    spec.menu = menu;
    {
        core::Sender<std::int32_t> clicks = app->menu_tx;
        qor_cizici::Context c = ctx;
        spec.on_click = [clicks, c](std::int32_t id) mutable {
            (void)clicks.send(id);
            c.request_repaint();
        };
    }
    auto icon = tray::create_icon(std::move(spec));
    if (icon) {
        TrayState st;
        st.icon = std::move(*icon);
        st.menu = menu;
        st.status_item = kStatus;
        st.check_items[0] = kAccept;
        st.check_items[1] = kApproval;
        st.check_items[2] = kClipboard;
        st.updates_item = kUpdates;
        st.update_state = std::make_shared<std::atomic<std::uint8_t>>(0);
        {
            std::lock_guard lock(g_handler_mu);
            if (!g_handler) g_handler = MenuHandler{app->tray_tx, ctx, app->host, st.update_state};
        }
        app->tray = std::move(st);
    } else {
        core::log::get("zeltrix::main_ui")->warn("menü çubuğu simgesi oluşturulamadı: {}", icon.error().to_string());
    }
    return app;
}

}  // namespace main_ui

namespace main_ui {

void handle_menu_event(const MenuHandler& handler, std::int32_t id) {
    using tray::TrayCommand;
    const MenuHandler* h = &handler;
    auto flip = [&](bool config::Config::*field) {
        // Flipped on the record in force, so no change made elsewhere is undone.
        auto saved = h->host.change_config([field](config::Config& c) { c.*field = !(c.*field); });
        TrayCommand::ConfigChanged changed;
        if (!saved) changed.unsaved = saved.error().to_string();
        (void)h->tray_tx.send({std::move(changed)});
        qor_cizici::Context(h->ctx).request_repaint();
    };
    switch (id) {
        case kOpen:
            platform::show_app();
            (void)h->tray_tx.send({TrayCommand::Show{}});
            qor_cizici::Context(h->ctx).request_repaint();
            break;
        case kAccept: flip(&config::Config::accept_incoming); break;
        case kApproval: flip(&config::Config::allow_approval); break;
        case kClipboard: flip(&config::Config::clipboard_sync); break;
        case kSettings:
            platform::show_app();
            (void)h->tray_tx.send({TrayCommand::Show{std::string("ayarlar")}});
            qor_cizici::Context(h->ctx).request_repaint();
            break;
        case kUpdates: {
            const std::uint8_t state = h->update_state->load();
            if (state == 1) {
                kit::open_link(brand::BRAND().download_page);
            } else if (state == 2) {
                disconnect_and_wait(h->host);
                update::relaunch_after_update();
            } else {
                (void)h->tray_tx.send({TrayCommand::CheckUpdates{}});
                qor_cizici::Context(h->ctx).request_repaint();
            }
            break;
        }
        case kQuit:
            // The sessions are told first; then the window closes and the
            // program ends the way closing it ends it.
            disconnect_and_wait(h->host);
            (void)h->tray_tx.send({TrayCommand::Quit{}});
            qor_cizici::Context(h->ctx).request_repaint();
            break;
        default: break;
    }
}

}  // namespace main_ui

namespace tray {

void on_menu_event(std::int32_t id) {
    std::optional<main_ui::MenuHandler> h;
    {
        std::lock_guard lock(main_ui::g_handler_mu);
        h = main_ui::g_handler;
    }
    if (h) main_ui::handle_menu_event(*h, id);
}

}  // namespace tray

namespace main_ui {

core::Result<void> run_main_window(core::Runtime& rt, config::Config cfg) {
    auto started = host::start(rt, std::make_shared<config::SettingsOwner>(cfg));
    if (!started) return core::fail(started.error());
    auto [handle, host_rx] = std::move(*started);

    auto [window_tx, window_rx] = core::channel<host::HostEvent>();
    HostEventTaskOptions options;
    options.show_app = [] { platform::show_app(); };
    // The overlay child: the task's own record, released (the child killed)
    // when the task ends and drops its options.
    options.overlay = [record = std::make_shared<overlay::OverlayChild>()](const OverlayState& s, bool force) {
        record->transfers = s.transfers;
        record->ses = s.ses;
        record->mikrofon = s.mikrofon;
        overlay::spawn_overlay_process(*record, force);
    };
    core::TaskHandle events_task = rt.spawn(host_event_task(std::move(host_rx), std::move(window_tx), std::move(options)));

    auto services = platform::services();
    const bool screen = services->screen_access(false);
    const bool input = services->input_access(false);
    const bool mic = services->mic_access(false);

    // What an earlier self-update left beside the bundle; then the update
    // check, only for an https address.
    update::remove_leftovers();
    web::global_init();
    auto [update_tx, update_rx] = core::channel<update::CheckRequest>();
    auto update_check = std::make_shared<update::CheckStatus>();
    auto update_thread = update::start_check_thread(brand::BRAND().update_url, std::move(update_rx), update_check);

    const char* section = std::getenv("ZELTRIX_SECTION");
    const Page page = start_page(cfg, section && proto::valid_utf8(section) ? section : nullptr);

    auto app = std::make_unique<MainApp>(handle, std::move(window_rx), std::move(cfg));
    app->runtime = &rt;
    app->host_event_task = events_task;
    app->screen_ok = screen;
    app->input_ok = input;
    app->mic_ok = mic;
    app->perms_checked_at = std::chrono::steady_clock::now();
    app->permission_probe = [] {
        auto s = platform::services();
        return std::array<bool, 3>{s->screen_access(false), s->input_access(false), s->mic_access(false)};
    };
    app->permission_prompt = [] {
        auto s = platform::services();
        return std::array<bool, 3>{s->screen_access(true), s->input_access(true), s->mic_access(true)};
    };
    app->page = page;
    app->update_check = std::move(update_check);
    app->update_trigger = std::move(update_tx);
    if (update_thread) app->update_thread = std::move(*update_thread);
    app->known_devices = cihazlar::yukle();
    app->history = gunluk::yukle();
    app->org_session = kurum::oturum_oku();
    // The book is the signed-in person's; nobody else's unsent changes are
    // shown or sent under their session.
    app->team_book = app->org_session ? defter::sahibine_ver(app->org_session->kullanici) : defter::ortak_oku();

    if (!core::trim(app->config.server).empty())
        app->org_query = rt.spawn(giris_yontemleri_gorevi(app->config, app->task_tx));

    const brand::Brand& b = brand::BRAND();
    qor_cizici::Secenekler s;
    auto icon = std::make_shared<qor_cizici::IconData>();
    icon->rgba = brand::icon_rgba(256);
    icon->width = icon->height = 256;
    s.pencere.with_title(b.product_name).with_icon(icon).with_inner_size(kWindowSize).with_min_inner_size(kMinWindowSize);
    s.ad = b.product_name;
    s.ortala = true;
    s.pano_kisayollari = true;
    s.kalici_tercih = true;
    // SIGTERM and SIGINT close the window as the platform's quit does.
    core::catch_stop_signals();
    auto signals = core::Thread::start("pencere-sinyal", [](std::stop_token st) {
        while (!st.stop_requested())
            if (core::wait_stop_signal(std::chrono::milliseconds(200))) {
                qor_cizici::pencere::cikis_iste_her_yerden();
                return;
            }
    });
    auto r = qor_cizici::secim::calistir(
        std::move(s), [app = std::move(app)](qor_cizici::Context& ctx) mutable { return create_main_app(std::move(app), ctx); });
    // However the window ended, the program ends with it: the viewers hear
    // it from this host now, not from a silence some 20 s long.
    disconnect_and_wait(handle);
    if (!r) return core::fail(r.error().metin());
    return {};
}

}  // namespace main_ui
