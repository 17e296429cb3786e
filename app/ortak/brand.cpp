/*
 * Turns a JSON description and a PNG logo into a Brand record. build reads the JSON into a
 * Description of plain texts, resolves the colours, decodes the logo and lets two environment
 * variables replace addresses. Colours left out are mixed from ones already resolved, so the
 * assignments there depend on their order. BRAND runs build once over the built-in files and keeps
 * the record, while icon_rgba takes the built-in icon through icon_from. build and icon_from hand
 * errors back; BRAND and icon_rgba have no way to report one, so they print it and abort.
 */
#include "app/ortak/brand.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/ortak/brand_files.hpp"
#include "app/ortak/resample.hpp"
#include "app/ortak/resim.hpp"
#include "proto/json.hpp"
#include "proto/wire.hpp"


namespace brand {

namespace {

// What parse_colour gives for a text it cannot read, so a bad value shows on screen instead of
// failing the build of the record.
constexpr Colour kMagenta{255, 0, 255, 255};
constexpr Colour kBlack{0, 0, 0, 255};

// Unicode White_Space, as the trim of a colour text understands it.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `s[i]` and its length; a stray byte reads as
// itself so that it is never taken for white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    // Needs i < s.size(), which both loops of trim_unicode ensure by testing for an empty view
    // first.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Lead bits 110, 1110 and 11110 announce two, three and four bytes; anything else counts as
    // one.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) return {b0, 1};
    if (len == 1) return {b0, 1};
    // Keeps the payload bits of the lead byte. For C2 A0 the length is 2, the mask 0x1F and c
    // starts as 2; the next byte adds 0x20, giving (2 << 6) | 0x20 = 0xA0, a no-break space.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len};
}

std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
        auto [c, len] = decode_at(s, 0);
        if (!is_space(c)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Find the start of the last code point.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        auto [c, len] = decode_at(s, start);
        // Stepping back over continuation bytes may land on a byte whose sequence does not reach
        // the end. Such a malformed tail stops the trim, since removing len bytes would then cut
        // in the wrong place.
        if (start + len != s.size() || !is_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::uint8_t channel(float v) {
    const float r = std::round(v);  // halves away from zero
    // The clamp has to come before the cast: converting a float outside the range of the target
    // integer is undefined.
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// The description as written: required keys plain, optional ones empty when
// absent or null.
struct Description {
    std::string product_name, organization, tagline, subtitle;
    std::string primary;
    // Optional members let build tell a colour that was left out, which gets a fallback, from one
    // that was written.
    std::optional<std::string> primary_2;
    std::string primary_text, accent;
    std::optional<std::string> accent_dark;
    std::string background, panel;
    std::optional<std::string> border;
    std::string text;
    std::optional<std::string> label;
    std::string success, warning;
    std::optional<std::string> error, error_bg, error_border, video_bg;
    bool dark_mode = false;
    std::optional<std::string> ads_url;
    std::string default_server, default_server_key, default_server_fingerprint, privacy_note, update_url,
        download_page;
};

core::Result<void> read_json(const proto::json::Value& v, Description& d) {
    proto::json::Fields f(v);
    f.req("product_name", d.product_name)
        .opt("organization", d.organization)
        .opt("tagline", d.tagline)
        .opt("subtitle", d.subtitle)
        .req("primary", d.primary)
        .opt("primary_2", d.primary_2)
        .req("primary_text", d.primary_text)
        .req("accent", d.accent)
        .opt("accent_dark", d.accent_dark)
        .req("background", d.background)
        .req("panel", d.panel)
        .opt("border", d.border)
        .req("text", d.text)
        .opt("label", d.label)
        .req("success", d.success)
        .req("warning", d.warning)
        .opt("error", d.error)
        .opt("error_bg", d.error_bg)
        .opt("error_border", d.error_border)
        .opt("video_bg", d.video_bg)
        .opt("dark_mode", d.dark_mode)
        .opt("ads_url", d.ads_url)
        .opt("default_server", d.default_server)
        .opt("default_server_key", d.default_server_key)
        .opt("default_server_fingerprint", d.default_server_fingerprint)
        .opt("privacy_note", d.privacy_note)
        .opt("update_url", d.update_url)
        .opt("download_page", d.download_page);
    // The chain has no checks in between; this one result is what build tests before it uses d.
    return f.finish();
}

Colour colour_or(const std::optional<std::string>& text, Colour fallback) {
    // Only an absent text selects the fallback. An empty or malformed one still goes through
    // parse_colour and comes out magenta.
    return text ? parse_colour(*text) : fallback;
}

// A set, valid UTF-8 value, the empty text included.
std::optional<std::string> override_from(const Environment& env, const char* name) {
    // Calling an empty std::function would throw, so an Environment without a target counts as
    // having no variables.
    const char* v = env ? env(name) : nullptr;
    if (v == nullptr || !proto::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

Colour parse_colour(std::string_view text) {
    auto s = trim_unicode(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // One plus sign is accepted, and only after the hash signs; a second one is no digit and gives
    // magenta.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kMagenta;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return kMagenta;
        v = v * 16 + static_cast<std::uint64_t>(d);
        // Checked after each digit, so v is at most 32 bits wide before the next multiplication
        // and cannot wrap. Leading zeros may therefore be as many as they like.
        if (v > 0xFFFF'FFFFull) return kMagenta;
    }
    // "#B42318" gives 0xB4, 0x23, 0x18, that is 180, 35, 24. With eight digits the top byte is
    // dropped, and short forms are not expanded: "#FFF" is 0x000FFF, so 0, 15, 255.
    return Colour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
                  255};
}

Colour mix(Colour a, Colour b, float t) {
    auto one = [t](std::uint8_t x, std::uint8_t y) {
        const float fx = static_cast<float>(x);
        // From 35 towards 255 with t = 0.8 this is 35 + 220 × 0.8 = 211. The subtraction is done
        // in float, so y may be smaller than x.
        return channel(fx + (static_cast<float>(y) - fx) * t);
    };
    return Colour{one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), 255};
}

core::Result<Brand> build(std::string_view description, std::span<const std::uint8_t> logo_png,
                          const Environment& env) {
    Description d;
    auto parsed = proto::json::parse(description);
    if (!parsed) return core::fail(parsed.error().context("branding/brand.json geçersiz"));
    if (auto r = read_json(*parsed, d); !r) return core::fail(r.error().context("branding/brand.json geçersiz"));

    Brand b;
    b.product_name = d.product_name;
    b.organization = d.organization;
    b.tagline = d.tagline;
    b.subtitle = d.subtitle;
    b.primary = parse_colour(d.primary);
    b.primary_text = parse_colour(d.primary_text);
    b.accent = parse_colour(d.accent);
    b.background = parse_colour(d.background);
    b.panel = parse_colour(d.panel);
    b.text = parse_colour(d.text);
    b.success = parse_colour(d.success);
    b.warning = parse_colour(d.warning);
    // From here on the fallbacks read members of b set above: accent, panel, text and background
    // must already be resolved.
    b.primary_2 = colour_or(d.primary_2, mix(b.primary, kWhite, 0.15f));
    b.accent_dark = colour_or(d.accent_dark, mix(b.accent, kBlack, 0.2f));
    b.border = colour_or(d.border, mix(b.panel, b.text, 0.12f));
    b.label = colour_or(d.label, mix(b.text, b.background, 0.45f));
    // Set before error_bg and error_border, whose fallbacks are tints of it. The default 180, 35,
    // 24 mixed 0.8 towards white gives a border of 240, 211, 209.
    b.error = colour_or(d.error, parse_colour("#B42318"));
    b.error_bg = colour_or(d.error_bg, mix(b.error, kWhite, 0.93f));
    b.error_border = colour_or(d.error_border, mix(b.error, kWhite, 0.8f));
    b.video_bg = colour_or(d.video_bg, parse_colour("#15132F"));
    b.dark_mode = d.dark_mode;
    b.default_server = d.default_server;
    b.default_server_key = d.default_server_key;
    b.default_server_fingerprint = d.default_server_fingerprint;
    b.privacy_note = d.privacy_note;
    b.download_page = d.download_page;

    auto logo = resim::coz_burada(logo_png);
    if (!logo) return core::fail(core::Error("branding/logo.png okunamadı").caused_by(logo.error()));
    b.logo = std::move(*logo);

    // A variable that is set but empty still wins and clears the address; one that is unset or not
    // valid UTF-8 leaves the description's value.
    b.ads_url = override_from(env, "ZELTRIX_ADS_URL").value_or(d.ads_url.value_or(""));
    b.update_url = override_from(env, "ZELTRIX_UPDATE_URL").value_or(d.update_url);
    return b;
}

const Brand& BRAND() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait. The environment is read during that first call, so later changes to it do not
    // reach the record.
    static const Brand record = [] {
        const auto json = files::brand_json();
        auto built = build(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()),
                           files::logo_png(), [](const char* name) { return std::getenv(name); });
        if (!built) {
            // Only a broken build gets here: the files are part of the program.
            std::fprintf(stderr, "%s\n", built.error().to_string().c_str());
            std::abort();
        }
        // The Brand sits inside the Result, so without the explicit move it would be copied, logo
        // pixels included.
        return std::move(*built);
    }();
    return record;
}

core::Result<std::vector<std::uint8_t>> icon_from(std::span<const std::uint8_t> png, std::uint32_t n) {
    auto icon = resim::coz_burada(png);
    if (!icon) return core::fail(core::Error("branding/icon.png okunamadı").caused_by(icon.error()));
    // Width and height are scaled separately to n, so a picture that is not square is stretched.
    return kit::resample::resize(icon->rgba, icon->width, icon->height, n, n, kit::resample::lanczos3());
}

// Decodes and scales on each call and keeps nothing here, so a caller needing the same size often
// should hold on to the pixels.
std::vector<std::uint8_t> icon_rgba(std::uint32_t n) {
    auto icon = icon_from(files::icon_png(), n);
    if (!icon) {
        // Only a broken build gets here: the file is part of the program.
        std::fprintf(stderr, "%s\n", icon.error().to_string().c_str());
        std::abort();
    }
    return std::move(*icon);
}

}  // namespace brand
