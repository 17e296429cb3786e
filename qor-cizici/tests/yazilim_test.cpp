// The CPU renderer's arithmetic and coverage, and the screenshot's PNG file.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "destek.hpp"
#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/tests/tuval.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace {

using namespace qor_cizici;
using software_backend::OutputOrder;
using software_backend::PixelTarget;
using software_backend::SoftwareRender;

// Packs red into the lowest byte and alpha into the highest. Only `a` must be widened before its
// shift, since 255 << 24 does not fit an int. Tests of Bgra output use it too, by passing blue
// first.
std::uint32_t word(int r, int g, int b, int a) { return std::uint32_t(r) | g << 8 | b << 16 | std::uint32_t(a) << 24; }

TEST(Blending, DivisionAndOverFollowTheByteRules) {
    // The division rounds to the nearest whole: 128 / 255 is just over a half and gives 1, while
    // 127 / 255 is just under and gives 0.
    EXPECT_EQ(software_backend::div255(255 * 255), 255u);
    EXPECT_EQ(software_backend::div255(128 * 255), 128u);
    EXPECT_EQ(software_backend::div255(1 * 128), 1u);
    EXPECT_EQ(software_backend::div255(1 * 127), 0u);
    const std::uint32_t d = word(200, 10, 10, 255);
    EXPECT_EQ(software_backend::over(0, d), d);
    EXPECT_EQ(software_backend::over(word(1, 2, 3, 255), d), word(1, 2, 3, 255));
    // Alpha 0 with a colour adds light: the destination stays whole and 100 + 200 stops at 255
    // rather than wrapping into green.
    EXPECT_EQ(software_backend::over(word(100, 0, 0, 0), d), word(255, 10, 10, 255));
    // The destination is scaled by 255 - 128 = 127: blue 200 × 127 / 255 = 99.6 rounds to 100,
    // alpha 255 gives 127, and 128 + 127 makes it opaque again.
    EXPECT_EQ(software_backend::over(word(64, 0, 0, 128), word(0, 0, 200, 255)), word(64, 0, 100, 255));
}

// A texture of `w` × `h` texels through the renderer's own update path.
software_backend::texture::SoftwareTexture texture_of(std::uint32_t w, std::uint32_t h,
                                                      const std::vector<std::uint8_t>& rgba, TextureOptions o) {
    // Rgba output keeps the texels in the layout of `word`, so the samples compare directly with
    // its values.
    SoftwareRender r(OutputOrder::Rgba);
    TexturesDelta d;
    d.set.push_back({TextureId{TextureId::Kind::User, 1}, ImageDelta{ColorImage{w, h, rgba}, o, std::nullopt}});
    r.set_textures(d);
    // Returned by value, because the renderer that holds the store ends with this function.
    return r.textures().begin()->second;
}

