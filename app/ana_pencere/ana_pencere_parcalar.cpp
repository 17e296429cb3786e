/*
 * Draws the blocks the main window's pages are built from, such as headers with actions, search
 * fields, settings rows, empty states, the connect bar and status notices. Many read the cursor
 * and the free width, measure their text by calling wrapped_lines without a draw list, paint
 * directly, and then claim the space with a Dummy. Controls at the far edge are placed through a
 * kit::EdgeRow, which is told the writing direction. Clicks come back through bool references or
 * go straight into MainApp. Sizes known only after drawing are kept for the next frame.
 */
#include "app/ana_pencere/ana_pencere_parcalar.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/adresler.hpp"
#include "core/stores/anahtarlik.hpp"
#include "core/stores/config_util.hpp"
#include "core/viewer/viewer.hpp"
#include "proto/text.hpp"

namespace main_ui {

ImFont* font_of(qor_cizici::Ui& ui, const std::string& family, float size) { return kit::font(ui.ctx(), family, size); }

// Measured between two pointers, so the view needs no terminator; only `wrap` limits the width.
ImVec2 text_size(ImFont* f, float size, std::string_view s, float wrap) {
    return f->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size());
}

// An item like the others, so ImGui's vertical item spacing is added to h.
void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Follows the font and frame padding in force at the call; ask under the same pushed style the
// field will be drawn with.
float field_height() { return ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y; }

void wrapped_text(qor_cizici::Ui& ui, std::string_view s, brand::Colour c, float size, const std::string& family) {
    ImFont* f = font_of(ui, family, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Kept at 1 or more, so the wrapping has a positive width even where no room is left.
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Broken as wrapped_lines breaks: an address or a number stays whole.
    const ImVec2 ts = wrapped_lines(ImGui::GetWindowDrawList(), f, size, s, at, w, right_to_left(), c);
    // At least one line is claimed, even when the text measures less.
    ImGui::Dummy(ImVec2(w, std::max(ts.y, size)));
    kit::kutular::son_oge(s);
}

// Cuts the label to the width given. The whole text is kept aside, because button.text is
// overwritten with the cut one and the tooltip needs the original.
kit::Response fitted_button(qor_cizici::Ui& ui, kit::Button button, float w, float h) {
    const std::string whole = button.text;
    const float pad = kit::current().button_padding.x;
    ImFont* f = font_of(ui, kit::kBold, button.text_size);
    // The padding on both sides comes off first: with w = 200 and a padding of 12 the text gets
    // 176.
    button.text = kit::cut_to_width(f, button.text_size, whole, w - 2 * pad);
    const kit::Response r = button.with_size({w, h}).add(ui);
    // A difference between the two texts means it was cut; an uncut label needs no tooltip. The
    // "%s" keeps a percent sign in a label from being read as a format.
    if (button.text != whole && r.hovered) ImGui::SetTooltip("%s", whole.c_str());
    return r;
}

// A row of fixed height 24: the shield takes 22 on the start side and the text is centred beside
// it. The text does not wrap.
void shield_heading(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view t) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    const float body = kit::current().body.size;
    ImFont* bold = font_of(ui, kit::kBold, body);
    const ImVec2 ts = text_size(bold, body, t);
    const float sx = rtl ? at.x + w - 22 : at.x;
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    kit::paint_shield(p, b.success, sx + 11, at.y + 12, 10);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImGui::GetWindowDrawList()->AddText(bold, body, ImVec2(rtl ? sx - gap - ts.x : sx + 22 + gap, at.y + (24 - ts.y) / 2),
                                        kit::to_imu32(b.success), t.data(), t.data() + t.size());
    ImGui::Dummy(ImVec2(w, 24));
}

namespace {


// A single-line field at the cursor of width `w`; whether it changed.
bool text_field(const char* id, std::string_view hint, std::string& value, float w, ImGuiInputTextFlags flags = 0) {
    // Holds for the next item only, so nothing may come between this and the field.
    ImGui::SetNextItemWidth(w);
    return kit::hint_field(id, hint, value, flags);
}

// `from` and `to` are offsets in both x and y, so the real distance from the centre is √2 times as
// much. The handle meets the ring where from * √2 equals r.
void paint_magnifier(kit::Painter& p, brand::Colour c, float cx, float cy, float r, float ring_w, float handle_w,
                     float from, float to) {
    p.ring({cx, cy}, r, {ring_w, c});
    p.line({cx + from, cy + from}, {cx + to, cy + to}, {handle_w, c});
}

// Lays out a glyph on a disc, then the title, then the hint, each centred across the free width.
// The glyph comes in as a function of the disc's centre, which is how the variants below share
// this layout.
void empty_state(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint,
                 const std::function<void(kit::Painter&, float, float)>& glyph) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    space(30);
    const float top = at.y + 30;
    const float cx = at.x + w / 2, cy = top + 48;
    // Takes no input: a plain space, no item that senses the pointer.
    ImGui::Dummy(ImVec2(w, 96));
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    p.circle({cx, cy}, 46, empty_state_disc(b));
    glyph(p, cx, cy);
    space(8);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Each line centred, broken by the kit's one rule: what is measured is
    // what is drawn.
    auto centred = [&](ImFont* f, float size, std::string_view text, float wrap, brand::Colour c, std::string_view name) {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        float y = pos.y;
        int n = 0;
        // Each line in the order its whole paragraph gives it.
        const std::vector<std::string_view> lines = kit::wrap_lines(f, size, text, wrap);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            const ImVec2 ls = text_size(f, size, line);
            // Centred on the full width even when the text wraps at less: a line of 400 in a width
            // of 800 starts 200 in.
            const float x = at.x + (w - ls.x) / 2;
            qor_cizici::add_text_line(dl, f, size, ImVec2(x, y), kit::to_imu32(c), text, line);
            // Numbered from 0, so the lines of one text are recorded under different names.
            const std::string label = std::string(name) + " " + std::to_string(n++);
            kit::kutular::metin(label, qor_cizici::Rect{{x, y}, {x + ls.x, y + size}});
            kit::kutular::yazi(label, line);
            y += size;
        }
        // The lines were painted without moving the cursor. Three lines of size 18 claim 54.
        ImGui::Dummy(ImVec2(w, y - pos.y));
        return qor_cizici::Rect{{at.x, pos.y}, {at.x + w, y}};
    };
    // The lines are recorded as texts of the title.
    kit::kutular::kaydet(title, centred(font_of(ui, kit::kBold, 18), 18, title, w, b.text, title));
    const float body = kit::current().body.size;
    // The hint wraps at 460 at most, which keeps its lines short in a wide window.
    centred(font_of(ui, qor_cizici::kProportional, body), body, hint, std::min(w, 460.0f), b.label,
            std::string(title) + " ipucu");
}

}  // namespace

