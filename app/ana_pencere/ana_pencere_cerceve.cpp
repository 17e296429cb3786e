// The main window's frame: what came in since the last frame, the panels,
// the notice in turn, the dialogs and the next repaint.
#include <algorithm>

#include <imgui_internal.h>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_kenar.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/ana_pencere/ana_pencere_sayfalar.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/modal.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "core/base/text.hpp"
#include "core/platform/services.hpp"
#include "proto/text.hpp"

namespace main_ui {

namespace {

using namespace std::chrono_literals;

// Whole seconds from `from` to `to`; negative when the clock reads earlier.
std::int64_t whole_seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

void show_window(qor_cizici::Context& ctx) {
    ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Visible{true}});
    ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Minimized{false}});
    ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Focus{}});
}

void take_progress(MainApp& app, const host::HostEvent::FileProgress& p) {
    if (p.done < p.total || !p.current.empty()) {
        // The ids are the viewer's: beyond the cap a new one waits until a
        // listed transfer ends, as in the strip.
        auto it = app.transfers.find(p.id);
        if (it == app.transfers.end() && app.transfers.size() >= main_ui::kMaxOverlayTransfers) return;
        app.transfers[p.id] =
            HostTransfer{main_ui::bounded_transfer_text(p.name, main_ui::kOverlayNameChars),
                         main_ui::bounded_transfer_text(p.current, main_ui::kOverlayNameChars), p.id, p.done, p.total, p.outgoing,
                         app.now()};
        return;
    }
    auto it = app.transfers.find(p.id);
    if (it == app.transfers.end()) return;
    const HostTransfer ended = std::move(it->second);
    app.transfers.erase(it);
    if (p.failed) return;  // nothing was copied, so nothing is said
    app.notify(dil::bicimle(ended.outgoing ? dil::t("Kopyalandı (bu bilgisayardan gönderildi): {}")
                                           : dil::t("Kopyalandı (bu bilgisayara alındı): {}"),
                            {ended.name}));
}

// A fixed, undecorated window over `r` filled with `fill`, with these
// inner margins (left, right, top, bottom).
void panel(const char* id, qor_cizici::Rect r, brand::Colour fill, float left, float right, float top, float bottom,
           const std::function<void()>& content) {
    ImGui::SetNextWindowPos(ImVec2(r.min.x, r.min.y));
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kit::to_imu32(fill));
    // Not NoBringToFrontOnFocus: ImGui puts a new window with that flag
    // behind every other, here behind the shell's full-window root, which
    // would then take every click meant for the panel.
    ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // The margins as the content region.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect = ImRect(r.min.x + left, r.min.y + top, r.max.x - right, r.max.y - bottom);
    w->ContentRegionRect = w->WorkRect;
    w->DC.CursorPos = w->DC.CursorStartPos = ImVec2(r.min.x + left, r.min.y + top);
    w->DC.Indent.x = left;
    ImGui::PushClipRect(w->WorkRect.Min, w->WorkRect.Max, true);
    content();
    ImGui::PopClipRect();
    ImGui::End();
}

// The pill over the central panel `page`, 24 pt above the window's foot: as
// wide as the text in bold 14 pt and its 16 pt margins, and never wider than
// the page within its 26 pt margins, where the text wraps. Never taller
// than half the window; what would pass that is cut off.
void notice_pill(qor_cizici::Ui& ui, const std::string& text, const qor_cizici::Rect& page) {
    const brand::Brand& b = brand::BRAND();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImFont* f = kit::font(ui.ctx(), kit::kBold, 14);
    if (!f) f = ImGui::GetFont();
    const bool rtl = kit::right_to_left();
    const float wrap = std::max(1.0f, page.width() - 2 * 26 - 32);
    const ImVec2 ts = wrapped_lines(nullptr, f, 14, text, ImVec2(0, 0), wrap, rtl, b.primary_text);
    const ImVec2 size(ts.x + 32, std::min(ts.y + 18, std::max(18.0f + 14, vp->Size.y / 2)));
    const ImVec2 anchor((page.min.x + page.max.x) / 2, vp->Pos.y + vp->Size.y - 24);
    const ImVec2 min(anchor.x - size.x / 2, anchor.y - size.y);
    const ImVec2 max(min.x + size.x, anchor.y);
    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 9));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin("##notice", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    kit::paint_shadow(dl, qor_cizici::Rect{{min.x, min.y}, {max.x, max.y}}, 20, {0, 4}, 14, brand::Colour{0, 0, 0, 40});
    dl->AddRectFilled(min, max, kit::to_imu32(b.primary), ts.y > 14 * 1.5f ? 14 : 20);
    kit::kutular::kaydet(text, qor_cizici::Rect{{min.x, min.y}, {max.x, max.y}});
    dl->PushClipRect(min, max, true);
    // Wrapped as measured; the lines start on the pill's start side.
    wrapped_lines(dl, f, 14, text, ImVec2(rtl ? min.x + 16 + ts.x - wrap : min.x + 16, min.y + 9), wrap, rtl,
                  brand::kWhite);
    dl->PopClipRect();
    dl->PopClipRect();
    ImGui::End();
}

}  // namespace

