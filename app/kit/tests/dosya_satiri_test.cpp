// The file list row every window's file lists use: its byte count text,
// its right-hand text, and the row it draws.
#include <gtest/gtest.h>

#include <cmath>

#include <imgui_internal.h>

#include "app/ortak/brand.hpp"
#include "app/kit/dosya_satiri.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/theme.hpp"
#include "app/viewer/viewer_ui.hpp"
#include "core/base/boyut.hpp"
#include "core/base/dil.hpp"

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
        {1024 * 1024 - 1, "1.0 MB"},
        {1024ull * 1024 * 1024 - 1, "1.0 GB"},
        {1099511627776ull - 1, "1.0 TB"},
        {1572864, "1.5 MB"},
        {5368709120ull, "5.0 GB"},
        {1099511627776ull, "1.0 TB"},
        {1099511627776ull * 4096, "4096.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::boyut_yazisi(c.bytes), c.text) << c.bytes;
}

// The figure is rounded before its unit is chosen, at every step: just
// below x.95 of a unit reads x.9, from x.95 on (x+1).0, and from 1023.95 on
// 1.0 of the next unit, which TB, the last, does not have.
TEST(ByteSizeText, RoundsBeforeItChoosesTheUnit) {
    struct Case {
        std::uint64_t unit;
        double at;
        bool from;  // the first byte count at or above `at` units, else the last below
        const char* text;
    } cases[] = {
        {1ull << 10, 1.94, true, "1.9 KB"},       {1ull << 10, 1.95, false, "1.9 KB"},
        {1ull << 10, 1.95, true, "2.0 KB"},       {1ull << 10, 1023.95, false, "1023.9 KB"},
        {1ull << 10, 1023.95, true, "1.0 MB"},    {1ull << 20, 1.94, true, "1.9 MB"},
        {1ull << 20, 1.95, false, "1.9 MB"},      {1ull << 20, 1.95, true, "2.0 MB"},
        {1ull << 20, 1023.95, false, "1023.9 MB"}, {1ull << 20, 1023.95, true, "1.0 GB"},
        {1ull << 30, 1.94, true, "1.9 GB"},       {1ull << 30, 1.95, false, "1.9 GB"},
        {1ull << 30, 1.95, true, "2.0 GB"},       {1ull << 30, 1023.95, false, "1023.9 GB"},
        {1ull << 30, 1023.95, true, "1.0 TB"},    {1ull << 40, 1.94, true, "1.9 TB"},
        {1ull << 40, 1.95, false, "1.9 TB"},      {1ull << 40, 1.95, true, "2.0 TB"},
        {1ull << 40, 1023.95, false, "1023.9 TB"}, {1ull << 40, 1023.95, true, "1024.0 TB"},
    };
    for (const auto& c : cases) {
        const double exact = c.at * double(c.unit);
        const auto bytes = std::uint64_t(c.from ? std::ceil(exact) : std::floor(exact));
        EXPECT_EQ(core::boyut_yazisi(bytes), c.text) << bytes;
    }
}

// One file of 3 GiB, and others, reads the same wherever its size is shown:
// its row in a file list, the copy card, a transfer's figures; in every
// language the unit is that language's own.
TEST(ByteSizeText, OneSizeReadsTheSameInEveryPlaceItIsShown) {
    struct Case {
        const char* lang;
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {"tr", 3'221'225'472ull, "3.0 GB"}, {"tr", 1'572'864, "1.5 MB"}, {"tr", 999'999'999, "953.7 MB"},
        {"tr", 700, "700 B"},              {"en", 3'221'225'472ull, "3.0 GB"}, {"fr", 3'221'225'472ull, "3.0 Go"},
        {"ru", 3'221'225'472ull, "3.0 ГБ"}, {"ru", 700, "700 Б"},             {"fa", 1536, "1.5 ک.ب"},
    };
    for (const auto& c : cases) {
        dil::baslat(c.lang);
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.bytes));
        const std::string text = c.text;
        EXPECT_EQ(core::boyut_yazisi(c.bytes), text);
        EXPECT_EQ(main_ui::file_entry_detail(false, c.bytes, 1'700'000'000).substr(0, text.size() + 3), text + "   ");
        const std::string card = viewer_ui::copy_amount_text(c.bytes, c.bytes);
        EXPECT_EQ(card.substr(card.size() - (text.size() * 2 + 3)), text + " / " + text) << card;
        const std::string figures = kit::figures_text(c.bytes, c.bytes);
        EXPECT_EQ(figures.substr(figures.size() - (text.size() * 2 + 3)), text + " / " + text) << figures;
    }
    dil::baslat("tr");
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