// ---- page header -----------------------------------------------------------

float title_column_width(float available, float reserved) { return std::max(available - reserved, 150.0f); }

// The extra 160 leaves room for the 150 wide group_filter, which page_actions_devices draws only
// when there are groups.
float devices_reserved_width(bool has_groups) { return has_groups ? 410 : 250; }

// Paints the title and, directly below it, the subtitle. It claims no space: page_header does so
// from the height returned, because the actions may reach lower.
float page_title(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view subtitle,
                 float width, bool rtl) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImFont* bold = font_of(ui, kit::kBold, 24);
    const ImVec2 th = wrapped_lines(dl, bold, 24, title, at, width, rtl, b.text);
    const float body = kit::current().body.size;
    ImFont* f = font_of(ui, qor_cizici::kProportional, body);
    const ImVec2 sh = wrapped_lines(dl, f, body, subtitle, ImVec2(at.x, at.y + th.y), width, rtl, b.label);
    // The recorded boxes hug the text, which ends at the column's right edge when mirrored.
    const float x = rtl ? at.x + width - th.x : at.x;
    kit::kutular::kaydet("sayfa-basligi", qor_cizici::Rect{{x, at.y}, {x + th.x, at.y + th.y}});
    const float sx = rtl ? at.x + width - sh.x : at.x;
    kit::kutular::metin(subtitle, {{sx, at.y + th.y}, {sx + sh.x, at.y + th.y + sh.y}});
    return th.y + sh.y;
}

// The title column is laid out before the actions, though its width depends on theirs. The width
// the actions took is therefore stored and used a frame later, so a change in their size settles
// on the next frame.
void page_header(qor_cizici::Ui& ui, const brand::Brand& b, float reserved, std::string_view title,
                 std::string_view subtitle, const ActionRow& actions) {
    const bool rtl = right_to_left();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The actions may take more than was kept for them (longer translations,
    // the group box): the title column leaves what they took last time, and
    // where that leaves it too narrow the actions go on a row of their own.
    ImGuiStorage* st = ImGui::GetStateStorage();
    // The title is part of the key, so pages with different titles keep separate widths.
    const ImGuiID used_id = ImGui::GetID(("##eylemler:" + std::string(title)).c_str());
    // With 250 reserved, 300 used last time and a gap of 8, 308 is kept. On the first frame
    // nothing is stored and the reserved width normally wins.
    const float kept = actions ? std::max(reserved, st->GetFloat(used_id, 0) + gap) : reserved;
    // With 308 kept, a width of 600 leaves the title 292 and the actions stay beside it; a width
    // of 440 leaves 132, so they move below.
    const bool below = actions && w - kept < 150;
    const float title_w = below ? w : std::min(w, title_column_width(w, kept));
    // The header follows the language's direction: the title on the start
    // side, the actions from the far edge (right to left in every language,
    // the far edge being the left one when the title stands at the right).
    const float title_x = rtl ? at.x + w - title_w : at.x;
    ImGui::SetCursorScreenPos(ImVec2(title_x, at.y));
    const float h = page_title(ui, b, title, subtitle, title_w, rtl);
    if (actions) {
        // Below the title the row's centre lies 8 + 18 further down: a gap of 8 and half of a row
        // 36 high. Beside it they share the title block's centre.
        const float cy = below ? at.y + h + 8 + 18 : at.y + h / 2;
        kit::EdgeRow row(rtl ? at.x : at.x + w, cy, rtl, gap);
        actions(ui, row);
        st->SetFloat(used_id, row.used());
        // Whichever reaches lower, the titles or the actions, sets the height claimed.
        const float bottom = std::max(at.y + h, row.bottom());
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(w, bottom - at.y));
    } else {
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(w, h));
    }
    space(12);
}

brand::Colour icon_button_fill(const brand::Brand& b) { return brand::mix(b.panel, b.primary, 0.08f); }

