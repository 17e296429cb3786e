// Pictures made to cost a decoder time or memory, written here byte by byte
// (the encoders would never write them): a lossless WebP whose header names
// any number of prefix-code groups, 16-bit PNGs that inflate a thousandfold,
// a TIFF whose strips are progressive JPEGs of many scans, TIFFs whose
// strips all name one costly stream, an arithmetic-coded JPEG whose scans
// refine every coefficient, a wide lossy WebP with a lossless alpha plane.
// The ads tests and bench/picture_cost share them.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include "app/ads/tests/jpeg_yaz.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace zor_resim {

using Bytes = std::vector<std::uint8_t>;

// Bits least significant first, as a lossless WebP packs them.
class BitYazici {
public:
    void put(std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((v >> i) & 1);
    }
    // A prefix code's bits go first bit first.
    void code(std::uint32_t c, unsigned len) {
        for (unsigned i = len; i-- > 0;) bit((c >> i) & 1);
    }
    Bytes take() {
        if (n_ != 0) out_.push_back(acc_);
        n_ = 0;
        acc_ = 0;
        return std::move(out_);
    }

private:
    void bit(std::uint32_t b) {
        acc_ = std::uint8_t(acc_ | b << n_);
        if (++n_ == 8) {
            out_.push_back(acc_);
            acc_ = 0;
            n_ = 0;
        }
    }
    Bytes out_;
    std::uint8_t acc_ = 0;
    unsigned n_ = 0;
};

// The colour every pixel of group `g` has in kayipsiz_gruplu (RGBA).
inline std::array<std::uint8_t, 4> grup_rengi(std::uint32_t g) {
    return {std::uint8_t(g), std::uint8_t((g >> 8) * 16 + 5), std::uint8_t(g * 13), 255};
}

// How kayipsiz_gruplu ends.
enum class Son { Tam, BozukKod };

// How kayipsiz_gruplu codes a group's colours: one symbol a code, so a
// pixel takes no bits; or every value in 8 bits, so the header holds about
// 150 bytes a group and each pixel 32 bits.
enum class Kodlar { Tek, Uzun };

// A lossless WebP image stream of w × h (with its 5-byte header unless
// `bare`, as a lossy picture's alpha plane stores it) whose entropy image,
// one entry per 2^bits × 2^bits block, names `groups` prefix-code groups in
// turn; the picture is grup_rengi of each block's group. With
// Son::BozukKod the last group's first code is incomplete, which no decoder
// accepts: the file ends in a bitstream error.
inline Bytes kayipsiz_akis(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t groups,
                           Son son = Son::Tam, bool bare = false, Kodlar kodlar = Kodlar::Tek) {
    BitYazici b;
    if (!bare) {
        b.put(0x2f, 8);
        b.put(w - 1, 14);
        b.put(h - 1, 14);
        b.put(0, 1);  // alpha hint
        b.put(0, 3);  // version
    }
    b.put(0, 1);  // no transform
    b.put(0, 1);  // no colour cache
    b.put(1, 1);  // an entropy image follows
    b.put(bits - 2, 3);
    const std::uint32_t ew = (w + (1u << bits) - 1) >> bits, eh = (h + (1u << bits) - 1) >> bits;
    // The entropy image: no colour cache; green and red literals coded in 8
    // bits each, blue, alpha and distance with one symbol.
    b.put(0, 1);
    const auto eight_bit_code = [&](std::uint32_t alphabet) {
        b.put(0, 1);   // lengths coded
        b.put(8, 4);   // 12 code-length code lengths, in their order:
        for (const unsigned s : {17u, 18u, 0u, 1u, 2u, 3u, 4u, 5u, 16u, 6u, 7u, 8u}) b.put(s == 0 || s == 8 ? 1 : 0, 3);
        b.put(0, 1);   // as many lengths as the alphabet
        // Length 0 is coded 0, length 8 coded 1.
        for (std::uint32_t s = 0; s < alphabet; ++s) b.code(s < 256 ? 1 : 0, 1);
    };
    const auto one_symbol = [&](std::uint32_t s) {
        b.put(1, 1);  // symbols written out
        b.put(0, 1);  // one of them
        b.put(1, 1);  // in 8 bits
        b.put(s, 8);
    };
    eight_bit_code(256 + 24);
    eight_bit_code(256);
    one_symbol(0);
    one_symbol(0);
    one_symbol(0);
    for (std::uint32_t i = 0; i < ew * eh; ++i) {
        const std::uint32_t g = i % groups;
        b.code(g & 0xff, 8);  // green
        b.code(g >> 8, 8);    // red
    }
    for (std::uint32_t g = 0; g < groups; ++g) {
        const auto c = grup_rengi(g);
        if (son == Son::BozukKod && g + 1 == groups) {
            // Two code-length code lengths of 2: half the codes unused.
            b.put(0, 1);
            b.put(0, 4);
            b.put(2, 3), b.put(2, 3), b.put(0, 3), b.put(0, 3);
            b.put(0, 1);
        } else if (kodlar == Kodlar::Uzun) {
            eight_bit_code(256 + 24);
        } else {
            one_symbol(c[1]);
        }
        for (const int k : {0, 2, 3}) {
            if (kodlar == Kodlar::Uzun) eight_bit_code(256);
            else one_symbol(c[std::size_t(k)]);
        }
        one_symbol(0);
    }
    if (kodlar == Kodlar::Uzun)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto c = grup_rengi(((y >> bits) * ew + (x >> bits)) % groups);
                for (const int k : {1, 0, 2, 3}) b.code(c[std::size_t(k)], 8);
            }
    return b.take();
}

