#include "app/ortak/resim.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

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

// A PNG whose image data inflates beyond what its header allows is refused
// before it is decoded: a small file of well-compressed zeros claiming one
// pixel would otherwise cost the decoder the time to inflate all of it. The
// data is inflated into a small scratch buffer, counting.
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
        if (len > b.size() - at - 12) break;  // cut short: the decoder decides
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

core::Error unreadable(std::string why) { return core::Error("resim çözülemedi").caused_by(std::move(why)); }

// libjpeg is opened on the first JPEG, like libtiff and libwebp.
struct Jpeg {
    decltype(&jpeg_std_error) std_error = nullptr;
    decltype(&jpeg_CreateDecompress) create = nullptr;
    decltype(&jpeg_destroy_decompress) destroy = nullptr;
    decltype(&jpeg_mem_src) mem_src = nullptr;
    decltype(&jpeg_read_header) read_header = nullptr;
    decltype(&jpeg_start_decompress) start = nullptr;
    decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
};

const Jpeg* jpeg() {
    static const Jpeg* const loaded = core::load_library<Jpeg>("libjpeg.so.62", [](void* lib, Jpeg& j) {
        return core::look_up(lib, "jpeg_std_error", j.std_error) &&
               core::look_up(lib, "jpeg_CreateDecompress", j.create) &&
               core::look_up(lib, "jpeg_destroy_decompress", j.destroy) &&
               core::look_up(lib, "jpeg_mem_src", j.mem_src) && core::look_up(lib, "jpeg_read_header", j.read_header) &&
               core::look_up(lib, "jpeg_start_decompress", j.start) &&
               core::look_up(lib, "jpeg_read_scanlines", j.read_scanlines);
    });
    return loaded;
}

// A progressive JPEG may carry any number of scans, each of which makes the
// decoder pass over the whole picture again: more than this is refused.
constexpr int kMaxJpegScans = 500;

// libjpeg leaves a failing call through error_exit, which must not return:
// it jumps back to where the decode began, with libjpeg's reason.
struct JpegErrors {
    jpeg_error_mgr mgr;  // first, so libjpeg's pointer is this struct's
    std::jmp_buf back;
    char reason[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fails(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    c->err->format_message(c, e->reason);
    std::longjmp(e->back, 1);
}

// Warnings about damaged data stay out of standard error.
void jpeg_quiet(j_common_ptr) {}

void jpeg_counts_scans(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans) {
        auto* e = reinterpret_cast<JpegErrors*>(c->err);
        std::snprintf(e->reason, sizeof e->reason, "more than %d scans", kMaxJpegScans);
        std::longjmp(e->back, 1);
    }
}

// Without `out`, reads a JPEG's header into `w` × `h`. With `out` (w × h × 4
// bytes, sized by the caller from the header), decodes it there as RGBA.
// False with libjpeg's reason in `why`. libjpeg leaves through longjmp, so
// this function holds nothing that needs a destructor.
bool run_jpeg(const Jpeg& lib, std::span<const std::uint8_t> bytes, std::uint32_t& w, std::uint32_t& h,
              std::uint8_t* out, char (&why)[JMSG_LENGTH_MAX]) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);  // a destroy before create is then harmless
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_counts_scans;
    cinfo.err = lib.std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fails;
    errors.mgr.output_message = jpeg_quiet;
    if (setjmp(errors.back)) {
        std::memcpy(why, errors.reason, sizeof why);
        lib.destroy(&cinfo);
        return false;
    }
    lib.create(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    cinfo.progress = &progress;
    lib.mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    lib.read_header(&cinfo, TRUE);
    if (out == nullptr) {
        w = cinfo.image_width;
        h = cinfo.image_height;
    } else if (cinfo.image_width != w || cinfo.image_height != h) {
        std::snprintf(why, sizeof why, "header changed");
        lib.destroy(&cinfo);
        return false;
    } else {
        // Four-colour JPEGs come out as CMYK and are made RGB below.
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        lib.start(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out + std::size_t(cinfo.output_scanline) * w * 4;
            lib.read_scanlines(&cinfo, &row, 1);
        }
        if (cmyk) {
            // Stored inverted, as Adobe's encoders write them: a channel's
            // value is how much of its colour is left.
            const std::size_t n = std::size_t(w) * h * 4;
            for (std::size_t i = 0; i < n; i += 4) {
                const unsigned k = out[i + 3];
                for (int c = 0; c < 3; ++c) out[i + c] = std::uint8_t(out[i + c] * k / 255);
                out[i + 3] = 255;
            }
        }
    }
    lib.destroy(&cinfo);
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
            if (jpeg() == nullptr) return core::fail(unreadable("libjpeg açılamadı"));
            std::uint32_t jw = 0, jh = 0;
            char why[JMSG_LENGTH_MAX];
            if (!run_jpeg(*jpeg(), bytes, jw, jh, nullptr, why)) return core::fail(unreadable(why));
            if (jw > kMaxSide || jh > kMaxSide) return std::pair{jw, jh};
            w = int(jw);
            h = int(jh);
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
        case Bicim::Png: {
            if (auto within = png_inflates_within_header(bytes); !within)
                return core::fail(unreadable(within.error().message()));
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            struct Free {
                png_image& img;
                ~Free() { png_image_free(&img); }
            } free_img{img};
            if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
                return core::fail(unreadable(img.message));
            img.format = PNG_FORMAT_RGBA;
            if (img.width != w || img.height != h) return core::fail(unreadable("PNG başlığı"));
            p.rgba.resize(PNG_IMAGE_SIZE(img));
            if (!png_image_finish_read(&img, nullptr, p.rgba.data(), 0, nullptr))
                return core::fail(unreadable(img.message));
            break;
        }
        case Bicim::Jpeg: {
            // boyut() has opened the library.
            p.rgba.resize(std::size_t(w) * h * 4);
            std::uint32_t jw = w, jh = h;
            char why[JMSG_LENGTH_MAX];
            if (!run_jpeg(*jpeg(), bytes, jw, jh, p.rgba.data(), why)) return core::fail(unreadable(why));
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
            // libtiff packs a pixel as R | G << 8 | B << 16 | A << 24: on a
            // little-endian machine its words are already RGBA bytes, so it
            // writes straight into the picture.
            static_assert(std::endian::native == std::endian::little);
            p.rgba.resize(std::size_t(w) * h * 4);
            if (!tiff()->read_rgba(t.get(), w, h, reinterpret_cast<std::uint32_t*>(p.rgba.data()),
                                   ORIENTATION_TOPLEFT, 0))
                return core::fail(unreadable("TIFF"));
            break;
        }
    }
    return p;
}

}  // namespace resim
