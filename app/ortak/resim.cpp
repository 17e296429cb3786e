#include "app/ortak/resim.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/base/library.hpp"

namespace resim {

namespace {

// libtiff reads from a span through these callbacks.
struct Memory {
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (m->at >= m->bytes.size() || n <= 0) return 0;
    const std::size_t take = std::min<std::size_t>(std::size_t(n), m->bytes.size() - m->at);
    std::memcpy(buf, m->bytes.data() + m->at, take);
    m->at += take;
    return tsize_t(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    m->at = base + off;
    return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// libtiff and libwebp are opened on the first picture of their kind: the
// roles that show no pictures, such as the window-less host, never map them
// and the codecs they bring.
struct Tiff {
    decltype(&TIFFClientOpen) client_open = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFGetField) get_field = nullptr;
    decltype(&TIFFReadRGBAImageOriented) read_rgba = nullptr;
};

// Null when the library or one of its entry points is missing.
const Tiff* tiff() {
    static const Tiff* const loaded = core::load_library<Tiff>("libtiff.so.6", [](void* lib, Tiff& t) {
        decltype(&TIFFSetErrorHandler) set_error = nullptr;
        decltype(&TIFFSetWarningHandler) set_warning = nullptr;
        if (!core::look_up(lib, "TIFFClientOpen", t.client_open) || !core::look_up(lib, "TIFFClose", t.close) ||
            !core::look_up(lib, "TIFFGetField", t.get_field) ||
            !core::look_up(lib, "TIFFReadRGBAImageOriented", t.read_rgba) ||
            !core::look_up(lib, "TIFFSetErrorHandler", set_error) ||
            !core::look_up(lib, "TIFFSetWarningHandler", set_warning))
            return false;
        // libtiff speaks to standard error unless told not to.
        set_error(nullptr);
        set_warning(nullptr);
        return true;
    });
    return loaded;
}

struct Webp {
    decltype(&WebPGetInfo) get_info = nullptr;
    decltype(&WebPDecodeRGBA) decode_rgba = nullptr;
    decltype(&WebPFree) free = nullptr;
};

const Webp* webp() {
    static const Webp* const loaded = core::load_library<Webp>("libwebp.so.7", [](void* lib, Webp& w) {
        return core::look_up(lib, "WebPGetInfo", w.get_info) && core::look_up(lib, "WebPDecodeRGBA", w.decode_rgba) &&
               core::look_up(lib, "WebPFree", w.free);
    });
    return loaded;
}

struct TiffClose {
    void operator()(TIFF* t) const { tiff()->close(t); }
};

// Null also when libtiff cannot be opened.
std::unique_ptr<TIFF, TiffClose> open_tiff(Memory& m) {
    if (tiff() == nullptr) return nullptr;
    return std::unique_ptr<TIFF, TiffClose>(tiff()->client_open("resim", "rm", &m, tiff_read, tiff_write, tiff_seek,
                                                                tiff_close, tiff_size, tiff_map, tiff_unmap));
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           std::uint32_t(b[at + 3]);
}

// The bytes a PNG's image data may inflate to by its header: a filter byte
// and the packed pixels of every row, for each of the seven passes when
// interlaced. None for a header no decoder accepts.
std::optional<std::uint64_t> png_raw_size(std::span<const std::uint8_t> b) {
    if (b.size() < 33) return std::nullopt;
    const std::uint64_t w = be32(b, 16), h = be32(b, 20);
    const unsigned depth = b[24], colour = b[25], interlace = b[28];
    unsigned channels = 0;
    switch (colour) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return std::nullopt;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
    const std::uint64_t bits = std::uint64_t(channels) * depth;
    const auto rows = [&](std::uint64_t pw, std::uint64_t ph) {
        return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * bits + 7) / 8);
    };
    if (interlace == 0) return rows(w, h);
    if (interlace != 1) return std::nullopt;
    static constexpr unsigned kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPasses) {
        const std::uint64_t pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t ph = h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(pw, ph);
    }
    return total;
}

