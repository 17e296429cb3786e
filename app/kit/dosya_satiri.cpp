#include "app/kit/dosya_satiri.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include <imgui.h>

#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/boyut.hpp"
#include "core/base/dil.hpp"
#include "core/stores/gunluk.hpp"

namespace kit {

std::string cut_to_width(const ImFont* font, float size, std::string_view text, float width) {
    const auto wide = [&](std::string_view s) { return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x; };
    if (wide(text) <= width) return std::string(text);
    static constexpr std::string_view kEllipsis = "\u2026";
    // The widest start that fits, found by halving over character starts.
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        while (mid > lo && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
        if (mid == lo) break;
        if (wide(std::string(text.substr(0, mid)) + std::string(kEllipsis)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
    // A cut after a space would leave the mark standing apart.
    std::string_view head = text.substr(0, lo);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    return std::string(head) + std::string(kEllipsis);
}

std::string fill_to_width(const ImFont* font, float size, std::string_view sablon, std::string_view value,
                          float width) {
    const auto wide = [&](std::string_view s) { return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x; };
    const std::string whole = dil::bicimle(sablon, {value});
    const std::size_t at = sablon.find("{}");
    if (wide(whole) <= width || at == std::string_view::npos) return cut_to_width(font, size, whole, width);
    std::string_view head = sablon.substr(0, at), tail = sablon.substr(at + 2);
    // The blank between the words and the value stays with the value.
    std::string_view gap;
    while (!head.empty() && head.back() == ' ') {
        head.remove_suffix(1);
        gap = sablon.substr(head.size(), at - head.size());
    }
    if (!head.empty()) {
        const std::string rest = std::string(gap) + std::string(value) + std::string(tail);
        if (const float room = width - wide(rest); room > 0 && wide(cut_to_width(font, size, head, room)) <= room)
            return cut_to_width(font, size, head, room) + rest;
    }
    // No words before the value, or no room for them: the words after it give way.
    const std::string before = std::string(head) + std::string(gap) + std::string(value);
    return before + cut_to_width(font, size, tail, std::max(0.0f, width - wide(before)));
}

}  // namespace kit

namespace main_ui {

std::string file_entry_detail(bool folder, std::uint64_t size, std::uint64_t modified) {
    const std::string when = modified == 0 ? std::string() : gunluk::tarih_yazisi(modified);
    if (folder) return when;
    return core::boyut_yazisi(size) + "   " + when;
}

void file_entry_row(qor_cizici::Ui& ui, std::string_view name, bool folder, std::uint64_t size, std::uint64_t modified,
                    bool selected) {
    const brand::Brand& b = brand::BRAND();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(w, 26));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float mid = at.y + 13;
    if (selected)
        dl->AddRectFilled(at, ImVec2(at.x + w, at.y + 26), kit::to_imu32(brand::mix(b.panel, b.primary, 0.14f)), 6);
    kit::DrawListPainter p(dl);
    const bool rtl = kit::right_to_left();
    const float gx = rtl ? at.x + w - 12 : at.x + 12;
    if (folder) {
        p.rect({gx - 7.5f, mid - 5.5f}, {gx + 7.5f, mid + 5.5f}, 2, b.accent);
        p.rect({gx - 7.5f, mid - 8.5f}, {gx - 0.5f, mid - 5.5f}, 1, b.accent);
    } else {
        kit::paint_document(p, b.label, gx, mid, 7);
    }
    ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 13);
    if (!f) f = ImGui::GetFont();
    // A name from the other computer: one line, no direction marks.
    const std::string one = core::one_line(name, kit::kFileNameChars);
    const std::string detail = file_entry_detail(folder, size, modified);
    ImFont* s = kit::font(ui.ctx(), qor_cizici::kProportional, 11);
    if (!s) s = ImGui::GetFont();
    const ImVec2 ds = s->CalcTextSizeA(11, FLT_MAX, 0, detail.data(), detail.data() + detail.size());
    // The name gives way to the size and time: cut where they begin.
    const float room = std::max(0.0f, w - 26 - 4 - ds.x - (detail.empty() ? 0 : 10));
    const std::string shown = kit::cut_to_width(f, 13, one, room);
    const ImVec2 ns = f->CalcTextSizeA(13, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
    const float nx = rtl ? at.x + w - 26 - ns.x : at.x + 26;
    dl->AddText(f, 13, ImVec2(nx, mid - ns.y / 2), kit::to_imu32(selected ? b.primary : b.text), shown.data(),
                shown.data() + shown.size());
    if (shown != one && ImGui::IsMouseHoveringRect(at, ImVec2(at.x + w, at.y + 26)) && ImGui::IsWindowHovered())
        ImGui::SetTooltip("%s", one.c_str());
    const float dx = rtl ? at.x + 4 : at.x + w - 4 - ds.x;
    dl->AddText(s, 11, ImVec2(dx, mid - ds.y / 2), kit::to_imu32(b.label), detail.data(), detail.data() + detail.size());
    kit::kutular::kaydet("satır adı " + one, {{nx, mid - ns.y / 2}, {nx + ns.x, mid + ns.y / 2}});
    kit::kutular::kaydet("satır ayrıntısı " + one, {{dx, mid - ds.y / 2}, {dx + ds.x, mid + ds.y / 2}});
}

}  // namespace main_ui
