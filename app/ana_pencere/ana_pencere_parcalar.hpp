// The pieces the main window's pages share: the page header with its action
// rows and search fields, the settings-card row and its switch, the square
// icon button, the connect bar and the recent-connections list, the empty
// states, and the sidebar's brand and foot texts. Pieces draw and record
// what the user chose in flags the caller owns; they carry nothing out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ortak/brand.hpp"
#include "app/kit/dosya_satiri.hpp"
#include "app/kit/kit.hpp"
#include "core/base/text.hpp"
#include "core/base_error/error.hpp"
#include "core/main_ui/gecmis_suzgec.hpp"
#include "core/stores/config.hpp"
#include "qor-cizici/arayuz.hpp"

namespace main_ui {

class MainApp;

// The interface language is written right to left (Arabic, Persian): the
// kit's answer, which every window asks.
using kit::right_to_left;

// The small layout helpers every page uses: a face of the kit, a text's size
// (wrapped at `wrap` when it is not 0), vertical space, and text wrapped at
// the available width starting on the language's start side.
ImFont* font_of(qor_cizici::Ui& ui, const std::string& family, float size);
ImVec2 text_size(ImFont* f, float size, std::string_view s, float wrap = 0);
void space(float h);
// The lines of `s` wrapped at `width` as the kit wraps them.
using kit::wrap_lines;
// Text wrapped at `width` whose lines start at the start side of a column
// at `at`, drawn when `dl` is given; its size (the widest line, the height).
using kit::wrapped_lines;
// A button of `w` × `h` whose text, where longer than the button, is cut
// with "…" and shown whole on hover.
kit::Response fitted_button(qor_cizici::Ui& ui, kit::Button button, float w, float h);
// The height of a one-line field in the current face.
float field_height();
void wrapped_text(qor_cizici::Ui& ui, std::string_view s, brand::Colour c, float size,
                  const std::string& family = qor_cizici::kProportional);
// A 24-pt row: the `success` shield and a bold title beside it, from the
// language's start side.
void shield_heading(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title);

// ---- page header -----------------------------------------------------------

// The title column's width: what the action row leaves, never below 150.
float title_column_width(float available, float reserved);
// What the devices and favourites headers keep free for their action row.
float devices_reserved_width(bool has_groups);

// The action row of a header: drawn right to left from the row's far edge.
using ActionRow = std::function<void(qor_cizici::Ui&, kit::EdgeRow&)>;

// Title (bold 24) and subtitle in a column `reserved` leaves, the action row
// from the far edge; then 12 pt of space.
void page_header(qor_cizici::Ui& ui, const brand::Brand& b, float reserved, std::string_view title,
                 std::string_view subtitle, const ActionRow& actions);
// The title column alone, top-down, at the cursor; its height.
float page_title(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view subtitle,
                 float width, bool rtl);

enum class IconGlyph : std::uint8_t { Refresh, Add };
// Square, glyph only, `tooltip` on hover; clicked only in the frame of the
// click. Placed through the row.
kit::Response icon_button(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, IconGlyph glyph,
                          std::string_view tooltip, float side = 34);
// The hover fill and the two glyph colours of an icon button.
brand::Colour icon_button_fill(const brand::Brand& b);
brand::Colour icon_button_glyph(const brand::Brand& b, bool hovered);

// The five action rows. Flags are set, never cleared.
void page_actions_none(qor_cizici::Ui&, kit::EdgeRow&);
void page_actions_team_book(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                            bool& refresh_requested, bool& add_requested);
// "Yenile" reloads the history at once.
void page_actions_history(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                          bool& csv_export_requested);
void page_actions_devices(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, MainApp& app,
                          const std::vector<std::string>& groups, bool& add_requested);
void page_actions_settings(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row,
                           bool& save_requested);

// The header search box (framed magnifier and field) at the row's next
// slot, editing the shared device search text.
void search_box(qor_cizici::Ui& ui, const brand::Brand& b, kit::EdgeRow& row, std::string& text);
// The magnifier and the field, at the cursor, in a row.
void search_field(qor_cizici::Ui& ui, const brand::Brand& b, std::string& text);
// The field's width: 170, or as wide as its hint needs where that is more
// (German, Russian), so the hint is never cut.
float device_search_width();
// The group combo ("Tüm gruplar" = empty) at the row's next slot.
void group_filter(qor_cizici::Ui& ui, kit::EdgeRow& row, std::string& filter, const std::vector<std::string>& groups);
// The combo's popup entries; a choice is stored at once.
void group_filter_options(std::string& filter, const std::vector<std::string>& groups);
// The history page's search field: the available width clamped to 120..260,
// or to the width its hint needs where that is more (German, Russian), so
// the hint is never cut.
void history_search_field(qor_cizici::Ui& ui, std::string& text);
float history_search_width(float available, float hint);
// The width the field's hint takes in the current font, with its padding.
float history_search_hint();

// ---- settings rows -----------------------------------------------------------

// The label column's width in a row `w` wide: w − min(0.45 w, 220).
float label_column_width(float w);

// The control side of a row, drawn from the row's far edge inward.
using RowControl = std::function<void(qor_cizici::Ui&, kit::EdgeRow&)>;

// The label block: bold title, then the 12-pt description (when not empty),
// both wrapping at `width`, lines aligned to the start side. Its height.
float settings_row_label(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title,
                         std::string_view description, float width, bool rtl);
// One row at the cursor across the available width: label block on the
// start side, the control from the far edge. Mirrored when `rtl`.
void settings_row(qor_cizici::Ui& ui, bool rtl, std::string_view title, const brand::Brand& b,
                  std::string_view description, const RowControl& control);
// Long lists cost what is on screen: a row (under the current ID) whose last
// drawn height lies wholly outside the visible part of the window only takes
// that space again. Call before drawing the row; when it returns false, draw
// the row and call row_drawn with the cursor's y before it.
bool hidden_row_skipped();
void row_drawn(float top);
// A switch on `value`; raises `changed` only when the switch reports a change.
void settings_switch(qor_cizici::Ui& ui, kit::EdgeRow& row, bool& value, bool& changed);

// A card's rows: 6 pt, row, 6 pt, and a painted 1-pt `border` line before
// every row but the first (taking no space).
class SettingsRows {
public:
    SettingsRows(qor_cizici::Ui& ui, const brand::Brand& b) : ui_(ui), b_(b), rtl_(right_to_left()) {}
    void row(std::string_view title, std::string_view description, const RowControl& control);
    // Lines drawn so far.
    int lines() const { return lines_; }

private:
    qor_cizici::Ui& ui_;
    const brand::Brand& b_;
    bool rtl_;
    int rows_ = 0;
    int lines_ = 0;
};

// A settings card: `panel` fill, 1-pt `border`, radius 12, 16 / 6 margins.
void settings_card(const brand::Brand& b, const std::function<void()>& content);
// A card's heading above it (bold 13, `label`), on the start side.
void card_heading(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view text);

// ---- empty states --------------------------------------------------------------

// A pale disc with a glyph, a bold title and a hint, centred in the space.
void empty_state_shield(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint);
void empty_state_screen(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint);
void empty_state_search(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint);
void empty_state_document(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title,
                          std::string_view hint);
void empty_state_star(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view title, std::string_view hint);
// The disc's colour: `background` 7 % toward `primary`.
brand::Colour empty_state_disc(const brand::Brand& b);

// ---- connect bar and recent connections ------------------------------------------

// Opens the connect dialog for `target` with the saved device and keychain
// password that match it (replacing one that is open).
void saved_password(MainApp& app, std::string_view target);

// The target the bar submits: `text` trimmed, its digits of every script
// as ASCII digits; refused when it is no target (Target::parse).
core::Result<std::string> connect_bar_target(std::string_view text);
// Tile, caption and the target field with "Bağlan"; a submit opens the
// connect dialog and empties the field, a blank one does nothing.
void connect_bar(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app);
// The bar as wide as the space, in a row.
void connect_bar_row(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app);

// The recent-connections card's content (entries from
// recent_connections_of); "Tümünü gör" raises the flag. Its separator lines.
int recent_connections(qor_cizici::Ui& ui, const brand::Brand& b, const std::vector<RecentConnection>& entries,
                       bool& show_all_history_requested);

// ---- sidebar brand and foot ---------------------------------------------------------

void sidebar_brand_text(qor_cizici::Ui& ui, const brand::Brand& b);
void privacy_block(qor_cizici::Ui& ui, const brand::Brand& b);
void network_privacy_line(qor_cizici::Ui& ui, const brand::Brand& b);
// A dot of radius 4.5 and the text, bold 12.5, both in `colour`.
void server_state_line(qor_cizici::Ui& ui, brand::Colour colour, std::string_view text);
struct ServerState {
    std::string_view text;  // translated
    brand::Colour colour;
};
// Whether the settings name an organisation server at all.
inline bool server_set(const config::Config& c) { return !core::trim(c.server).empty(); }
// What the host's server link waits for while it is down: its next attempt
// (it is connecting), the end of the long back-off after another computer
// took its ID over, or changed settings.
enum class LinkWait { Connecting, Retry, Settings };
// The wait a host status names, from its two flags (host::HostEvent::Status).
LinkWait link_wait(bool settings_fault, bool waits_for_settings);
// The status line's words for it, translated.
std::string_view link_wait_text(LinkWait wait);
// With no server set the host is reachable by address only: that is its state
// for as long as it runs, never "connecting".
ServerState server_state(const brand::Brand& b, bool accept_incoming, bool server_set, bool online,
                         LinkWait wait = LinkWait::Connecting);

// ---- banners -------------------------------------------------------------------

// The team book's conflict banner across the width; "Anladım" raises the flag.
void conflict_banner_row(qor_cizici::Ui& ui, const brand::Brand& b, bool& dismiss_requested);

}  // namespace main_ui