inline void le32_ekle(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A RIFF chunk: its four letters, size and data, padded to an even size.
inline void parca_ekle(Bytes& out, const char* fourcc, std::span<const std::uint8_t> data) {
    out.insert(out.end(), fourcc, fourcc + 4);
    le32_ekle(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
}

// A WebP file of the given chunks, in order.
inline Bytes webp_dosyasi(std::span<const Bytes> chunks_with_headers) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (const auto& c : chunks_with_headers) out.insert(out.end(), c.begin(), c.end());
    const auto riff = std::uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[std::size_t(4 + i)] = std::uint8_t(riff >> (8 * i));
    return out;
}

// The lossless WebP file of kayipsiz_akis. At 1024 × 1024 in blocks of 4
// with 65,536 groups it is 295 KB, and libwebp alone takes seconds and
// hundreds of megabytes to build its groups' tables.
inline Bytes kayipsiz_gruplu(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t groups,
                             Son son = Son::Tam, Kodlar kodlar = Kodlar::Tek) {
    Bytes chunk;
    parca_ekle(chunk, "VP8L", kayipsiz_akis(w, h, bits, groups, son, false, kodlar));
    return webp_dosyasi(std::span(&chunk, 1));
}

inline void be32_ekle(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

inline void png_parcasi(Bytes& out, const char* type, std::span<const std::uint8_t> data) {
    be32_ekle(out, std::uint32_t(data.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32_ekle(out, std::uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

// The 16-bit sample every channel c of png16 holds.
inline std::uint16_t png16_ornek(int c) { return std::array<std::uint16_t, 4>{0x1e00, 0xc8ff, 0x2800, 0xffff}[std::size_t(c)]; }

// An RGBA PNG of 16 bits a sample, w × h, plain or interlaced, every pixel
// png16_ornek: its rows (about 8 bytes a pixel) deflate a thousandfold, so
// 16384 × 1024 is 130 KB for 134 MB of rows.
inline Bytes png16(std::uint32_t w, std::uint32_t h, bool interlaced) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    be32_ekle(ihdr, w);
    be32_ekle(ihdr, h);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, std::uint8_t(interlaced ? 1 : 0)});
    png_parcasi(out, "IHDR", ihdr);
    // Each pass is its own small picture; without interlacing, one pass.
    static constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr std::uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
    const std::span<const std::uint32_t[4]> passes = interlaced ? std::span<const std::uint32_t[4]>(kPasses)
                                                                : std::span<const std::uint32_t[4]>(kWhole);
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    Bytes packed(std::size_t(w) * h / 100 + 65536);
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    Bytes row(1 + std::size_t(w) * 8);
    for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
            row[1 + x * 8 + c * 2] = std::uint8_t(png16_ornek(c) >> 8);
            row[1 + x * 8 + c * 2 + 1] = std::uint8_t(png16_ornek(c));
        }
    for (const auto& p : passes) {
        const std::uint32_t pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint32_t ph = h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0;
        if (pw == 0) continue;
        for (std::uint32_t y = 0; y < ph; ++y) {
            z.next_in = row.data();
            z.avail_in = uInt(1 + std::size_t(pw) * 8);
            deflate(&z, Z_NO_FLUSH);
        }
    }
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    png_parcasi(out, "IDAT", packed);
    png_parcasi(out, "IEND", {});
    return out;
}

// A progressive grey JPEG of w × h written by libjpeg (its simple
// progression), its last scan repeated until it holds `scans` of them.
inline Bytes ilerlemeli_jpeg(std::uint32_t w, std::uint32_t h, std::size_t scans) {
    Bytes b = jpeg_yaz::yaz(
        w, h, 1, JCS_GRAYSCALE,
        [](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 90, TRUE);
            jpeg_simple_progression(&c);
        },
        [](std::uint32_t, std::vector<std::uint8_t>& row) { std::fill(row.begin(), row.end(), 128); });
    std::size_t last = 0, count = 0;
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xda) last = i, ++count;
    const Bytes scan(b.begin() + std::ptrdiff_t(last), b.end() - 2);  // up to the end marker
    Bytes added;
    for (; count < scans; ++count) added.insert(added.end(), scan.begin(), scan.end());
    b.insert(b.end() - 2, added.begin(), added.end());
    return b;
}