TEST(Sampling, NearestLinearAndTheWrapModes) {
    // 2×2: texel (x, y) has red 0 or 255 by column and green by row.
    const std::vector<std::uint8_t> px = {0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 0, 255};
    TextureOptions nearest;
    nearest.magnification = TextureFilter::Nearest;
    // Left at its defaults: the cases below rely on the default magnification filter being linear.
    TextureOptions linear;
    struct Case {
        TextureOptions o;
        TextureWrapMode wrap;
        float u, v;
        std::uint32_t want;
    };
    // With two texels a side, the texel centres lie at 0.25 and 0.75, so v = 0.25 reads the top
    // row alone and green stays 0. u = 0.5 is the border between the columns: nearest takes the
    // left one, linear mixes 0 and 255 into 128. Mirroring folds 1.25 back to 0.75 and -0.75 to
    // 0.75, both the red column.
    const Case cases[] = {
        {nearest, TextureWrapMode::ClampToEdge, 0.5f, 0.25f, word(0, 0, 0, 255)},
        {nearest, TextureWrapMode::ClampToEdge, 0.75f, 0.25f, word(255, 0, 0, 255)},
        {linear, TextureWrapMode::ClampToEdge, 0.75f, 0.75f, word(255, 255, 0, 255)},
        {linear, TextureWrapMode::ClampToEdge, 0.5f, 0.25f, word(128, 0, 0, 255)},
        {nearest, TextureWrapMode::Repeat, 1.75f, 0.25f, word(255, 0, 0, 255)},
        {nearest, TextureWrapMode::Repeat, -0.25f, 0.25f, word(0, 0, 0, 255)},
        {nearest, TextureWrapMode::MirroredRepeat, 1.25f, 0.25f, word(255, 0, 0, 255)},
        {nearest, TextureWrapMode::MirroredRepeat, -0.25f, 0.25f, word(0, 0, 0, 255)},
        {nearest, TextureWrapMode::MirroredRepeat, -0.75f, 0.25f, word(255, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        TextureOptions o = c.o;
        o.wrap_mode = c.wrap;
        EXPECT_EQ(texture_of(2, 2, px, o).sample(c.u, c.v), c.want) << c.u << "," << c.v << " wrap " << int(c.wrap);
    }
    // (0, 0) is the texel kept with the texture, whatever the filter.
    auto t = texture_of(2, 2, px, linear);
    // None of the four texels holds this value, so the sample matches only if it comes from this
    // field and not from `pixels`.
    t.first_texel = 0x12345678;
    EXPECT_EQ(t.sample(0, 0), 0x12345678u);
}

using tuval::Canvas;
using tuval::white_atlas;

// Every three positions make one triangle. Corners are never shared through the index list, so a
// common edge is given twice, once for each side. All uv are (0, 0), which makes the white atlas
// pass the colour through, and the default clip is far larger than the canvases here.
ClippedPrimitive triangles(std::vector<Pos2> pos, Color32 c, Rect clip = {{0, 0}, {1e6f, 1e6f}}) {
    ClippedPrimitive p;
    p.clip_rect = clip;
    p.mesh.texture_id = kFontAtlas;
    for (std::uint32_t i = 0; i < pos.size(); ++i) {
        p.mesh.vertices.push_back(Vertex{pos[i], {0, 0}, c});
        p.mesh.indices.push_back(i);
    }
    return p;
}

TEST(Rasteriser, OpaqueRedInBothOutputOrders) {
    for (auto order : {OutputOrder::Bgra, OutputOrder::Rgba}) {
        SoftwareRender r(order);
        Canvas c(8, 8);
        // The two triangles together cover the whole 8 × 8 canvas, so a gap along their diagonal
        // fails the test as surely as a wrong colour.
        r.render(c.target(), {triangles({{0, 0}, {8, 0}, {0, 8}, {8, 0}, {8, 8}, {0, 8}}, {255, 0, 0, 255})},
                 white_atlas(), 1.0f);
        // In Bgra blue is the lowest byte, so opaque red has its 255 in bits 16 to 23 and alpha
        // above it.
        const std::uint32_t want = order == OutputOrder::Bgra ? 0xFFFF0000u : word(255, 0, 0, 255);
        EXPECT_TRUE(std::all_of(c.px.begin(), c.px.end(), [&](std::uint32_t p) { return p == want; }))
            << "order " << int(order) << ": " << std::hex << c.px[0];
    }
}

TEST(Rasteriser, SharedEdgesCoverEveryPixelCentreExactlyOnce) {
    // Additive colour (alpha 0) shows a pixel drawn twice as 2 × 60.
    const Color32 add{60, 0, 0, 0};
    // The offsets move the edges against the pixel centres. At 0 the square's diagonal is x + y =
    // 23 and runs exactly through centres such as (11.5, 11.5), where a rule must give the pixel
    // to one triangle only; at 0.5 the outer edges meet centres as well.
    for (float off : {0.0f, 0.25f, 0.5f, 0.3333f}) {
        SoftwareRender r(OutputOrder::Rgba);
        Canvas c(24, 24);
        const float a = 2 + off, b = 21 + off;
        // A square cut along its diagonal, plus a fan around an inner point.
        std::vector<ClippedPrimitive> prims = {
            triangles({{a, a}, {b, a}, {a, b}, {b, a}, {b, b}, {a, b}}, add, {{0, 0}, {12, 24}}),
            triangles({{12, a}, {b, 12}, {14.3f, 14.7f}, {b, 12}, {12, b}, {14.3f, 14.7f}, {12, b}, {12 + off, 12},
                       {14.3f, 14.7f}, {12 + off, 12}, {12, a}, {14.3f, 14.7f}},
                      add, {{12, 0}, {24, 24}}),
        };
        TexturesDelta atlas = white_atlas();
        r.render(c.target(), prims, atlas, 1.0f);
        int drawn = 0;
        for (std::uint32_t p : c.px) {
            ASSERT_TRUE(p == 0 || p == 60) << "offset " << off << ": value " << (p & 0xFF);
            drawn += p == 60;
        }
        // An empty canvas would pass the loop above. At offset 0 the clipped square alone holds 10
        // × 19 = 190 pixels.
        EXPECT_GT(drawn, 150) << "offset " << off;
    }
}

TEST(Rasteriser, WindingDoesNotChangePixelsAndClipHoldsEverythingIn) {
    SoftwareRender r(OutputOrder::Bgra);
    Canvas cw(20, 20), ccw(20, 20);
    const Color32 col{0, 120, 200, 200};
    const Rect clip{{3.5f, 2.0f}, {15.2f, 17.0f}};
    r.render(cw.target(), {triangles({{1.3f, 0.7f}, {18.9f, 4.1f}, {6.2f, 19.4f}}, col, clip)}, white_atlas(), 1.0f);
    // The same triangle with its last two corners exchanged, which turns its winding round.
    r.render(ccw.target(), {triangles({{1.3f, 0.7f}, {6.2f, 19.4f}, {18.9f, 4.1f}}, col, clip)}, white_atlas(), 1.0f);
    EXPECT_EQ(cw.px, ccw.px);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x < 3 || x >= 16 || y < 2 || y >= 17) {
                // Columns 3 and 15 are cut by the clip's fractional sides, 3.5 and 15.2, and are
                // left out of the check; whatever lies fully outside must be untouched.
                EXPECT_EQ(cw.px[std::size_t(y * 20 + x)], 0u) << x << "," << y;
            }
    // Two blank canvases would be equal too, so a pixel well inside both the triangle and the clip
    // must be drawn.
    EXPECT_NE(cw.px[10 * 20 + 8], 0u);
}

TEST(Rasteriser, TexturesFollowTheDeltaAndHugeMeshesAreLeftOut) {
    SoftwareRender r(OutputOrder::Rgba);
    const TextureId img{TextureId::Kind::User, 4};
    TexturesDelta first;
    first.set.push_back({img, ImageDelta{ColorImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {}, std::nullopt}});
    r.set_textures(first);
    ASSERT_EQ(r.textures().count(img), 1u);
    TexturesDelta patch;
    // The position makes this a patch of the existing texture, at x = 1, y = 0. It misses texel
    // (0, 0), so `first_texel` has to keep its old value.
    patch.set.push_back({img, ImageDelta{ColorImage{1, 1, {9, 9, 9, 9}}, {}, std::pair{1u, 0u}}});
    r.set_textures(patch);
    EXPECT_EQ(r.textures().at(img).pixels[1], word(9, 9, 9, 9));
    EXPECT_EQ(r.textures().at(img).first_texel, word(1, 2, 3, 4));
    TexturesDelta gone;
    gone.free.push_back(img);
    r.free_textures(gone);
    r.set_textures(patch);  // a patch of a freed texture does nothing
    EXPECT_EQ(r.textures().count(img), 0u);

    Canvas c(16, 16);
    // The size limit is tried from both sides: a width of 8193 draws nothing, and 8192 is drawn.
    // One canvas serves both, as the first call must leave it blank.
    r.render(c.target(), {triangles({{0, 0}, {8193, 0}, {0, 16}}, {255, 255, 255, 255})}, white_atlas(), 1.0f);
    EXPECT_TRUE(std::all_of(c.px.begin(), c.px.end(), [](std::uint32_t p) { return p == 0; }));
    r.render(c.target(), {triangles({{0, 0}, {8192, 0}, {0, 16}}, {255, 255, 255, 255})}, white_atlas(), 1.0f);
    EXPECT_EQ(c.px[0], 0xFFFFFFFFu);
}

// An image's pixels reach the store in the renderer's output order whichever
// order they come in: as a new image, as a patch covering the texture (a
// picture replaced every frame) and as a smaller patch.
TEST(Rasteriser, EitherByteOrderOfAnImageIsStoredInTheOutputOrder) {
    enum class Form { New, WholePatch, CornerPatch };
    // Red and blue differ, so an exchange that is missing or done twice shows in the stored word.
    const std::uint8_t red = 200, green = 20, blue = 60;
    for (OutputOrder out : {OutputOrder::Rgba, OutputOrder::Bgra})
        for (PixelOrder in : {PixelOrder::Rgba, PixelOrder::Bgra})
            for (Form form : {Form::New, Form::WholePatch, Form::CornerPatch}) {
                SCOPED_TRACE(testing::Message() << "output " << int(out) << ", image " << int(in) << ", form "
                                                << int(form));
                SoftwareRender r(out);
                const TextureId img{TextureId::Kind::User, 5};
                constexpr std::uint32_t kW = 96, kH = 80;  // big enough for the parallel conversion
                const std::uint32_t w = form == Form::CornerPatch ? 3 : kW, h = form == Form::CornerPatch ? 2 : kH;
                std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
                for (std::size_t i = 0; i < px.size(); i += 4) {
                    px[i] = in == PixelOrder::Bgra ? blue : red;
                    px[i + 1] = green;
                    px[i + 2] = in == PixelOrder::Bgra ? red : blue;
                    px[i + 3] = 255;
                }
                if (form != Form::New) {
                    // A patch needs a texture to land on. The base is 9 in every byte, which reads
                    // the same in either order, so any texel still holding it was not written.
                    TexturesDelta base;
                    base.set.push_back(
                        {img, ImageDelta{ColorImage{kW, kH, std::vector<std::uint8_t>(kW * kH * 4, 9)}, {}, std::nullopt}});
                    r.set_textures(base);
                }
                TexturesDelta d;
                std::optional<std::pair<std::uint32_t, std::uint32_t>> pos;
                // Even at (0, 0) and full size, having a position is what makes the update a patch
                // instead of a new image.
                if (form != Form::New) pos = std::pair{0u, 0u};
                d.set.push_back({img, ImageDelta{ColorImage{w, h, px, in}, {}, pos}});
                r.set_textures(d);
                const auto& t = r.textures().at(img);
                const std::uint32_t want = out == OutputOrder::Bgra ? word(blue, green, red, 255) : word(red, green, blue, 255);
                // All three forms write texel (0, 0), so the copy kept beside the pixels must be
                // renewed by patches too, and in the converted order.
                EXPECT_EQ(t.first_texel, want);
                // Rows are counted in the texture's width, not the patch's: the 3 × 2 corner ends
                // at 1 × 96 + 2 = 98, a full image at 79 × 96 + 95 = 7679.
                EXPECT_EQ(t.pixels[std::size_t(h - 1) * kW + w - 1], want) << "the last pixel of the update";
                if (form == Form::CornerPatch) {
                    EXPECT_EQ(t.pixels[std::size_t(h) * kW + w], word(9, 9, 9, 9)) << "outside";
                }
            }
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
    std::uint32_t crc;
};

// PNG lengths and checksums, and zlib's Adler-32, are stored with the highest byte first. The
// first byte is widened because its shift by 24 can pass the range of int.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    // Starts after the 8-byte PNG signature. Each chunk adds 12 bytes to its data: 4 of length, 4
    // of type and 4 of CRC.
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::uint32_t n = be32(&png[i]);
        Chunk c{std::string(png.begin() + std::ptrdiff_t(i + 4), png.begin() + std::ptrdiff_t(i + 8)),
                std::vector<std::uint8_t>(png.begin() + std::ptrdiff_t(i + 8), png.begin() + std::ptrdiff_t(i + 8 + n)),
                be32(&png[i + 8 + n])};
        out.push_back(c);
        i += 12 + n;
    }
    return out;
}