brand::Colour icon_button_glyph(const brand::Brand& b, bool hovered) {
    return hovered ? b.primary : brand::mix(b.label, b.primary, 0.30f);
}

// The row places the cursor first, then the hit area is laid out and the fill and glyph are
// painted over it, so hovering shows in the same frame.
kit::Response icon_button(qor_cizici::Ui&, const brand::Brand& b, kit::EdgeRow& row, IconGlyph glyph,
                          std::string_view tooltip, float side) {
    row.place(side, side);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    kit::Response r;
    // These buttons share the id "##simge" and are told apart by their tooltip; two with the same
    // tooltip in one scope would clash.
    ImGui::PushID(std::string(tooltip).c_str());
    r.clicked = ImGui::InvisibleButton("##simge", ImVec2(side, side));
    ImGui::PopID();
    r.hovered = ImGui::IsItemHovered();
    r.active = ImGui::IsItemActive();
    r.rect = qor_cizici::Rect{{pos.x, pos.y}, {pos.x + side, pos.y + side}};
    kit::kutular::kaydet(tooltip, r.rect);
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    if (r.hovered) p.rect({pos.x, pos.y}, {pos.x + side, pos.y + side}, 8, icon_button_fill(b));
    const brand::Colour c = icon_button_glyph(b, r.hovered);
    const float cx = pos.x + side / 2, cy = pos.y + side / 2;
    // Whatever is not Refresh is drawn as a plus.
    if (glyph == IconGlyph::Refresh) {
        kit::paint_refresh(p, c, cx, cy, 7);
    } else {
        p.line({cx - 7, cy}, {cx + 7, cy}, {2, c});
        p.line({cx, cy - 7}, {cx, cy + 7}, {2, c});
    }
    if (r.hovered) {
        ImGui::SetTooltip("%s", std::string(tooltip).c_str());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return r;
}

void page_actions_none(qor_cizici::Ui&, kit::EdgeRow&) {}

// The row fills from the far edge inwards, so the button drawn first stands outermost and the
// search box innermost. The flags are raised but not lowered here; that is left to the caller.
void page_actions_team_book(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                            bool& refresh_requested, bool& add_requested) {
    if (icon_button(ui, b, row, IconGlyph::Refresh, dil::t("Yenile")).clicked) refresh_requested = true;
    if (icon_button(ui, b, row, IconGlyph::Add, dil::t("Cihaz ekle")).clicked) add_requested = true;
    search_box(ui, b, row, app.device_search);
}

// The export is only requested, while the reload happens on the spot.
void page_actions_history(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                          bool& csv_export_requested) {
    // 120 wide, or as wide as a longer translation needs.
    const kit::Button csv = kit::solid_button(b.primary, b.primary_text, std::string(dil::t("CSV'ye aktar")));
    const float csv_w = std::max(120.0f, csv.measure(ui).x);
    row.place(csv_w, 34);
    if (kit::Button(csv).with_size({csv_w, 34}).add(ui).clicked) csv_export_requested = true;
    const kit::Button reload = kit::outline_button(b.panel, b.text, std::string(dil::t("Yenile")));
    const qor_cizici::Vec2 s = reload.measure(ui);
    row.place(s.x, s.y);
    // The whole list is replaced, so pointers to its records taken earlier in the frame must not
    // be used after this.
    if (reload.add(ui).clicked) app.history = gunluk::yukle();
}

void page_actions_devices(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                          const std::vector<std::string>& groups, bool& add_requested) {
    if (icon_button(ui, b, row, IconGlyph::Add, dil::t("Cihaz ekle")).clicked) add_requested = true;
    // The same search text as on the team book's page, so it stays when the user moves between the
    // two.
    search_box(ui, b, row, app.device_search);
    if (!groups.empty()) group_filter(ui, row, app.group_filter, groups);
}

void page_actions_settings(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, bool& save_requested) {
    row.place(96, 34);
    if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Kaydet"))).with_size({96, 34}).add(ui).clicked)
        save_requested = true;
}

// The content of search_box: a 16 wide place for the magnifier and the field beside it, both
// centred on a height of 26.
void search_field(qor_cizici::Ui&, const brand::Brand& b, std::string& text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(16, 26));
    {
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        // The handle starts on the ring: 2.85 * √2 is about 4.03, the radius.
        paint_magnifier(p, b.label, at.x + 8 - 1.17f, at.y + 13 - 1.17f, 4.03f, 1.6f, 1.8f, 2.85f, 5.29f);
    }
    ImGui::SameLine();
    // Centres the field on the 26 high strip: one 22 high starts 2 further down.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (26 - field_height()) / 2));
    // The field draws no frame of its own: the box around it is the frame.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    const std::string hint(dil::t("Ad ya da adresle ara"));
    text_field("##cihaz-arama", hint, text, device_search_width());
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// Wide enough to show the translated hint whole, and never below 170. search_box adds up its own
// width from this.
float device_search_width() {
    return std::max(170.0f, ImGui::CalcTextSize(std::string(dil::t("Ad ya da adresle ara")).c_str()).x +
                                2 * ImGui::GetStyle().FramePadding.x);
}

void search_box(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, std::string& text) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Margin, magnifier, gap, field, margin, as search_field lays them out: with a gap of 8 and a
    // field of 170 that is 210. The two must change together.
    const float w = 8 + 16 + gap + device_search_width() + 8;
    const float h = 2 + std::max(26.0f, field_height()) + 2;
    row.place(w, h);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    kit::kutular::kaydet("cihaz-arama", {{at.x, at.y}, {at.x + w, at.y + h}});
    ImGui::BeginGroup();
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    // The frame is laid out within the window's own limits, so for its duration the right edge is
    // moved to the box's end and the indent to its start. Without the indent a new line would
    // begin at the window's left side.
    const float saved_max = win->WorkRect.Max.x, saved_cr = win->ContentRegionRect.Max.x;
    const float saved_indent = win->DC.Indent.x;
    win->WorkRect.Max.x = at.x + w;
    win->ContentRegionRect.Max.x = at.x + w;
    win->DC.Indent.x = at.x - win->Pos.x;
    kit::panel_frame(ui, [&](qor_cizici::Ui& u) { search_field(u, b, text); });
    // Put back before the group closes; otherwise whatever is laid out next would be confined to
    // the search box.
    win->DC.Indent.x = saved_indent;
    win->WorkRect.Max.x = saved_max;
    win->ContentRegionRect.Max.x = saved_cr;
    ImGui::EndGroup();
}