std::string tray_status_text(const MainApp& app) {
    if (!app.config.accept_incoming) return std::string(dil::t("Paylaşım kapalı"));
    if (!app.online && !server_set(app.config)) return std::string(dil::t("Sunucu ayarlanmadı (yalnızca doğrudan IP)"));
    if (!app.online) {
        const LinkWait wait = link_wait(app.status_settings_fault, app.status_waits_for_settings);
        if (wait != LinkWait::Connecting) return std::string(link_wait_text(wait));
        return std::string(dil::t("Sunucuya bağlanılıyor…"));
    }
    return dil::bicimle(dil::t("Bağlantıya hazır · ID {}"), {proto::format_id(app.config.id)});
}

void MainApp::raw_input_hook(qor_cizici::Context&, qor_cizici::RawInput& input) {
    auto it = input.viewports.find(qor_cizici::kRootViewport);
    close_requested = it != input.viewports.end() && it->second.close_requested();
}

void take_host_events(MainApp& app, qor_cizici::Context& ctx) {
    for (auto& e : app.host_events.drain()) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                using E = host::HostEvent;
                if constexpr (std::is_same_v<T, E::Status>) {
                    app.status_text = v.text;
                    app.status_settings_fault = v.settings_fault;
                    app.status_waits_for_settings = v.waits_for_settings;
                    app.online = v.online;
                } else if constexpr (std::is_same_v<T, E::ApprovalRequest>) {
                    if (!v.request) return;
                    const host::ApprovalRequest& r = *v.request;
                    app.approvals.push_back(PendingApproval{core::one_line(r.viewer_name, kRequesterNameChars),
                                                            core::one_line(r.device_name, kRequesterNameChars),
                                                            r.fingerprint, app.now(), r.perms, r.perms, r.id, r.known,
                                                            r.platform});
                    show_window(ctx);
                    ctx.send_viewport_cmd({qor_cizici::ViewportCommand::RequestUserAttention{true}});
                } else if constexpr (std::is_same_v<T, E::ApprovalClosed>) {
                    std::erase_if(app.approvals, [&](const PendingApproval& a) { return a.id == v.id; });
                } else if constexpr (std::is_same_v<T, E::SessionStarted>) {
                    auto started = v;
                    started.viewer = core::one_line(v.viewer, kRequesterNameChars);
                    app.notify(dil::bicimle(dil::t("{} bu cihaza bağlandı"), {started.viewer}));
                    app.known_devices = cihazlar::yukle();
                    app.sessions.push_back(IncomingSession{std::move(started), app.now(), false, false});
                } else if constexpr (std::is_same_v<T, E::SessionEnded>) {
                    auto it = std::find_if(app.sessions.begin(), app.sessions.end(),
                                           [&](const IncomingSession& s) { return s.started.id == v.id; });
                    if (it != app.sessions.end())
                        app.notify(dil::bicimle(dil::t("{} bağlantısı sona erdi ({})"), {it->started.viewer, v.reason}));
                    std::erase_if(app.sessions, [&](const IncomingSession& s) { return s.started.id == v.id; });
                } else if constexpr (std::is_same_v<T, E::PermsChanged>) {
                    for (auto& s : app.sessions)
                        if (s.started.id == v.id) {
                            s.started.perms = v.perms;
                            break;
                        }
                } else if constexpr (std::is_same_v<T, E::Audio>) {
                    for (auto& s : app.sessions)
                        if (s.started.id == v.id) {
                            s.audio = v.system;
                            s.mic = v.mic;
                            break;
                        }
                } else if constexpr (std::is_same_v<T, E::FileProgress>) {
                    take_progress(app, v);
                } else if constexpr (std::is_same_v<T, E::Info>) {
                    app.notify(v.text);
                }
            },
            e.v);
    }
    const Clock::time_point now = app.now();
    std::erase_if(app.transfers, [&](const auto& kv) { return whole_seconds(kv.second.updated, now) > 9; });
}