TEST(Screenshot, ThreeByTwoIsOneStoredBlockOfStraightPixels) {
    // Premultiplied input; alpha 0 and 255 stay as they are.
    const std::vector<std::uint8_t> pre = {100, 50, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0,
                                           1, 1, 1, 3,      255, 0, 0, 255,  60, 60, 60, 60};
    const auto png = gelistirici::png_kodla(ColorImage{3, 2, pre});
    const auto cs = chunks(png);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    EXPECT_EQ(cs[1].type, "IDAT");
    EXPECT_EQ(cs[2].type, "IEND");
    for (const auto& c : cs) {
        // A chunk's CRC covers its type and data but not its length, so the two are joined again
        // before the sum.
        std::vector<std::uint8_t> typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(c.crc, ::crc32(0, typed.data(), uInt(typed.size()))) << c.type;
    }
    const auto& z = cs[1].data;
    // Two bytes of zlib header, 5 of block header, 26 of picture and 4 of Adler-32. The picture is
    // 2 rows, each a filter byte and 3 × 4 bytes of pixels.
    ASSERT_EQ(z.size(), 2u + 5 + 26 + 4);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    EXPECT_EQ(z[2], 1);  // the last block, stored
    EXPECT_EQ(z[3] | z[4] << 8, 26);
    // A stored block gives its length low byte first, then the same length with every bit inverted
    // as a check.
    EXPECT_EQ(z[5] | z[6] << 8, 0xFFFF ^ 26);
    // The checksum follows the picture at 2 + 5 + 26 = 33 and covers only the 26 uncompressed
    // bytes from 7 on, not the headers.
    EXPECT_EQ(be32(&z[33]), ::adler32(1, &z[7], 26));

    const auto img = shell_test::png_coz(png);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, 3);
    ASSERT_EQ(img->h, 2);
    // Colour is divided by alpha and rounded: 100 × 255 / 128 = 199.2 gives 199, 50 gives 99.6 and
    // so 100, and 1 at alpha 3 gives 85. Alpha 0 has nothing to divide by and stays zero.
    const std::vector<std::uint8_t> straight = {199, 100, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0,
                                                85, 85, 85, 3,   255, 0, 0, 255,  255, 255, 255, 60};
    EXPECT_EQ(img->rgba, straight);
}

