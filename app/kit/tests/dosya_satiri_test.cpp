// The file list row every window's file lists use: its byte count text,
// its right-hand text, and the row it draws.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/ortak/brand.hpp"
#include "app/kit/dosya_satiri.hpp"
#include "app/kit/theme.hpp"

namespace {

TEST(ByteSizeText, StepsOf1024WithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024 - 1, "1024.0 KB"},
        {1572864, "1.5 MB"},
        {5368709120ull, "5.0 GB"},
        {1099511627776ull, "1.0 TB"},
        {1099511627776ull * 4096, "4096.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST(FileEntryRow, RightHandText) {
    struct Case {
        bool folder;
        std::uint64_t size, modified;
        const char* text;
    } cases[] = {
        {true, 5368709120ull, 1700000000, "2023-11-14 22:13"},
        {true, 0, 0, ""},
        {false, 5368709120ull, 1700000000, "5.0 GB   2023-11-14 22:13"},
        {false, 1023, 0, "1023 B   "},
    };
    for (const auto& c : cases) EXPECT_EQ(main_ui::file_entry_detail(c.folder, c.size, c.modified), c.text);
}

TEST(FileEntryRow, TakesTheFullWidthBy26PointsAndMarksTheSelection) {
    qor_cizici::Context ctx = qor_cizici::Context::create();
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    brand::apply_theme(ctx);
    ImGui::SetCurrentContext(prev);
    for (bool selected : {false, true}) {
        ImRect row;
        std::size_t vertices = 0;
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {400, 200}};
        (void)ctx.run(in, [&](qor_cizici::Ui& ui) {
            const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            main_ui::file_entry_row(ui, "rapor.pdf", false, 2048, 1700000000, selected);
            row = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            vertices = std::size_t(ImGui::GetWindowDrawList()->VtxBuffer.Size - before);
            EXPECT_EQ(row.GetWidth(), ImGui::GetContentRegionMax().x - ImGui::GetStyle().WindowPadding.x)
                << selected;
        });
        EXPECT_EQ(row.GetHeight(), 26) << selected;
        static std::size_t plain = 0;
        if (!selected) plain = vertices;
        else EXPECT_GT(vertices, plain) << "the selection adds its fill";
    }
}

}  // namespace
