#include "app/ortak/resim.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>
#include <webp/decode.h>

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

core::Error unreadable(std::string why) { return core::Error("resim çözülemedi").caused_by(std::move(why)); }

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
            auto be32 = [&](std::size_t at) {
                return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                       std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
            };
            const std::uint32_t pw = be32(16), ph = be32(20);
            if (pw > kMaxSide || ph > kMaxSide) return std::pair{pw, ph};
            w = int(pw);
            h = int(ph);
            break;
        }
        case Bicim::Jpeg: {
            int n = 0;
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
    switch (*bicim(bytes)) {
        case Bicim::Png:
        case Bicim::Jpeg: {
            int dw = 0, dh = 0, n = 0;
            stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &dw, &dh, &n, 4);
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