// One entry of a TIFF directory: tag, type, count and the value or where it lies.
struct TiffGirdisi {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Appends the one directory of a little-endian TIFF, with no next one.
inline void tiff_dizini_ekle(Bytes& b, std::span<const TiffGirdisi> entries) {
    b.push_back(std::uint8_t(entries.size()));
    b.push_back(0);
    for (const auto& e : entries) {
        b.push_back(std::uint8_t(e.tag)), b.push_back(std::uint8_t(e.tag >> 8));
        b.push_back(std::uint8_t(e.type)), b.push_back(std::uint8_t(e.type >> 8));
        le32_ekle(b, e.count);
        le32_ekle(b, e.value);
    }
    le32_ekle(b, 0);
}

// A grey TIFF of w × h whose strips of `rps` rows are each a progressive
// JPEG of `scans` scans, all grey 128.
inline Bytes tiff_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t rps, std::size_t scans) {
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> offsets, sizes;
    for (std::uint32_t y = 0; y < h; y += rps) {
        const Bytes strip = ilerlemeli_jpeg(w, std::min(rps, h - y), scans);
        offsets.push_back(std::uint32_t(b.size()));
        sizes.push_back(std::uint32_t(strip.size()));
        b.insert(b.end(), strip.begin(), strip.end());
        if (b.size() % 2) b.push_back(0);
    }
    const auto n = std::uint32_t(offsets.size());
    const auto array_at = [&](const std::vector<std::uint32_t>& v) {
        if (v.size() == 1) return v[0];
        const auto at = std::uint32_t(b.size());
        for (const std::uint32_t x : v) le32_ekle(b, x);
        return at;
    };
    const std::uint32_t offsets_at = array_at(offsets), sizes_at = array_at(sizes);
    const auto ifd = std::uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[std::size_t(4 + i)] = std::uint8_t(ifd >> (8 * i));
    const TiffGirdisi entries[] = {
        {256, 4, 1, w},            // width
        {257, 4, 1, h},            // length
        {258, 3, 1, 8},            // bits a sample
        {259, 3, 1, 7},            // JPEG
        {262, 3, 1, 1},            // black is zero
        {273, 4, n, offsets_at},   // strip offsets
        {277, 3, 1, 1},            // samples a pixel
        {278, 4, 1, rps},          // rows a strip
        {279, 4, n, sizes_at},     // strip sizes
    };
    tiff_dizini_ekle(b, entries);
    return b;
}

// A TIFF of w × h, 8-bit RGB in `strips` strips, stored with `compression`,
// whose strips all name the one `stream`.
inline Bytes tiff_ortak_serit(std::uint32_t w, std::uint32_t h, std::uint32_t strips, std::uint16_t compression,
                              const Bytes& stream) {
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const auto stream_at = std::uint32_t(b.size());
    b.insert(b.end(), stream.begin(), stream.end());
    if (b.size() % 2) b.push_back(0);
    const std::uint32_t offsets_at = std::uint32_t(b.size());
    for (std::uint32_t i = 0; i < strips; ++i) le32_ekle(b, stream_at);
    const std::uint32_t sizes_at = std::uint32_t(b.size());
    for (std::uint32_t i = 0; i < strips; ++i) le32_ekle(b, std::uint32_t(stream.size()));
    const std::uint32_t bits_at = std::uint32_t(b.size());
    for (int i = 0; i < 3; ++i) b.push_back(8), b.push_back(0);
    const auto ifd = std::uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[std::size_t(4 + i)] = std::uint8_t(ifd >> (8 * i));
    const TiffGirdisi entries[] = {
        {256, 4, 1, w},
        {257, 4, 1, h},
        {258, 3, 3, bits_at},
        {259, 3, 1, compression},
        {262, 3, 1, 2},  // RGB
        {273, 4, strips, offsets_at},
        {277, 3, 1, 3},
        {278, 4, 1, (h + strips - 1) / strips},
        {279, 4, strips, sizes_at},
    };
    tiff_dizini_ekle(b, entries);
    return b;
}

