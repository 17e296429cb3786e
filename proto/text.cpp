#include "proto/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "proto/wire.hpp"

namespace proto {

namespace {

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<std::size_t>(n));
}

// The full lower-case mapping of one code point on its own, in the root
// locale, without any combining dot above it may carry.
void append_lower(std::string& out, UChar32 c) {
    UChar src[U16_MAX_LENGTH];
    std::int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = u_strToLower(dst, 16, src, src_len, "", &status);
    if (U_FAILURE(status) || n > 16) {
        append_utf8(out, c);
        return;
    }
    for (std::int32_t i = 0; i < n;) {
        UChar32 l;
        U16_NEXT(dst, i, n, l);
        if (l != 0x0307) append_utf8(out, l);
    }
}

bool has_control(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const auto b = static_cast<unsigned char>(piece[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8; C2 is never a continuation byte.
        if (b == 0xC2 && i + 1 < piece.size()) {
            const auto next = static_cast<unsigned char>(piece[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

int digit_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return int(c - U'0');
    if (c >= 0x0660 && c <= 0x0669) return int(c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9) return int(c - 0x06F0);
    return -1;
}

std::string ascii_digits(std::string_view text) {
    // Both Arabic-script digit blocks are two bytes, D9 A0..A9 and DB B0..B9.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b == 0xD9 || b == 0xDB) && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            const char32_t c = (char32_t(b & 0x1F) << 6) | char32_t(next & 0x3F);
            if ((next & 0xC0) == 0x80) {
                if (const int d = digit_value(c); d >= 0) {
                    out += char('0' + d);
                    ++i;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

std::string normalize_id(std::string_view text) {
    std::string out;
    for (char c : ascii_digits(text)) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::string format_id(std::string_view text) {
    const std::string digits = normalize_id(text);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string kucuk_harf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // Bytes that are not UTF-8 cannot be lower-cased; they become U+FFFD
            // so the result is always valid text.
            append_utf8(out, 0xFFFD);
        } else if (c == 'I') {
            append_utf8(out, 0x0131);
        } else if (c == 0x0130) {
            out += 'i';
        } else if (c == 0x0307) {
            // dropped everywhere
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c < 0xC0) {
            append_utf8(out, c);
        } else {
            append_lower(out, c);
        }
    }
    return out;
}

namespace {

bool ascii_only(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// U+064B..U+065F are D9 8B..D9 9F in UTF-8, U+0670 is D9 B0; D9 is never a
// continuation byte.
bool arabic_mark_at(std::string_view text, std::size_t i) {
    if (static_cast<unsigned char>(text[i]) != 0xD9 || i + 1 >= text.size()) return false;
    const auto b = static_cast<unsigned char>(text[i + 1]);
    return (b >= 0x8B && b <= 0x9F) || b == 0xB0;
}

}  // namespace

bool arapca_isaret_var(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (arabic_mark_at(text, i)) return true;
    return false;
}

std::string arama_bicimi(std::string_view lowered, bool isaretler_kalsin) {
    if (ascii_only(lowered)) return std::string(lowered);
    std::string nfc;
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(e);
    const icu::StringPiece piece(lowered.data(), std::int32_t(lowered.size()));
    if (U_SUCCESS(e) && lowered.size() < std::size_t(INT32_MAX / 4) && !n->isNormalizedUTF8(piece, e) &&
        U_SUCCESS(e)) {
        icu::StringByteSink<std::string> sink(&nfc, std::int32_t(lowered.size()));
        n->normalizeUTF8(0, piece, sink, nullptr, e);
    }
    // Text that is already NFC (or that ICU refuses) compares as it is.
    if (U_FAILURE(e) || nfc.empty()) nfc.assign(lowered);
    if (isaretler_kalsin) return nfc;
    std::string out;
    out.reserve(nfc.size());
    for (std::size_t i = 0; i < nfc.size(); ++i) {
        if (arabic_mark_at(nfc, i)) {
            ++i;
            continue;
        }
        out += nfc[i];
    }
    return out;
}

bool arama_uyar(std::string_view lowered, std::string_view sorgu) {
    if (sorgu.empty()) return true;
    if (ascii_only(lowered)) return lowered.find(sorgu) != std::string_view::npos;
    return arama_bicimi(lowered, arapca_isaret_var(sorgu)).find(sorgu) != std::string::npos;
}

std::string fingerprint_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 2 == 0) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<std::vector<std::string>> sanitize_rel_path(std::string_view path) {
    // A peer's path that is not even text is refused outright.
    if (!valid_utf8(path)) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view piece = path.substr(start, i - start);
        start = i + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == ".." || piece.find(':') != std::string_view::npos || has_control(piece)) return std::nullopt;
        parts.emplace_back(piece);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace proto