TEST(Screenshot, LargerPicturesSpanSeveralBlocks) {
    ColorImage big{128, 128, std::vector<std::uint8_t>(128 * 128 * 4)};
    // Opaque alpha keeps the colour bytes as they are, so the decoded picture can be compared with
    // the input byte for byte.
    for (std::size_t i = 0; i < big.rgba.size(); ++i) big.rgba[i] = (i % 4 == 3) ? 255 : std::uint8_t(i * 7);
    const auto png = gelistirici::png_kodla(big);
    const auto z = chunks(png)[1].data;
    // 128 rows of 1 + 512 bytes: 65,535 in the first block, 129 in the last.
    EXPECT_EQ(z[2], 0);
    EXPECT_EQ(z[3] | z[4] << 8, 65535);
    // Where the second block's header starts: after the zlib header, the first block's header and
    // its 65,535 bytes, the most a stored block's 16-bit length can hold.
    const std::size_t second = 2 + 5 + 65535;
    EXPECT_EQ(z[second], 1);
    EXPECT_EQ(z[second + 1] | z[second + 2] << 8, 129);
    EXPECT_EQ(z.size(), second + 5 + 129 + 4);
    const auto img = shell_test::png_coz(png);
    ASSERT_TRUE(img);
    // The blocks part inside the last row, after 384 of its 513 bytes, so equality also shows that
    // nothing is lost or repeated at the seam.
    EXPECT_EQ(img->rgba, big.rgba);
}

}  // namespace
