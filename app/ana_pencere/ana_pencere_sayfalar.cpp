// The central panel and the "Bu Cihaz" page: reachability, ID and password,
// the incoming sessions with their live permissions, the access checks and
// the access settings, each applied in the frame it was changed.
#include "app/ana_pencere/ana_pencere_sayfalar.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/ana_pencere/ana_pencere_cihazlar.hpp"
#include "app/ana_pencere/ana_pencere_defter.hpp"
#include "app/ana_pencere/ana_pencere_kenar.hpp"
#include "app/ana_pencere/ana_pencere_gecmis.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kutular.hpp"
#include "app/update/banner.hpp"
#include "app/update/check.hpp"
#include "app/update/state.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/hizmet/hizmet.hpp"
#include "core/main_ui/repaint.hpp"
#include "core/main_ui/tablolar.hpp"
#include "core/net/udp.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/kurum_anahtar.hpp"
#include "proto/text.hpp"

namespace main_ui {

namespace {

using namespace std::chrono_literals;


// Takes 0xRRGGBB: each shift brings one channel to the low byte and the cast drops the rest, so
// 0x2F6FDB gives 47, 111, 219. Alpha is fixed at 255, and a top byte in `v` would be ignored.
brand::Colour hex(std::uint32_t v) { return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255}; }

// A text on the start side of the available width.
void line_text(qor_cizici::Ui& ui, std::string_view s, brand::Colour c, const std::string& family, float size) {
    ImFont* f = font_of(ui, family, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 ts = text_size(f, size, s);
    // Right to left, the text's right edge is put on the column's right edge: with 200 of width
    // and a text 80 wide it starts at `at.x` + 120. The text is drawn on one line and not wrapped,
    // so this suits short phrases.
    const float x = right_to_left() ? at.x + w - ts.x : at.x;
    ImGui::GetWindowDrawList()->AddText(f, size, ImVec2(x, at.y), kit::to_imu32(c), s.data(), s.data() + s.size());
    // AddText only paints and leaves the cursor where it was; the Dummy takes the whole line so
    // that the next item lands below. The floor of 1 keeps the item's width positive where the
    // column has no room left.
    ImGui::Dummy(ImVec2(std::max(1.0f, w), ts.y));
}

void card(const brand::Brand& b, const std::function<void()>& content) { settings_card(b, content); }

void raised_card(qor_cizici::Ui& ui, const brand::Brand& b, float mx, float my, const std::function<void()>& content) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The shadow needs the card's height: last frame's, kept per position.
    kit::KeptHeight height("##kabarik");
    // The card's content has to be drawn before its height is known, but the shadow must be
    // painted before the card, since the draw list paints in call order. So the kept height is
    // used, and while it is 0 the shadow is left out.
    const float h = height.last();
    if (h > 0)
        kit::paint_shadow(ImGui::GetWindowDrawList(), qor_cizici::Rect{{at.x, at.y}, {at.x + w, at.y + h}}, 14,
                          {0, 2}, 10, kit::scaled(b.primary, 0.07f));
    kit::card_frame(mx, my, 14, b.panel, {1.0f, b.border}, content);
    // Measures from the top of the card to the bottom of the last submitted item, which has to be
    // the card frame: an item added between the two calls would change the height the next shadow
    // gets.
    height.keep(ui, ImGui::GetItemRectMax().y - at.y);
}

void problem_box(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view message) {
    kit::card_frame(12, 9, 10, b.error_bg, {1.0f, b.error_border}, [&] { kit::error_line(b, ui, message); });
}

// Each use of `app.host` in this file asks this first. Without a host the page still draws, with
// an empty temporary password and a listening port of 0, and what the user chose for a session is
// dropped.
bool has_host(const MainApp& app) { return app.host.shared() != nullptr; }

void paint_copy(kit::Painter& p, brand::Colour c, float cx, float cy) {
    // `w` and `h` are half sizes and `d` is the shift of each sheet from the centre. The glyph
    // therefore reaches 1.54 + 4.2 = 5.74 to either side and 1.54 + 4.9 = 6.44 up and down. The
    // back sheet goes first; the front one is filled white so that it covers the corner lying
    // under it.
    const float w = 8.4f / 2, h = 9.8f / 2, d = 1.54f;
    p.rect_outline({cx - d - w, cy - d - h}, {cx - d + w, cy - d + h}, 2, {1.3f, c});
    p.rect({cx + d - w, cy + d - h}, {cx + d + w, cy + d + h}, 2, brand::kWhite);
    p.rect_outline({cx + d - w, cy + d - h}, {cx + d + w, cy + d + h}, 2, {1.3f, c});
}

enum class SmallGlyph { Copy, Refresh };

// A 30 × 30 icon button of the card's rows, at the cursor.
bool small_icon_button(const brand::Brand& b, SmallGlyph glyph, std::string_view tooltip) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Every such button is called "##simge", so the tooltip is what keeps their IDs apart: two
    // buttons in the same ID scope need different tooltips. The view is copied into a string
    // because ImGui reads up to a terminating zero.
    ImGui::PushID(std::string(tooltip).c_str());
    const bool clicked = ImGui::InvisibleButton("##simge", ImVec2(30, 30));
    ImGui::PopID();
    // Asks about the item submitted last, so nothing may be submitted between the InvisibleButton
    // and this line. The glyph and the hover fill are only painted, and do not count as items.
    const bool hovered = ImGui::IsItemHovered();
    kit::kutular::kaydet(tooltip, qor_cizici::Rect{{pos.x, pos.y}, {pos.x + 30, pos.y + 30}});
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    if (hovered) p.rect({pos.x, pos.y}, {pos.x + 30, pos.y + 30}, 8, icon_button_fill(b));
    const brand::Colour c = icon_button_glyph(b, hovered);
    if (glyph == SmallGlyph::Copy)
        paint_copy(p, c, pos.x + 15, pos.y + 15);
    else
        kit::paint_refresh(p, c, pos.x + 15, pos.y + 15, 7);
    if (hovered) {
        ImGui::SetTooltip("%s", std::string(tooltip).c_str());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return clicked;
}

std::string_view platform_name(proto::Platform p) {
    switch (p) {
        case proto::Platform::MacOS: return "macOS";
        case proto::Platform::Windows: return "Windows";
        case proto::Platform::Linux: return "Linux";
        default: return dil::t("Diğer");
    }
}

// The same-network line's addresses, asked afresh each frame.
std::vector<std::string> local_addresses(const MainApp& app) {
    // A function set on the app takes the place of the system's own list, so the addresses shown
    // can be supplied from outside.
    if (app.local_addresses) return app.local_addresses();
    std::vector<std::string> out;
    for (const auto& a : net::local_ips()) out.push_back(a.to_string());
    return out;
}

}  // namespace

// ---- central panel -----------------------------------------------------------

