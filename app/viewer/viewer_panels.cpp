// The viewer window's panels: the remote screen with its badge, the notice
// strip, the connection card and the file-copy strip.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/kit/dosya_satiri.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "app/viewer/viewer_ui.hpp"
#include "core/base/boyut.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/transfer_line.hpp"
#include "core/stores/gunluk.hpp"
#include "proto/text.hpp"

namespace viewer_ui {

namespace {

using namespace std::chrono_literals;

ImU32 col(brand::Colour c) { return kit::to_imu32(c); }

// Text from the language's start side, wrapped at `width` (or at the wrap
// position in force, else the available width) by the kit's one rule: the
// lines start at the column's left edge, or right to left end at its right
// edge. Gives where the lines were drawn; with `label` each line is kept in
// the layout record as "label N".
qor_cizici::Rect start_text(qor_cizici::Ui& ui, const std::string& family, float size, brand::Colour c,
                            std::string_view t, float width = 0, std::string_view label = {}) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (width <= 0)
        width = w->DC.TextWrapPos >= 0 ? w->DC.TextWrapPos - ImGui::GetCursorPosX() : ImGui::GetContentRegionAvail().x;
    width = std::max(width, 1.0f);
    const bool rtl = kit::right_to_left();
    ImFont* f = kit::font(ui.ctx(), family, size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    float y = at.y, left = at.x + width, right = at.x;
    int n = 0;
    // Each line in the order its whole paragraph gives it.
    const std::vector<std::string_view> lines = kit::wrap_lines(f, size, t, width);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const float lw = f->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
        const float x = rtl ? at.x + width - lw : at.x;
        qor_cizici::add_text_line(dl, f, size, ImVec2(x, y), col(c), t, line);
        left = std::min(left, x);
        right = std::max(right, x + lw);
        if (!label.empty()) kit::kutular::yazi(std::string(label) + " " + std::to_string(n++), line);
        y += size;
    }
    ImGui::Dummy(ImVec2(rtl ? width : std::max(right - at.x, 1.0f), std::max(y - at.y, size)));
    if (left > right) left = right = rtl ? at.x + width : at.x;
    return {{left, at.y}, {right, std::max(y, at.y + size)}};
}

// Centres the next item of width `w` in the current content width.
void centre_next(float w) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
}

// A framed box around `content`, the frame drawn behind it with channels.
void framed(brand::Colour fill, brand::Colour stroke, float stroke_w, float margin, float radius, float width,
            const std::function<void()>& content) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Its own splitter: the card around it has one too.
    ImDrawListSplitter layers;
    layers.Split(dl, 2);
    layers.SetCurrentChannel(dl, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 2 * margin);
    content();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 end = ImGui::GetItemRectMax();
    layers.SetCurrentChannel(dl, 0);
    const ImVec2 a = start, b(start.x + width, end.y + margin);
    dl->AddRectFilled(a, b, col(fill), radius);
    if (stroke_w > 0) dl->AddRect(a, b, col(stroke), radius, 0, stroke_w);
    layers.Merge(dl);
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(width, b.y - a.y));
}

}  // namespace

// ---- placement and texts -----------------------------------------------------

qor_cizici::Rect letterbox(qor_cizici::Rect area, double w, double h) {
    const double rx = double(area.width()) / w, ry = double(area.height()) / h;
    const double s = std::fmin(rx, ry);  // the other one when one is not a number
    const double pw = w * s, ph = h * s;
    const auto c = area.center();
    return {{float(c.x - pw / 2), float(c.y - ph / 2)}, {float(c.x + pw / 2), float(c.y + ph / 2)}};
}

std::string badge_text(const Stats& s, const std::string& route) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.0f fps · %.1f Mbps · %.0f ms · %ux%u · ", double(s.fps), double(s.mbps),
                  double(s.rtt_ms), unsigned(s.width), unsigned(s.height));
    return buf + route;
}

std::string copy_amount_text(std::uint64_t done, std::uint64_t total) {
    const double t = total == 0 ? 1.0 : double(total);
    const double fraction = double(done) / t;
    return kit::percent_text(fraction * 100) + "  ·  " + core::boyut_yazisi(done) + " / " + core::boyut_yazisi(total);
}

void prune_notices(std::vector<Notice>& notices, Clock::time_point now) {
    std::erase_if(notices, [&](const Notice& n) {
        if (n.at > now) return false;
        return std::chrono::duration_cast<std::chrono::seconds>(now - n.at) >= 6s;
    });
}

