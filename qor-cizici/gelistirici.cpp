/*
 * Reads the hook settings from the environment once, then acts on them as girdi and kare are
 * called frame by frame. By default the resize comes at half a second, the scroll at one second
 * and the screenshot last; flags in Kancalar keep each from repeating. The screenshot request
 * carries a callback, and when the picture arrives goruntu_yaz encodes it with png_kodla, writes
 * it and ends the process.
 */
#include "qor-cizici/gelistirici.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/log.hpp"
#include "proto/wire.hpp"

namespace qor_cizici::gelistirici {

namespace {

// Unset and invalid UTF-8 both give nothing; a variable set to nothing gives an empty string,
// which callers must handle.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !proto::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Splits at the first separator and needs a full number on both sides: "800x600" gives {800, 600},
// while "1,5,3" fails because "5,3" is no number.
std::optional<Pos2> pair_of(std::string_view text, char sep) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    auto a = sayi_coz(text.substr(0, at)), b = sayi_coz(text.substr(at + 1));
    if (!a || !b) return std::nullopt;
    return Pos2{*a, *b};
}

// The complements on entry and return cancel out between calls, so passing an earlier result as
// `crc` continues it over further bytes.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG and the zlib checksum need: 258 becomes 0, 0, 1, 2.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

}  // namespace

// The grammar is checked by hand before from_chars runs, because from_chars would stop quietly at
// the first unfitting character and would accept the second sign of "+-5".
std::optional<float> sayi_coz(std::string_view t) {
    std::string_view body = t;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -INFINITY : INFINITY;
    if (iequals(body, "nan")) return NAN;
    // digits [. digits] | . digits, then [e|E [sign] digits]
    std::size_t i = 0, whole = 0, frac = 0;
    while (i < body.size() && digit(body[i])) ++i, ++whole;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && digit(body[i])) ++i, ++frac;
    }
    if (whole + frac == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < body.size() && digit(body[i])) ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    float v = 0;
    const auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as decimal reading does.
        const auto e = body.find_first_of("eE");
        const bool big = e == std::string_view::npos || body[e + 1] != '-';
        v = big ? INFINITY : 0.0f;
    } else if (ec != std::errc() || p != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::optional<Kancalar> Kancalar::ortamdan() {
    Kancalar k;
    k.baslangic = std::chrono::steady_clock::now();
    if (auto yol = env_text("QOR_CIZICI_GORUNTU"); yol && !yol->empty()) {
        k.goruntu_yolu = *yol;
        if (auto sn = env_text("QOR_CIZICI_GORUNTU_SN")) {
            // A decimal comma works too: "1,5" waits 1.5 seconds. Text that is no number leaves
            // the default.
            std::replace(sn->begin(), sn->end(), ',', '.');
            if (auto v = sayi_coz(*sn)) k.goruntu_gecikmesi = *v;
        }
        if (auto isaret = env_text("QOR_CIZICI_GORUNTU_ISARET"); isaret && !isaret->empty()) k.goruntu_isareti = *isaret;
    }
    if (auto b = env_text("QOR_CIZICI_BOYUT"))
        if (auto p = pair_of(*b, 'x')) k.boyut = Vec2{p->x, p->y};
    if (auto m = env_text("QOR_CIZICI_KAYDIR"))
        if (auto v = sayi_coz(*m)) {
            k.kaydirma = Kaydirma{*v, std::nullopt};
            if (auto konum = env_text("QOR_CIZICI_KAYDIR_KONUM")) k.kaydirma->konum = pair_of(*konum, ',');
        }
    // A delay or marker without a picture path was not even read, so it does not count as a hook.
    if (!k.goruntu_yolu && !k.boyut && !k.kaydirma) return std::nullopt;
    return k;
}

void Kancalar::kare(Context& ctx) {
    const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::now() - baslangic);
    const float sn = std::chrono::duration<float>(elapsed).count();
    ++kareler;
    if (boyut && !boyut_gonderildi && sn >= 0.5f) {
        boyut_gonderildi = true;
        // Restarts the count so that the screenshot's six frames all follow the resize request.
        // The zero also holds the screenshot back in this same call.
        kareler = 0;
        ctx.send_viewport_cmd(ViewportCommand{ViewportCommand::InnerSize{*boyut}});
    }
    constexpr unsigned kGoruntudenOnceKare = 6;
    const bool boyut_bitti = !boyut || boyut_gonderildi;
    if (goruntu_yolu && !goruntu_istendi && sn >= goruntu_gecikmesi && boyut_bitti &&
        kareler >= kGoruntudenOnceKare && (!goruntu_isareti || ::access(goruntu_isareti->c_str(), F_OK) == 0)) {
        goruntu_istendi = true;
        // The callback owns a copy of the path, so it does not depend on this object when the
        // picture arrives.
        auto yol = *goruntu_yolu;
        ctx.send_viewport_cmd(ViewportCommand{ViewportCommand::Screenshot{
            [yol](const std::shared_ptr<const ColorImage>& resim) { goruntu_yaz(yol, *resim); }}});
    }
    // An idle application might draw nothing; regular frames keep the clock and the marker file
    // checked.
    ctx.request_repaint_after(std::chrono::milliseconds(100));
}

