// Pictures as a person puts them in a feed, made by the encoders themselves
// with a photo's content (smooth light with a grain of noise, so that they
// compress as photos do): PNG 8 and 16 bits, interlaced, palette; JPEG
// baseline and progressive at 4:2:0 and 4:4:4; WebP lossy, lossless and
// with alpha; TIFF PackBits, LZW, deflate and JPEG, in strips or tiles,
// with alpha. The ads tests and
// bench/picture_cost share them.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include "app/ads/tests/jpeg_yaz.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fotograf {

using Bytes = std::vector<std::uint8_t>;

// Channel c (0-2 colour, 3 alpha) of pixel (x, y), 16 bits.
inline std::uint32_t ornek(std::uint32_t x, std::uint32_t y, int c, std::uint32_t w, std::uint32_t h) {
    if (c == 3) return 65535u - std::uint32_t(std::uint64_t(x) * 40000 / (w + 1));
    std::uint32_t n = x * 73856093u ^ y * 19349663u ^ std::uint32_t(c + 1) * 83492791u;
    n ^= n >> 13;
    n *= 2654435761u;
    const std::uint64_t light = (std::uint64_t(x) * (3 + c) * 65535 / (w + 1) + std::uint64_t(y) * 65535 / (h + 1)) / (4 + c);
    // Edges every few dozen pixels, as of leaves or bricks, and a grain of
    // two levels.
    const std::uint64_t edge = ((x / 37 + y / 23 + std::uint32_t(c)) % 5) * 2400;
    return std::uint32_t(std::min<std::uint64_t>(65535, light / 2 + edge + (n >> 31) * 512));
}

// Rows of `channels` samples of 8 (or 16, little-endian) bits.
inline std::vector<std::uint8_t> satir(std::uint32_t w, std::uint32_t h, std::uint32_t y, int channels, int bits) {
    std::vector<std::uint8_t> row(std::size_t(w) * channels * (bits / 8));
    for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) {
            const std::uint32_t v = ornek(x, y, channels == 2 && c == 1 ? 3 : c, w, h);
            const std::size_t at = std::size_t(x) * channels + std::size_t(c);
            if (bits == 16) {
                row[at * 2] = std::uint8_t(v), row[at * 2 + 1] = std::uint8_t(v >> 8);
            } else {
                row[at] = std::uint8_t(v >> 8);
            }
        }
    return row;
}

inline Bytes png(std::uint32_t w, std::uint32_t h, int colour, int bits, bool interlaced) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    Bytes out;
    png_set_write_fn(p, &out, [](png_structp s, png_bytep d, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
        o->insert(o->end(), d, d + n);
    }, nullptr);
    png_set_IHDR(p, info, w, h, bits, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i)
            palette.push_back({png_byte(i), png_byte((i * 7) & 255), png_byte(255 - i)});
        png_set_PLTE(p, info, palette.data(), 256);
    }
    png_write_info(p, info);
    if (bits == 16) png_set_swap(p);
    const int channels = png_get_channels(p, info);
    const int passes = interlaced ? png_set_interlace_handling(p) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < h; ++y) {
            auto row = satir(w, h, y, channels, bits);
            png_write_row(p, row.data());
        }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// RGB at `quality`; chroma halved both ways (4:2:0) or kept (4:4:4).
inline Bytes jpeg(std::uint32_t w, std::uint32_t h, int quality, bool progressive, bool full_chroma) {
    return jpeg_yaz::yaz(
        w, h, 3, JCS_RGB,
        [&](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, quality, TRUE);
            if (full_chroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
            if (progressive) jpeg_simple_progression(&c);
        },
        [&](std::uint32_t y, std::vector<std::uint8_t>& row) { row = satir(w, h, y, 3, 8); });
}

// `b`, a JPEG, stating `orientation` as a camera does: a little-endian EXIF
// of one entry in an APP1 segment after its JFIF segment.
inline Bytes dondurulmus_jpeg(Bytes b, std::uint16_t orientation) {
    const std::uint8_t o0 = std::uint8_t(orientation), o1 = std::uint8_t(orientation >> 8);
    const Bytes app1 = {0xff, 0xe1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, o0, o1, 0, 0, 0, 0, 0, 0};
    std::size_t at = 2;
    if (b[2] == 0xff && b[3] == 0xe0) at += 2 + (std::size_t(b[4]) << 8 | b[5]);
    b.insert(b.begin() + std::ptrdiff_t(at), app1.begin(), app1.end());
    return b;
}

// Lossy at quality 80 (with an alpha plane when `alpha`), or lossless.
inline Bytes webp(std::uint32_t w, std::uint32_t h, bool lossless, bool alpha) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        auto row = satir(w, h, y, 4, 8);
        if (!alpha)
            for (std::size_t i = 3; i < row.size(); i += 4) row[i] = 255;
        rgba.insert(rgba.end(), row.begin(), row.end());
    }
    std::uint8_t* data = nullptr;
    const std::size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &data)
                                   : WebPEncodeRGBA(rgba.data(), int(w), int(h), int(w * 4), 80, &data);
    Bytes out(data, data + n);
    WebPFree(data);
    return out;
}

