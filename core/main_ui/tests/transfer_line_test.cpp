// The title and subtitle of a transfer row.
#include <gtest/gtest.h>

#include "core/main_ui/transfer_line.hpp"

namespace {

TEST(TransferLine, TitleFromTheCurrentFileOrTheNameAndTheNameWhenItDiffers) {
    const std::string in = "Karşı taraftan bu bilgisayara";
    const std::string out = "Bu bilgisayardan karşı tarafa";
    struct Case {
        bool outgoing;
        std::string name, current, title, subtitle;
    };
    const Case cases[] = {
        {false, "Belgeler/rapor.pdf", "", "rapor.pdf", in + " · Belgeler/rapor.pdf"},
        {true, "rapor.pdf", "", "rapor.pdf", out},
        {true, "rapor.pdf", "eski/taslak.txt", "taslak.txt", out + " · rapor.pdf"},
        {false, "rapor.pdf", "rapor.pdf", "rapor.pdf", in},
        {false, "3 öğe", "a/b/c.bin", "c.bin", in + " · 3 öğe"},
        {true, "klasör/", "", "", out + " · klasör/"},
        {true, "", "", "", out},
        // Byte for byte: a name that only looks like the title still shows.
        {true, "/c.bin", "", "c.bin", out + " · /c.bin"},
    };
    for (const Case& c : cases) {
        const auto [title, subtitle] = main_ui::transfer_line(c.outgoing, c.name, c.current);
        EXPECT_EQ(title, c.title) << c.name << " | " << c.current;
        EXPECT_EQ(subtitle, c.subtitle) << c.name << " | " << c.current;
    }
}

// A long path is cut around its file's name, never through it; only what
// is longer than the bound loses its end.
TEST(TransferLine, BoundedTextKeepsTheFileNameOfALongPathWhole) {
    const std::string uzun = "/home/kullanici/Belgeler/çok uzun bir klasör adı/alt klasör";
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
    const Case cases[] = {
        {uzun + "/رسالة.txt", 36,
         "/home/kullanici/Belgeler/çok uzun b…/رسالة.txt"},
        {"rapor.pdf", 36, "rapor.pdf"},
        {"Belgeler/rapor.pdf", 36, "Belgeler/rapor.pdf"},
        {"a/" + std::string(50, 'x'), 10, "a/xxxxxxxxx…"},
        {"klasör/", 36, "klasör/"},
        {"/c.bin", 36, "/c.bin"},
        {"a\nb/c\td.bin", 36, "a b/c d.bin"},
    };
    for (const Case& c : cases) {
        const std::string got = main_ui::bounded_transfer_text(c.text, c.max);
        EXPECT_EQ(got, c.want) << c.text;
        EXPECT_EQ(main_ui::transfer_line(false, "x", got).first, main_ui::transfer_line(false, "x", c.want).first);
    }
    const std::string yol = uzun + "/رسالة.txt";
    EXPECT_EQ(main_ui::transfer_line(false, "3 öğe", main_ui::bounded_transfer_text(yol, 36)).first,
              "رسالة.txt");
}

}  // namespace
