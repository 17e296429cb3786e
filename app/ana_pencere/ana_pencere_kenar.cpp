// The side column of the main window and the small pieces beside the pages.
#include "app/ana_pencere/ana_pencere_kenar.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "app/ana_pencere/ana_pencere_defter.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/stores/gunluk.hpp"
#include "proto/defter.hpp"

namespace main_ui {

namespace {


// A wrap of 0 means one unbroken line. The end pointer is passed, so the view needs no terminator.
ImVec2 measure(ImFont* f, float size, std::string_view s, float wrap = 0) {
    return f->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size());
}

// Selection changes the shape of the star alone, which is then filled; the other glyphs show it
// through the colour the caller picks.
void page_glyph(kit::Painter& p, Page page, bool selected, brand::Colour c, float x, float y) {
    switch (page) {
        case Page::Cihazlar: kit::paint_monitor(p, c, x, y, {8.5f, 5.27f, 1.7f, 3.06f, 3.4f, 1.0f, 1.6f}); break;
        case Page::Favoriler: kit::paint_star(p, selected, c, x, y, 8.5f); break;
        case Page::Ortak: kit::paint_person(p, c, x, y, 8); break;
        case Page::BuCihaz: kit::paint_person(p, c, x, y, 9); break;
        case Page::Gecmis: kit::paint_document(p, c, x, y, 8); break;
        case Page::Ayarlar: kit::paint_gear(p, c, x, y); break;
    }
}

// One row across the width, 36 pt or as tall as its label wrapped beside
// the glyph and the count; whether it was clicked.
bool page_button(qor_cizici::Ui& ui, const brand::Brand& b, const PageButton& pb, bool selected, bool rtl) {
    // The label is measured first because the row's height depends on it, then the hit area is
    // laid out, and the background, glyph, label and count are painted over that area once
    // hovering is known.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImFont* bold = font_of(ui, kit::kBold, 14);
    ImFont* small = font_of(ui, kit::kBold, 11);
    const float pill_w = pb.count ? measure(small, 11, *pb.count).x + 12 : 0;
    // The glyph takes 40 on the start side; the far side keeps 10 + pill + 6, or 8 without a
    // count. With w = 200 and a count text 8 wide, the pill is 20 and the label gets 200 - 40 - 36
    // = 124.
    const float column = std::max(1.0f, w - 40 - (pb.count ? 10 + pill_w + 6 : 8));
    // Without a draw list this only measures. The second call must use the same font, size and
    // column, or the text no longer fits the height worked out here.
    const ImVec2 ls = wrapped_lines(nullptr, bold, 14, pb.label, o, column, rtl, b.text);
    // A label 14 high gives 26 and so the minimum of 36; one 28 high gives 40.
    const float h = std::max(36.0f, ls.y + 12);
    // The buttons share the id "##sayfa"; the page's number keeps them apart.
    ImGui::PushID(int(pb.page));
    const bool clicked = ImGui::InvisibleButton("##sayfa", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    kit::kutular::kaydet(pb.label, qor_cizici::Rect{{o.x, o.y}, {o.x + w, o.y + h}});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::DrawListPainter p(dl);
    const kit::Point min{o.x, o.y}, max{o.x + w, o.y + h};
    if (selected)
        p.rect(min, max, 9, b.primary);
    else if (hovered)
        p.rect(min, max, 9, brand::mix(b.panel, b.primary, 0.06f));
    const float cy = o.y + h / 2;
    page_glyph(p, pb.page, selected, selected ? b.accent : b.primary, rtl ? o.x + w - 20 : o.x + 20, cy);
    // Mirrored, the column ends 40 short of the right edge, where the glyph stands.
    const ImVec2 text_at(rtl ? o.x + w - 40 - column : o.x + 40, cy - ls.y / 2);
    wrapped_lines(dl, bold, 14, pb.label, text_at, column, rtl, selected ? brand::kWhite : b.text);
    // The recorded box hugs the text itself: right to left the text ends at the column's far side,
    // so its left edge is the column's width less the text's.
    const float text_x = rtl ? text_at.x + column - ls.x : text_at.x;
    kit::kutular::metin(pb.label, {{text_x, text_at.y}, {text_x + ls.x, text_at.y + ls.y}});
    if (pb.count) {
        const ImVec2 ts = measure(small, 11, *pb.count);
        // The pill stands on the side opposite the glyph, 10 from the edge.
        const float x0 = rtl ? o.x + 10 : o.x + w - 10 - pill_w;
        p.rect({x0, cy - 9}, {x0 + pill_w, cy + 9}, 9, selected ? b.accent : b.primary);
        dl->AddText(small, 11, ImVec2(x0 + (pill_w - ts.x) / 2, cy - ts.y / 2),
                    kit::to_imu32(selected ? b.primary : brand::kWhite), pb.count->data(),
                    pb.count->data() + pb.count->size());
        kit::kutular::metin(pb.label + " " + *pb.count, {{x0, cy - 9}, {x0 + pill_w, cy + 9}});
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

// Zero gives no text at all, and page_button then draws no pill and widens the label's column.
std::optional<std::string> count_text(std::size_t n) {
    if (n == 0) return std::nullopt;
    return std::to_string(n);
}

}  // namespace

// ---- page buttons ----------------------------------------------------------------

std::vector<PageButton> page_buttons(const MainApp& app) {
    // The order of these pushes is the order on screen.
    std::vector<PageButton> out;
    out.push_back({std::string(dil::t("Cihazlar")), Page::Cihazlar, count_text(app.config.devices.size())});
    const auto favourites = std::count_if(app.config.devices.begin(), app.config.devices.end(),
                                          [](const config::SavedDevice& d) { return d.favorite; });
    out.push_back({std::string(dil::t("Favoriler")), Page::Favoriler, count_text(std::size_t(favourites))});
    // The same condition decides in sidebar_column whether the account area appears; the two have
    // to change together.
    if (!app.sign_in_methods.empty() || app.org_session) {
        // The book is the signed-in person's: signed out, nobody's is counted.
        std::optional<std::string> count;
        // Counted on the merged view rather than on the stored records alone.
        if (team_book_signed_in(app)) count = count_text(app.team_book_view.merged(app.team_book).size());
        out.push_back({std::string(dil::t("Ortak Defter")), Page::Ortak, std::move(count)});
    }
    out.push_back({std::string(dil::t("Bu Cihaz")), Page::BuCihaz, count_text(app.sessions.size())});
    out.push_back({std::string(dil::t("Oturum geçmişi")), Page::Gecmis, std::nullopt});
    out.push_back({std::string(dil::t("Ayarlar")), Page::Ayarlar, std::nullopt});
    return out;
}

// The data is loaded before the page is switched, so the page's first frame already draws the new
// state. A click on the page already shown loads again too; for the settings that means a fresh
// draft in place of the current one.
void choose_page(MainApp& app, Page page) {
    switch (page) {
        case Page::Ortak: app.start_team_book_sync(); break;
        case Page::Gecmis: app.history = gunluk::yukle(); break;
        case Page::Ayarlar:
            // A copy: what is typed on the page does not touch the configuration in use.
            app.settings_draft = app.config;
            app.known_devices = cihazlar::yukle();
            break;
        default: break;
    }
    app.page = page;
}

// An empty or unknown role falls through to the plain user's text.
std::string_view role_text(std::string_view rol) {
    if (rol == "yonetici") return dil::t("Yönetici");
    if (rol == "destek") return dil::t("Destek personeli");
    return dil::t("Kullanıcı");
}

// ---- sidebar ------------------------------------------------------------------------

void sidebar_header(qor_cizici::Ui& ui, const brand::Brand& b, const std::optional<qor_cizici::TextureHandle>& logo) {
    const bool rtl = right_to_left();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The logo's 40 pt square stands on the start side: at the right edge when mirrored.
    const float tx = rtl ? o.x + w - 40 : o.x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::DrawListPainter p(dl);
    p.circle({tx + 20, o.y + 20}, 20, brand::kWhite);
    p.ring({tx + 20, o.y + 20}, 20, {2.0f, b.accent});
    // Inset by 4 on each side, which makes the picture 32 pt square.
    if (logo) dl->AddImage(logo->imgui_id(), ImVec2(tx + 4, o.y + 4), ImVec2(tx + 36, o.y + 36));
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    if (rtl) {
        ImFont* bold = font_of(ui, kit::kBold, 17);
        ImFont* f = font_of(ui, qor_cizici::kProportional, 11);
        // Mirrored, the texts have to end beside the logo, so the wider of the two sets where they
        // begin. The fonts and sizes must match those in sidebar_brand_text: bold 17 and
        // proportional 11.
        const float tw = std::max(measure(bold, 17, b.product_name).x, measure(f, 11, dil::t(b.organization)).x);
        ImGui::SetCursorScreenPos(ImVec2(tx - gap - tw, o.y));
    } else {
        ImGui::SetCursorScreenPos(ImVec2(tx + 40 + gap, o.y));
    }
    sidebar_brand_text(ui, b);
    // The disc and logo are only painted and the text group has moved the cursor, so the header
    // goes back to its origin and claims one row 40 high.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(w, 40));
}

void sidebar_account(qor_cizici::Ui& ui, std::string_view name, std::string_view role, const brand::Brand& b,
                     std::string_view rol) {
    const float w = ImGui::GetContentRegionAvail().x;
    // Decided on the raw role, not on the translated `role`, so the language does not affect the
    // colour.
    const bool staff = rol == "yonetici" || rol == "destek";
    ImGui::BeginGroup();
    kit::StyledText{std::string(name), b.text, kit::kBold, 12.5f, 0}.add(ui);
    kit::StyledText{std::string(role), staff ? b.primary : b.label, qor_cizici::kProportional, 11, 0}.add(ui);
    ImGui::EndGroup();
    ImGui::SameLine(0, 0);
    // Fills the rest of the line, so that the card's content is as wide as the card however short
    // the name. The size read here is still the group's, the last item before this one.
    ImGui::Dummy(ImVec2(std::max(0.0f, w - ImGui::GetItemRectSize().x), 0));
}

float status_strip(qor_cizici::Ui& ui, const brand::Brand& b, bool accept_incoming, bool server_set, bool host_online,
                   LinkWait wait) {
    // Kept to return the height, which sidebar_column needs to pin the strip to the foot.
    const float top = ImGui::GetCursorScreenPos().y;
    const ServerState state = server_state(b, accept_incoming, server_set, host_online, wait);
    server_state_line(ui, state.colour, dil::t(state.text));
    space(6);
    kit::card_frame(10, 8, 10, brand::mix(b.background, b.success, 0.06f),
                    {1.0f, brand::mix(b.border, b.success, 0.25f)}, [&] {
                        network_privacy_line(ui, b);
                        const float w = ImGui::GetContentRegionAvail().x;
                        ImFont* f = font_of(ui, qor_cizici::kProportional, 11);
                        const std::string note(dil::t(b.privacy_note));
                        const ImVec2 at = ImGui::GetCursorScreenPos();
                        // Measured with the wrap width it is drawn with. Drawing straight onto the
                        // list moves no cursor, so the Dummy below has to claim this height.
                        const ImVec2 s = measure(f, 11, note, w);
                        ImGui::GetWindowDrawList()->AddText(f, 11, at, kit::to_imu32(b.label), note.data(),
                                                            note.data() + note.size(), w);
                        ImGui::Dummy(ImVec2(w, s.y));
                    });
    kit::kutular::son_oge("gizlilik-karti");
    kit::StyledText{dil::bicimle(dil::t("Sürüm {}"), {"0.3.1"}), b.label, qor_cizici::kProportional, 11, 0}.add(ui);
    space(4);
    return ImGui::GetCursorScreenPos().y - top;
}

namespace {

// The column inside the sidebar's scrolling region.
void sidebar_column(qor_cizici::Ui& ui, bool rtl, const brand::Brand& b, MainApp& app,
                    const std::optional<qor_cizici::TextureHandle>& logo) {
    space(6);
    sidebar_header(ui, b, logo);
    space(14);
    // The list is a copy, so choose_page may change the app while it is walked. app.page is read
    // per button: those after the clicked one already see the new page in this frame.
    for (const PageButton& pb : page_buttons(app)) {
        if (page_button(ui, b, pb, app.page == pb.page, rtl)) choose_page(app, pb.page);
        space(2);
    }
    if (!app.sign_in_methods.empty() || app.org_session) {
        space(8);
        // A stored session that has run out gets the sign-in button, not the card. Without a clock
        // the check is made against time 0.
        if (app.org_session && app.org_session->gecerli(app.wall_clock ? app.wall_clock() : 0)) {
            const kurum::Oturum& s = *app.org_session;
            kit::card_frame(10, 8, 10, brand::mix(b.background, b.primary, 0.05f), {1.0f, b.border},
                            [&] { sidebar_account(ui, s.ad, role_text(s.rol), b, s.rol); });
        } else {
            const float w = ImGui::GetContentRegionAvail().x;
            const std::string whole(dil::t("Kurumsal giriş"));
            // A new dialog object replaces the old one, so no text or error of an earlier attempt
            // remains. The label is cut to the column if it is too long.
            if (fitted_button(ui, kit::outline_button(b.panel, b.text, whole), w, 32).clicked)
                app.org_login = SignInDialog{};
        }
    }
    // Pinned to the foot where there is room, at the height it took last
    // time; where there is none it follows the rest and the column scrolls.
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    // Carries the strip's height from one frame to the next, since it is known only after drawing.
    // A change in height therefore shows in the position one frame later.
    kit::KeptHeight foot("##ayak");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // With the region's bottom at 700 and a strip of 150 the foot starts at 550. If the content
    // already reaches 600, it starts at 600 and the overflow makes the column scroll.
    const float top = std::max(at.y, win->InnerRect.Max.y - foot.last());
    ImGui::SetCursorScreenPos(ImVec2(at.x, top));
    foot.keep(ui, status_strip(ui, b, app.config.accept_incoming, server_set(app.config), app.online,
                                    link_wait(app.status_settings_fault, app.status_waits_for_settings)));
}

}  // namespace

void sidebar(qor_cizici::Ui& ui, bool rtl, const brand::Brand& b, MainApp& app,
             const std::optional<qor_cizici::TextureHandle>& logo) {
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    const ImRect area = win->WorkRect;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        // The edge facing the central panel, over the panel's whole height.
        const float x = rtl ? area.Min.x - 14 + 0.5f : area.Max.x + 14 - 0.5f;
        // The line lies outside the work area, so the clip is widened to the whole window; false
        // keeps it from being intersected with the current one.
        dl->PushClipRect(win->Rect().Min, win->Rect().Max, false);
        dl->AddLine(ImVec2(x, area.Min.y - 16), ImVec2(x, area.Max.y + 12), kit::to_imu32(b.border), 1.0f);
        dl->PopClipRect();
    }
    // A low window leaves the foot below the edge: the column scrolls.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // The background colour is needed only while the child begins; it is popped right after, so
    // that what is drawn inside does not inherit it.
    ImGui::BeginChild("##kenar-kaydir", ImVec2(area.GetWidth(), area.GetHeight()), false, 0);
    ImGui::PopStyleColor();
    sidebar_column(ui, rtl, b, app, logo);
    // ImGui wants this call whatever BeginChild returned.
    ImGui::EndChild();
}

// ---- history filter row ----------------------------------------------------------------

void history_filters(qor_cizici::Ui& ui, HistoryRole& filter, std::string& search) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    // The width the search field will take, needed before the tabs are drawn to judge whether both
    // fit in one row.
    const float field_w = history_search_width(avail, history_search_hint());
    const float row_h = ImGui::GetFrameHeight();
    bool first = true;
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    for (const HistoryRoleButton& rb : HISTORY_ROLE_BUTTONS) {
        if (!first) ImGui::SameLine();
        first = false;
        const std::string text(dil::t(rb.text));
        const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
        // 16 wider than its text and as tall as a frame, so the tabs line up with the search field
        // when both share the row.
        if (ImGui::Selectable(text.c_str(), filter == rb.role, 0, ImVec2(ts.x + 16, row_h))) filter = rb.role;
        kit::kutular::son_oge(text);
    }
    ImGui::PopStyleVar();
    // At the row's end where the tabs leave room for it, else on a row of
    // its own below them.
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The item asked about is the last tab. With o.x = 0, a gap of 8, tabs ending at 300 and a
    // field of 260, a row of 600 has room (308 <= 340), while one of 560 does not (308 > 300).
    const bool beside = ImGui::GetItemRectMax().x + gap <= o.x + avail - field_w;
    const float y = beside ? ImGui::GetItemRectMin().y : ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y;
    // Starting here leaves exactly field_w up to the row's end, so the field, which works out its
    // width again from the space left, arrives at the same number.
    ImGui::SetCursorScreenPos(ImVec2(o.x + avail - field_w, y));
    history_search_field(ui, search);
    kit::kutular::son_oge("gecmis-arama");
}

// ---- transfers -----------------------------------------------------------------------

void transfer_card(qor_cizici::Ui& ui, const HostTransfer& t, const brand::Brand& b) {
    overlay::Item item;
    item.outgoing = t.outgoing;
    item.name = t.name;
    item.current = t.current;
    item.done = t.done;
    item.total = t.total;
    kit::full_width_layout(ui, item, {b.text, b.label, b.primary, brand::mix(b.panel, b.border, 0.6f)});
}

void entry_cards(const MainApp& app, qor_cizici::Ui& ui) {
    const brand::Brand& b = brand::BRAND();
    for (const auto& [id, t] : app.transfers) {
        // Keyed by the transfer's id, not its place in the list, so a card keeps its identity when
        // one before it ends.
        ImGui::PushID(static_cast<int>(id));
        kit::card_frame(14, 10, 12, brand::mix(b.panel, b.accent, 0.18f), {1.0f, b.accent},
                        [&] { transfer_card(ui, t, b); });
        kit::kutular::son_oge("aktarim " + std::to_string(id));
        ImGui::PopID();
        space(10);
    }
}

// ---- small widgets ---------------------------------------------------------------------

float org_sign_in_width(qor_cizici::Ui& ui, const brand::Brand& b) {
    // Measured on the same label and button kind that org_sign_in_button draws; a change to one
    // needs the other.
    return std::max(200.0f, kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Kurumsal giriş"))).measure(ui).x);
}

void org_sign_in_button(qor_cizici::Ui& ui, const brand::Brand& b, std::optional<SignInDialog>& org_login) {
    const kit::Button button = kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Kurumsal giriş")));
    // As in the sidebar, a new dialog object replaces whatever state the last one had.
    if (kit::Button(button).with_size({org_sign_in_width(ui, b), 40}).add(ui).clicked) org_login = SignInDialog{};
}

void sync_status_row(qor_cizici::Ui& ui, const std::function<void(qor_cizici::Ui&)>& status) {
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::BeginGroup();
    status(ui);
    ImGui::EndGroup();
    const ImVec2 min = ImGui::GetItemRectMin();
    // Back to the group's very bottom, so that the empty item that stretches the row adds the
    // vertical spacing just once.
    ImGui::SetCursorScreenPos(ImVec2(min.x, ImGui::GetItemRectMax().y));
    ImGui::Dummy(ImVec2(w, 0));
}

}  // namespace main_ui