void take_tray_commands(MainApp& app, qor_cizici::Context& ctx) {
    for (auto& c : app.tray_rx.drain()) {
        if (auto* show = std::get_if<tray::TrayCommand::Show>(&c.v)) {
            show_window(ctx);
            if (show->page && *show->page == "ayarlar") {
                app.settings_draft = app.config;
                app.known_devices = cihazlar::yukle();
                app.page = Page::Ayarlar;
            }
        } else if (auto* changed = std::get_if<tray::TrayCommand::ConfigChanged>(&c.v)) {
            // The window's copy follows the owner; the draft keeps what is
            // being edited and takes only the menu's three switches.
            refresh_settings(app);
            app.settings_draft.accept_incoming = app.config.accept_incoming;
            app.settings_draft.allow_approval = app.config.allow_approval;
            app.settings_draft.clipboard_sync = app.config.clipboard_sync;
            if (changed->unsaved) report_unsaved(app, core::fail(*changed->unsaved));
        } else if (std::holds_alternative<tray::TrayCommand::Quit>(c.v)) {
            app.quitting = true;
            ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Close{}});
        }
        else if (std::holds_alternative<tray::TrayCommand::CheckUpdates>(c.v)) {
            app.update_check_requested = true;
            // A failed send (no update thread) is no error.
            (void)app.update_trigger.send(update::CheckRequest{});
        }
    }
}

// The first check to finish after one was asked for gives one notice; the
// thread's own scheduled checks give none.
void take_update_result(MainApp& app) {
    std::optional<std::string> newer, error;
    std::uint64_t checks = 0;
    {
        std::lock_guard lock(app.update_check->mu);
        newer = app.update_check->newer_version;
        error = app.update_check->error;
        checks = app.update_check->checks;
    }
    if (checks == app.update_seen) return;
    app.update_seen = checks;
    if (!app.update_check_requested) return;
    app.update_check_requested = false;
    if (newer)
        app.notify(dil::bicimle(dil::t("Yeni sürüm var: {}"), {*newer}));
    else if (error)  // the reason itself is not for the notice
        app.notify(std::string(dil::t("Sürüm denetlenemedi: sunucuya ulaşılamadı")));
    else
        app.notify(dil::bicimle(dil::t("{} güncel ({})"), {brand::BRAND().product_name, update::kVersion}));
}

void poll_permissions(MainApp& app) {
    for (const auto& got : app.permissions_rx.drain()) {
        app.screen_ok = got[0];
        app.input_ok = got[1];
        app.mic_ok = got[2];
    }
    const Clock::time_point now = app.now();
    if (now < app.perms_checked_at || now - app.perms_checked_at <= 3s) return;
    app.perms_checked_at = now;
    if (!app.permission_probe) return;
    if (!app.runtime) {
        (void)app.permissions_tx.send(app.permission_probe());
        for (const auto& got : app.permissions_rx.drain()) {
            app.screen_ok = got[0];
            app.input_ok = got[1];
            app.mic_ok = got[2];
        }
        return;
    }
    // The checks open display and sound connections: off the frame, the
    // answer taken in by a later one.
    auto probe = app.permission_probe;
    core::Sender<std::array<bool, 3>> tx = app.permissions_tx;
    core::Runtime* rt = app.runtime;
    app.runtime->spawn([](core::Runtime* rt, std::function<std::array<bool, 3>()> probe,
                          core::Sender<std::array<bool, 3>> tx) -> asio::awaitable<void> {
        const std::array<bool, 3> got = co_await rt->blocking([probe] { return probe(); });
        (void)tx.send(got);
        repaint_callback();
    }(rt, std::move(probe), std::move(tx)));
}