// How fotograf::tiff lays a picture out: RGB, or RGBA whose alpha is of
// the kind `alfa` (EXTRASAMPLE_ASSOCALPHA: its colour stored multiplied by
// it); in strips of 16 rows, or in tiles of `karo` × `karo`.
struct TiffDuzeni {
    std::uint16_t alfa = 0;
    std::uint32_t karo = 0;
};

// Compressed by libtiff's `compression` (with the horizontal predictor
// where LZW and deflate take it).
inline Bytes tiff(std::uint32_t w, std::uint32_t h, std::uint16_t compression, TiffDuzeni d = {}) {
    char path[] = "/tmp/fotografXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    TIFF* t = TIFFOpen(path, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    const int channels = d.alfa != 0 ? 4 : 3;
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (d.alfa != 0) {
        const std::uint16_t extra[] = {d.alfa};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const auto row_of = [&](std::uint32_t y) {
        auto row = satir(w, h, y, channels, 8);
        if (d.alfa == EXTRASAMPLE_ASSOCALPHA)
            for (std::size_t i = 0; i < row.size(); i += 4)
                for (int c = 0; c < 3; ++c) row[i + c] = std::uint8_t((row[i + c] * row[i + 3] + 127) / 255);
        return row;
    };
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (d.karo == 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        for (std::uint32_t y = 0; y < h; ++y) {
            auto row = row_of(y);
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    } else {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, d.karo);
        TIFFSetField(t, TIFFTAG_TILELENGTH, d.karo);
        const std::size_t px = std::size_t(channels);
        std::vector<std::uint8_t> tile(std::size_t(d.karo) * d.karo * px);
        for (std::uint32_t y0 = 0; y0 < h; y0 += d.karo)
            for (std::uint32_t x0 = 0; x0 < w; x0 += d.karo) {
                // Past the picture a tile is padding: zeros.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = y0; y < std::min(h, y0 + d.karo); ++y) {
                    const auto row = row_of(y);
                    const std::size_t n = std::size_t(std::min(w, x0 + d.karo) - x0) * px;
                    std::copy_n(row.begin() + std::ptrdiff_t(x0 * px), n, tile.begin() + std::ptrdiff_t((y - y0) * d.karo * px));
                }
                TIFFWriteTile(t, tile.data(), x0, y0, 0, 0);
            }
    }
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ::unlink(path);
    return out;
}

}  // namespace fotograf

namespace fotograf {

// One channel of plasma (the diamond-square midpoint fractal) w × h, from
// `seed`: at each halving of the step the random offset shrinks by
// `grain` (0.5 a smooth cloud; nearer 1 the finer detail a dense photo of
// foliage or gravel has, which costs a JPEG its bytes), spread over 0..255.
inline std::vector<std::uint8_t> plazma(std::uint32_t w, std::uint32_t h, std::uint32_t seed, double grain) {
    std::uint32_t n = 1;
    while (n < std::max(w, h)) n *= 2;
    const std::size_t side = std::size_t(n) + 1;
    std::vector<float> v(side * side, 0.0f);
    std::uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
    const auto random = [&] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return float(double(s >> 11) / double(1ull << 53) - 0.5);
    };
    const auto at = [&](std::size_t x, std::size_t y) -> float& { return v[y * side + x]; };
    for (const std::size_t y : {std::size_t(0), std::size_t(n)})
        for (const std::size_t x : {std::size_t(0), std::size_t(n)}) at(x, y) = random();
    float amplitude = 1.0f;
    for (std::size_t step = n; step > 1; step /= 2, amplitude *= float(grain)) {
        const std::size_t half = step / 2;
        for (std::size_t y = half; y < side; y += step)
            for (std::size_t x = half; x < side; x += step)
                at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) +
                            at(x + half, y + half)) / 4 + random() * amplitude;
        for (std::size_t y = 0; y < side; y += half)
            for (std::size_t x = (y / half) % 2 ? 0 : half; x < side; x += step) {
                float sum = 0;
                int count = 0;
                if (x >= half) sum += at(x - half, y), ++count;
                if (x + half < side) sum += at(x + half, y), ++count;
                if (y >= half) sum += at(x, y - half), ++count;
                if (y + half < side) sum += at(x, y + half), ++count;
                at(x, y) = sum / float(count) + random() * amplitude;
            }
    }
    float lo = v[0], hi = v[0];
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) lo = std::min(lo, at(x, y)), hi = std::max(hi, at(x, y));
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    const float scale = hi > lo ? 255.0f / (hi - lo) : 0.0f;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * w + x] = std::uint8_t((at(x, y) - lo) * scale + 0.5f);
    return out;
}

// A dense photo as a progressive JPEG at `quality` with its chroma kept
// whole (4:4:4): the kind whose decode costs the most for its size, each of
// its bytes read in several scans.
inline Bytes plazma_jpeg(std::uint32_t w, std::uint32_t h, int quality, double grain) {
    const std::vector<std::uint8_t> planes[3] = {plazma(w, h, 1, grain), plazma(w, h, 2, grain), plazma(w, h, 3, grain)};
    return jpeg_yaz::yaz(
        w, h, 3, JCS_RGB,
        [&](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, quality, TRUE);
            c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
            jpeg_simple_progression(&c);
        },
        [&](std::uint32_t y, std::vector<std::uint8_t>& row) {
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) row[std::size_t(x) * 3 + std::size_t(c)] = planes[c][std::size_t(y) * w + x];
        });
}

}  // namespace fotograf