void Kancalar::girdi(RawInput& input) {
    if (!kaydirma || kaydirma_yapildi) return;
    if (std::chrono::steady_clock::now() - baslangic < std::chrono::seconds(1)) return;
    kaydirma_yapildi = true;
    Pos2 at{0, 0};
    if (kaydirma->konum)
        at = *kaydirma->konum;
    else if (input.screen_rect)
        at = input.screen_rect->center();
    // The pointer moves first so that the wheel event applies at that position.
    input.events.push_back(Event{Event::PointerMoved{at}});
    input.events.push_back(Event{Event::MouseWheel{MouseWheelUnit::Point, Vec2{0, kaydirma->miktar}, Modifiers{}}});
}

void png_parcasi(std::vector<std::uint8_t>& out, const char tur[4], const std::vector<std::uint8_t>& veri) {
    put32(out, std::uint32_t(veri.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), tur, tur + 4);
    out.insert(out.end(), veri.begin(), veri.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

// `rgba` must hold width × height × 4 bytes, red first; neither the size nor `order` is checked.
std::vector<std::uint8_t> png_kodla(const ColorImage& resim) {
    const std::size_t row = std::size_t(resim.width) * 4;
    std::vector<std::uint8_t> scan;
    scan.reserve((row + 1) * resim.height);
    for (std::uint32_t y = 0; y < resim.height; ++y) {
        // Each PNG row begins with its filter type; 0 means unfiltered.
        scan.push_back(0);
        const std::uint8_t* p = resim.rgba.data() + y * row;
        for (std::uint32_t x = 0; x < resim.width; ++x, p += 4) {
            const std::uint8_t a = p[3];
            for (int c = 0; c < 3; ++c) {
                std::uint8_t v = p[c];
                // Divides alpha out with rounding: 64 at alpha 128 gives 127.5 and becomes 128. A
                // colour above its alpha would pass 255, hence the cap. Alpha 0 cannot divide and
                // 255 changes nothing, so both keep their bytes.
                if (a > 0 && a < 255) v = std::uint8_t(std::min(255.0, std::floor(double(p[c]) * 255.0 / a + 0.5)));
                scan.push_back(v);
            }
            scan.push_back(a);
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t at = 0;
    // Stored deflate blocks: last-block flag, length with the low byte first, its complement, then
    // the raw bytes. The length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The
    // body runs once even for an empty picture, as the stream needs a final block.
    do {
        const std::size_t n = std::min<std::size_t>(65535, scan.size() - at);
        const bool last = at + n == scan.size();
        z.push_back(last ? 1 : 0);
        z.push_back(std::uint8_t(n)), z.push_back(std::uint8_t(n >> 8));
        z.push_back(std::uint8_t(~n)), z.push_back(std::uint8_t(~n >> 8));
        z.insert(z.end(), scan.begin() + std::ptrdiff_t(at), scan.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < scan.size());
    std::uint32_t s1 = 1, s2 = 0;
    // Adler-32 covers the uncompressed bytes, not the block headers. Reducing at every step keeps
    // each sum within its 16-bit half.
    for (std::uint8_t b : scan) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put32(z, (s2 << 16) | s1);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, resim.width);
    put32(ihdr, resim.height);
    // 8 bits per channel, colour type 6 (RGB with alpha), standard compression and filtering, no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_parcasi(png, "IHDR", ihdr);
    png_parcasi(png, "IDAT", z);
    png_parcasi(png, "IEND", {});
    return png;
}

void goruntu_yaz(const std::filesystem::path& yol, const ColorImage& resim) {
    auto log = core::log::get("qor_cizici::gelistirici");
    const auto png = png_kodla(resim);
    std::string hata;
    const int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        hata = yol.string() + ": " + std::strerror(errno);
    } else {
        std::size_t done = 0;
        while (done < png.size()) {
            const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so it is reported as an I/O error, and
                // leaving the loop keeps it from spinning.
                hata = yol.string() + ": " + std::strerror(n < 0 ? errno : EIO);
                break;
            }
            done += std::size_t(n);
        }
        // Closing can still report a failed write, but an earlier error is the one kept.
        if (::close(fd) != 0 && hata.empty()) hata = yol.string() + ": " + std::strerror(errno);
    }
    if (hata.empty())
        log->info("Ekran görüntüsü yazıldı: {} ({}×{})", yol.string(), resim.width, resim.height);
    else
        log->error("Ekran görüntüsü yazılamadı: {}", hata);
    // _exit drops buffered output, so the log and both streams are flushed first.
    log->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace qor_cizici::gelistirici
