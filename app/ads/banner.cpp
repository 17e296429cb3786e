#include "app/ads/banner.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include <imgui.h>

#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"

namespace ads {

using Clock = std::chrono::steady_clock;

std::chrono::seconds banner_period(std::uint64_t rotation_secs) {
    return std::chrono::seconds(std::max<std::uint64_t>(rotation_secs, 3));
}

void take_feed(BannerState& state, qor_cizici::Context& ctx, Clock::time_point now) {
    if (!state.feed) return;
    std::lock_guard lock(state.feed->mu);
    if (state.feed->generation == state.generation) return;
    state.generation = state.feed->generation;
    state.period = banner_period(state.feed->rotation_secs);
    std::vector<BannerEntry> entries;
    for (const auto& ad : state.feed->list) {
        if (!ad) continue;
        qor_cizici::ColorImage img;
        img.width = ad->picture.width;
        img.height = ad->picture.height;
        img.rgba = ad->picture.rgba;
        auto t = ctx.load_texture("reklam-" + std::to_string(ad->id), std::move(img));
        if (t) entries.push_back(BannerEntry{*t, ad});
    }
    state.entries = std::move(entries);
    state.index = 0;
    state.last_rotation = now;
}

void rotate(BannerState& state, Clock::time_point now) {
    const std::size_t n = state.entries.size();
    if (n == 0) return;
    const auto elapsed = now > state.last_rotation ? now - state.last_rotation : Clock::duration::zero();
    if (n > 1 && elapsed >= state.period) {
        state.index = (state.index + 1) % n;
        state.last_rotation = now;
    }
    state.index %= n;
}

float banner_height(float width, std::uint32_t w0, std::uint32_t h0) {
    const float aspect = std::max(float(w0) / float(std::max<std::uint32_t>(h0, 1)), 1.0f);
    return std::min(120.0f, std::max(64.0f, width / aspect));
}

CoverUv cover_uvs(float pw, float ph, float rw, float rh) {
    const float at = pw / std::max(ph, 1.0f);
    const float ar = rw / rh;
    if (at > ar) {
        const float k = ar / at;
        return {(1 - k) / 2, 0, (1 + k) / 2, 1};
    }
    const float k = at / ar;
    return {0, (1 - k) / 2, 1, (1 + k) / 2};
}

void banner(qor_cizici::Ui& ui, BannerState& state, const brand::Brand& b, Clock::time_point now) {
    const std::size_t n = state.entries.size();
    if (n == 0) return;
    rotate(state, now);
    const BannerEntry& first = state.entries.front();
    const BannerEntry& shown = state.entries[state.index];
    const float w = ImGui::GetContentRegionAvail().x;
    const float h = banner_height(w, first.texture.width(), first.texture.height());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + w, min.y + h);
    const bool clicked = ImGui::InvisibleButton("##reklam", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const CoverUv uv = cover_uvs(float(shown.texture.width()), float(shown.texture.height()), w, h);
    dl->AddImageRounded(shown.texture.imgui_id(), min, max, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1),
                        kit::to_imu32(b.panel), 12);
    dl->AddRect(min, max, kit::to_imu32(hovered ? b.accent : b.border), 12, 0, 1.0f);

    ImFont* f = kit::font(ui.ctx(), qor_cizici::kProportional, 10.5f);
    // The stored word: the draw list orders and shapes it, as every text.
    const std::string_view word = dil::t("Reklam");
    kit::kutular::yazi("reklam-etiketi", word);
    const ImVec2 ts = f->CalcTextSizeA(10.5f, FLT_MAX, 0, word.data(), word.data() + word.size());
    const ImVec2 pill(max.x - ts.x - 18, min.y + 6);
    const ImVec2 at(pill.x + 5, pill.y + 2);
    dl->AddRectFilled(pill, ImVec2(pill.x + ts.x + 10, pill.y + ts.y + 4), kit::to_imu32({0, 0, 0, 110}), 6);
    dl->AddText(f, 10.5f, at, IM_COL32_WHITE, word.data(), word.data() + word.size());
    kit::kutular::metin("reklam-etiketi", qor_cizici::Rect{{at.x, at.y}, {at.x + ts.x, at.y + ts.y}});

    if (n >= 2) {
        const float cx = (min.x + max.x) / 2, y = max.y - 9;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = cx - 6.0f * float(n - 1) + 12.0f * float(i);
            dl->AddCircleFilled(ImVec2(x, y), 3.2f,
                                i == state.index ? kit::to_imu32(b.accent) : kit::to_imu32({140, 140, 140, 140}));
        }
    }
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (!shown.ad->baslik.empty()) ImGui::SetTooltip("%s", shown.ad->baslik.c_str());
    }
    if (clicked) kit::open_link(shown.ad->link);
    ui.ctx().request_repaint_after(std::chrono::milliseconds(500));
}

}  // namespace ads