// An empty filter stands for all groups, which is why the first entry clears it.
void group_filter_options(std::string& filter, const std::vector<std::string>& groups) {
    if (ImGui::Selectable(std::string(dil::t("Tüm gruplar")).c_str(), filter.empty())) filter.clear();
    for (const std::string& g : groups) {
        // Gives each group its own scope, so one named like the first entry does not clash with
        // it.
        ImGui::PushID(g.c_str());
        if (ImGui::Selectable(g.c_str(), filter == g)) filter = g;
        ImGui::PopID();
    }
}

void group_filter(qor_cizici::Ui&, kit::EdgeRow& row, std::string& filter, const std::vector<std::string>& groups) {
    row.place(150, field_height());
    const std::string shown = filter.empty() ? std::string(dil::t("Tüm gruplar")) : filter;
    // The list is drawn and closed only when the combo reports itself open.
    if (kit::combo("##grup-suzgec", shown, 150, "grup-suzgec")) {
        group_filter_options(filter, groups);
        kit::combo_end();
    }
}

// Takes the space there is between two bounds. With a hint of 230, 400 available gives 260, 200
// gives 200 and 90 gives 120. The upper bound is at least 260 and so above the lower one, as
// std::clamp requires.
float history_search_width(float available, float hint) {
    return std::clamp(available, 120.0f, std::max(260.0f, hint));
}

float history_search_hint() {
    return ImGui::CalcTextSize(std::string(dil::t("Cihaz, adres ya da anahtarla ara")).c_str()).x +
           2 * ImGui::GetStyle().FramePadding.x;
}

void history_search_field(qor_cizici::Ui&, std::string& text) {
    const std::string hint(dil::t("Cihaz, adres ya da anahtarla ara"));
    text_field("##gecmis-arama", hint, text, history_search_width(ImGui::GetContentRegionAvail().x, history_search_hint()));
}

// ---- settings rows -----------------------------------------------------------

float label_column_width(float w) { return w - std::min(0.45f * w, 220.0f); }

namespace {

// The label block at `at`; drawn when `dl` is given. Its height.
float label_block(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view description,
                  float width, bool rtl, ImDrawList* dl, ImVec2 at) {
    // Runs twice per settings row, first without a draw list to learn the height, then to paint.
    // Boxes are recorded only in the second pass, so the measuring leaves no trace.
    const float body = kit::current().body.size;
    ImFont* bold = font_of(ui, kit::kBold, body);
    ImVec2 th = wrapped_lines(dl, bold, body, title, at, width, rtl, b.text);
    if (dl) {
        const float x = rtl ? at.x + width - th.x : at.x;
        kit::kutular::metin(title, {{x, at.y}, {x + th.x, at.y + th.y}});
    }
    // A row without a title still keeps one line for it, and the description begins below that.
    if (title.empty()) th.y = body;
    float h = th.y;
    if (!description.empty()) {
        ImFont* f = font_of(ui, qor_cizici::kProportional, 12);
        h += wrapped_lines(dl, f, 12, description, ImVec2(at.x, at.y + th.y), width, rtl, b.label).y;
    }
    return h;
}

}  // namespace

float settings_row_label(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title,
                         std::string_view description, float width, bool rtl) {
    return label_block(ui, b, title, description, width, rtl, ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
}

void settings_row(qor_cizici::Ui& ui, bool rtl, std::string_view title, const brand::Brand& b,
                  std::string_view description, const RowControl& control) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The control's side gets 45 % of the row, up to 220: a row 400 wide leaves the label 220, one
    // 600 wide leaves it 380.
    const float label_w = label_column_width(w);
    const float min_h = kit::current().interact_min_height;
    ImGui::PushID(std::string(title).c_str());
    // The row is as tall as its label or its control (last frame's height),
    // both centred on it.
    kit::KeptHeight control_h("##satir-kontrol");
    // The label column stands on the start side: the right one when mirrored.
    const float label_x = rtl ? at.x + w - label_w : at.x;
    const float label_h = label_block(ui, b, title, description, label_w, rtl, nullptr, at);
    // The tallest of the three sets the row. With a label of 30 and a control that took 40 last
    // time it is 40, and the label starts 5 down.
    const float h = std::max({label_h, min_h, control_h.last()});
    label_block(ui, b, title, description, label_w, rtl, ImGui::GetWindowDrawList(),
                ImVec2(label_x, at.y + (h - label_h) / 2));
    kit::EdgeRow row(rtl ? at.x : at.x + w, at.y + h / 2, rtl, ImGui::GetStyle().ItemSpacing.x);
    if (control) {
        ImGui::BeginGroup();
        control(ui, row);
        ImGui::EndGroup();
    }
    // A control that placed nothing is kept as 0, so it does not hold the row open.
    control_h.keep(ui, row.bottom() > row.top() ? row.bottom() - row.top() : 0);
    ImGui::PopID();
    // The control may have grown past the height worked out from last frame; the space claimed
    // covers it, so the next row does not overlap.
    const float bottom = std::max(at.y + h, row.bottom());
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(w, bottom - at.y));
}