// stb_image inflates a PNG's image data into a buffer it doubles until the
// stream ends, and only then compares the size with the header: a small
// file of well-compressed zeros claiming one pixel would cost gigabytes.
// So the data is inflated here first into a small scratch buffer, counting,
// and refused as soon as it would exceed what the header allows; stb then
// inflates at most that much.
core::Result<void> png_inflates_within_header(std::span<const std::uint8_t> b) {
    const auto allowed = png_raw_size(b);
    if (!allowed) return core::fail(core::Error("PNG başlığı"));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return core::fail(core::Error("zlib"));
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::uint8_t scratch[65536];
    std::uint64_t out = 0;
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint32_t len = be32(b, at);
        if (len > b.size() - at - 12) break;  // cut short: stb decides
        const bool idat = std::memcmp(b.data() + at + 4, "IDAT", 4) == 0;
        if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) break;
        if (idat) {
            z.next_in = const_cast<Bytef*>(b.data() + at + 8);
            z.avail_in = len;
            while (z.avail_in > 0) {
                z.next_out = scratch;
                z.avail_out = sizeof scratch;
                const int r = inflate(&z, Z_NO_FLUSH);
                out += sizeof scratch - z.avail_out;
                if (out > *allowed) return core::fail(core::Error("resim verisi başlığın izin verdiğinden büyük"));
                if (r == Z_STREAM_END) return {};
                if (r != Z_OK && r != Z_BUF_ERROR) return core::fail(core::Error("PNG verisi bozuk"));
                if (r == Z_BUF_ERROR && z.avail_out != 0) break;
            }
        }
        at += std::size_t(len) + 12;
    }
    return {};
}

// When a PNG's first IDAT chunk is empty (legal, if odd), this stb_image
// copies it with memcpy into a buffer it has not allocated yet, a null
// pointer. Empty IDAT chunks carry nothing, so they are left out of the copy
// stb reads; none for a file that has none.
std::optional<std::vector<std::uint8_t>> without_empty_idat(std::span<const std::uint8_t> b) {
    std::vector<std::size_t> empty;
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint32_t len = be32(b, at);
        if (len > b.size() - at - 12) break;
        if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) break;
        if (len == 0 && std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) empty.push_back(at);
        at += std::size_t(len) + 12;
    }
    if (empty.empty()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(b.size());
    std::size_t from = 0;
    for (const std::size_t chunk : empty) {
        out.insert(out.end(), b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(chunk));
        from = chunk + 12;
    }
    out.insert(out.end(), b.begin() + std::ptrdiff_t(from), b.end());
    return out;
}

core::Error unreadable(std::string why) { return core::Error("resim çözülemedi").caused_by(std::move(why)); }

// This stb_image builds a Huffman table from a DHT segment without checking
// that its code counts add up to at most 256, and writes past the table for
// one that does not: such a picture is refused before stb reads it. The walk
// follows stb's: a DHT's tables one after another, other segments skipped by
// their length, the coded data after a scan stepped through to its next marker.
bool huffman_saglam(std::span<const std::uint8_t> b) {
    auto at = [&](std::size_t i) -> std::size_t { return i < b.size() ? b[i] : 0; };
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        if (b[i] != 0xff) {
            ++i;
            continue;
        }
        const std::uint8_t m = b[i + 1];
        if (m == 0xff) {
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            i += 2;
            continue;
        }
        if (m == 0xd9) return true;
        const std::size_t len = at(i + 2) << 8 | at(i + 3);
        if (m != 0xc4) {
            i += 2 + len;
            continue;
        }
        long rest = long(len) - 2;
        std::size_t p = i + 4;
        while (rest > 0) {
            std::size_t n = 0;
            for (std::size_t k = 1; k <= 16; ++k) n += at(p + k);
            if (n > 256) return false;
            p += 17 + n;
            rest -= long(17 + n);
        }
        // stb gives up on a segment whose tables overrun it.
        if (rest != 0) return true;
        i = p;
    }
    return true;
}

}  // namespace