void central_scroll(qor_cizici::Ui& ui, MainApp& app) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A page opens at its top: the scroll of the page shown before belongs
    // to that page. The page drawn last is kept with the panel.
    ImGuiStorage* st = ImGui::GetStateStorage();
    // This ID and the storage above belong to the surrounding window, as both are taken before
    // BeginChild. The fallback of -1 is read while no page has been kept, so the first frame
    // counts as a change of page and opens at the top.
    const ImGuiID drawn = ImGui::GetID("##orta-sayfa");
    // Narrower than at the window's minimum, the page is laid out as there
    // (within a scrolling page's bar) and scrolls sideways.
    const float least = kMinPageWidth - ImGui::GetStyle().ScrollbarSize;
    const bool sideways = avail.x < least;
    const bool fresh = st->GetInt(drawn, -1) != int(app.page);
    if (fresh) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    st->SetInt(drawn, int(app.page));
    // SetNextWindow calls apply to the next window begun, so this and the scroll reset must stay
    // ahead of BeginChild with no other window opened between. The 0 leaves the content height
    // automatic; only the width is forced.
    if (sideways) ImGui::SetNextWindowContentSize(ImVec2(least, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("##orta-kaydir", avail, false, sideways ? ImGuiWindowFlags_HorizontalScrollbar : 0);
    // Popped straight after BeginChild, which has already painted the child's background by then,
    // so windows opened inside the page keep their own background colour.
    ImGui::PopStyleColor();
    // A right-to-left page starts at its right end, and is scrolled as far
    // from that end as the person took it, however far the page scrolls (a
    // bar that comes or goes, a window resized).
    ImGuiStorage* own = ImGui::GetStateStorage();
    // BeginChild has made the scrolling child the current window, so `own` and these two IDs are
    // the child's, unlike `st` and `drawn`. One value is the distance from the right end, the
    // other the scroll position this code asked for last.
    const ImGuiID from_end_id = ImGui::GetID("##sondan"), set_id = ImGui::GetID("##konulan");
    if (sideways && right_to_left()) {
        const float x = ImGui::GetScrollX(), most = ImGui::GetScrollMaxX(), set = own->GetFloat(set_id, -1);
        const bool anew = fresh || set < 0;
        float from_end = anew ? 0 : own->GetFloat(from_end_id, 0);
        // A position other than the one last asked for means the person moved the bar. With a
        // range of 100 the page opens at 100; dragged to 70 it keeps a distance of 30; when the
        // range grows to 140, the position still equals the one asked for, so the distance stays
        // 30 and the page goes to 110.
        if (!anew && x != set) from_end = most - x;  // scrolled by the person
        // The inner limit covers a position beyond the range, the outer one a kept distance longer
        // than the range, which then shows the left end.
        const float wanted = std::max(0.0f, most - std::max(0.0f, from_end));
        if (wanted != x) ImGui::SetScrollX(wanted);
        own->SetFloat(from_end_id, from_end);
        own->SetFloat(set_id, wanted);
    } else {
        // A position asked for is never negative, so -1 marks that none is in force. When the page
        // next becomes too narrow in a right-to-left language, it starts again from its right end
        // instead of from an old distance.
        own->SetFloat(set_id, -1);
    }
    central_panel(ui, app);
    // ImGui wants EndChild whatever BeginChild returned, which is why that result is not looked at
    // and the page is drawn in either case.
    ImGui::EndChild();
}

void central_panel(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    std::optional<std::string> newer;
    {
        // `newer_version` is shared under this mutex. It is copied out in a scope of its own so
        // that the lock is not held while the notice and the page are drawn.
        std::lock_guard lock(app.update_check->mu);
        newer = app.update_check->newer_version;
    }
    if (newer) {
        kit::card_frame(14, 10, 12, brand::mix(b.panel, b.accent, 0.22f), {1.0f, b.accent},
                        [&] { update_notice(ui, app, *newer); });
        space(12);
    }
    // "Bu Cihaz" draws the transfers below its header and warning.
    if (app.page != Page::BuCihaz && !app.transfers.empty()) entry_cards(app, ui);
    // Exactly one page is drawn per frame. Devices and favourites are the same function, told
    // apart by its last argument. A new page needs its own case here, since there is no default to
    // fall back on.
    switch (app.page) {
        case Page::Cihazlar: devices_page(app, ui, false); break;
        case Page::Favoriler: devices_page(app, ui, true); break;
        case Page::Ortak: team_book_page(ui, app); break;
        case Page::BuCihaz: this_device_page(ui, app); break;
        case Page::Gecmis: history_page(ui, app); break;
        case Page::Ayarlar: settings_page(ui, app); break;
    }
}

void update_notice(qor_cizici::Ui& ui, MainApp& app, const std::string& version) {
    const brand::Brand& b = brand::BRAND();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    const update::UpdateState state = update::current_state();
    const std::string title = dil::bicimle(dil::t("Yeni sürüm var: {} {}"), {b.product_name, version});
    // A status text from the updater, when there is one, replaces the sentence about the running
    // version. The fallback is formatted in either case, because value_or evaluates its argument
    // first.
    const std::string second = update::status_text(state).value_or(dil::bicimle(
        dil::t("Kullandığın sürüm {}. Yeni sürüm otomatik indirilip kurulur."), {update::kVersion}));
    const float body = kit::current().body.size;
    ImFont* bold = font_of(ui, kit::kBold, body);
    ImFont* small = font_of(ui, qor_cizici::kProportional, 12);
    const ImVec2 ts = text_size(bold, body, title), ss = text_size(small, 12, second);
    // The row is as tall as the largest of the icon's 26, the two text lines together and a
    // button. Icon, texts and buttons are then each centred on `cy`, so a change to one height
    // does not shift them against each other.
    const float h = std::max({26.0f, ts.y + ss.y, kit::current().interact_min_height});
    const float cy = at.y + h / 2;
    const float ix = rtl ? at.x + w - 26 : at.x;
    {
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        p.circle({ix + 13, cy}, 12, b.primary);
        kit::paint_arrow(p, false, brand::kWhite, ix + 13, cy);
    }
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float top = cy - (ts.y + ss.y) / 2;
    dl->AddText(bold, body, ImVec2(rtl ? ix - gap - ts.x : ix + 26 + gap, top), kit::to_imu32(b.text), title.data(),
                title.data() + title.size());
    const ImVec2 second_at(rtl ? ix - gap - ss.x : ix + 26 + gap, top + ts.y);
    dl->AddText(small, 12, second_at, kit::to_imu32(b.label), second.data(), second.data() + second.size());
    kit::kutular::kaydet(second, qor_cizici::Rect{{second_at.x, second_at.y}, {second_at.x + ss.x, second_at.y + ss.y}});
    // The buttons lay themselves out left to right: placed by last frame's width.
    kit::KeptHeight buttons_w("##guncelleme-dugmeleri");
    // Only the left-to-right case needs the width, as its group must end at the right edge; right
    // to left the group simply starts at `at.x`. While no width is kept, `bw` is 0 and the buttons
    // start at the far edge until a measured width is available.
    const float bw = buttons_w.last();
    const float bh = kit::current().interact_min_height;
    ImGui::SetCursorScreenPos(ImVec2(rtl ? at.x : at.x + w - bw, cy - bh / 2));
    // The group turns however many buttons are drawn into one item, so the size read after
    // EndGroup is that of all of them together. It has to be read before the Dummy below, which
    // becomes the last item.
    ImGui::BeginGroup();
    if (has_host(app)) update::banner_buttons(app.host, ui);
    ImGui::EndGroup();
    buttons_w.keep(ui, ImGui::GetItemRectSize().x);
    // Placing the buttons moved the cursor and the painted texts took no space. Going back to the
    // start and taking the full box once gives the caller one item of the right height.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(w, h));
}

// ---- this device ---------------------------------------------------------------

bool server_warning_due(const MainApp& app) {
    // A warning needs incoming connections allowed, a server named and no link: with any of these
    // missing, being offline is expected. The 8 seconds count from `started_at` and not from the
    // loss of the link, so a link lost after an hour is reported at once, while at start-up
    // exactly 8 seconds is still too early.
    if (!app.config.accept_incoming || core::trim(app.config.server).empty() || app.online) return false;
    const Clock::time_point now = app.now();
    return now > app.started_at && now - app.started_at > 8s;
}

std::string server_warning_text(const MainApp& app) {
    // With a settings fault the status text is shown by itself; otherwise it is put behind the
    // "server cannot be reached" wording.
    if (app.status_settings_fault) return app.status_text;
    return dil::bicimle(dil::t("Sunucuya ulaşılamıyor: {}"), {app.status_text});
}

std::string port_warning(const config::Config& live, std::uint32_t listening) {
    // Gives an empty text when there is nothing to say: direct connections or incoming ones are
    // off, or the wanted port is the one in use. A `listening` of 0 is read as a failure to open,
    // so a caller without a host must not show the result. Wanted 21118 with 21119 in use gives
    // the second message, naming 21119.
    if (!live.direct_listen || !live.accept_incoming) return {};
    if (listening == 0)
        return std::string(dil::t("Doğrudan bağlantı açılamadı; başka bir uygulama açık olabilir. Sunucu üzerinden "
                                  "bağlantılar çalışıyor."));
    if (listening != live.direct_port)
        return dil::bicimle(dil::t("Seçilen port kullanımda; şimdilik {} portu kullanılıyor. Başka bir uygulama açık "
                                   "olabilir."),
                            {std::to_string(listening)});
    return {};
}

// Takes the edited configuration by value, hands it to apply_edited, then sets `settings_draft` to
// `app.config` whether or not that succeeded, so a draft differing from the configuration in force
// is dropped. The result goes back to the caller, and each caller here turns a failure into a
// notice.
core::Result<void> apply_through_host(MainApp& app, config::Config copy) {
    core::Result<void> saved = apply_edited(app, copy, true);
    app.settings_draft = app.config;
    return saved;
}

std::string session_title(const IncomingSession& s) {
    const auto& st = s.started;
    // The device is added only when it says something new: viewer "Ofis" on device "Laptop" gives
    // "Ofis (Laptop)", while an empty device or one also called "Ofis" gives just "Ofis".
    if (!st.device.empty() && st.device != st.viewer) return st.viewer + " (" + st.device + ")";
    return st.viewer;
}

std::string session_description(const IncomingSession& s, Clock::time_point now) {
    const auto& st = s.started;
    // Whole minutes, cut and not rounded: 119 seconds show as 1. A clock that reads earlier than
    // the session's start gives 0 instead of a negative duration.
    const long minutes = now > s.since ? long(std::chrono::duration_cast<std::chrono::minutes>(now - s.since).count()) : 0;
    std::string out;
    if (!st.support.empty()) out = dil::t_tel(st.support) + " · ";
    // The two characters put around the duration below are Unicode's right-to-left isolate
    // (U+2067) and its end mark (U+2069). They belong together: without the end mark the isolate
    // would run on over the fingerprint that follows.
    std::string duration = std::to_string(minutes) + " " + std::string(dil::t("dk"));
    // In a right-to-left window the duration is one right-to-left piece:
    // after a Latin route ("P2P") its number would join the Latin words and
    // stand apart from its unit.
    if (dil::etkin_sagdan_sola()) duration = "\u2067" + duration + "\u2069";
    // The pieces are joined in a fixed order, as in "macOS · P2P · 3 dk · " and then the
    // fingerprint, with the support text in front where the session has one. A session without a
    // fingerprint gets a phrase in its place, so the line does not end in a bare separator.
    out += std::string(platform_name(st.platform)) + " · " + st.route + " · " + duration + " · " +
           (st.fingerprint.empty() ? std::string(dil::t("cihaz anahtarı yok (eski sürüm)")) : st.fingerprint);
    return out;
}

void this_device_page(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    page_header(ui, b, 0, dil::t("Bu Cihaz"), dil::t("Başkalarının bu bilgisayara bağlanabilmesi için"), nullptr);
    if (server_warning_due(app)) {
        problem_box(ui, b, server_warning_text(app));
        space(10);
    }
    // Called without the check for an empty transfer list that central_panel makes for the other
    // pages, and from here so that transfers stand under the header and the warning.
    entry_cards(app, ui);
    raised_card(ui, b, 22, 20, [&] { this_device_card(ui, app); });
    space(10);
    if (!app.sessions.empty()) {
        kit::heading(ui, dil::t("Bu bilgisayara bağlı olanlar"));
        // The card only records what was clicked; the host is called after the card is finished.
        // The drawing loop walks `app.sessions` by reference, so acting from inside it could touch
        // the list while it is read. The host calls name a session by its ID and not by its place
        // in the list.
        SessionIntents intents;
        card(b, [&] { incoming_sessions_card(ui, app, intents); });
        if (has_host(app)) {
            if (intents.disconnect) app.host.disconnect(*intents.disconnect);
            if (intents.perms) app.host.set_perms(intents.perms->first, intents.perms->second);
            if (intents.mic) app.host.set_mic(intents.mic->first, intents.mic->second);
        }
        space(10);
    }
    kit::heading(ui, dil::t("Erişim denetimleri"));
    card(b, [&] { permissions_card(ui, app); });
    space(10);
    access_settings(ui, app);
    space(10);
}

void sharing_state_row(qor_cizici::Ui& ui, const MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    const bool on = app.config.accept_incoming;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    const float tx = rtl ? at.x + w - 64 : at.x;
    {
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        kit::paint_gradient_card(p, {tx, at.y}, {tx + 64, at.y + 64}, on ? hex(0x2F6FDB) : hex(0x6B7280),
                                 on ? hex(0x1B3F8F) : hex(0x374151), 16, 16);
        kit::paint_halo(p, tx + 32, at.y + 32, 30);
        kit::paint_person(p, brand::kWhite, tx + 32, at.y + 32, 17);
        // The centre lies 6 in from the tile's lower right corner, in both writing directions. The
        // disc of radius 8 in the panel's colour goes first, leaving a ring 2.5 wide that
        // separates the dot from the tile.
        const kit::Point dot{tx + 64 - 6, at.y + 64 - 6};
        p.circle(dot, 8, b.panel);
        // Follows the same cases as the title below, and the two should be changed together: the
        // label colour when sharing is off or when there is neither a link nor a server, `success`
        // when online, `warning` while a named server is not reached.
        p.circle(dot, 5.5f, !on || (!app.online && !server_set(app.config)) ? b.label : app.online ? b.success : b.warning);
    }
    std::string_view title, description;
    // The order of the tests decides the wording. Off comes first, as the link does not matter
    // then; a missing server comes before plain offline, which would otherwise describe a wait for
    // a link that nobody set up.
    if (!on) {
        title = dil::t("Paylaşım kapalı");
        description = dil::t("Gelen bağlantılara izin verilmiyor. Aşağıdan açabilirsin.");
    } else if (!app.online && !server_set(app.config)) {
        title = dil::t("Sunucu ayarlanmadı");
        description = dil::t("Bu bilgisayara ID ile değil, yalnızca IP adresiyle bağlanılabilir.");
    } else if (!app.online) {
        title = link_wait_text(link_wait(app.status_settings_fault, app.status_waits_for_settings));
        description = app.status_text;
    } else {
        title = dil::t("Bağlantıya hazır");
        description = dil::t("Aşağıdaki ID ve şifreyle bu bilgisayara bağlanılabilir.");
    }
    ImFont* bold = font_of(ui, kit::kBold, 19);
    const float body = kit::current().body.size;
    ImFont* f = font_of(ui, qor_cizici::kProportional, body);
    const float gap = 6;
    // Beside the tile, wrapped in the width left: a cut line could lose the
    // very words that say how to reach this computer.
    const float column = std::max(1.0f, w - 64 - gap);
    const float col_x = rtl ? tx - gap - column : tx + 64 + gap;
    // With no draw list these two calls only measure, so the position passed does not matter. The
    // same texts are drawn further down with the same font, size and width, which must stay equal
    // for the measured height to fit.
    const ImVec2 ts = wrapped_lines(nullptr, bold, 19, title, at, column, rtl, b.text);
    const ImVec2 ds = wrapped_lines(nullptr, f, body, description, at, column, rtl, b.label);
    // Never less than the tile's 64. Texts of 24 and 20 leave the row at 64 and start 10 below its
    // top; texts of 24 and 60 make it 84 high and start at the top, while the tile stays at the
    // upper edge.
    const float h = std::max(64.0f, ts.y + ds.y);
    const float top = at.y + (h - ts.y - ds.y) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    wrapped_lines(dl, bold, 19, title, ImVec2(col_x, top), column, rtl, b.text);
    wrapped_lines(dl, f, body, description, ImVec2(col_x, top + ts.y), column, rtl, b.label);
    // The widest line hugs the start side, so right to left the recorded box is measured back from
    // the column's right edge and not from `col_x`.
    const float dx = rtl ? col_x + column - ds.x : col_x;
    kit::kutular::metin(description, {{dx, top + ts.y}, {dx + ds.x, top + ts.y + ds.y}});
    kit::kutular::yazi("paylasim-basligi", title);
    kit::kutular::kaydet("paylasim-durumu", qor_cizici::Rect{{tx, at.y}, {tx + 64, at.y + 64}});
    ImGui::Dummy(ImVec2(w, h));
}

void id_password_card(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Two equal columns with one item spacing between: a width of 400 and a gap of 8 give 196
    // each, with the second starting at 204. Right to left the two starting points change places.
    const float col_w = (w - gap) / 2;
    // Column 1 at the start side, column 2 beside it.
    const float x1 = rtl ? at.x + w - col_w : at.x;
    const float x2 = rtl ? at.x : at.x + col_w + gap;
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    // These limits from ImGui's internals decide what GetContentRegionAvail answers. They are
    // saved because `column` narrows them for its body; if they were not put back, everything
    // drawn later in this window would think its space ends at the column.
    const float saved_max = win->WorkRect.Max.x, saved_cr = win->ContentRegionRect.Max.x;
    auto column = [&](float x, const std::function<void()>& body) -> float {
        ImGui::SetCursorScreenPos(ImVec2(x, at.y));
        win->WorkRect.Max.x = win->ContentRegionRect.Max.x = x + col_w;
        // The group makes new lines start at the column's own x, where they would otherwise fall
        // back to the window's margin, and it gives one box whose bottom is the column's end.
        ImGui::BeginGroup();
        body();
        ImGui::EndGroup();
        win->WorkRect.Max.x = saved_max;
        win->ContentRegionRect.Max.x = saved_cr;
        return ImGui::GetItemRectMax().y;
    };
    // A row of a big text and icon buttons from the start side.
    auto value_row = [&](const std::string& text, float size, brand::Colour colour,
                         const std::function<void(kit::EdgeRow&)>& buttons) {
        ImFont* f = font_of(ui, kit::kBold, size);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const float cw = ImGui::GetContentRegionAvail().x;
        const ImVec2 ts = text_size(f, size, text);
        // At least 30, the height of the icon buttons, so that a smaller text still leaves them
        // room and both are centred on the same line.
        const float h = std::max(30.0f, ts.y);
        const float tx = rtl ? pos.x + cw - ts.x : pos.x;
        ImGui::GetWindowDrawList()->AddText(f, size, ImVec2(tx, pos.y + (h - ts.y) / 2), kit::to_imu32(colour),
                                            text.data(), text.data() + text.size());
        ImGui::Dummy(ImVec2(cw, h));
        // The Dummy has already taken the line, so this is where the next item belongs. The
        // buttons then go back up into the line, 6 past the end of the text, and the cursor is set
        // here again once they are drawn.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        kit::EdgeRow row(rtl ? tx - 6 : tx + ts.x + 6, pos.y + h / 2, !rtl, 2);
        buttons(row);
        ImGui::SetCursorScreenPos(after);
    };
    const float end1 = column(x1, [&] {
        kit::caption(b.label, dil::t("Adres (ID)")).add(ui);
        value_row(proto::format_id(app.config.id), 30, b.primary, [&](kit::EdgeRow& row) {
            row.place(30, 30);
            if (small_icon_button(b, SmallGlyph::Copy, dil::t("ID'yi kopyala"))) {
                // The clipboard gets the ID as it is stored, not the form made by `format_id` that
                // is shown beside the button.
                ImGui::SetClipboardText(app.config.id.c_str());
                app.notify(std::string(dil::t("ID kopyalandı")));
            }
        });
    });
    const float end2 = column(x2, [&] {
        // Only a key made from the permanent password is kept, so there is nothing to show or
        // copy. The early return leaves out the temporary password and both its buttons.
        if (!app.config.permanent_password_key.empty()) {
            kit::caption(b.label, dil::t("Şifre")).add(ui);
            line_text(ui, dil::t("Kalıcı şifre etkin"), b.text, kit::kBold, 18);
            line_text(ui, dil::t("Gözetimsiz erişim açık"), b.label, qor_cizici::kProportional, 12);
            return;
        }
        kit::caption(b.label, dil::t("Geçici şifre")).add(ui);
        const std::string password = has_host(app) ? app.host.temp_password() : std::string();
        value_row(password, 24, b.text, [&](kit::EdgeRow& row) {
            row.place(30, 30);
            if (small_icon_button(b, SmallGlyph::Copy, dil::t("Şifreyi kopyala"))) {
                // Read again: the password may have turned since it was drawn.
                const std::string now = has_host(app) ? app.host.temp_password() : std::string();
                ImGui::SetClipboardText(now.c_str());
                app.notify(std::string(dil::t("Şifre kopyalandı")));
            }
            row.place(30, 30);
            // The button is asked first on purpose: && stops at the first false, so with the two
            // sides swapped the button would not even be drawn while there is no host.
            if (small_icon_button(b, SmallGlyph::Refresh, dil::t("Yeni şifre üret")) && has_host(app))
                (void)app.host.regenerate_password();
        });
    });
    ImGui::SetCursorScreenPos(at);
    // Both columns moved the cursor. Taking the box again from the top, as high as the taller
    // column, puts what follows below both of them.
    ImGui::Dummy(ImVec2(w, std::max(end1, end2) - at.y));
}

void this_device_card(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    sharing_state_row(ui, app);
    space(14);
    id_password_card(ui, app);
    const std::uint32_t port = has_host(app) ? app.host.listen_port() : 0;
    // No host and a host that is not listening both arrive here as 0, and either way there is no
    // address worth offering. The address list is not asked for then.
    if (port == 0) return;
    if (const auto line = local_network_line(port, local_addresses(app))) {
        space(6);
        wrapped_text(ui, *line, b.label, 12);
        kit::kutular::son_oge(*line);
    }
}

std::optional<std::string> local_network_line(std::uint32_t port, const std::vector<std::string>& addresses) {
    if (port == 0 || addresses.empty()) return std::nullopt;
    const std::string p = std::to_string(port);
    std::string joined;
    for (const std::string& a : addresses) {
        if (!joined.empty()) joined += ", ";
        // At port 21118 each address is listed bare; at another one, say 21119, each is followed
        // by ":21119". The port also stands in brackets at the end of the sentence in both cases.
        // An empty list gives no line at all.
        joined += port == 21118 ? a : a + ":" + p;
    }
    return dil::bicimle(dil::t("Aynı ağdaki cihazlar şu adresle de bağlanabilir: {} (port {})"), {joined, p});
}

void incoming_sessions_card(qor_cizici::Ui& ui, const MainApp& app, SessionIntents& intents) {
    const brand::Brand& b = brand::BRAND();
    const bool rtl = right_to_left();
    const Clock::time_point now = app.now();
    for (std::size_t i = 0; i < app.sessions.size(); ++i) {
        const IncomingSession& s = app.sessions[i];
        // Copied so that the intents carry the session's ID. They are acted on after the loop,
        // when a place in the list would be the weaker way to name a session.
        const std::uint64_t id = s.started.id;
        ImGui::PushID(int(i));
        space(6);
        settings_row(ui, rtl, session_title(s), b, session_description(s, now),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         const kit::Button end = kit::danger_button(b, std::string(dil::t("Bağlantıyı Kes")));
                         const qor_cizici::Vec2 es = end.measure(u);
                         // The row fills from the far edge inward and needs each item's size
                         // before it is drawn, hence measure, place and add in that order.
                         // "Bağlantıyı Kes" is placed first and so stays outermost, whatever
                         // follows it.
                         row.place(es.x, es.y);
                         if (end.add(u).clicked) intents.disconnect = id;
                         // The microphone: four spaces wide, selected while on.
                         const bool allowed = s.started.perms.audio_in;
                         const kit::Button mic = (s.mic ? kit::solid_button(brand::mix(b.panel, b.error, 0.15f), b.text,
                                                                            "    ")
                                                        : kit::outline_button(b.panel, b.text, "    "))
                                                     .disabled(!allowed);
                         // The four spaces of the label only make the button wide enough. The
                         // glyph is painted over it after `add`, in the middle of the box the
                         // response reports; painted earlier it would lie under the button's fill.
                         const qor_cizici::Vec2 ms = mic.measure(u);
                         row.place(ms.x, ms.y);
                         ImGui::PushID("mikrofon");
                         const kit::Response r = mic.add(u);
                         ImGui::PopID();
                         {
                             kit::DrawListPainter p(ImGui::GetWindowDrawList());
                             kit::paint_microphone(p, s.mic ? b.error : b.label, s.mic, (r.rect.min.x + r.rect.max.x) / 2,
                                                   (r.rect.min.y + r.rect.max.y) / 2);
                         }
                         // The mouse is tested against the box itself because ImGui by default
                         // reports no hover for a disabled item, and the disabled button is the
                         // one whose tooltip has to explain why it cannot be used.
                         if (ImGui::IsMouseHoveringRect(ImVec2(r.rect.min.x, r.rect.min.y),
                                                        ImVec2(r.rect.max.x, r.rect.max.y)))
                             ImGui::SetTooltip("%s", std::string(!allowed ? dil::t("Mikrofonla konuşma yetkisi bu "
                                                                                   "oturumda kapalı")
                                                                 : s.mic ? dil::t("Mikrofonumu kapat")
                                                                         : dil::t("Mikrofonumla konuş"))
                                                         .c_str());
                         // Asks for the opposite of the session's present state and changes
                         // nothing here. The picture follows `s.mic`, so it turns only once the
                         // session itself says so.
                         if (r.clicked && allowed) intents.mic = std::make_pair(id, !s.mic);
                         if (s.audio) {
                             ImFont* f = font_of(u, qor_cizici::kProportional, 11.5f);
                             const std::string_view note = dil::t("Sesiniz paylaşılıyor");
                             const ImVec2 ns = text_size(f, 11.5f, note);
                             // The note is one item: the loudspeaker's 20, a gap of 4, then the
                             // text. Right to left the loudspeaker moves to the right end, at the
                             // text's width plus 4, and the text starts at the left.
                             row.place(20 + 4 + ns.x, 20);
                             const ImVec2 pos = ImGui::GetCursorScreenPos();
                             const float sx = rtl ? pos.x + ns.x + 4 : pos.x;
                             const float nx = rtl ? pos.x : pos.x + 24;
                             kit::DrawListPainter p(ImGui::GetWindowDrawList());
                             kit::paint_loudspeaker(p, b.primary, true, sx + 10, pos.y + 10, 7.5f);
                             ImGui::GetWindowDrawList()->AddText(f, 11.5f, ImVec2(nx, pos.y + (20 - ns.y) / 2),
                                                                 kit::to_imu32(b.primary), note.data(),
                                                                 note.data() + note.size());
                             ImGui::Dummy(ImVec2(20 + 4 + ns.x, 20));
                         }
                     });
        space(6);
        // The line is painted without taking any space, and the last session in the list gets
        // none.
        if (i + 1 < app.sessions.size()) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            kit::DrawListPainter p(ImGui::GetWindowDrawList());
            p.rect({at.x, at.y}, {at.x + ImGui::GetContentRegionAvail().x, at.y + 1}, 0, b.border);
        }
        // The section's open state is ImGui's, under the session's own key.
        const std::string key = "oturum-yetki" + std::to_string(id);
        ImFont* small = font_of(ui, qor_cizici::kProportional, 12);
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imu32(b.label));
        // ImGui leaves what stands before "###" out of the ID, so the translated title can change
        // with the language without closing an open section.
        const bool open = ImGui::CollapsingHeader(
            (std::string(dil::t("Bu oturumun yetkileri")) + "###" + key).c_str());
        kit::kutular::son_oge(key);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        if (open) {
            // A fresh copy each frame. One flipped switch sends the whole set, the other
            // permissions as the session has them now, and the switches show the session's own
            // permissions again in the next frame.
            proto::SessionPerms working = s.started.perms;
            bool changed = false;
            for (const PermRow& pr : PERM_ROWS) {
                // The switches have no label of their own, so the permission's key sets them
                // apart. PushID reads up to a terminating zero, so the keys in PERM_ROWS must end
                // in one.
                ImGui::PushID(pr.key.data());
                bool v = working.get(pr.key);
                const float y = ImGui::GetCursorScreenPos().y;
                if (kit::toggle_switch(ui, v).changed) {
                    working.set(pr.key, v);
                    changed = true;
                }
                kit::kutular::son_oge("yetki-" + std::to_string(id) + "-" + std::string(pr.key));
                ImGui::SameLine(0, 8);
                // SameLine gives the x, but the y is worked out from the line's top, read before
                // the switch moved the cursor: 12.5 text beside a switch 23 high goes (23 − 12.5)
                // / 2 = 5.25 down.
                ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y + (23 - 12.5f) / 2));
                const kit::Response t =
                    kit::StyledText{std::string(dil::t(pr.title)), b.text, qor_cizici::kProportional, 12.5f, 0}.add(ui);
                if (t.hovered) ImGui::SetTooltip("%s", std::string(dil::t(pr.description)).c_str());
                ImGui::PopID();
            }
            if (changed) intents.perms = std::make_pair(id, working);
        }
        ImGui::PopID();
    }
}

