#include "app/kit/theme.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/kit/fonts.hpp"

namespace kit {

namespace {

brand::Colour from_imvec4(const ImVec4& v) {
    auto c = [](float x) { return std::uint8_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
    // ImGui's base colours are straight; the record keeps premultiplied ones.
    const std::uint8_t a = c(v.w);
    auto p = [&](float x) { return std::uint8_t(std::lround(std::clamp(x, 0.0f, 1.0f) * v.w * 255.0f)); };
    return {p(v.x), p(v.y), p(v.z), a};
}

std::optional<Theme>& slot() {
    static thread_local std::optional<Theme> t;
    return t;
}

}  // namespace

brand::Colour soft_outline(const brand::Brand& b) { return brand::mix(b.border, b.label, 0.25f); }

brand::Colour scaled(brand::Colour c, float f) {
    auto s = [f](std::uint8_t v) { return std::uint8_t(std::min(255.0f, std::floor(float(v) * f + 0.5f))); };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

ImVec4 to_imvec4(brand::Colour c) {
    if (c.a == 0) return ImVec4(0, 0, 0, 0);
    const float a = float(c.a) / 255.0f;
    auto un = [&](std::uint8_t v) { return std::min(1.0f, float(v) / 255.0f / a); };
    return ImVec4(un(c.r), un(c.g), un(c.b), a);
}

ImU32 to_imu32(brand::Colour c) {
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    return ImGui::ColorConvertFloat4ToU32(to_imvec4(c));
}

Theme theme_from(const brand::Brand& b) {
    ImGuiStyle base;
    if (b.dark_mode) ImGui::StyleColorsDark(&base);
    else ImGui::StyleColorsLight(&base);
    auto col = [&](ImGuiCol i) { return from_imvec4(base.Colors[i]); };

    const brand::Colour soft = soft_outline(b);
    const brand::Colour hover_fill = brand::mix(b.panel, b.primary, 0.06f);
    const brand::Colour open_fill = brand::mix(b.panel, b.primary, 0.08f);
    const brand::Colour press_fill = brand::mix(b.panel, b.primary, 0.12f);

    Theme t;
    t.dark_mode = b.dark_mode;
    t.text_override = b.text;
    // What the palette does not set comes from the base: the weak text of
    // non-interactive widgets and the "open" state's strokes and fill.
    t.noninteractive = {{1.0f, b.border}, {1.0f, col(ImGuiCol_TextDisabled)}, b.panel, b.panel, 9};
    t.inactive = {{1.0f, soft}, {1.0f, b.text}, b.panel, b.panel, 9};
    t.hovered = {{1.0f, b.accent}, {1.5f, b.primary}, hover_fill, hover_fill, 9};
    t.active = {{1.5f, b.primary}, {1.5f, b.primary}, press_fill, press_fill, 9};
    t.open = {{1.0f, col(ImGuiCol_Border)}, {1.0f, col(ImGuiCol_Text)}, col(ImGuiCol_FrameBgActive), open_fill, 9};
    t.window_stroke = {1.0f, b.border};
    t.window_fill = b.panel;
    t.window_rounding = 14;
    t.panel_fill = b.background;
    t.text_cursor = {2.0f, b.primary};
    t.selection_stroke = {1.5f, b.primary};
    t.selection_fill = scaled(b.accent, 0.55f);
    t.hyperlink = b.primary;
    t.faint_bg = b.background;
    t.extreme_bg = b.panel;
    t.item_spacing = {8, 8};
    t.button_padding = {14, 7};
    t.interact_min_height = 30;
    t.small = {qor_cizici::kProportional, 11.5f};
    t.body = {qor_cizici::kProportional, 14};
    t.button = {qor_cizici::kProportional, 14};
    t.heading = {"bold", 20};
    return t;
}

void to_imgui_style(const Theme& t, ImGuiStyle& style) {
    ImGuiStyle base;
    if (t.dark_mode) ImGui::StyleColorsDark(&base);
    else ImGui::StyleColorsLight(&base);
    style = base;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = to_imvec4(t.text_override);
    // The shell clears the window with WindowBg and draws its root area on
    // it, so the panel fill goes there; floating windows and pop-ups take
    // the window fill.
    c[ImGuiCol_WindowBg] = to_imvec4(t.panel_fill);
    c[ImGuiCol_PopupBg] = to_imvec4(t.window_fill);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Border] = to_imvec4(t.window_stroke.colour);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = to_imvec4(t.extreme_bg);
    c[ImGuiCol_FrameBgHovered] = to_imvec4(t.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = to_imvec4(t.active.bg_fill);
    c[ImGuiCol_Button] = to_imvec4(t.inactive.weak_bg_fill);
    c[ImGuiCol_ButtonHovered] = to_imvec4(t.hovered.weak_bg_fill);
    c[ImGuiCol_ButtonActive] = to_imvec4(t.active.weak_bg_fill);
    c[ImGuiCol_Header] = to_imvec4(t.selection_fill);
    c[ImGuiCol_HeaderHovered] = to_imvec4(t.hovered.bg_fill);
    c[ImGuiCol_HeaderActive] = to_imvec4(t.active.bg_fill);
    c[ImGuiCol_TextSelectedBg] = to_imvec4(t.selection_fill);
    c[ImGuiCol_CheckMark] = to_imvec4(t.selection_stroke.colour);
    c[ImGuiCol_SliderGrab] = to_imvec4(t.hovered.fg_stroke.colour);
    c[ImGuiCol_SliderGrabActive] = to_imvec4(t.active.fg_stroke.colour);
    c[ImGuiCol_Separator] = to_imvec4(t.noninteractive.bg_stroke.colour);
    c[ImGuiCol_SeparatorHovered] = to_imvec4(t.hovered.bg_stroke.colour);
    c[ImGuiCol_SeparatorActive] = to_imvec4(t.active.bg_stroke.colour);
    c[ImGuiCol_NavHighlight] = to_imvec4(t.selection_stroke.colour);
    c[ImGuiCol_TableRowBgAlt] = to_imvec4(t.faint_bg);
    c[ImGuiCol_TableBorderLight] = to_imvec4(t.noninteractive.bg_stroke.colour);
    c[ImGuiCol_TableBorderStrong] = to_imvec4(t.noninteractive.bg_stroke.colour);
    style.WindowRounding = t.window_rounding;
    style.FrameRounding = t.inactive.rounding;
    style.GrabRounding = t.inactive.rounding;
    style.ChildRounding = t.inactive.rounding;
    style.WindowBorderSize = t.window_stroke.width;
    style.FrameBorderSize = t.inactive.bg_stroke.width;
    style.PopupBorderSize = t.window_stroke.width;
    style.ItemSpacing = ImVec2(t.item_spacing.x, t.item_spacing.y);
    // ImGui has one frame padding for buttons and fields; its vertical part
    // is what makes a Body line as tall as the minimum height.
    style.FramePadding = ImVec2(t.button_padding.x, std::max(t.button_padding.y,
                                                             (t.interact_min_height - t.body.size) / 2));
}

void make_current(Theme t) { slot() = std::move(t); }

const Theme& current() {
    auto& t = slot();
    if (!t) t = theme_from(brand::BRAND());
    return *t;
}

}  // namespace kit

namespace brand {

void apply_theme(qor_cizici::Context& ctx) {
    const Brand& b = BRAND();
    kit::install_fonts(ctx);
    kit::make_current(kit::theme_from(b));
    const kit::Theme& t = kit::current();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    kit::to_imgui_style(t, ImGui::GetStyle());
    ImGui::SetCurrentContext(previous ? previous : ctx.imgui());
}

}  // namespace brand
