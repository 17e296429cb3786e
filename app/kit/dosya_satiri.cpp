#include "app/kit/dosya_satiri.hpp"

#include "core/base/text.hpp"

#include <cstdio>

#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/theme.hpp"
#include "core/stores/gunluk.hpp"

namespace kit {

std::string byte_size_text(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024.0;
    std::size_t unit = 0;
    while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
        v /= 1024.0;
        ++unit;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

}  // namespace kit

namespace main_ui {

std::string file_entry_detail(bool folder, std::uint64_t size, std::uint64_t modified) {
    const std::string when = modified == 0 ? std::string() : gunluk::tarih_yazisi(modified);
    if (folder) return when;
    return kit::byte_size_text(size) + "   " + when;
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
    const float gx = at.x + 12;
    if (folder) {
        p.rect({gx - 7.5f, mid - 5.5f}, {gx + 7.5f, mid + 5.5f}, 2, b.accent);
        p.rect({gx - 7.5f, mid - 8.5f}, {gx - 0.5f, mid - 5.5f}, 1, b.accent);
    } else {
        kit::paint_document(p, b.label, gx, mid, 7);
    }
    ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 13);
    if (!f) f = ImGui::GetFont();
    // A name from the other computer: one line, no direction marks.
    const std::string shown = core::one_line(name, kit::kFileNameChars);
    name = shown;
    const ImVec2 ns = f->CalcTextSizeA(13, FLT_MAX, 0, name.data(), name.data() + name.size());
    dl->AddText(f, 13, ImVec2(at.x + 26, mid - ns.y / 2), kit::to_imu32(selected ? b.primary : b.text), name.data(),
                name.data() + name.size());
    const std::string detail = file_entry_detail(folder, size, modified);
    ImFont* s = kit::font(ui.ctx(), qor_cizici::kProportional, 11);
    if (!s) s = ImGui::GetFont();
    const ImVec2 ds = s->CalcTextSizeA(11, FLT_MAX, 0, detail.data(), detail.data() + detail.size());
    dl->AddText(s, 11, ImVec2(at.x + w - 4 - ds.x, mid - ds.y / 2), kit::to_imu32(b.label), detail.data(),
                detail.data() + detail.size());
}

}  // namespace main_ui