void permissions_card(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    struct Row {
        std::string_view title, description;
        bool granted;
    };
    const std::array<Row, 3> rows{{
        {dil::t("Ekran Kaydı"),
         dil::t("Ekranı göndermek için gerekli: Zeltrix'ın X ekranını (DISPLAY) okuyabilmesi gerekir."),
         app.screen_ok},
        {dil::t("Erişilebilirlik"), dil::t("Fare ve klavye kontrolü için gerekli"), app.input_ok},
        {dil::t("Mikrofon"), dil::t("Uzaktaki kişiyle konuşmak için gerekli. Yalnız mikrofonu açtığınızda kullanılır."),
         app.mic_ok},
    }};
    SettingsRows list(ui, b);
    // Raised by whichever row's button is clicked and acted on once after the list. There is one
    // request for all rows, so asking for one permission checks the three together.
    bool ask = false;
    for (const Row& r : rows)
        list.row(r.title, r.description, [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
            if (r.granted) {
                row.place(18, 18);
                const ImVec2 pos = ImGui::GetCursorScreenPos();
                kit::DrawListPainter p(ImGui::GetWindowDrawList());
                const float cx = pos.x + 9, cy = pos.y + 9;
                p.circle({cx, cy}, 8, b.success);
                p.polyline({{cx - 4, cy}, {cx - 1.2f, cy + 2.8f}, {cx + 4, cy - 2.8f}}, false, {1.8f, brand::kWhite});
                ImGui::Dummy(ImVec2(18, 18));
                ImFont* f = font_of(u, kit::kBold, kit::current().body.size);
                const std::string_view t = dil::t("İzin verildi");
                const ImVec2 ts = text_size(f, kit::current().body.size, t);
                row.place(ts.x, ts.y);
                kit::StyledText{std::string(t), b.success, kit::kBold, kit::current().body.size, 0}.add(u);
            } else {
                const kit::Button give = kit::outline_button(b.panel, b.text, std::string(dil::t("İzin ver")));
                const qor_cizici::Vec2 s = give.measure(u);
                row.place(s.x, s.y);
                if (give.add(u).clicked) ask = true;
            }
        });
    // There is no settings pane to open here: asking runs the three checks
    // with their prompts, and the window's own poll shows the answer.
    if (ask) ask_permissions(app);
}

