#include "proto/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace proto {

std::string_view decode_error_kind(DecodeError e) {
    switch (e) {
        case DecodeError::UnexpectedEnd: return "proto.unexpected_end";
        case DecodeError::MalformedVarint: return "proto.malformed_varint";
        case DecodeError::InvalidBool: return "proto.invalid_bool";
        case DecodeError::InvalidOptionTag: return "proto.invalid_option_tag";
        case DecodeError::UnknownVariant: return "proto.unknown_variant";
        case DecodeError::InvalidUtf8: return "proto.invalid_utf8";
    }
    return "proto.decode";
}

core::Error make_decode_error(DecodeError e) {
    const char* text = "";
    switch (e) {
        case DecodeError::UnexpectedEnd: text = "beklenmeyen veri sonu"; break;
        case DecodeError::MalformedVarint: text = "bozuk tamsayı kodlaması"; break;
        case DecodeError::InvalidBool: text = "geçersiz mantıksal değer"; break;
        case DecodeError::InvalidOptionTag: text = "geçersiz seçenek etiketi"; break;
        case DecodeError::UnknownVariant: text = "bilinmeyen değişken sırası"; break;
        case DecodeError::InvalidUtf8: text = "geçersiz UTF-8 metin"; break;
    }
    return core::Error(std::string("mesaj çözülemedi: ") + text, std::string(decode_error_kind(e)));
}

namespace {

// Checks one character that starts with a byte of 0x80 or above and returns
// the byte after it, or nullptr when it is not well-formed. The second byte's
// range excludes overlong forms, surrogates and code points above U+10FFFF.
inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

const unsigned char* next_multibyte(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const auto left = end - p;
    if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !cont(p[1])) return nullptr;
        return p + 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return nullptr;
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2])) return nullptr;
        return p + 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return nullptr;
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return nullptr;
        return p + 4;
    }
    return nullptr;  // continuation byte in lead position, overlong C0/C1, or F5..FF
}

}  // namespace

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight bytes of ASCII are passed at once; otherwise at least eight
        // bytes go character by character before the next attempt, so mixed
        // text does not pay for a failed attempt at every character.
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const auto* stop = end - p > 8 ? p + 8 : end;
        while (p < stop) {
            if (*p < 0x80) {
                ++p;
            } else if ((p = next_multibyte(p, end)) == nullptr) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// The length of the character a lead byte starts, or 1 for anything else (a
// byte that is not a lead is checked as a character of its own).
std::size_t utf8_length(std::uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 1;
}

}  // namespace

std::size_t utf8_whole(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // The last character starts at most three bytes before the end.
    for (std::size_t back = 1; back <= std::min<std::size_t>(n, 4); ++back) {
        const std::uint8_t b = bytes[n - back];
        if (cont(b)) continue;
        return utf8_length(b) > back ? n - back : n;
    }
    return n;
}

void Utf8Check::feed(std::span<const std::uint8_t> piece) {
    if (bad_) return;
    if (held_ > 0) {
        const std::size_t need = utf8_length(held_bytes_[0]);
        std::size_t i = 0;
        while (held_ < need && i < piece.size()) held_bytes_[held_++] = piece[i++];
        if (held_ < need) return;
        if (!valid_utf8(std::string_view(reinterpret_cast<const char*>(held_bytes_.data()), held_))) {
            bad_ = true;
            return;
        }
        held_ = 0;
        piece = piece.subspan(i);
    }
    const std::size_t whole = utf8_whole(piece);
    if (!valid_utf8(std::string_view(reinterpret_cast<const char*>(piece.data()), whole))) {
        bad_ = true;
        return;
    }
    held_ = piece.size() - whole;
    std::copy(piece.begin() + static_cast<std::ptrdiff_t>(whole), piece.end(), held_bytes_.begin());
}

void Writer::f32(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    out_.insert(out_.end(), le, le + 4);
}

std::uint64_t Reader::varint_long(int max_bytes, std::uint8_t last_max) {
    std::uint64_t value = 0;
    for (int i = 0; i < max_bytes; ++i) {
        if (left_ < 1) {
            fail(DecodeError::UnexpectedEnd);
            return 0;
        }
        const std::uint8_t b = *p_++;
        --left_;
        if (i == max_bytes - 1 && b > last_max) {
            fail(DecodeError::MalformedVarint);
            return 0;
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    fail(DecodeError::MalformedVarint);  // unreachable: last_max < 0x80 ends the loop above
    return 0;
}

bool Reader::boolean() {
    const std::uint8_t b = byte();
    if (b > 1) {
        fail(DecodeError::InvalidBool);
        return false;
    }
    return b == 1;
}

bool Reader::option_tag() {
    const std::uint8_t b = byte();
    if (b > 1) {
        fail(DecodeError::InvalidOptionTag);
        return false;
    }
    return b == 1;
}

float Reader::f32() {
    auto bytes = take(4);
    if (bytes.size() != 4) return 0.0f;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

std::span<const std::uint8_t> Reader::take(std::uint64_t n) {
    if (!ok()) return {};
    if (n > left_) {
        fail(DecodeError::UnexpectedEnd);
        return {};
    }
    std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(n));
    p_ += n;
    left_ -= static_cast<std::size_t>(n);
    return out;
}

std::string Reader::text() {
    const std::uint64_t n = u64();
    auto bytes = take(n);
    if (!ok()) return {};
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!valid_utf8(view)) {
        fail(DecodeError::InvalidUtf8);
        return {};
    }
    return std::string(view);
}

}  // namespace proto
