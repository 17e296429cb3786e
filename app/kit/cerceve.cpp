#include "app/kit/cerceve.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/glyphs.hpp"

namespace kit {

void framed_box(float mx, float my, float radius, brand::Colour fill, Stroke outline,
                const std::function<void()>& content) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start.x + mx, start.y + my));
    // The content's right edge moves in by the margin too.
    const float work = w->WorkRect.Max.x, region = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = start.x + width - mx;
    w->ContentRegionRect.Max.x = start.x + width - mx;
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    w->WorkRect.Max.x = work;
    w->ContentRegionRect.Max.x = region;
    const float bottom = ImGui::GetItemRectMax().y + my;
    dl->ChannelsSetCurrent(0);
    DrawListPainter p(dl);
    p.rect({start.x, start.y}, {start.x + width, bottom}, radius, fill);
    p.rect_outline({start.x, start.y}, {start.x + width, bottom}, radius, outline);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, bottom - start.y));
}

}  // namespace kit
