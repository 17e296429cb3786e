// Writes the picture target's seeds: one small picture in each format the
// feed takes (PNG with alpha, JPEG, lossless and lossy WebP, an RGB and a
// deflated TIFF), with a gradient so the decoders have more than one colour;
// and TIFFs of 16 × 16 pixels whose one tile claims far more than that (a
// 4096 × 4096 tile of deflated zeros, and a 16384 × 16384 one of 16-bit
// samples whose data is cut short), which libtiff would allocate whole.
// Run by hand: make_resim_seeds fuzz/corpus/fuzz_resim
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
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

// A zlib stream of `n` zeros; cut short by `cut` bytes.
Bytes sifirlar(std::size_t n, std::size_t cut) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const Bytes blok(1 << 20, 0);
    Bytes out(n / 500 + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (std::size_t kalan = n; kalan > 0;) {
        const std::size_t al = std::min(kalan, blok.size());
        kalan -= al;
        z.next_in = const_cast<Bytef*>(blok.data());
        z.avail_in = uInt(al);
        deflate(&z, kalan > 0 ? Z_NO_FLUSH : Z_FINISH);
    }
    out.resize(z.total_out - cut);
    deflateEnd(&z);
    return out;
}

void tiff_karo_yaz(const std::filesystem::path& p, std::uint32_t karo, int bit, const Bytes& veri) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    if (!t) std::abort();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    const std::uint16_t ek[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, ek);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bit);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, karo);
    TIFFSetField(t, TIFFTAG_TILELENGTH, karo);
    TIFFWriteRawTile(t, 0, const_cast<std::uint8_t*>(veri.data()), tmsize_t(veri.size()));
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
    tiff_karo_yaz(dir / "karo_4096.tif", 4096, 8, sifirlar(std::size_t(4096) * 4096 * 4, 0));
    tiff_karo_yaz(dir / "karo_16384_kesik.tif", 16384, 16, sifirlar(std::size_t(4) << 20, 8));
    return 0;
}