// A zlib stream of about `size` bytes of deflate blocks with their own
// codes and nothing in them, then an empty last block: each costs an
// inflater its tables and gives nothing.
inline Bytes bos_bloklar(std::size_t size) {
    BitYazici b;
    b.put(0x78, 8);
    b.put(0x01, 8);
    std::size_t bits = 16;
    while (bits / 8 < size) {
        b.put(0, 1);   // not the last
        b.put(2, 2);   // its own codes
        b.put(0, 5);   // 257 literal and length codes
        b.put(0, 5);   // one distance code
        b.put(14, 4);  // 18 code-length code lengths, in their order:
        // 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: lengths 8, 9 and 1
        // coded 0, 11 and 10.
        for (const unsigned s : {16u, 17u, 18u, 0u, 8u, 7u, 9u, 6u, 10u, 5u, 11u, 4u, 12u, 3u, 13u, 2u, 14u, 1u})
            b.put(s == 8 ? 1 : s == 9 || s == 1 ? 2 : 0, 3);
        // Literals 0-254 of 8 bits, 255 and the end of 9, the distance of 1.
        for (int i = 0; i < 255; ++i) b.code(0, 1);
        b.code(3, 2), b.code(3, 2);
        b.code(2, 2);
        b.code(511, 9);  // the end: the last code of length 9
        bits += 3 + 5 + 5 + 4 + 18 * 3 + 255 + 4 + 2 + 9;
    }
    b.put(1, 1);  // the last block, fixed codes, only its end
    b.put(1, 2);
    b.put(0, 7);
    Bytes out = b.take();
    be32_ekle(out, 1);  // the checksum of nothing
    return out;
}

// An LZW stream (TIFF's, most significant bit first, 9-bit codes) of about
// `size` bytes of clear codes, then its end.
inline Bytes lzw_temizler(std::size_t size) {
    Bytes out;
    std::uint32_t acc = 0;
    unsigned n = 0;
    const auto put = [&](std::uint32_t code) {
        acc = acc << 9 | code;
        n += 9;
        while (n >= 8) {
            out.push_back(std::uint8_t(acc >> (n - 8)));
            n -= 8;
        }
    };
    while (out.size() < size) put(256);
    put(257);
    if (n > 0) out.push_back(std::uint8_t(acc << (8 - n)));
    return out;
}

// A grey progressive JPEG of w × h, every block the same 8 × 8 of noise (so
// that every coefficient of every block counts, and the adaptive coder
// codes them in few bytes), coded arithmetically at quality 100, whose 16
// scans are its DC a bit at a time, then its AC in a first pass and refined
// a bit at a time to the last: every AC coefficient of every block is
// decided again in each.
inline Bytes aritmetik_jpeg(std::uint32_t w, std::uint32_t h) {
    return jpeg_yaz::yaz(
        w, h, 1, JCS_GRAYSCALE,
        [](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 100, TRUE);
            c.arith_code = TRUE;
            // libjpeg takes at most 10 bits of a coefficient at a time.
            static jpeg_scan_info scans[16];
            scans[0] = {1, {0, 0, 0, 0}, 0, 0, 0, 4};
            for (int i = 1; i < 5; ++i) scans[i] = {1, {0, 0, 0, 0}, 0, 0, 5 - i, 4 - i};
            scans[5] = {1, {0, 0, 0, 0}, 1, 63, 0, 10};
            for (int i = 6; i < 16; ++i) scans[i] = {1, {0, 0, 0, 0}, 1, 63, 16 - i, 15 - i};
            c.scan_info = scans;
            c.num_scans = 16;
        },
        [w](std::uint32_t y, std::vector<std::uint8_t>& row) {
            for (std::uint32_t x = 0; x < w; ++x)
                row[x] = std::uint8_t(((x % 8) * 73856093u ^ (y % 8) * 19349663u) * 2654435761u >> 24);
        });
}

// A lossy grey WebP of w × h whose alpha plane is a lossless stream without
// transforms, all its pixels in codes of one symbol: a few bytes that
// libwebp decodes into four bytes a pixel.
inline Bytes alfa_duzlemli_webp(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> grey(std::size_t(w) * h * 3, 128);
    std::uint8_t* data = nullptr;
    const std::size_t n = WebPEncodeRGB(grey.data(), int(w), int(h), int(w * 3), 50, &data);
    const Bytes lossy(data, data + n);
    WebPFree(data);
    Bytes vp8x = {0x10, 0, 0, 0};  // an alpha plane
    for (const std::uint32_t side : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i) vp8x.push_back(std::uint8_t(side >> (8 * i)));
    Bytes alph = {1};  // stored losslessly, unfiltered
    const Bytes stream = kayipsiz_akis(w, h, 9, 1, Son::Tam, true);
    alph.insert(alph.end(), stream.begin(), stream.end());
    Bytes chunks;
    chunks.reserve(vp8x.size() + alph.size() + lossy.size() + 16);
    parca_ekle(chunks, "VP8X", vp8x);
    parca_ekle(chunks, "ALPH", alph);
    chunks.insert(chunks.end(), lossy.begin() + 12, lossy.end());
    return webp_dosyasi(std::span(&chunks, 1));
}

}  // namespace zor_resim