void notice_strip(std::vector<Notice>& notices, Clock::time_point now, qor_cizici::Ui& ui) {
    prune_notices(notices, now);
    if (notices.empty()) return;
    const brand::Brand& b = brand::BRAND();
    kit::kutular::metin("bildirim", start_text(ui, kit::kBold, 14, b.primary, notices.back().text));
}

// ---- the remote screen -------------------------------------------------------

void remote_screen_panel(ViewerApp& app, qor_cizici::Ui& ui, qor_cizici::Rect area) {
    auto& ctx = ui.ctx();
    const brand::Brand& b = brand::BRAND();
    app.picture_takes_press = false;
    if (app.state.connected() && app.frame_texture) {
        const qor_cizici::Rect P = letterbox(area, double(app.frame_w), double(app.frame_h));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Decoded pictures are opaque.
        qor_cizici::add_opaque_image(dl, app.frame_texture->imgui_id(), ImVec2(P.min.x, P.min.y),
                                     ImVec2(P.max.x, P.max.y));
        app.picture_rect = P;

        if (app.show_stats) {
            const std::string t = badge_text(app.stats, app.route);
            ImFont* f = kit::font(ctx, qor_cizici::kMonospace, 11);
            const ImVec2 ts = f->CalcTextSizeA(11, FLT_MAX, 0, t.c_str());
            const float x = P.max.x - ts.x - 10, y = P.min.y + 8;
            dl->AddRectFilled(ImVec2(x - 6, y - 3), ImVec2(x + ts.x + 6, y + ts.y + 3), IM_COL32(0, 0, 0, 150), 4);
            dl->AddText(f, 11, ImVec2(x, y), IM_COL32(230, 230, 230, 255), t.c_str());
            kit::kutular::kaydet("istatistik", {{x - 6, y - 3}, {x + ts.x + 6, y + ts.y + 3}});
        }

        // The picture as an item: hovering and clicks over it, unless
        // something else lies above it.
        ImGui::SetCursorScreenPos(ImVec2(P.min.x, P.min.y));
        const ImVec2 psz(std::max(1.0f, P.width()), std::max(1.0f, P.height()));
        ImGui::InvisibleButton("##resim", psz,
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        kit::kutular::kaydet("resim", P);
        const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        app.picture_takes_press = hovered;
        if (hovered) {
            bool pressed = false;
            for (int i = 0; i < ImGuiMouseButton_COUNT; ++i) pressed = pressed || ImGui::IsMouseClicked(i);
            // A click on the picture takes the keys away from any text field.
            if (pressed && ImGui::GetIO().WantTextInput) ImGui::ClearActiveID();
            if (app.settings.show_cursor) {
                ImRect clip(ImGui::GetWindowDrawList()->GetClipRectMin(), ImGui::GetWindowDrawList()->GetClipRectMax());
                clip.ClipWithFull(ImRect(P.min.x, P.min.y, P.max.x, P.max.y));
                if (clip.Contains(ImGui::GetIO().MousePos)) ImGui::SetMouseCursor(ImGuiMouseCursor_None);
            }
        }
        return;
    }

    app.picture_rect.reset();
    if (!app.logo_texture) {
        const auto& logo = b.logo;
        if (auto t = ctx.load_texture("brand-logo", qor_cizici::ColorImage{logo.width, logo.height, logo.rgba}))
            app.logo_texture = std::move(*t);
    }
    CardRequests req;
    connection_card(app, ui, req);
    if (req.retry) app.connect(ctx);
    if (req.close) ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Close{}});
}

// ---- the connection card -----------------------------------------------------

