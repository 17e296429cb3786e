// Writes the picture target's seeds: one small picture in each format the
// feed takes (PNG with alpha, JPEG, lossless and lossy WebP, an RGB and a
// deflated TIFF), with a gradient so the decoders have more than one colour.
// Run by hand: make_resim_seeds fuzz/corpus/fuzz_resim
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kW = 12, kH = 8;

Bytes pikseller() {
    Bytes px(kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &px[(y * kW + x) * 4];
            p[0] = std::uint8_t(x * 20), p[1] = std::uint8_t(y * 30), p[2] = 128, p[3] = std::uint8_t(255 - x * 10);
        }
    return px;
}

void ekle(void* ctx, void* data, int n) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
}

void yaz(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void tiff_yaz(const std::filesystem::path& p, const Bytes& px, int sikistirma) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    if (!t) std::abort();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, sikistirma);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    Bytes row(kW * 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = px[(y * kW + x) * 4 + c];
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const Bytes px = pikseller();
    Bytes out;
    stbi_write_png_to_func(ekle, &out, kW, kH, 4, px.data(), kW * 4);
    yaz(dir / "kucuk.png", out);
    out.clear();
    stbi_write_jpg_to_func(ekle, &out, kW, kH, 4, px.data(), 80);
    yaz(dir / "kucuk.jpg", out);
    std::uint8_t* w = nullptr;
    std::size_t n = WebPEncodeLosslessRGBA(px.data(), kW, kH, kW * 4, &w);
    yaz(dir / "kayipsiz.webp", Bytes(w, w + n));
    WebPFree(w);
    n = WebPEncodeRGBA(px.data(), kW, kH, kW * 4, 70, &w);
    yaz(dir / "kayipli.webp", Bytes(w, w + n));
    WebPFree(w);
    tiff_yaz(dir / "duz.tif", px, COMPRESSION_NONE);
    tiff_yaz(dir / "sikistirilmis.tif", px, COMPRESSION_ADOBE_DEFLATE);
    return 0;
}