void ask_permissions(MainApp& app) {
    // With no prompt function set, the click has no effect.
    if (!app.permission_prompt) return;
    // Prompt and sender are copied so that the work started below does not reach into the app from
    // another thread. They go in as parameters of a lambda without captures: a coroutine keeps its
    // parameters, while captures would live in the lambda object, which is gone once the spawning
    // statement ends.
    auto prompt = app.permission_prompt;
    core::Sender<std::array<bool, 3>> tx = app.permissions_tx;
    // Without a runtime the checks run right here and hold up the frame until they are answered;
    // the answer still travels through the channel, so it is received in the same way.
    if (!app.runtime) {
        (void)tx.send(prompt());
        return;
    }
    // The checks open display and sound connections: off the frame; the
    // window's poll takes the answer in.
    app.runtime->spawn([](core::Runtime* rt, std::function<std::array<bool, 3>()> prompt,
                          core::Sender<std::array<bool, 3>> tx) -> asio::awaitable<void> {
        // Kept in a variable of its own and not written inside the co_await, for the compiler
        // reason given in service_status.
        asio::awaitable<std::array<bool, 3>> work = rt->blocking(std::move(prompt));
        const std::array<bool, 3> got = co_await std::move(work);
        (void)tx.send(got);
        // Comes after the send: a repaint asked for earlier could draw its frame and poll the
        // channel before the answer was in it.
        repaint_callback();
    }(app.runtime, std::move(prompt), std::move(tx)));
}