namespace {

void key_changed_warning(ViewerApp& app, qor_cizici::Ui& ui, const brand::Brand& b, const std::string& title,
                         CardRequests& req) {
    const KeyChange kc = *app.key_change;
    start_text(ui, kit::kBold, 14, b.error, dil::t("Cihaz anahtarı değişti"));
    start_text(ui, qor_cizici::kProportional, 14, b.text,
               dil::t("Bu kimliğe daha önce başka bir anahtarla bağlandınız. Karşı bilgisayara Zeltrix yeniden "
                      "kurulduysa bu normaldir; değilse başka bir cihaz bu kimliği kullanıyor olabilir."),
               0);
    ImGui::Dummy(ImVec2(0, 6));
    const std::string name = kc.stored_name.empty() ? std::string(dil::t("kayıtlı cihaz")) : kc.stored_name;
    start_text(ui, qor_cizici::kProportional, 12, b.label,
               dil::bicimle(dil::t("Kayıtlı ({}): {}"), {name, kc.stored_fingerprint}), 0);
    start_text(ui, qor_cizici::kProportional, 12, b.error,
               dil::bicimle(dil::t("Şimdi gelen: {}"), {kc.received_fingerprint}), 0);
    ImGui::Dummy(ImVec2(0, 8));
    const kit::Button trust = kit::danger_button(b, std::string(dil::t("Yeni cihaz olarak güven ve bağlan")));
    if (kit::right_to_left()) {
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        const float edge = w->DC.TextWrapPos >= 0 ? w->DC.TextWrapPos : ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), edge - trust.measure(ui).x));
    }
    if (trust.add(ui).clicked) {
        app.seams.remember(app.target.text(), kc.received_fingerprint, title);
        app.accept_changed_key = true;
        app.key_change.reset();
        req.retry = true;
    }
}

}  // namespace

