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

}  // namespace