void prune_notices(MainApp& app) {
    // One at a time, oldest first: the next one's 5 s start when the one
    // before it goes.
    const Clock::time_point now = app.now();
    if (!app.notices.empty() && whole_seconds(app.notices.front().at, now) > 4) {
        app.notices.erase(app.notices.begin());
        if (!app.notices.empty()) app.notices.front().at = now;
    }
}

void MainApp::ui(qor_cizici::Ui& ui) {
    qor_cizici::Context& ctx = ui.ctx();
    // The shell's root window spans the whole window and, like the panels,
    // is created never to come forward on focus; ImGui files such windows
    // behind the others in creation order, which leaves the root in front of
    // the panels and takes their pointer. It goes behind them every frame.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    for (std::int32_t id : menu_rx.drain()) tray::on_menu_event(id);
    refresh_settings(*this);
    take_host_events(*this, ctx);
    take_task_results(*this);
    query_presence(*this);
    poll_permissions(*this);
    for (const auto& s : core::take_set_aside()) notify(core::notice_text(s));

    const brand::Brand& b = brand::BRAND();
    if (!first_frame_done) {
        first_frame_done = true;
        ads.feed = std::make_shared<ads::AdState>();
        ads.last_rotation = now();
        if (auto t = ads::start_feed_thread(b.ads_url, ads.feed, [c = ui.ctx()]() mutable { c.request_repaint(); }))
            ads_thread = std::move(*t);
    }
    if (!logo_texture && !b.logo.rgba.empty()) {
        qor_cizici::ColorImage img;
        img.width = b.logo.width;
        img.height = b.logo.height;
        img.rgba = b.logo.rgba;  // straight alpha, as textures take it
        if (auto t = ctx.load_texture("brand-logo", std::move(img), qor_cizici::TextureOptions{})) logo_texture = *t;
    }

    take_tray_commands(*this, ctx);
    take_update_result(*this);
    if (tray && close_requested && !quitting) {
        ctx.send_viewport_cmd({qor_cizici::ViewportCommand::CancelClose{}});
        ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Visible{false}});
    }
    close_requested = false;
    if (tray) sync_tray(*this);

    // The sidebar on the side the language reads from, the central panel
    // beside it.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const bool rtl = right_to_left();
    const float x0 = vp->Pos.x, y0 = vp->Pos.y, x1 = vp->Pos.x + vp->Size.x, y1 = vp->Pos.y + vp->Size.y;
    const qor_cizici::Rect side = rtl ? qor_cizici::Rect{{x1 - kSidebarWidth, y0}, {x1, y1}}
                                      : qor_cizici::Rect{{x0, y0}, {x0 + kSidebarWidth, y1}};
    const qor_cizici::Rect centre = rtl ? qor_cizici::Rect{{x0, y0}, {x1 - kSidebarWidth, y1}}
                                        : qor_cizici::Rect{{x0 + kSidebarWidth, y0}, {x1, y1}};
    panel("##sidebar", side, b.panel, 14, 14, 16, 12, [&] { sidebar(ui, rtl, b, *this, logo_texture); });
    ads::take_feed(ads, ctx, now());
    qor_cizici::Rect centre_rect = centre;
    if (!ads.entries.empty()) {
        // The banner's panel under the central one: margins 26 / 4 / 14.
        const auto& first = ads.entries.front().texture;
        const float h = std::max(20.0f, ads::banner_height(centre.width() - 52, first.width(), first.height()) + 18);
        const qor_cizici::Rect bottom{{centre.min.x, centre.max.y - h}, centre.max};
        centre_rect.max.y = bottom.min.y;
        panel("##reklam", bottom, b.background, 26, 26, 4, 14, [&] { ads::banner(ui, ads, b, now()); });
    }
    panel("##central", centre_rect, b.background, kCentralMargin, kCentralMargin, 22, 8,
          [&] { central_scroll(ui, *this); });

    prune_notices(*this);
    if (!notices.empty()) notice_pill(ui, notices.front().text, centre_rect);

    show_dialogs(*this, ui);

    ctx.request_repaint_after(transfers.empty() ? 400ms : 150ms);
    kit::kutular::kare_bitti();
}

}  // namespace main_ui
