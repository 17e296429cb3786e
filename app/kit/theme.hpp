// The brand palette as the look of every window: one plain record of the
// visuals the kit's widgets draw from, and what of it ImGui can show put
// into ImGui's style.
#pragma once

#include <string>

#include "app/ortak/brand.hpp"
#include "qor-cizici/arayuz.hpp"

namespace kit {

struct Stroke {
    float width = 0;
    brand::Colour colour;
    bool operator==(const Stroke&) const = default;
};

// One interaction state of a widget.
struct WidgetVisuals {
    Stroke bg_stroke;  // the outline
    Stroke fg_stroke;  // text and glyphs
    brand::Colour bg_fill;
    brand::Colour weak_bg_fill;  // buttons and other light backgrounds
    float rounding = 0;          // every corner, whole points
    bool operator==(const WidgetVisuals&) const = default;
};

struct TextStyle {
    std::string family;
    float size = 0;
    bool operator==(const TextStyle&) const = default;
};

// ImGui keeps one border colour and one text colour for all states, so the
// kit's widgets read their per-state outline and stroke from here. Alpha
// below 255 is premultiplied, as everything the kit paints.
struct Theme {
    bool dark_mode = false;
    brand::Colour text_override;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    Stroke window_stroke;
    brand::Colour window_fill;
    float window_rounding = 0;
    brand::Colour panel_fill;
    // ImGui 1.86 draws the text cursor in the text colour, one pixel wide:
    // this stroke has no place in its style and is kept for the kit.
    Stroke text_cursor;
    Stroke selection_stroke;
    brand::Colour selection_fill;
    brand::Colour hyperlink;
    brand::Colour faint_bg;
    brand::Colour extreme_bg;
    qor_cizici::Vec2 item_spacing;
    qor_cizici::Vec2 button_padding;
    float interact_min_height = 0;
    TextStyle small, body, button, heading;
};

// The derived colours: mix(a, b, t) per channel, halves away from zero.
brand::Colour soft_outline(const brand::Brand& b);
// Every channel, alpha included, times `f`, rounded half up.
brand::Colour scaled(brand::Colour c, float f);
// A premultiplied colour as ImGui's straight one.
ImVec4 to_imvec4(brand::Colour premultiplied);
ImU32 to_imu32(brand::Colour premultiplied);

// The record of a palette over the light or dark base.
Theme theme_from(const brand::Brand& b);

// What ImGui can show of the record: colours, rounding, border sizes,
// spacing and a frame padding that makes a Body line 30 points tall.
void to_imgui_style(const Theme& t, ImGuiStyle& style);

// The record applied last on this thread (the UI thread); the built-in
// brand's before any.
const Theme& current();
void make_current(Theme t);

}  // namespace kit

namespace brand {

// Fonts first, then the record made current and put into the context's
// style. Once per window process, before its first frame.
void apply_theme(qor_cizici::Context& ctx);

}  // namespace brand