// ---- access settings -----------------------------------------------------------

std::size_t code_points(std::string_view text) {
    // Counts the UTF-8 bytes that begin a character, skipping those of the form 10xxxxxx. "şifre"
    // is 6 bytes and counts as 5, so the minimum length of the permanent password is in
    // characters: "şşşş" is 8 bytes but only 4. The encoding itself is not checked.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Returns what the cache holds, which is nothing until the first answer arrives, and starts a new
// question when the cache is stale or `now_too` is set. With a runtime it does not wait for the
// answer, so it can be called every frame; without one it asks on the spot and returns the fresh
// status.
std::optional<hizmet::HizmetDurumu> service_status(MainApp& app, bool now_too) {
    ServiceStatusCache& c = *app.service_status;
    const Clock::time_point now = app.now();
    std::unique_lock lock(c.mu);
    // Stale from 2 seconds on: asked at 10.0, the status is good at 11.9 and old at 12.0. A clock
    // that has gone back behind the last question also counts as stale, or the cache could stay
    // unrefreshed until the clock caught up.
    const bool stale = !c.asked_at || now - *c.asked_at >= 2s || now < *c.asked_at;
    if (now_too && c.asking) {
        // The question under way may have read the state before the change that led to this call.
        // The mark makes its worker throw that answer away and ask once more, so no second worker
        // is needed.
        c.again = true;
        c.asked_at = now;
    } else if ((stale || now_too) && !c.asking) {
        // Set while the lock is still held, so that a second caller cannot start another question
        // beside this one.
        c.asking = true;
        c.asked_at = now;
        // `ask` takes the same mutex, and without a runtime it runs on this very thread, so the
        // lock has to be given up first.
        lock.unlock();
        // The worker shares ownership of the cache, so it still has somewhere to put its answer if
        // the app goes away in the meantime.
        std::shared_ptr<ServiceStatusCache> cache = app.service_status;
        auto ask = [cache] {
            for (;;) {
                // Asked outside the lock, so that frames reading the cache are not held up by a
                // slow answer.
                hizmet::HizmetDurumu got = hizmet::durum();
                std::lock_guard l(cache->mu);
                if (cache->again) {
                    cache->again = false;
                    continue;
                }
                // The answer is stored and `asking` cleared under one lock, the one that also
                // covers the look at `again`. A forced call therefore comes either before, and is
                // honoured by another round, or after, and starts a question of its own; it cannot
                // fall between the two.
                cache->status = std::move(got);
                cache->asking = false;
                return;
            }
        };
        if (app.runtime) {
            app.runtime->spawn([](core::Runtime* rt, std::function<void()> ask) -> asio::awaitable<void> {
                // The awaitable made in a statement of its own: g++ 12 destroys
                // an argument temporary that lives across a co_await twice.
                asio::awaitable<void> work = rt->blocking(std::move(ask));
                co_await std::move(work);
                repaint_callback();
            }(app.runtime, std::move(ask)));
        } else {
            ask();
        }
        // Taken again because the status is read below. The returned copy is made before the lock
        // goes out of scope.
        lock.lock();
    }
    return c.status;
}

void access_settings(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();

    // Access.
    kit::heading(ui, dil::t("Erişim"));
    {
        // The switches edit this copy, and one apply follows after the card. Each frame starts
        // again from `app.config`, so the card shows the settings in force and not a leftover
        // edit.
        config::Config copy = app.config;
        bool changed = false;
        card(b, [&] {
            SettingsRows rows(ui, b);
            rows.row(dil::t("Gelen bağlantılara izin ver"), dil::t("Kapalıyken kimse bu bilgisayara bağlanamaz."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         settings_switch(u, row, copy.accept_incoming, changed);
                         kit::kutular::son_oge("anahtar-gelen");
                     });
            rows.row(dil::t("Şifresiz bağlantıda onay iste"),
                     dil::t("Şifre girilmeden bağlanılırsa ekranda Kabul et / Reddet sorulur."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) { settings_switch(u, row, copy.allow_approval, changed); });
            rows.row(dil::t("Pano eşitleme"),
                     dil::t("Kopyalanan metin ve dosyalar paylaşılır; dosya yalnızca yapıştırıldığında aktarılır."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) { settings_switch(u, row, copy.clipboard_sync, changed); });
            rows.row(dil::t("Aynı ağdan doğrudan bağlantı"),
                     dil::t("Sunucu olmadan IP adresiyle bağlanılabilir. Portu değiştirirsen bağlananların da aynı "
                            "portu girmesi gerekir."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         settings_switch(u, row, copy.direct_listen, changed);
                         // The copy is rebuilt every frame: the value being
                         // typed or dragged lives in the window until the
                         // field lets go, and is applied then.
                         const float fw = 80;
                         row.place(fw, ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y);
                         // While the field is in use its value comes from `port_in_progress`;
                         // otherwise the field shows the configured port.
                         int v = app.port_in_progress.value_or(copy.direct_port);
                         ImGui::SetNextItemWidth(fw);
                         // A plain click turns the field into text.
                         ImGuiIO& io = ImGui::GetIO();
                         // This setting belongs to all of ImGui, so the former value is kept and
                         // put back right after the field; other drag fields keep their behaviour.
                         const bool click_to_text = io.ConfigDragClickToInputText;
                         io.ConfigDragClickToInputText = true;
                         ImGui::DragInt("##port", &v, 0.25f, 1024, 65535, "%d", ImGuiSliderFlags_AlwaysClamp);
                         io.ConfigDragClickToInputText = click_to_text;
                         kit::kutular::son_oge("port");
                         if (ImGui::IsItemActive()) app.port_in_progress = v;
                         // True in the one frame in which the field is let go, so a drag through
                         // many ports is applied once and not at every step. It also holds when
                         // the value ended where it began, and the settings are then applied
                         // unchanged.
                         if (ImGui::IsItemDeactivated()) {
                             // The limit comes before the narrowing to 16 bits: 70000 becomes
                             // 65535 here, while the cast alone would turn it into 4464.
                             copy.direct_port = std::uint16_t(std::clamp(v, 1024, 65535));
                             app.port_in_progress.reset();
                             changed = true;
                         }
                     });
        });
        // Judged by `app.config` and not by the edited copy: the edit is applied only further
        // down, so until then the host's port has to be compared with the settings it was given.
        // The host is checked again below because a missing one also yields 0.
        const std::string warning = port_warning(app.config, has_host(app) ? app.host.listen_port() : 0);
        if (!warning.empty() && has_host(app)) {
            space(4);
            wrapped_text(ui, warning, b.warning, 12);
        }
        if (changed) {
            if (auto r = apply_through_host(app, std::move(copy)); !r)
                app.notify(dil::bicimle(dil::t("Ayarlar kaydedilemedi: {}"), {r.error().to_string()}));
        }
    }
    space(10);

    // Permanent password.
    kit::heading(ui, dil::t("Kalıcı şifre (gözetimsiz erişim)"));
    {
        // Three states: no value means nothing was clicked, an empty string means remove, and any
        // other text is the new password. The set button is disabled below 8 characters, so it
        // cannot produce the empty string that would remove the password.
        std::optional<std::string> request;
        const bool set = !app.config.permanent_password_key.empty();
        card(b, [&] {
            SettingsRows rows(ui, b);
            rows.row(set ? dil::t("Kalıcı şifre ayarlı") : dil::t("Kalıcı şifre yok"),
                     set ? dil::t("Kalıcı şifre ayarlı; geçici şifre kullanılmıyor. Değiştirirsen bağlı olan cihazın "
                                  "bağlantısı kopar.")
                         : dil::t("Ayarlanırsa bu bilgisayara her zaman aynı şifreyle bağlanılabilir. En az 8 karakter "
                                  "olmalı."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         if (set) {
                             const kit::Button remove = kit::danger_button(b, std::string(dil::t("Kaldır")));
                             const qor_cizici::Vec2 s = remove.measure(u);
                             row.place(s.x, s.y);
                             if (remove.add(u).clicked) request = std::string();
                         }
                         const kit::Button apply = kit::outline_button(b.panel, b.text, std::string(dil::t("Ayarla")))
                                                       .disabled(code_points(app.permanent_password_input) < 8);
                         const qor_cizici::Vec2 s = apply.measure(u);
                         row.place(s.x, s.y);
                         if (apply.add(u).clicked) request = app.permanent_password_input;
                         row.place(130, ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y);
                         ImGui::SetNextItemWidth(130);
                         kit::hint_field("##kalici-sifre", dil::t("yeni şifre"), app.permanent_password_input,
                                         ImGuiInputTextFlags_Password);
                         kit::kutular::son_oge("kalici-sifre");
                     });
        });
        if (request) {
            // Taken after the access card has applied its own change. A single copy shared by the
            // sections would carry the older values and write them back.
            config::Config copy = app.config;
            copy.permanent_password_key = request->empty() ? std::string() : config::derive_password_key(*request);
            // The typed password is not kept anywhere once its key is made.
            std::fill(app.permanent_password_input.begin(), app.permanent_password_input.end(), '\0');
            app.permanent_password_input.clear();
            std::fill(request->begin(), request->end(), '\0');
            if (auto r = apply_through_host(app, std::move(copy)); !r)
                app.notify(dil::bicimle(dil::t("Kalıcı şifre kaydedilemedi: {}"), {r.error().to_string()}));
            else
                app.notify(std::string(app.config.permanent_password_key.empty() ? dil::t("Kalıcı şifre kaldırıldı")
                                                                                 : dil::t("Kalıcı şifre ayarlandı")));
        }
    }
    space(10);

    // Organisation support.
    if (!app.sign_in_methods.empty() || app.org_session) {
        kit::heading(ui, dil::t("Kurum desteği"));
        // A copy of its own again, so that it includes what the sections above may have applied in
        // this same frame.
        config::Config copy = app.config;
        bool changed = false;
        card(b, [&] {
            SettingsRows rows(ui, b);
            rows.row(dil::t("Kurum desteğine izin ver"),
                     dil::t("Üniversite destek personeli bu bilgisayara ekranda onay almadan bağlanabilir. Yalnızca "
                            "kurum sunucusunun imzaladığı, bu cihaz için verilmiş ve kısa ömürlü bir erişim belgesi "
                            "kabul edilir; her erişim oturum geçmişine yazılır. Kapalıyken hiçbir belge kabul "
                            "edilmez."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         settings_switch(u, row, copy.allow_org_support, changed);
                     });
        });
        // Looks at the applied setting and not at the copy, which is applied below; the text
        // therefore appears in the frame after the switch is turned on.
        if (app.config.allow_org_support) {
            space(4);
            const std::optional<kurum::DestekAnahtar> key = kurum::destek_anahtari();
            wrapped_text(ui,
                         !key || key->pubkey.empty()
                             ? std::string(dil::t("Sunucunun belge anahtarı henüz alınmadı; bağlantı sunucusuna "
                                                  "bağlanınca gelir. O zamana kadar hiçbir destek belgesi kabul "
                                                  "edilmez."))
                             : dil::sayili("Sunucunun belge anahtarı alındı ({n} geri alınmış belge biliniyor). "
                                           "Destek erişiminde oturum yetkileri “gözetimsiz erişim” "
                                           "ayarlarınızla sınırlıdır.",
                                           std::int64_t(key->iptal.size())),
                         b.label, 12);
        }
        if (changed) {
            if (auto r = apply_through_host(app, std::move(copy)); !r)
                app.notify(dil::bicimle(dil::t("Ayarlar kaydedilemedi: {}"), {r.error().to_string()}));
        }
        space(10);
    }

    // The unattended-access service.
    kit::heading(ui, dil::t("Gözetimsiz erişim hizmeti"));
    {
        // Called every frame, yet the service is asked at most about every 2 seconds. Until the
        // first answer the title is "…".
        const std::optional<hizmet::HizmetDurumu> status = service_status(app);
        bool install = false, remove = false;
        card(b, [&] {
            SettingsRows rows(ui, b);
            const std::string title =
                status ? dil::bicimle(dil::t("Durum: {}"), {dil::t_tel(status->metin)}) : std::string("…");
            rows.row(title,
                     dil::t("systemd hizmeti olarak kurulur (yetki pkexec ile istenir): bilgisayar başında kimse olmasa da "
                            "bağlanılabilir. Hizmet ekranı yalnızca DISPLAY ve XAUTHORITY kendisine verildiğinde görür."),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         // Without a status it is not known whether installing or removing would
                         // fit, so the row has no button yet.
                         if (!status) return;
                         if (status->kurulu) {
                             const kit::Button rm = kit::danger_button(b, std::string(dil::t("Kaldır")));
                             const qor_cizici::Vec2 s = rm.measure(u);
                             row.place(s.x, s.y);
                             if (rm.add(u).clicked) remove = true;
                         } else {
                             // 120 pt, or as wide as a longer translation needs.
                             kit::Button in = kit::outline_button(b.panel, b.text, std::string(dil::t("Hizmeti kur")));
                             // A label measuring 90 gets the usual 120, one measuring 150 gets
                             // 150; the height is 34 in both cases.
                             const float w = std::max(120.0f, in.measure(u).x);
                             row.place(w, 34);
                             if (in.with_size({w, 34}).add(u).clicked) install = true;
                         }
                     });
        });
        // Both block the frame while the system's authentication dialog is open.
        if (install) {
            // Runs after the card has been closed, so the layout is complete before the call
            // blocks. The row offers either installing or removing, so no more than one of the two
            // blocks runs in a frame.
            if (auto r = hizmet::kur(); !r) {
                app.notify(dil::bicimle(dil::t("Hizmet kurulamadı: {}"), {r.error().to_string()}));
            } else {
                // Recorded only when the call succeeded. The wording says that installation has
                // started, and the real state comes from the status question below.
                record_service_installed(app, true);
                app.notify(std::string(dil::t("Hizmet kurulumu başlatıldı")));
            }
            // Asked after a failure as well. Without forcing it, the row could go on showing a
            // status read before the dialog until the cache grew stale.
            service_status(app, true);
        }
        if (remove) {
            if (auto r = hizmet::kaldir(); !r) {
                app.notify(dil::bicimle(dil::t("Hizmet kaldırılamadı: {}"), {r.error().to_string()}));
            } else {
                record_service_installed(app, false);
                app.notify(std::string(dil::t("Hizmet kaldırılıyor")));
            }
            // Forced for the same reason as after installing: the cached status may still call the
            // service installed.
            service_status(app, true);
        }
    }
}

}  // namespace main_ui
