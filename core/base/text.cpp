/*
 * Walks UTF-8 text one code point at a time with ICU's U8_NEXT, which moves the index past what it
 * read and yields a negative value for ill-formed bytes. The index before each step marks where
 * the character starts, so a kept one can be copied byte for byte. for_display filters the output
 * of utf8_lossy, while trim and one_line read the raw input and deal with negative values
 * themselves. trim returns a view into the caller's buffer; the others build new strings.
 */
#include "core/base/text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace core {

std::string_view trim(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t size = text.size();
    // begin == size means that no text has been seen yet. For " ab " begin ends at 1 and end at 3,
    // which leaves two bytes.
    std::size_t begin = size;
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < size) {
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, size, c);
        // Ill-formed bytes have c < 0 and count as text, so they stay even at the ends.
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (begin == size) begin = start;
        end = i;
    }
    if (begin == size) return text.substr(size);
    return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        UChar32 c;
        // U8_NEXT steps over the maximal ill-formed subpart, so each one
        // becomes a single replacement character.
        U8_NEXT(p, i, bytes.size(), c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

std::string for_display(std::string_view text) {
    const std::string repaired = utf8_lossy(text);
    const auto* p = reinterpret_cast<const uint8_t*>(repaired.data());
    std::string out;
    out.reserve(repaired.size());
    std::size_t i = 0;
    while (i < repaired.size()) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(p, i, repaired.size(), c);
        // Repaired text yields no negative c, so c < 0x20 needs no guard here, unlike in one_line.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (control || bidi)
            out += "\xEF\xBF\xBD";
        else
            out.append(repaired, start, i - start);
    }
    return out;
}

std::string one_line(std::string_view text, std::size_t max_chars) {
    if (max_chars == 0) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    std::size_t chars = 0;
    // The end of the text kept when a later character turns out to be one
    // too many, and the character count at that end.
    std::size_t cut = 0, cut_chars = 0;
    bool space = false;  // white space seen since the last character kept
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(p, i, text.size(), c);
        if (c >= 0 && (u_isUWhiteSpace(c) || c == '\t' || c == '\n' || c == '\r')) {
            space = !out.empty();
            continue;
        }
        const bool control = c >= 0 && (c < 0x20 || (c >= 0x7F && c <= 0x9F));
        const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                          (c >= 0x2066 && c <= 0x2069);
        if (control || bidi) continue;
        // A pending space is written and counted together with the next kept character, so white
        // space at the end never reaches the output.
        const std::size_t adds = space ? 2 : 1;
        if (chars + adds > max_chars) {
            // One character is still to come: cut where the ellipsis fits.
            if (chars + 1 > max_chars) {
                // With max_chars 3, "abcd" has "abc" in out when d arrives; cut is 2, which gives
                // "ab…". For "ab cd" out is still "ab" when c arrives, so the ellipsis fits
                // without a cut.
                out.resize(cut);
                chars = cut_chars;
            }
            out += "\xE2\x80\xA6";
            return out;
        }
        cut = out.size();
        cut_chars = chars;
        if (space) out += ' ';
        space = false;
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(start, i - start));
        chars += adds;
    }
    return out;
}

}  // namespace core