void connection_card(ViewerApp& app, qor_cizici::Ui& ui, CardRequests& req) {
    const brand::Brand& b = brand::BRAND();
    const float avail_h = ImGui::GetContentRegionAvail().y;
    // Centred as a 380-pt card, raised as far as a taller one (a long
    // reason, the key warning with its fingerprints; its height in the last
    // frame) needs to end inside the panel.
    kit::KeptHeight card_h("##kart-boyu"), room("##kart-yeri", -1);
    const float last_h = card_h.last();
    ImGui::Dummy(ImVec2(0, std::max(std::min(avail_h / 2 - 190, avail_h - last_h - 20), 20.0f)));
    const float content_w = 420, margin = 28, card_w = content_w + 2 * margin;
    centre_next(card_w);

    // The card's frame, drawn behind its content once the content is laid out.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImDrawListSplitter layers;
    layers.Split(dl, 2);
    layers.SetCurrentChannel(dl, 1);
    const ImVec2 card_min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(card_min.x + margin, card_min.y + margin));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(content_w);
    const float col_x = ImGui::GetCursorPosX();
    auto centre = [&](float w) { ImGui::SetCursorPosX(col_x + std::max(0.0f, (content_w - w) / 2)); };

    // Logo in 72 × 72, its aspect kept.
    if (app.logo_texture && app.logo_texture->width() > 0 && app.logo_texture->height() > 0) {
        const float lw = float(app.logo_texture->width()), lh = float(app.logo_texture->height());
        const float s = std::min(72 / lw, 72 / lh);
        centre(lw * s);
        ImGui::Image(app.logo_texture->imgui_id(), ImVec2(lw * s, lh * s));
    }
    ImGui::Dummy(ImVec2(0, 4));
    {
        const auto cap = kit::caption(b.label, std::string(dil::t(b.tagline)) + " · " + b.product_name);
        centre(kit::text_width(ui, cap));
        cap.add(ui);
        kit::kutular::yazi("kart-basligi", cap.text);
    }
    const std::string title = app.target.label();
    {
        ImFont* f = kit::font(ui.ctx(), kit::kBold, 20);
        const float size = 26;
        // A long name is cut from its end to the card's content and shown
        // whole on hover.
        const std::string shown = kit::cut_to_width(f, size, title, content_w);
        const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
        centre(ts.x);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ts);
        ImGui::GetWindowDrawList()->AddText(f, size, at, col(b.primary), shown.data(), shown.data() + shown.size());
        kit::kutular::metin("kart-hedefi", {{at.x, at.y}, {at.x + ts.x, at.y + ts.y}});
        kit::kutular::yazi("kart-hedefi", shown);
        if (shown != title && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", title.c_str());
    }
    ImGui::Dummy(ImVec2(0, 8));

    const bool rtl = kit::right_to_left();
    auto waiting = [&](std::string_view text) {
        ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 14);
        const float tw = f->CalcTextSizeA(14, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
        const float text_w = std::min(tw, content_w - 30);
        centre(22 + 8 + text_w);
        if (!rtl) {
            kit::spinner(ui);
            ImGui::SameLine(0, 8);
            start_text(ui, qor_cizici::kProportional, 14, b.label, text, col_x + content_w - ImGui::GetCursorPosX(),
                       "kart-bekleme");
            return;
        }
        // Mirrored: the spinner at the start side, on the right.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(at.x + text_w + 8, at.y));
        const kit::Response spun = kit::spinner(ui);
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(0.0f, (spun.rect.height() - 14) / 2)));
        start_text(ui, qor_cizici::kProportional, 14, b.label, text, text_w, "kart-bekleme");
        const float below = std::max(ImGui::GetCursorScreenPos().y, spun.rect.max.y + ImGui::GetStyle().ItemSpacing.y);
        ImGui::SetCursorScreenPos(ImVec2(at.x, below));
    };

    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ConnState::Status>) {
                waiting(s.text);
            } else if constexpr (std::is_same_v<T, ConnState::AwaitingApproval>) {
                waiting(dil::t("Uzak kullanıcının bağlantıyı onaylaması bekleniyor…"));
            } else if constexpr (std::is_same_v<T, ConnState::Connected>) {
                waiting(dil::t("Görüntü bekleniyor…"));
            } else {
                // Ended: the reason, the key warning, the password and the two ways out.
                // The session ends with its reason untranslated, as its record
                // keeps it: a text of ours, or the host's own words.
                // Shown alone, it reads as a sentence: its first letter a
                // capital, as the language writes one.
                const std::string reason = kit::first_upper(gunluk::metin_yazisi(s.reason));
                framed(b.error_bg, b.error_border, 1, 10, 10, content_w, [&] {
                    ImGui::PushTextWrapPos(col_x + content_w - 10);
                    start_text(ui, kit::kBold, 14, b.error, reason, 0, "baglanti-nedeni");
                    ImGui::PopTextWrapPos();
                });
                kit::kutular::son_oge(s.reason);
                kit::kutular::yazi("baglanti-nedeni", reason);
                if (app.key_change) {
                    ImGui::Dummy(ImVec2(0, 8));
                    framed(b.error_bg, b.error, 1.5f, 12, 10, content_w, [&] {
                        ImGui::PushTextWrapPos(col_x + content_w - 12);
                        key_changed_warning(app, ui, b, title, req);
                        ImGui::PopTextWrapPos();
                    });
                }
                ImGui::Dummy(ImVec2(0, 8));
                const kit::StyledText password_caption = kit::caption(b.label, dil::t("Parola"));
                if (rtl) ImGui::SetCursorPosX(col_x + std::max(0.0f, content_w - kit::text_width(ui, password_caption)));
                password_caption.add(ui);

                // The password row: the field, then "Yapıştır" (mirrored
                // right to left: the field at the right).
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 9));
                const float field_w = content_w - 100;
                const float paste_x = col_x + field_w + ImGui::GetStyle().ItemSpacing.x;
                const float row_y = ImGui::GetCursorPosY();
                if (rtl) ImGui::SetCursorPosX(col_x + content_w - field_w);
                ImGui::SetNextItemWidth(field_w);
                if (app.focus_password) {
                    ImGui::SetKeyboardFocusHere();
                    app.focus_password = false;
                    // The field takes the keys in the next frame: ask for it now.
                    ui.ctx().request_repaint();
                }
                const std::string hint(dil::t("Uzak cihazın parolası"));
                const bool submit = kit::hint_field("##parola", hint, app.password,
                                                    ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
                kit::kutular::son_oge("parola");
                // Tests wait for this before they type.
                if (ImGui::IsItemActive()) kit::kutular::son_oge("parola (etkin)");
                ImGui::PopStyleVar();
                const float row_h = ImGui::GetItemRectSize().y;
                const float paste_w = std::max(60.0f, col_x + content_w - paste_x);
                ImGui::SameLine();
                ImGui::SetCursorPos(ImVec2(rtl ? col_x : paste_x, row_y));
                if (kit::outline_button(b.panel, b.text, std::string(dil::t("Yapıştır")))
                        .with_size({paste_w, row_h})
                        .add(ui)
                        .clicked) {
                    if (auto clip = app.seams.clipboard_text()) app.password = std::string(core::trim(*clip));
                }
                ImGui::Dummy(ImVec2(0, 6));
                // "Kapat" first from the start side, "Tekrar dene" after it.
                const float half = (content_w - ImGui::GetStyle().ItemSpacing.x) / 2;
                const float second_x = col_x + content_w - half;
                const float buttons_y = ImGui::GetCursorPosY();
                if (rtl) ImGui::SetCursorPosX(second_x);
                if (kit::outline_button(b.panel, b.text, std::string(dil::t("Kapat"))).with_size({half, 42}).add(ui).clicked)
                    req.close = true;
                ImGui::SameLine();
                ImGui::SetCursorPos(ImVec2(rtl ? col_x : second_x, buttons_y));
                if (kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Tekrar dene")))
                        .with_size({half, 42})
                        .add(ui)
                        .clicked ||
                    submit)
                    req.retry = true;
            }
        },
        app.state.v);

    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const ImVec2 a = card_min, bb(card_min.x + card_w, content_max.y + margin);
    layers.SetCurrentChannel(dl, 0);
    // A faint shadow in the brand's colour, then the card.
    const brand::Colour shadow = kit::scaled(b.primary, 0.07f);
    for (int i = 5; i >= 1; --i) {
        const float g = float(i) * 2;
        brand::Colour c = kit::scaled(shadow, 1.0f / 5);
        dl->AddRectFilled(ImVec2(a.x - g / 2, a.y + 2 - g / 2), ImVec2(bb.x + g / 2, bb.y + 2 + g / 2), col(c), 14 + g / 2);
    }
    dl->AddRectFilled(a, bb, col(b.panel), 14);
    dl->AddRect(a, bb, col(b.border), 14, 0, 1);
    layers.Merge(dl);
    kit::kutular::kaydet("kart", {{a.x, a.y}, {bb.x, bb.y}});
    ImGui::SetCursorScreenPos(ImVec2(a.x, bb.y));
    ImGui::Dummy(ImVec2(card_w, 20));
    // Once the card or the room for it changes, the panel scrolls so that
    // the card's foot (its buttons) is in view, its top kept where it fits.
    // The scroll is asked for again in the next frames: the password field
    // taking the keys moves the keyboard's focus, and ImGui then scrolls
    // only as far as the field, leaving the buttons below the window.
    const float h = bb.y - a.y;
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID hold_key = ImGui::GetID("##kart-ayagi");
    int hold = store->GetInt(hold_key, 0);
    if (card_h.keep(ui, h) | room.keep(ui, avail_h)) hold = 3;
    // The person's own wheel ends the hold.
    if (hold > 0 && ImGui::GetIO().MouseWheel != 0 && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) hold = 0;
    if (hold > 0) {
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        const float foot = bb.y + 20 - w->Pos.y + ImGui::GetScrollY();
        ImGui::SetScrollY(std::max(0.0f, foot - w->InnerRect.GetHeight()));
        ui.ctx().request_repaint();
        --hold;
    }
    store->SetInt(hold_key, hold);
}