// Claims a row's remembered height in place of drawing it when it is out of view, and tells the
// caller to skip it. It needs an ID scope per row, the same one in which row_drawn later stores
// the height.
bool hidden_row_skipped() {
    const float h = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("##satir-yukseklik"), -1);
    // Negative means no height stored yet: the row has to be drawn once to be measured.
    if (h < 0) return false;
    const float w = ImGui::GetContentRegionAvail().x;
    if (ImGui::IsRectVisible(ImVec2(w, h))) return false;
    ImGui::Dummy(ImVec2(w, h));
    return true;
}

void row_drawn(float top) {
    // The spacing after the last item is taken off because the Dummy that stands in adds it again.
    // A row that moved the cursor by 50 with a spacing of 3 is stored as 47.
    const float h = ImGui::GetCursorScreenPos().y - top - ImGui::GetStyle().ItemSpacing.y;
    // Not below 0, since a negative value would read as not yet measured.
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID("##satir-yukseklik"), std::max(0.0f, h));
}

void settings_switch(qor_cizici::Ui& ui, kit::EdgeRow& row, bool& value, bool& changed) {
    row.place(40, 23);
    // Raised but not lowered, so one flag can gather the changes of several switches.
    if (kit::toggle_switch(ui, value).changed) changed = true;
}

void SettingsRows::row(std::string_view title, std::string_view description, const RowControl& control) {
    // Counted up in the test: the first row sees 0 and gets no line above it. Three rows therefore
    // have two lines.
    if (rows_++) {
        // Painted only: the next row's space starts right at the line.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        p.rect({at.x, at.y}, {at.x + w, at.y + 1}, 0, b_.border);
        ++lines_;
    }
    space(6);
    // The row's number keeps rows with the same title apart, such as two recent connections to one
    // device.
    ImGui::PushID(rows_);
    settings_row(ui_, rtl_, title, b_, description, control);
    ImGui::PopID();
    space(6);
}

void settings_card(const brand::Brand& b, const std::function<void()>& content) {
    kit::card_frame(16, 6, 12, b.panel, {1.0f, b.border}, content);
}

void card_heading(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view text) {
    ImFont* f = font_of(ui, kit::kBold, 13);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 ts = text_size(f, 13, text);
    // One line without wrapping, set against the right edge by its measured width when mirrored.
    const float x = right_to_left() ? at.x + w - ts.x : at.x;
    ImGui::GetWindowDrawList()->AddText(f, 13, ImVec2(x, at.y), kit::to_imu32(b.label), text.data(),
                                        text.data() + text.size());
    ImGui::Dummy(ImVec2(w, ts.y));
    space(6);
}

// ---- empty states --------------------------------------------------------------

brand::Colour empty_state_disc(const brand::Brand& b) { return brand::mix(b.background, b.primary, 0.07f); }

void empty_state_shield(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint) {
    empty_state(ui, b, title, hint, [&](kit::Painter& p, float x, float y) { kit::paint_shield(p, b.primary, x, y, 20); });
}

void empty_state_screen(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint) {
    empty_state(ui, b, title, hint, [&](kit::Painter& p, float x, float y) {
        // Raised by 4 to make room for the stand: the whole picture then runs from 16.4 above the
        // centre to 15.6 below it.
        const float sy = y - 4;
        const kit::Stroke s{2.4f, b.primary};
        p.rect_outline({x - 20, sy - 12.4f}, {x + 20, sy + 12.4f}, 3, s);
        p.line({x, sy + 12.4f}, {x, sy + 12.4f + 7.2f}, s);
        p.line({x - 8, sy + 12.4f + 7.2f}, {x + 8, sy + 12.4f + 7.2f}, s);
    });
}

void empty_state_search(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint) {
    empty_state(ui, b, title, hint, [&](kit::Painter& p, float x, float y) {
        // The handle's ends lie 0.62 and 1.15 steps of 20 pt along the diagonal.
        const float d = 20 / std::sqrt(2.0f);
        paint_magnifier(p, b.primary, x - 3.6f, y - 3.6f, 12.4f, 1.6f, 1.8f, 0.62f * d, 1.15f * d);
    });
}

void empty_state_document(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title,
                          std::string_view hint) {
    empty_state(ui, b, title, hint,
                [&](kit::Painter& p, float x, float y) { kit::paint_document(p, b.primary, x, y, 18); });
}

