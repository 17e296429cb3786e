// The kit gallery as a real window on the CPU renderer under a private Xvfb:
// its screenshot's pixels where the gallery placed each widget.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "app/ortak/brand.hpp"
#include "app/kit/tests/kit_galeri.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using Px = std::array<int, 4>;

struct Kutu {
    float x0, y0, x1, y1;
};

std::map<std::string, Kutu> kutular(const std::filesystem::path& p) {
    std::map<std::string, Kutu> m;
    std::istringstream in(testsupport::dosya_oku(p));
    std::string word, ad;
    Kutu k{};
    while (in >> word >> ad >> k.x0 >> k.y0 >> k.x1 >> k.y1) m[ad] = k;
    return m;
}

bool near(const Px& px, brand::Colour c, int tol = 3) {
    return std::abs(px[0] - c.r) <= tol && std::abs(px[1] - c.g) <= tol && std::abs(px[2] - c.b) <= tol;
}

std::string str(const Px& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

class KitGallery : public testx::XServerTest {};

TEST_F(KitGallery, ScreenshotShowsEachWidgetInItsColours) {
    testsupport::GeciciKlasor dir;
    const auto png = dir.yol() / "galeri.png";
    const auto rapor = dir.yol() / "rapor.txt";
    testsupport::ChildOptions s;
    s.env = {{"QOR_CIZICI", "Yazilim"},
             {"QOR_CIZICI_GORUNTU", png.string()},
             {"QOR_CIZICI_GORUNTU_SN", "1.5"},
             // The report comes once the switch has settled.
             {"QOR_CIZICI_GORUNTU_ISARET", rapor.string()},
             {"XDG_CONFIG_HOME", dir.yol().string()}};
        const auto r = testsupport::run({KIT_GALERI, "--rapor", rapor.string()}, s);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto img = shell_test::png_oku(png);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, int(galeri::kGenislik));
    ASSERT_EQ(img->h, int(galeri::kYukseklik));
    const auto k = kutular(rapor);
    for (const char* ad : {"dolgu", "cerceve", "tehlike", "anahtar_kapali", "anahtar_acik", "cubuk0", "hata_bolge",
                           "hata_kutu"})
        ASSERT_TRUE(k.count(ad)) << ad;

    const brand::Brand& b = brand::BRAND();
    auto px = [&](float x, float y) { return img->px(int(std::floor(x)), int(std::floor(y))); };

    // The solid button: its fill between the outline and the label, on the centre line.
    const Kutu d = k.at("dolgu");
    const Px solid = px(d.x0 + 6, (d.y0 + d.y1) / 2);
    EXPECT_TRUE(near(solid, b.primary)) << str(solid);
    // The outline button's left edge is the grey outline, its inside the fill.
    const Kutu c = k.at("cerceve");
    const Px edge = px(c.x0, (c.y0 + c.y1) / 2);
    EXPECT_TRUE(near(edge, {0xD9, 0xD4, 0xE6, 255}, 6)) << str(edge);
    EXPECT_TRUE(near(px(c.x0 + 4, (c.y0 + c.y1) / 2), b.panel)) << str(px(c.x0 + 4, (c.y0 + c.y1) / 2));
    const Kutu t = k.at("tehlike");
    EXPECT_TRUE(near(px(t.x0 + 5, (t.y0 + t.y1) / 2), b.error_bg)) << str(px(t.x0 + 5, (t.y0 + t.y1) / 2));

    // Tracks beside the knob: grey when off, primary once the animation ended.
    const Kutu off = k.at("anahtar_kapali"), on = k.at("anahtar_acik");
    EXPECT_TRUE(near(px(off.x1 - 5, (off.y0 + off.y1) / 2), {0xD6, 0xD3, 0xE0, 255}))
        << str(px(off.x1 - 5, (off.y0 + off.y1) / 2));
    EXPECT_TRUE(near(px(on.x0 + 5, (on.y0 + on.y1) / 2), b.primary)) << str(px(on.x0 + 5, (on.y0 + on.y1) / 2));
    EXPECT_TRUE(near(px(on.x1 - 11.5f, (on.y0 + on.y1) / 2), {255, 255, 255, 255}))
        << "the knob rests on the right";

    // Bars: fraction 0 is 6 points wide, 0.5 half, 1.5 full.
    const float row = galeri::kCubukY + 3;
    auto bar_width = [&](int i) {
        int w = 0;
        for (int x = int(galeri::kCubukX); x < int(galeri::kCubukX + galeri::kCubukG); ++x)
            if (near(px(float(x), row + 20 * float(i)), b.primary, 20)) ++w;
        return w;
    };
    EXPECT_NEAR(bar_width(0), 6, 1);
    EXPECT_NEAR(bar_width(1), 150, 1);
    EXPECT_NEAR(bar_width(2), 300, 1);

    // The long message wraps inside its box: the box keeps the region's
    // width, is more than one line tall, and no error-coloured pixel lies
    // outside it.
    const Kutu region = k.at("hata_bolge"), box = k.at("hata_kutu");
    EXPECT_LE(box.x1, region.x1 + 0.5f);
    EXPECT_GT(box.y1 - box.y0, 3 * 17.0f);
    EXPECT_TRUE(near(px(box.x0 + 6, box.y1 - 4), b.error_bg)) << str(px(box.x0 + 6, box.y1 - 4));
    int inside = 0, outside = 0;
    for (int y = int(region.y0); y < int(region.y1); ++y)
        for (int x = int(region.x0); x < int(region.x1 + 40); ++x) {
            if (!near(img->px(x, y), b.error, 10)) continue;
            const bool in = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);

    // The red-to-blue card's centre.
    const Px mid = px((galeri::kKartX0 + galeri::kKartX1) / 2, (galeri::kKartY0 + galeri::kKartY1) / 2);
    EXPECT_TRUE(near(mid, {128, 0, 128, 255}, 2)) << str(mid);

    // The page behind it all is the palette's background, never magenta.
    EXPECT_TRUE(near(px(880, 100), b.background)) << str(px(880, 100));
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) {
            const auto p = img->px(x, y);
            ASSERT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << x << "," << y;
        }
}

}  // namespace