// ---- the copy strip ----------------------------------------------------------

void clipboard_copy_progress(bool outgoing, std::uint64_t done, std::uint64_t total, const std::string& name,
                             const std::string& path, const brand::Brand& b, qor_cizici::Ui& ui, float room) {
    const float width = std::clamp(room, 120.0f, 420.0f);
    const bool rtl = kit::right_to_left();
    const brand::Colour white{255, 255, 255, 255};
    auto [display, detail] = main_ui::transfer_line(outgoing, name, path);
    ImGui::Dummy(ImVec2(width, 0));
    // One line from the start side; a line too long keeps its beginning and
    // ends with "…", and the strip shows it whole on hover.
    std::string cut;
    auto line = [&](const std::string& family, float size, brand::Colour c, const std::string& text, std::string_view label) {
        ImFont* f = kit::font(ui.ctx(), family, size);
        const std::string shown = kit::cut_to_width(f, size, text, width);
        if (shown != text) cut += (cut.empty() ? "" : "\n") + text;
        const float w = f->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size()).x;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 p(rtl ? at.x + width - w : at.x, at.y);
        ImGui::GetWindowDrawList()->AddText(f, size, p, col(c), shown.data(), shown.data() + shown.size());
        ImGui::Dummy(ImVec2(width, size));
        kit::kutular::metin(label, {{p.x, p.y}, {p.x + w, p.y + size}});
        kit::kutular::yazi(label, shown);
    };
    line(kit::kBold, 12, b.accent, dil::bicimle(dil::t("Dosya kopyalanıyor · {}"), {detail}), "kopya-basligi");
    line(kit::kBold, 14, white, display, "kopya-adi");
    ImGui::PushItemWidth(width);
    kit::progress_bar(ui, b.accent, {40, 40, 40, 40}, kit::transfer_fraction(done, total), rtl);
    ImGui::PopItemWidth();
    line(qor_cizici::kProportional, 11, kit::scaled(white, 190.0f / 255), copy_amount_text(done, total), "kopya-miktari");
    if (!cut.empty() && ImGui::IsWindowHovered()) ImGui::SetTooltip("%s", cut.c_str());
}

}  // namespace viewer_ui