void empty_state_star(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint) {
    empty_state(ui, b, title, hint,
                [&](kit::Painter& p, float x, float y) { kit::paint_star(p, false, b.primary, x, y, 22); });
}

// ---- connect bar and recent connections ------------------------------------------

void saved_password(MainApp& app, std::string_view target) {
    // Prepares the connect dialog for a target and opens it; nothing is dialled here. Both sides
    // are normalised for the comparison, so different spellings of one target can find the same
    // saved device.
    const std::string norm = config::norm_target(target);
    const config::SavedDevice* device = nullptr;
    for (const config::SavedDevice& d : app.config.devices)
        if (config::norm_target(d.target) == norm) {
            // With duplicates the first one saved wins. The pointer leads into the device list,
            // which must not change before the dialog is filled.
            device = &d;
            break;
        }
    const std::optional<std::string> password = anahtarlik::oku(target);
    ConnectDialog d;
    // A saved device lends its own spelling, name and look; an unknown target is shown as given.
    d.target = device ? device->target : std::string(target);
    d.title = device ? device->name : target_text(target);
    d.os = device ? device->os : std::string();
    // A new device takes its tint from the number already saved, in the range 0 to 5: with 8
    // devices it is 2.
    d.tint = device ? device->tint : std::uint8_t(app.config.devices.size() % 6);
    d.password = password.value_or(std::string());
    // Without a stored password the user has to type one, so the cursor goes there at once.
    d.focus_password = !password;
    d.save_password = d.from_keychain = password.has_value();
    app.connect_dialog = std::move(d);
}

// Parsing serves only as the check and for its error. What is returned is the text itself, trimmed
// and passed through ascii_digits, not the parsed form.
core::Result<std::string> connect_bar_target(std::string_view text) {
    auto target = viewer::Target::parse(text);
    if (!target) return core::fail(std::move(target.error()));
    return proto::ascii_digits(core::trim(text));
}

// The caption grows from the start side and the button and field come in from the far edge. All
// widths are settled before anything is painted, because the caption may wrap and then sets the
// height for the rest.
void connect_bar(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool rtl = right_to_left();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float body = kit::current().body.size;
    ImFont* bold = font_of(ui, kit::kBold, body);
    ImFont* small = font_of(ui, qor_cizici::kProportional, 12);
    ImFont* big = font_of(ui, kit::kBold, 17);
    const kit::Button connect = kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Bağlan")));
    const float button_w = std::max(96.0f, connect.measure(ui).x);
    // The field shows a whole nine-digit ID; the caption beside the tile
    // takes what is left and wraps within it.
    const float id_w = text_size(big, 17, "888 888 888").x + 2 * 10 + 8;
    const std::string_view cap = dil::t("Uzak cihaza bağlan");
    const std::string_view sub = dil::t("Karşı tarafın ID'sini ya da IP adresini gir");
    // What remains after the tile, the button, the field's least width and the gaps. With w = 700,
    // a gap of 8, a button of 96 and a field of 130 that is 408.
    const float cap_room = std::max(60.0f, w - 34 - gap - button_w - gap - id_w - 2 * gap);
    const ImVec2 cs = wrapped_lines(nullptr, bold, body, cap, at, cap_room, rtl, b.text);
    const ImVec2 ss = wrapped_lines(nullptr, small, 12, sub, at, cap_room, rtl, b.label);
    const float cap_w = std::max(cs.x, ss.x);
    // Never lower than the 36 high button; a caption in several lines makes the bar taller and the
    // rest is centred on it.
    const float h = std::max(36.0f, cs.y + ss.y);
    const float cy = at.y + h / 2;
    // The tile: a gradient square with a white monitor outline.
    const float tx = rtl ? at.x + w - 34 : at.x;
    {
        kit::DrawListPainter p(dl);
        kit::paint_gradient_card(p, {tx, cy - 17}, {tx + 34, cy + 17}, b.primary_2, b.primary, 9, 9);
        const kit::Stroke s{1.6f, brand::kWhite};
        p.rect_outline({tx + 9, cy - 8}, {tx + 25, cy + 3}, 1, s);
        p.line({tx + 17, cy + 3}, {tx + 17, cy + 7}, s);
        p.line({tx + 13, cy + 8}, {tx + 21, cy + 8}, s);
    }
    const float cap_top = cy - (cs.y + ss.y) / 2;
    const float cap_x = rtl ? tx - gap - cap_w : tx + 34 + gap;
    // Mirrored, the text ends at the column's right side, so the column starts a full cap_room
    // before the tile, not at the text's own edge.
    const float col_x = rtl ? tx - gap - cap_room : cap_x;
    wrapped_lines(dl, bold, body, cap, ImVec2(col_x, cap_top), cap_room, rtl, b.text);
    wrapped_lines(dl, small, 12, sub, ImVec2(col_x, cap_top + cs.y), cap_room, rtl, b.label);
    kit::kutular::metin(cap, {{rtl ? tx - gap - cs.x : cap_x, cap_top}, {rtl ? tx - gap : cap_x + cs.x, cap_top + cs.y}});
    kit::kutular::metin(sub, {{rtl ? tx - gap - ss.x : cap_x, cap_top + cs.y},
                              {rtl ? tx - gap : cap_x + ss.x, cap_top + cs.y + ss.y}});

    // The rest from the far edge: "Bağlan", then the field.
    kit::EdgeRow row(rtl ? at.x : at.x + w, cy, rtl, gap);
    row.place(button_w, 36);
    const bool clicked = kit::Button(connect).with_size({button_w, 36}).add(ui).clicked;
    // The free stretch between the caption's actual text and the button. With w = 700, a button of
    // 96, a gap of 8 and a caption 200 wide it runs from 250 to 596, so 346.
    const float room = rtl ? (cap_x - gap) - (at.x + button_w + gap) : (at.x + w - button_w - gap) - (cap_x + cap_w + gap);
    // Grows to 260 where there is room (346 - 8 is more, so 260) but does not shrink below a whole
    // ID, even in a narrow window.
    const float field_w = std::max(id_w, std::min(room - gap, 260.0f));
    ImGui::PushFont(big);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 7));
    // The pushed font of 17 plus 7 of padding above and below.
    row.place(field_w, 17 + 14);
    ImGui::SetNextItemWidth(field_w);
    kit::hint_field("##baglan-hedef", "123 456 789", app.connect_target);
    const bool entered = kit::left_with_enter();
    kit::kutular::son_oge("baglan-hedef");
    kit::kutular::yazi("baglan-hedef", app.connect_target);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(w, h));
    // Acted on after the bar's space is claimed. The button and the Enter key take the same path.
    if (clicked || entered) {
        // A target that cannot be dialled is refused here, before a password
        // is asked for; the text stays in the field to be corrected.
        auto target = connect_bar_target(app.connect_target);
        if (!target) {
            app.notify(target.error().message());
        } else {
            // The checked target is a string of its own, so clearing the field afterwards does not
            // affect the dialog.
            saved_password(app, *target);
            app.connect_target.clear();
        }
    }
}

