// The brand record: names, palette, default organisation server, web
// addresses and logo of this build, from the brand folder built into the
// program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"

namespace brand {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Colour&) const = default;
};
inline constexpr Colour kWhite{255, 255, 255, 255};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, alpha not premultiplied
};

struct Brand {
    std::string product_name;
    std::string organization;
    std::string tagline;
    std::string subtitle;
    Colour primary, primary_2, primary_text, accent, accent_dark, background, panel, border, text, label, success,
        warning, error, error_bg, error_border, video_bg;
    bool dark_mode = false;
    std::string ads_url;
    std::string default_server;
    std::string default_server_key;
    std::string default_server_fingerprint;
    std::string privacy_note;
    std::string update_url;
    std::string download_page;
    Picture logo;
};

// A colour text, "#RRGGBB" as written in the brand file; magenta when it is
// not a hexadecimal number fitting 32 bits. Never fails.
Colour parse_colour(std::string_view text);

// Per channel a + (b − a) × t in single precision, halves away from zero,
// clamped; opaque.
Colour mix(Colour a, Colour b, float t);

// Looks an environment variable up; null when unset.
using Environment = std::function<const char*(const char*)>;

// The record from a description, a PNG logo and the environment's two
// address overrides. Errors carry the file's name and the reader's text.
core::Result<Brand> build(std::string_view description, std::span<const std::uint8_t> logo_png,
                          const Environment& env);

// The record of this process, built from the built-in files on first use and
// never changed; a broken built-in file stops the program.
const Brand& BRAND();

// A PNG picture as n × n RGBA8 pixels (straight alpha): copied when it is
// that size already, else resampled with a three-lobe Lanczos filter.
core::Result<std::vector<std::uint8_t>> icon_from(std::span<const std::uint8_t> png, std::uint32_t n);

// The built-in icon at n × n; a broken built-in file stops the program.
std::vector<std::uint8_t> icon_rgba(std::uint32_t n);

}  // namespace brand