std::optional<Bicim> bicim(std::span<const std::uint8_t> b) {
    auto starts = [&](std::initializer_list<int> sig, std::size_t at = 0) {
        if (b.size() < at + sig.size()) return false;
        std::size_t i = at;
        for (int c : sig)
            if (b[i++] != std::uint8_t(c)) return false;
        return true;
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return Bicim::Png;
    if (starts({0xff, 0xd8, 0xff})) return Bicim::Jpeg;
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return Bicim::Webp;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return Bicim::Tiff;
    return std::nullopt;
}

core::Result<std::pair<std::uint32_t, std::uint32_t>> boyut(std::span<const std::uint8_t> bytes) {
    const auto f = bicim(bytes);
    if (!f) return core::fail(unreadable("bilinmeyen biçim"));
    int w = 0, h = 0;
    switch (*f) {
        case Bicim::Png: {
            // The IHDR chunk comes first: width and height, big-endian.
            if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
                return core::fail(unreadable("PNG başlığı"));
            const std::uint32_t pw = be32(bytes, 16), ph = be32(bytes, 20);
            if (pw > kMaxSide || ph > kMaxSide) return std::pair{pw, ph};
            w = int(pw);
            h = int(ph);
            break;
        }
        case Bicim::Jpeg: {
            int n = 0;
            if (!huffman_saglam(bytes)) return core::fail(unreadable("Huffman tablosu"));
            if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n))
                return core::fail(unreadable(stbi_failure_reason() ? stbi_failure_reason() : "başlık"));
            break;
        }
        case Bicim::Webp:
            if (webp() == nullptr || !webp()->get_info(bytes.data(), bytes.size(), &w, &h))
                return core::fail(unreadable("WebP başlığı"));
            break;
        case Bicim::Tiff: {
            Memory m{bytes};
            auto t = open_tiff(m);
            std::uint32_t tw = 0, th = 0;
            if (!t || !tiff()->get_field(t.get(), TIFFTAG_IMAGEWIDTH, &tw) ||
                !tiff()->get_field(t.get(), TIFFTAG_IMAGELENGTH, &th))
                return core::fail(unreadable("TIFF başlığı"));
            if (tw > kMaxSide || th > kMaxSide) return std::pair{tw, th};
            w = int(tw);
            h = int(th);
            break;
        }
    }
    if (w <= 0 || h <= 0) return core::fail(unreadable("boş resim"));
    return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

core::Result<brand::Picture> coz(std::span<const std::uint8_t> bytes) {
    auto size = boyut(bytes);
    if (!size) return core::fail(size.error());
    const auto [w, h] = *size;
    if (w > kMaxSide || h > kMaxSide || std::uint64_t(w) * h > kMaxPixels) return core::fail(unreadable("çok büyük"));
    brand::Picture p;
    p.width = w;
    p.height = h;
    const Bicim format = *bicim(bytes);
    switch (format) {
        case Bicim::Png:
        case Bicim::Jpeg: {
            std::optional<std::vector<std::uint8_t>> cleaned;
            std::span<const std::uint8_t> input = bytes;
            if (format == Bicim::Png) {
                if (auto within = png_inflates_within_header(bytes); !within)
                    return core::fail(unreadable(within.error().message()));
                if ((cleaned = without_empty_idat(bytes))) input = *cleaned;
            }
            int dw = 0, dh = 0, n = 0;
            stbi_uc* px = stbi_load_from_memory(input.data(), int(input.size()), &dw, &dh, &n, 4);
            if (!px) return core::fail(unreadable(stbi_failure_reason() ? stbi_failure_reason() : "bilinmeyen hata"));
            p.width = std::uint32_t(dw);
            p.height = std::uint32_t(dh);
            p.rgba.assign(px, px + std::size_t(dw) * std::size_t(dh) * 4);
            stbi_image_free(px);
            break;
        }
        case Bicim::Webp: {
            int dw = 0, dh = 0;
            // boyut() has opened the library.
            std::uint8_t* px = webp()->decode_rgba(bytes.data(), bytes.size(), &dw, &dh);
            if (!px) return core::fail(unreadable("WebP"));
            p.width = std::uint32_t(dw);
            p.height = std::uint32_t(dh);
            p.rgba.assign(px, px + std::size_t(dw) * std::size_t(dh) * 4);
            webp()->free(px);
            break;
        }
        case Bicim::Tiff: {
            Memory m{bytes};
            auto t = open_tiff(m);
            if (!t) return core::fail(unreadable("TIFF"));
            std::vector<std::uint32_t> raster(std::size_t(w) * h);
            if (!tiff()->read_rgba(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
                return core::fail(unreadable("TIFF"));
            p.rgba.resize(raster.size() * 4);
            for (std::size_t i = 0; i < raster.size(); ++i) {
                p.rgba[i * 4 + 0] = std::uint8_t(TIFFGetR(raster[i]));
                p.rgba[i * 4 + 1] = std::uint8_t(TIFFGetG(raster[i]));
                p.rgba[i * 4 + 2] = std::uint8_t(TIFFGetB(raster[i]));
                p.rgba[i * 4 + 3] = std::uint8_t(TIFFGetA(raster[i]));
            }
            break;
        }
    }
    return p;
}

}  // namespace resim