void connect_bar_row(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app) { connect_bar(ui, b, app); }

// One settings row per connection with the duration at the far edge. The number of separating
// lines is returned: four entries give 3, none or one give 0.
int recent_connections(qor_cizici::Ui& ui, const brand::Brand& b, const std::vector<RecentConnection>& entries,
                       bool& show_all_history_requested) {
    SettingsRows rows(ui, b);
    for (const RecentConnection& e : entries)
        rows.row(e.name, e.date, [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
            ImFont* f = font_of(u, qor_cizici::kProportional, 12);
            const ImVec2 s = text_size(f, 12, e.duration);
            row.place(s.x, s.y);
            kit::StyledText{e.duration, b.label, qor_cizici::kProportional, 12, 0}.add(u);
        });
    space(6);
    const kit::Button all = kit::outline_button(b.panel, b.text, std::string(dil::t("Tümünü gör")));
    if (right_to_left()) {
        // Drawn outside a row, the button is not mirrored by itself; its measured width puts it
        // against the right edge.
        const qor_cizici::Vec2 s = all.measure(ui);
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - s.x, ImGui::GetCursorScreenPos().y));
    }
    if (all.add(ui).clicked) show_all_history_requested = true;
    space(6);
    return rows.lines();
}

// ---- sidebar brand and foot ---------------------------------------------------------

void sidebar_brand_text(qor_cizici::Ui& ui, const brand::Brand& b) {
    // The group fixes the left edge, so the second line starts under the first and not at the
    // column's edge when sidebar_header places this beside the logo.
    ImGui::BeginGroup();
    space(1);
    kit::StyledText{b.product_name, b.primary, kit::kBold, 17, 0}.add(ui);
    kit::StyledText{std::string(dil::t(b.organization)), b.label, qor_cizici::kProportional, 11, 0}.add(ui);
    ImGui::EndGroup();
}

void network_privacy_line(qor_cizici::Ui& ui, const brand::Brand& b) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    ImFont* bold = font_of(ui, kit::kBold, 12);
    const std::string_view text = dil::t("Ağ trafiği izlenmez");
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The title's column beside the shield; a title longer than the column
    // (Arabic and Persian in the sidebar) goes on in further lines.
    const float column = std::max(1.0f, w - 16 - gap);
    // Measured first for the height; the painting below must use the same font, size and column.
    const ImVec2 ts = wrapped_lines(nullptr, bold, 12, text, at, column, rtl, b.success);
    const float sx = rtl ? at.x + w - 16 : at.x;
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    kit::paint_shield(p, b.success, sx + 8, at.y + 9, 7.5f);
    const float tx = rtl ? sx - gap - column : sx + 16 + gap;
    const float ty = at.y + (18 - 12) / 2.0f;
    wrapped_lines(ImGui::GetWindowDrawList(), bold, 12, text, ImVec2(tx, ty), column, rtl, b.success);
    // The text starts 3 down. One line of 12 ends at 15, so the row keeps the shield's 18; two
    // lines end at 27 and set the height.
    ImGui::Dummy(ImVec2(w, std::max(18.0f, ty - at.y + ts.y)));
}

void privacy_block(qor_cizici::Ui& ui, const brand::Brand& b) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImFont* f = font_of(ui, qor_cizici::kProportional, 11);
    const ImVec2 s =
        wrapped_lines(ImGui::GetWindowDrawList(), f, 11, dil::t(b.privacy_note), at, w, right_to_left(), b.label);
    ImGui::Dummy(ImVec2(w, s.y));
    network_privacy_line(ui, b);
}

