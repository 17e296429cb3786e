#include "proto/wire.hpp"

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

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;  // continuation byte in lead position, overlong C0/C1, or F5..FF
        }
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                         // surrogate
        if (cp > 0x10FFFF) return false;
        p += n + 1;
    }
    return true;
}

void Writer::f32(float f) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint8_t Reader::byte() {
    if (left_ < 1) {
        fail(DecodeError::UnexpectedEnd);
        return 0;
    }
    --left_;
    return *p_++;
}

std::uint64_t Reader::varint(int max_bytes, std::uint8_t last_max) {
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
