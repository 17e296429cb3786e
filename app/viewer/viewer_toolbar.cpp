// The viewer's toolbar, its remote-actions menu and the restart confirmation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/dosya_satiri.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "app/viewer/viewer_input.hpp"
#include "app/viewer/viewer_ui.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"

namespace viewer_ui {

namespace {

struct WidthChoice {
    std::uint32_t width;
};
// Widths offered by the resolution box, in list order. The entry 0 is no pixel count: width_closed
// and the open list both test for it and show the native-resolution text instead.
constexpr std::uint32_t kWidths[] = {1280, 1600, 1920, 2560, 3840, 0};

// Short words for the closed quality box; the open list has longer texts of its own. The default
// branch also takes a value outside the three known ones, so a string always comes back.
std::string quality_closed(proto::Quality q) {
    switch (q) {
        case proto::Quality::Speed: return std::string(dil::t("Hız"));
        case proto::Quality::Balanced: return std::string(dil::t("Dengeli"));
        default: return std::string(dil::t("Kalite"));
    }
}

// 1920 becomes "1920p", while 0 becomes the word for native resolution.
std::string width_closed(std::uint32_t w) { return w == 0 ? std::string(dil::t("Yerel")) : std::to_string(w) + "p"; }

// A closed box at least `least` wide and wide enough for the longest text it
// can show, so that no language's word is cut.
float box_width(float least, std::initializer_list<std::string> closed) {
    float text = 0;
    for (const auto& s : closed) text = std::max(text, ImGui::CalcTextSize(s.c_str()).x);
    // Beyond the text, the box needs its padding on both sides and one frame height. With a 60
    // point text, padding 8 and frame height 24 the sum is 100, so a `least` of 110 wins; a 90
    // point text gives 130.
    return std::max(least, text + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
}

// Inside an open menu of the toolbar: this frame's Escape closes it (the
// menu has the keys while open, so the host never hears it).
void escape_closes(ViewerApp& app) {
    // Only a press counts, not the release that follows it. Other event kinds make get_if return
    // null and are passed over. The call has to come between BeginPopup and EndPopup, because
    // CloseCurrentPopup acts on the popup being built.
    const bool escape = std::any_of(app.frame_events.begin(), app.frame_events.end(), [](const auto& e) {
        const auto* k = std::get_if<qor_cizici::Event::Key>(&e.v);
        return k && k->key == qor_cizici::Key::Escape && k->pressed;
    });
    if (escape) ImGui::CloseCurrentPopup();
}

// Refers to the item submitted last, so it must directly follow its control. ImGui reports no
// hover on a disabled item without the extra flag, so callers pass `disabled` when the tooltip
// explains a refusal. The "%s" format keeps a percent sign in a text from being read as a format.
void hover(const std::string& text, bool disabled = false) {
    if (ImGui::IsItemHovered(disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text.c_str());
}

// A plain toolbar button with the kit's record of its place, under `name`
// when its text is cut.
bool button(const std::string& text, bool enabled = true, const std::string& name = {}) {
    if (!enabled) ImGui::BeginDisabled();
    const bool c = ImGui::Button(text.c_str());
    if (!enabled) ImGui::EndDisabled();
    kit::kutular::son_oge(name.empty() ? text : name);
    return c && enabled;
}

// Counts UTF-8 code points by leaving out continuation bytes, those of the form 10xxxxxx. "Hız"
// has four bytes and counts as 3, because the second byte of "ı" is skipped.
std::size_t characters(const std::string& text) {
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The width ImGui::Button will take for the same text. The `true` leaves out everything from "##"
// on, just as the drawn label does.
float button_width(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Lays the controls out left to right and starts a new row where the next one
// would cross the window's right edge, so that every control stays on the
// window at every width the window allows. A separator between two groups is
// drawn only between two controls of one row.
class Rows {
public:
    // Must be built inside the toolbar's window. The content region is relative to the window, so
    // the window position is added to get screen coordinates, the same kind GetItemRectMax gives
    // in next().
    Rows()
        : left_(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x),
          right_(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {}

    // The width of a whole row.
    float room() const { return right_ - left_; }

    // Before a control `w` points wide.
    void next(float w) {
        // ImGui has already moved to a new line after the last item, so a wrap means just not
        // calling SameLine. With right_ at 800, the last item ending at 700 and a gap of 8, a 90
        // wide control ends at 798 and fits; a pending separator adds 9, which makes 807 and
        // wraps. The last item submitted must be the rightmost of its row, since its edge is the
        // starting point.
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        if (started_) {
            const float sep = pending_separator_ ? 1 + gap : 0;
            if (ImGui::GetItemRectMax().x + gap + sep + w <= right_) {
                ImGui::SameLine();
                if (pending_separator_) draw_separator();
            } else {
                // A row that starts with text lines up with the controls.
                ImGui::AlignTextToFramePadding();
            }
        }
        started_ = true;
        // Cleared on a wrap as well, so a separator that found no room is dropped and does not
        // turn up later in the new row.
        pending_separator_ = false;
    }
    // Only notes the wish; next() decides whether to draw. Before the first control it does
    // nothing, and two calls in a row still give one line.
    void separator() { pending_separator_ = started_; }

private:
    static void draw_separator() {
        // The line itself takes no layout space. The one point wide Dummy does, and the SameLine
        // after it adds a gap; together they are the `1 + gap` that next() reckons with, so both
        // places must change together.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float h = ImGui::GetFrameHeight();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 4), ImVec2(p.x, p.y + h - 4),
                                            kit::to_imu32(brand::BRAND().border), 1);
        ImGui::Dummy(ImVec2(1, h));
        ImGui::SameLine();
    }

    // Screen x of the two edges, fixed for the life of the object.
    float left_, right_;
    bool started_ = false;
    bool pending_separator_ = false;
};

// Used both to reserve room in the row and to size the selectable, so the two cannot drift apart.
// The four spaces match the visible part of the labels passed to glyph_toggle.
float glyph_toggle_width() { return ImGui::CalcTextSize("    ").x + 8; }

// A four-space selectable with a glyph painted over its centre; recorded
// under `name`, the label it has for a person.
bool glyph_toggle(const char* id, const char* name, bool selected, bool enabled,
                  const std::function<void(kit::Painter&, float, float)>& paint) {
    if (!enabled) ImGui::BeginDisabled();
    // `selected` only sets the highlight; a click is reported and the caller flips its own state.
    // The glyph is painted after the selectable so that it lies on top of that highlight.
    const bool c = ImGui::Selectable(id, selected, 0, ImVec2(glyph_toggle_width(), ImGui::GetFrameHeight()));
    if (!enabled) ImGui::EndDisabled();
    kit::kutular::son_oge(name);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    kit::DrawListPainter p(ImGui::GetWindowDrawList());
    paint(p, (a.x + b.x) / 2, (a.y + b.y) / 2);
    return c && enabled;
}

}  // namespace

// Fills a popup the caller has already begun and will end. Each refused entry stays in place,
// greyed, with the reason as its tooltip. The two input actions hang on perms.input and the
// restart on perms.restart, while refresh and the checkboxes need no permission here.
void remote_actions_menu(ViewerApp& app) {
    const bool input = app.perms.input;
    const std::string no_input(dil::t("Uzak bilgisayar fare ve klavye denetimine izin vermiyor"));
    // Only the label depends on the peer: os 0 gets the Mac wording, and any other value or no
    // peer yet gets the second one. The command sent is ForceQuit in both cases.
    const std::string first(app.peer && app.peer->os == 0 ? dil::t("Zorla Çık (Cmd+Opt+Esc)")
                                                         : dil::t("Ctrl+Alt+Del / Görev Yöneticisi"));
    if (ImGui::MenuItem(first.c_str(), nullptr, false, input))
        app.send(viewer::ViewerCmd{viewer::ViewerCmd::Action{proto::SpecialAction::ForceQuit}});
    kit::kutular::son_oge(first);
    if (!input) hover(no_input, true);
    const std::string lock(dil::t("Ekranı kilitle"));
    if (ImGui::MenuItem(lock.c_str(), nullptr, false, input))
        app.send(viewer::ViewerCmd{viewer::ViewerCmd::Action{proto::SpecialAction::LockScreen}});
    kit::kutular::son_oge(lock);
    if (!input) hover(no_input, true);
    const std::string restart(dil::t("Uzak bilgisayarı yeniden başlat"));
    // Sends nothing to the host; it only raises the flag for the confirmation.
    if (ImGui::MenuItem(restart.c_str(), nullptr, false, app.perms.restart)) app.restart_confirm_open = true;
    kit::kutular::son_oge(restart);
    hover(app.perms.restart ? std::string(dil::t("Karşı taraftaki bilgisayar yeniden başlatılır; bağlantı kopar."))
                            : std::string(dil::t("Uzak bilgisayar yeniden başlatmaya izin vermiyor")),
          !app.perms.restart);
    const std::string refresh(dil::t("Görüntüyü yenile"));
    if (ImGui::MenuItem(refresh.c_str())) app.send(viewer::ViewerCmd{viewer::ViewerCmd::Refresh{}});
    kit::kutular::son_oge(refresh);
    // These two write straight into the viewer's own state and send no command. Unlike a menu
    // item, a checkbox leaves the popup open after a click.
    ImGui::Checkbox(std::string(dil::t("Cmd ↔ Ctrl takası")).c_str(), &app.swap_cmd_ctrl);
    ImGui::Checkbox(std::string(dil::t("İstatistikleri göster")).c_str(), &app.show_stats);
    ImGui::Separator();
    const std::string cursor(dil::t("Uzak imleç (videodaki)"));
    // The cursor choice is part of the shared settings, so the whole settings struct goes out with
    // the new value already in it.
    if (ImGui::Checkbox(cursor.c_str(), &app.settings.show_cursor))
        app.send(viewer::ViewerCmd{viewer::ViewerCmd::Settings{app.settings}});
    kit::kutular::son_oge(cursor);
    hover(std::string(dil::t("Kapalı (önerilen): yalnızca kendi imleciniz, gecikmesiz.\nAçık: uzak bilgisayarın imleci "
                             "videoda görünür, yerel imleç gizlenir.")));
}

// The two results are only ever set to true here, so the caller must pass them in as false. The
// body sets them from the buttons and Enter while show() runs; when show() then returns true, that
// counts as a cancel only if nothing was confirmed, which keeps Enter from reporting both.
void restart_dialog(ViewerApp& app, qor_cizici::Ui& ui, bool& confirmed, bool& cancelled) {
    const brand::Brand& b = brand::BRAND();
    constexpr float kMargin = 22, kWidth = 380;
    // Only its two buttons, Escape (as "Vazgeç") and Enter (as "Yeniden
    // başlat") close it; the backdrop takes clicks and does nothing.
    if (app.modals.show(ui, b, "yeniden-baslat", kWidth + 2 * kMargin, kMargin, [&](qor_cizici::Ui& u) {
            const float w = kWidth;
            ImGui::PushFont(kit::font(u.ctx(), kit::kBold, 17));
            ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.text));
            ImGui::TextUnformatted(std::string(dil::t("Uzak bilgisayarı yeniden başlat")).c_str());
            ImGui::PopStyleColor();
            ImGui::PopFont();
            ImGui::Dummy(ImVec2(0, 6));
            // The wrap position is measured from the window's left edge, not from the cursor, so
            // the cursor's x is added to make the text exactly `w` wide.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
            ImGui::TextUnformatted(std::string(dil::t("Karşı taraftaki bilgisayar hemen yeniden başlatılır ve bağlantı "
                                                      "kopar. Açık belgeler kaydedilmemişse kaybolabilir."))
                                       .c_str());
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0, 12));
            // Two halves and one spacing fill the width: with a spacing of 8 each button is (380 -
            // 8) / 2 = 186 wide.
            const float half = (w - ImGui::GetStyle().ItemSpacing.x) / 2;
            if (kit::outline_button(b.panel, b.text, std::string(dil::t("Vazgeç"))).with_size({half, 40}).add(u).clicked)
                cancelled = true;
            ImGui::SameLine();
            // The button stands first in the condition because add() also draws it; with enter()
            // in front, short-circuiting would leave the button out of the frame in which Enter is
            // pressed.
            if (kit::danger_button(b, std::string(dil::t("Yeniden başlat"))).with_size({half, 40}).add(u).clicked ||
                app.modals.enter())
                confirmed = true;
        }) &&
        !confirmed)
        cancelled = true;
}

// Builds the whole toolbar anew each frame. Every control follows one pattern: work out its width,
// call row.next() with it, then submit it. The width has to match what is really drawn, or the
// control crosses the right edge or wraps too early. Clicks change `app` at once, and what the
// host must know goes out through app.send.
void toolbar(ViewerApp& app, qor_cizici::Ui& ui) {
    const brand::Brand& b = brand::BRAND();
    auto& ctx = ui.ctx();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    Rows row;
    // Rows aligns the text only of the rows it starts itself, so the first row needs it here.
    ImGui::AlignTextToFramePadding();
    // 1: who is on the other side.
    if (app.peer) {
        ImFont* bold = kit::font(ctx, kit::kBold, 14);
        // Measured with the font object because row.next() needs the width before the font is
        // pushed.
        row.next(bold->CalcTextSizeA(14, FLT_MAX, 0, app.peer->name.c_str()).x);
        ImGui::PushFont(bold);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.primary));
        ImGui::TextUnformatted(app.peer->name.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        static const char* kOs[] = {"macOS", "Windows", "Linux", "Diğer"};
        // The cap keeps the index inside the table: a value of 3 or more, such as 7, shows
        // "Diğer".
        const char* os = kOs[std::min<int>(app.peer->os, 3)];
        ImFont* small = kit::font(ctx, qor_cizici::kProportional, 12);
        row.next(small->CalcTextSizeA(12, FLT_MAX, 0, os).x);
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.label));
        ImGui::TextUnformatted(os);
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    row.separator();

    // 2: the picture boxes; at most one settings command a frame.
    bool changed = false;
    if (app.peer && app.peer->displays.size() > 1) {
        row.next(110);
        // The display the picture shows, as the host reported it: a choice
        // it has not started yet may be one it no longer has. A word too long
        // for the box gives way, never the display's number.
        const std::uint32_t shown = app.display_shown.value_or(app.settings.display);
        // What is left for text in the 110 point box, by the same sum box_width adds up. With
        // padding 8 and frame height 24 it is 110 - 16 - 24 = 70.
        const float room = 110 - 2 * ImGui::GetStyle().FramePadding.x - ImGui::GetFrameHeight();
        // Displays count from 0 in the settings and from 1 for the user, so index 0 reads "Ekran
        // 1".
        const std::string closed = kit::fill_to_width(ImGui::GetFont(), ImGui::GetFontSize(), dil::t("Ekran {}"),
                                                      std::to_string(shown + 1), room);
        if (kit::combo("##disp", closed, 110, "disp")) {
            for (const auto& d : app.peer->displays) {
                // The index behind "##" keeps two displays of the same name apart for ImGui. The
                // highlight follows the requested display, so it can differ from the closed text
                // until the host has switched. Picking the current entry again changes nothing and
                // sends nothing.
                if (ImGui::Selectable((d.name + "##" + std::to_string(d.index)).c_str(), d.index == app.settings.display) &&
                    d.index != app.settings.display) {
                    app.settings.display = d.index;
                    changed = true;
                }
                kit::kutular::son_oge(d.name);
            }
            kit::combo_end();
        }
    }
    {
        // Measured over all three closed words, not just the current one, so the box keeps its
        // width when the choice changes.
        const float qual_w = box_width(110, {quality_closed(proto::Quality::Speed),
                                             quality_closed(proto::Quality::Balanced),
                                             quality_closed(proto::Quality::Quality)});
        row.next(qual_w);
        if (kit::combo("##qual", quality_closed(app.settings.quality), qual_w, "qual")) {
            const std::pair<proto::Quality, std::string> items[] = {
                {proto::Quality::Speed, std::string(dil::t("Hız (düşük bant)"))},
                {proto::Quality::Balanced, std::string(dil::t("Dengeli"))},
                {proto::Quality::Quality, std::string(dil::t("Yüksek kalite"))}};
            for (const auto& [q, text] : items) {
                if (ImGui::Selectable(text.c_str(), q == app.settings.quality) && q != app.settings.quality) {
                    app.settings.quality = q;
                    changed = true;
                }
                kit::kutular::son_oge(text);
            }
            kit::combo_end();
        }
    }
    {
        // One four-digit width is enough to measure, since every nonzero entry of kWidths has four
        // digits.
        const float res_w = box_width(100, {width_closed(0), width_closed(1920)});
        row.next(res_w);
        if (kit::combo("##res", width_closed(app.settings.max_width), res_w, "res")) {
            for (std::uint32_t w : kWidths) {
                const std::string text = w == 0 ? std::string(dil::t("Yerel çözünürlük"))
                                                : dil::bicimle(dil::t("{} px genişlik"), {std::to_string(w)});
                if (ImGui::Selectable(text.c_str(), w == app.settings.max_width) && w != app.settings.max_width) {
                    app.settings.max_width = w;
                    changed = true;
                }
                kit::kutular::son_oge(text);
            }
            kit::combo_end();
        }
    }
    if (changed) app.send(viewer::ViewerCmd{viewer::ViewerCmd::Settings{app.settings}});

    // 3: fit the remote resolution to the window.
    if (app.fit_supported) {
        const std::string fit(dil::t("Pencereye uydur"));
        // The parts of an ImGui checkbox: a square one frame high, the inner spacing and the
        // label.
        row.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(fit.c_str()).x);
        if (ImGui::Checkbox(fit.c_str(), &app.fit_to_window)) {
            // Unticking sends a 0 by 0 size at once; ticking sends nothing here. Both ways clear
            // the last sent size and the candidate, so nothing remembered from before the click
            // carries over.
            if (!app.fit_to_window) app.send(viewer::ViewerCmd{viewer::ViewerCmd::Resize{0, 0}});
            app.fit_last_sent.reset();
            app.fit_candidate.reset();
        }
        kit::kutular::son_oge(fit);
        hover("Uzak bilgisayarın ekran çözünürlüğünü bu pencerenin boyutuna en yakın çözünürlüğe geçirir; yazılar "
              "küçülmeden okunur. Bağlantı bitince uzak ekran eski çözünürlüğüne döner.");
    }
    row.separator();

    // 4-6: sound, volume and microphone.
    bool audio_changed = false;
    // Permission and the user's switch are kept apart: listen_audio or microphone may still be
    // true while the host refuses. The colour therefore tests the permission first, and the glyph
    // is painted as on only when both hold.
    const bool out_ok = app.perms.audio_out, in_ok = app.perms.audio_in;
    {
        const bool on = app.listen_audio;
        const brand::Colour c = !out_ok ? b.label : on ? b.primary : b.text;
        row.next(glyph_toggle_width());
        if (glyph_toggle("    ##ses", "ses", on, out_ok, [&](kit::Painter& p, float x, float y) {
                kit::paint_loudspeaker(p, c, on && out_ok, x, y, 7.5f);
            })) {
            // Only notes the change. Sound and microphone travel in one command, sent after both
            // toggles have been handled.
            app.listen_audio = !app.listen_audio;
            audio_changed = true;
        }
        hover(!out_ok ? std::string(dil::t("Uzak bilgisayar sistem sesini dinlemeye izin vermiyor"))
              : on    ? std::string(dil::t("Uzak sesi kapat"))
                      : std::string(dil::t("Uzak bilgisayarın sesini aç")),
              !out_ok);
    }
    if (app.listen_audio && out_ok) {
        // Rounded to a whole percent: a volume of 0.426 is shown as 43.
        const std::string level = kit::percent_text(double(std::lround(app.volume * 100)));
        ImFont* small = kit::font(ctx, qor_cizici::kProportional, 11);
        // The slider and its figure stay together.
        row.next(70 + gap + small->CalcTextSizeA(11, FLT_MAX, 0, level.c_str()).x);
        // Makes the slider 18 points high whatever the font: at size 14 the vertical padding is
        // (18 - 14) / 2 = 2, and 14 + 4 = 18.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, (18 - ImGui::GetFontSize()) / 2));
        ImGui::SetNextItemWidth(70);
        if (kit::slider("##ses-duzeyi", app.volume, 0.0f, 1.0f)) {
            // Goes out on each change during a drag, so the volume is heard while the slider
            // moves; the configuration is left alone until release.
            app.send(viewer::ViewerCmd{viewer::ViewerCmd::Volume{app.volume}});
        }
        ImGui::PopStyleVar();
        kit::kutular::son_oge("ses-duzeyi");
        hover(dil::bicimle(dil::t("Ses düzeyi: {}"), {level}));
        // The stored level follows the slider only when the user lets it go.
        if (ImGui::IsItemDeactivated()) app.config.viewer_audio_level = app.volume;
        ImGui::SameLine();
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.label));
        ImGui::TextUnformatted(level.c_str());
        kit::kutular::yazi("ses-duzeyi", level);
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    {
        const bool on = app.microphone;
        const brand::Colour c = !in_ok ? b.label : on ? b.error : b.text;
        row.next(glyph_toggle_width());
        if (glyph_toggle("    ##mikrofon", "mikrofon", on, in_ok, [&](kit::Painter& p, float x, float y) {
                kit::paint_microphone(p, c, on && in_ok, x, y);
            })) {
            app.microphone = !app.microphone;
            audio_changed = true;
        }
        hover(!in_ok ? std::string(dil::t("Uzak bilgisayar mikrofonla konuşmaya izin vermiyor"))
              : on   ? std::string(dil::t("Mikrofonumu kapat"))
                     : std::string(dil::t("Mikrofonumu aç (karşı taraf duyar)")),
              !in_ok);
    }
    if (app.remote_talking) {
        const std::string talking(dil::t("Karşı taraf konuşuyor"));
        ImFont* small = kit::font(ctx, qor_cizici::kProportional, 11.5f);
        // Glyph box, gap and text are reserved as one control, so a wrap cannot separate them. The
        // SameLine further down relies on that.
        row.next(20 + gap + small->CalcTextSizeA(11.5f, FLT_MAX, 0, talking.c_str()).x);
        ImGui::Dummy(ImVec2(20, 20));
        const ImVec2 a = ImGui::GetItemRectMin();
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        kit::paint_microphone(p, b.success, true, a.x + 10, a.y + 10);
        ImGui::SameLine();
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.success));
        ImGui::TextUnformatted(talking.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    // Carries both states even if only one changed, so the command always describes the full audio
    // choice.
    if (audio_changed) app.send(viewer::ViewerCmd{viewer::ViewerCmd::Audio{app.listen_audio, app.microphone}});
    row.separator();

    // 7: files.
    {
        const bool ok = app.perms.file_send;
        const std::string send(dil::t("Dosya gönder"));
        row.next(button_width(send));
        if (button(send, ok)) {
            // The picker is modal: the window waits for the answer.
            auto paths = app.seams.pick_files(std::string(dil::t("Uzak cihaza gönderilecek dosyalar")));
            // An empty answer, as after a cancelled picker, sends nothing.
            if (!paths.empty()) app.send(viewer::ViewerCmd{viewer::ViewerCmd::SendFiles{std::move(paths)}});
        }
        hover(ok ? std::string(dil::t("Ya da dosyaları pencereye sürükleyip bırakın"))
                 : std::string(dil::t("Uzak bilgisayar dosya göndermeye izin vermiyor")),
              !ok);
        const bool browse = app.browser.izin;
        const std::string files(dil::t("Dosyalar"));
        row.next(button_width(files));
        if (button(files, browse)) app.send_commands(dosyalar::ac_kapat(app.browser));
        hover(browse ? std::string(dil::t("Uzak bilgisayardaki klasörlerde gezin, indir ve yükle"))
                     : std::string(dil::t("Uzak bilgisayar dosyalara göz atmaya izin vermiyor")),
              !browse);
        // Rests on the order of the enum: each state placed before Tamamlandi counts as still
        // running, and that state and all after it as ended. A new state has to be put on the
        // right side of it.
        const bool busy = std::any_of(app.browser.ozet.ogeler.begin(), app.browser.ozet.ogeler.end(), [](const auto& o) {
            return int(o.durum) < int(kuyruk::OgeDurumu::Tamamlandi);
        });
        if (busy) {
            row.next(16);
            ImGui::Dummy(ImVec2(16, 18));
            const ImVec2 a = ImGui::GetItemRectMin();
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(a.x + 8, a.y + 9), 4, kit::to_imu32(b.accent));
            hover(std::string(dil::t("Dosya aktarımı sürüyor")));
        }
        // Needs both an offer and the permission, so the button goes away if the permission is
        // withdrawn while an offer is waiting.
        if (app.clipboard_offer && app.perms.clipboard) {
            const std::string text = dil::bicimle(dil::t("Uzak panodaki dosyayı al: {}"), {offer_text(*app.clipboard_offer)});
            // The names are the host's: a long one is cut to the row.
            std::string shown = text;
            // Takes off one character per pass until the button fits a full row: a text of 40
            // characters is first cut with a limit of 39, then 38. Each cut starts from the full
            // text, so shortening does not pile up, and the limit never goes below 1.
            for (std::size_t n = characters(text); n > 1 && button_width(shown) > row.room(); --n)
                shown = core::one_line(text, n - 1);
            row.next(button_width(shown));
            ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(b.primary));
            // The part after "##" is not drawn and button_width leaves it out too. The full text
            // is passed as the name because `shown` may be cut.
            const bool c = button(shown + "##uzak-pano", true, text);
            ImGui::PopStyleColor();
            hover(std::string(dil::t("Uzak bilgisayarda kopyalanan dosyalar ancak siz isteyince bu bilgisayara kopyalanır; "
                                     "ardından istediğiniz yere yapıştırabilirsiniz.")));
            // Dropping the offer takes the button away from the next frame on, so one offer is
            // fetched at most once from here. The label was built from the offer earlier, before
            // this reset.
            if (c) {
                app.send(viewer::ViewerCmd{viewer::ViewerCmd::FetchRemoteClipboardFiles{}});
                app.clipboard_offer.reset();
            }
        }
    }
    row.separator();

    // 8: the window group.
    {
        const std::string keys(dil::t("Özel tuşlar"));
        row.next(button_width(keys));
        // OpenPopup only marks the popup as open; BeginPopup with the same id then returns true in
        // each frame until it closes. EndPopup belongs inside the branch, as it may be called only
        // after a true result.
        if (button(keys)) ImGui::OpenPopup("##ozel-tuslar");
        if (ImGui::BeginPopup("##ozel-tuslar")) {
            escape_closes(app);
            remote_actions_menu(app);
            ImGui::EndPopup();
        }
        // The label names the state a click leads to, not the present one.
        const std::string full = app.fullscreen ? std::string(dil::t("Pencere")) : std::string(dil::t("Tam ekran"));
        row.next(button_width(full));
        if (button(full)) {
            app.fullscreen = !app.fullscreen;
            ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Fullscreen{app.fullscreen}});
        }
        const std::string hide(dil::t("Gizle"));
        row.next(button_width(hide));
        if (button(hide)) app.toolbar_visible = false;
        hover(std::string(dil::t("Araç çubuğunu gizle (geri getirmek için üst kenara gelin)")));
    }

    // 9: from the right edge: the disconnect button, then the identity; on
    // a row of their own when the rest leaves no room for them.
    const std::string bye(dil::t("Bağlantıyı kes"));
    auto close_btn = kit::danger_button(b, bye);
    const float bw = ImGui::CalcTextSize(bye.c_str()).x + 2 * kit::current().button_padding.x + 8;
    close_btn.with_size({bw, ImGui::GetFrameHeight()});
    // Reserves the button plus, with an identity, the 18 point shield and its 8 point gap. The
    // identity's text is not counted, because it is optional and must not force a new row.
    row.next(bw + (app.identity.empty() ? 0 : 18 + 8));
    // Read after row.next(), so it is the first free x on whichever row was chosen. From here on
    // positions are relative to the window, unlike the screen coordinates in Rows.
    const float row_left = ImGui::GetCursorPosX();
    const float right = ImGui::GetWindowContentRegionMax().x;
    float x = right - bw;
    if (!app.identity.empty()) {
        const brand::Colour c = app.identity_known ? b.success : b.label;
        const std::string why = app.identity_known ? std::string(dil::t("Bu cihaz tanınıyor; anahtarı daha önce gördüğünüzle aynı."))
                                                   : std::string(dil::t("Bu cihaz ilk kez görülüyor; anahtarı hatırlandı."));
        ImFont* f = kit::font(ctx, qor_cizici::kProportional, 11);
        const float tw = f->CalcTextSizeA(11, FLT_MAX, 0, app.identity.c_str()).x;
        // The text is shown only with more than 260 points free. With x at 880 and row_left at 500
        // there are 380, so a 150 point text starts at 880 - 8 - 18 - 156 = 698. With row_left at
        // 700 only 180 are free, and the shield stands alone at 854.
        const float space = x - row_left;
        const bool with_label = space > 260;
        float ix = x - 8 - 18 - (with_label ? tw + 6 : 0);
        // Never moves back over the controls already on this row, even when the identity is longer
        // than the free space.
        ImGui::SetCursorPosX(std::max(row_left, ix));
        if (with_label) {
            ImGui::PushFont(f);
            ImGui::PushStyleColor(ImGuiCol_Text, kit::to_imvec4(c));
            ImGui::TextUnformatted(app.identity.c_str());
            ImGui::PopStyleColor();
            ImGui::PopFont();
            hover(why);
            ImGui::SameLine(0, 6);
        }
        ImGui::Dummy(ImVec2(18, 18));
        const ImVec2 a = ImGui::GetItemRectMin();
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        kit::paint_shield(p, c, a.x + 9, a.y + 9, 7.5f);
        // Repeats the identity in the tooltip, so it can still be read when the text beside the
        // shield is left out.
        hover(app.identity + "\n" + why);
        ImGui::SameLine(0, 8);
    }
    // Normally puts the button flush with the right edge; if the identity has run past that point,
    // the button follows it and does not cover it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
    if (close_btn.add(ui).clicked) {
        // The session is told to close before the window is asked to.
        app.send(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
        ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Close{}});
    }
}

}  // namespace viewer_ui