void server_state_line(qor_cizici::Ui& ui, brand::Colour colour, std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool rtl = right_to_left();
    ImFont* bold = font_of(ui, kit::kBold, 12.5f);
    const float dx = rtl ? at.x + w - 10 : at.x;
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    p.circle({dx + 5, at.y + 7}, 4.5f, colour);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // A state longer than the column (German, Russian) goes on below.
    const float column = std::max(1.0f, w - 10 - gap);
    const float tx = rtl ? dx - gap - column : dx + 10 + gap;
    const ImVec2 ts = wrapped_lines(nullptr, bold, 12.5f, text, at, column, rtl, colour);
    const float ty = at.y + std::max(0.0f, (14 - 12.5f) / 2);
    wrapped_lines(ImGui::GetWindowDrawList(), bold, 12.5f, text, ImVec2(tx, ty), column, rtl, colour);
    const float x = rtl ? tx + column - ts.x : tx;
    kit::kutular::metin(text, {{x, ty}, {x + ts.x, ty + ts.y}});
    // The text starts 0.75 down: one line of 12.5 ends at 13.25 and the row is 14 high, two lines
    // make it 25.75.
    ImGui::Dummy(ImVec2(w, std::max(14.0f, ty - at.y + ts.y)));
    kit::kutular::yazi("sunucu-durumu", text);
}

// Whether settings are awaited matters only when there is a fault; without one the link counts as
// connecting.
LinkWait link_wait(bool settings_fault, bool waits_for_settings) {
    if (!settings_fault) return LinkWait::Connecting;
    return waits_for_settings ? LinkWait::Settings : LinkWait::Retry;
}

// There is no default, so a compiler can point out a new kind of wait left unhandled. The return
// below the switch serves Connecting.
std::string_view link_wait_text(LinkWait wait) {
    switch (wait) {
        case LinkWait::Retry: return dil::t("Yeniden denemeyi bekliyor");
        case LinkWait::Settings: return dil::t("Ayarların düzeltilmesini bekliyor");
        case LinkWait::Connecting: break;
    }
    return dil::t("Sunucuya bağlanılıyor");
}

// The order decides which state is shown. Sharing switched off hides everything else, and the
// missing server is named only while offline, so a host that is online reads as ready even with no
// server set.
ServerState server_state(const brand::Brand& b, bool accept_incoming, bool server_set, bool online, LinkWait wait) {
    if (!accept_incoming) return {dil::t("Paylaşım kapalı"), b.label};
    if (!online && !server_set) return {dil::t("Sunucu ayarlanmadı"), b.label};
    if (!online) return {link_wait_text(wait), b.warning};
    return {dil::t("Bağlantıya hazır"), b.success};
}

// ---- banners -------------------------------------------------------------------

void conflict_banner_row(qor_cizici::Ui& ui, const brand::Brand& b, bool& dismiss_requested) {
    kit::card_frame(14, 10, 10, brand::mix(b.panel, b.warning, 0.18f), {1.0f, b.warning}, [&] {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        const bool rtl = right_to_left();
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImFont* f = font_of(ui, qor_cizici::kProportional, 12.5f);
        const std::string_view link = dil::t("Anladım");
        // Measured in the font the link is drawn in, or it runs past the card.
        const ImVec2 ls = ImGui::CalcTextSize(link.data(), link.data() + link.size());
        // What the 20 wide sign, two gaps and the link leave: with w = 500, a gap of 8 and a link
        // of 50 that is 414. It stays at 40 or more in a very narrow card.
        const float text_w = std::max(40.0f, w - 20 - 2 * gap - ls.x);
        const std::string_view msg = dil::t(
            "Ortak defterdeki bir kaydı sizden önce başka bir kullanıcı değiştirmiş; onun değişikliği korundu, "
            "sizinki uygulanmadı. Listeyi gözden geçirin.");
        const float sx = rtl ? at.x + w - 20 : at.x;
        const ImVec2 ms = wrapped_lines(nullptr, f, 12.5f, msg, at, text_w, rtl, b.text);
        // As tall as the sign at least; a message in several lines sets the height, and the sign
        // and the link are centred on it.
        const float h = std::max(20.0f, ms.y);
        const float cy = at.y + h / 2;
        {
            kit::DrawListPainter p(dl);
            const float cx = sx + 10;
            p.ring({cx, cy}, 8, {1.5f, b.warning});
            p.line({cx, cy - 4}, {cx, cy + 1.2f}, {1.8f, b.warning});
            p.circle({cx, cy + 4}, 1.3f, b.warning);
        }
        const float tx = rtl ? sx - gap - text_w : sx + 20 + gap;
        wrapped_lines(dl, f, 12.5f, msg, ImVec2(tx, at.y + (h - ms.y) / 2), text_w, rtl, b.text);
        kit::EdgeRow row(rtl ? at.x : at.x + w, cy, rtl, gap);
        row.place(ls.x, ls.y);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imu32(b.primary));
        // Sized to the link's text, so the rest of the row does not react. The click is only
        // reported; the conflict flag is left to the caller.
        if (ImGui::Selectable(std::string(link).c_str(), false, 0, ls)) dismiss_requested = true;
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Recorded under this fixed name, not the translated text, so it can be found in any
        // language.
        kit::kutular::son_oge("Anladım");
        ImGui::PopStyleColor();
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(w, h));
    });
}

}  // namespace main_ui
