// The compact binary encoding every protocol value travels in.
//
// A value is positional: no field names, no padding, variant indexes as the only
// tags. Integers of 16 bits and wider are LEB128 varints with a fixed byte limit
// per width, booleans and option tags are strictly 0x00/0x01, floats are
// little-endian IEEE single precision and texts are length-prefixed UTF-8.
//
// A type takes part by shape alone:
//   - a record lists its fields once with ZX_FIELDS(a, b, c); encoding, decoding
//     and equality all follow that one list;
//   - an enumeration with data is a struct whose member `v` is a std::variant of
//     records in wire-index order;
//   - an enumeration without data is an enum class with a matching
//     `constexpr std::uint32_t enum_size(E)` beside it;
//   - a type with a layout of its own provides `put(Writer&, const T&)` and
//     `get(Reader&, T&)` in its namespace.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base_error/error.hpp"

namespace proto {

// Largest frame body, video data or file-stream header a reader accepts.
inline constexpr std::uint32_t kMaxFrame = 67'108'864;
// Largest video frame header a reader accepts.
inline constexpr std::uint32_t kMaxVideoHeader = 4096;
// Upper bound of what a decoder reserves ahead of a list's elements.
inline constexpr std::size_t kMaxListReserveBytes = 1'048'576;

enum class DecodeError : std::uint8_t {
    UnexpectedEnd,
    MalformedVarint,
    InvalidBool,
    InvalidOptionTag,
    UnknownVariant,
    InvalidUtf8,
};

// The kind tag a decode failure carries in core::Error::kind().
std::string_view decode_error_kind(DecodeError e);
core::Error make_decode_error(DecodeError e);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

// How many of the bytes remain once a character their end cuts short is left
// off: a text read in pieces is split there.
std::size_t utf8_whole(std::span<const std::uint8_t> bytes);

// Checks UTF-8 that arrives in pieces, as valid_utf8 checks it whole: a
// character may be split between two pieces.
class Utf8Check {
public:
    void feed(std::span<const std::uint8_t> piece);
    // Everything fed so far is well-formed and ends with a whole character.
    bool ok() const { return !bad_ && held_ == 0; }

private:
    std::array<std::uint8_t, 4> held_bytes_{};
    std::size_t held_ = 0;  // the start of a character the last piece cut short
    bool bad_ = false;
};

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(b); }
    void varint(std::uint64_t v) {
        if (v < 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v));
            return;
        }
        // Longer forms are built aside and appended at once: one capacity
        // check instead of one per byte.
        std::uint8_t buf[10];
        std::size_t n = 0;
        while (v >= 0x80) {
            buf[n++] = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        buf[n++] = static_cast<std::uint8_t>(v);
        out_.insert(out_.end(), buf, buf + n);
    }
    void boolean(bool b) { out_.push_back(b ? 1 : 0); }
    void f32(float f);
    void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void text(std::string_view s) {
        varint(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Reads values off a body. The first failure sticks: every later read yields a
// zero value and consumes nothing, so decoders check ok() only where a loop or
// a branch depends on what was read.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : p_(body.data()), left_(body.size()) {}

    bool ok() const { return !error_; }
    std::optional<DecodeError> error() const { return error_; }
    std::size_t left() const { return left_; }
    void fail(DecodeError e) {
        if (!error_) error_ = e;
        left_ = 0;
    }

    std::uint8_t byte() {
        if (left_ < 1) {
            fail(DecodeError::UnexpectedEnd);
            return 0;
        }
        --left_;
        return *p_++;
    }
    // LEB128 with at most max_bytes bytes; the last allowed byte may be at most last_max.
    std::uint64_t varint(int max_bytes, std::uint8_t last_max) {
        // Most varints on the wire are one byte, and one byte is within every
        // width's limit.
        if (left_ > 0 && *p_ < 0x80) {
            --left_;
            return *p_++;
        }
        return varint_long(max_bytes, last_max);
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(varint(3, 0x03)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(varint(5, 0x0F)); }
    std::uint64_t u64() { return varint(10, 0x01); }
    bool boolean();
    bool option_tag();
    float f32();
    // Takes exactly n bytes, or fails with unexpected end without allocating.
    std::span<const std::uint8_t> take(std::uint64_t n);
    std::string text();

private:
    std::uint64_t varint_long(int max_bytes, std::uint8_t last_max);

    const std::uint8_t* p_;
    std::size_t left_;
    std::optional<DecodeError> error_;
};

// ---- shapes -------------------------------------------------------------

#define ZX_FIELDS(...)                                                   \
    auto fields() { return std::tie(__VA_ARGS__); }                      \
    auto fields() const { return std::tie(__VA_ARGS__); }

template <class T>
concept Record = requires(T& t, const T& c) {
    t.fields();
    c.fields();
};

template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
concept Enumeration = requires(T& t) { t.v; } && is_variant<std::remove_cvref_t<decltype(T::v)>>::value;

template <class E>
concept FieldlessEnum = std::is_enum_v<E> && requires(E e) {
    { enum_size(e) } -> std::convertible_to<std::uint32_t>;
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <Record T>
bool operator==(const T& a, const T& b) {
    return a.fields() == b.fields();
}
template <Enumeration T>
bool operator==(const T& a, const T& b) {
    return a.v == b.v;
}

template <class T>
inline constexpr bool always_false = false;

// ---- encoding -------------------------------------------------------------

template <class T>
void put(Writer& w, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<U, std::uint8_t>) {
        w.byte(value);
    } else if constexpr (std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::uint32_t> ||
                         std::is_same_v<U, std::uint64_t>) {
        w.varint(value);
    } else if constexpr (std::is_same_v<U, float>) {
        w.f32(value);
    } else if constexpr (std::is_same_v<U, std::string>) {
        w.text(value);
    } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
        w.varint(value.size());
        w.raw(value);
    } else if constexpr (is_vector<U>::value) {
        w.varint(value.size());
        for (const auto& e : value) put(w, e);
    } else if constexpr (is_optional<U>::value) {
        w.byte(value ? 1 : 0);
        if (value) put(w, *value);
    } else if constexpr (is_array<U>::value) {
        for (const auto& e : value) put(w, e);
    } else if constexpr (FieldlessEnum<U>) {
        w.varint(static_cast<std::uint32_t>(value));
    } else if constexpr (Enumeration<U>) {
        w.varint(value.v.index());
        std::visit([&](const auto& alt) { put(w, alt); }, value.v);
    } else if constexpr (Record<U>) {
        std::apply([&](const auto&... f) { (put(w, f), ...); }, value.fields());
    } else {
        static_assert(always_false<U>, "type has no wire form");
    }
}

// ---- decoding -------------------------------------------------------------

template <class T>
void get(Reader& r, T& out);

template <class V, std::size_t... I>
void get_alternative(Reader& r, V& v, std::uint32_t index, std::index_sequence<I...>) {
    (void)((index == I ? (get(r, v.template emplace<I>()), true) : false) || ...);
}

template <class T>
void get_list(Reader& r, std::vector<T>& out) {
    const std::uint64_t count = r.u64();
    if (!r.ok()) return;
    out.clear();
    // A count from the wire is never trusted for memory: reserve only what
    // 1 MiB holds, and nothing when the count cannot be backed by the bytes left.
    if (count <= r.left()) {
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(count, kMaxListReserveBytes / sizeof(T))));
    }
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        get(r, out.emplace_back());
    }
    if (!r.ok()) out.clear();
}

template <class T>
void get(Reader& r, T& out) {
    using U = T;
    if constexpr (std::is_same_v<U, bool>) {
        out = r.boolean();
    } else if constexpr (std::is_same_v<U, std::uint8_t>) {
        out = r.byte();
    } else if constexpr (std::is_same_v<U, std::uint16_t>) {
        out = r.u16();
    } else if constexpr (std::is_same_v<U, std::uint32_t>) {
        out = r.u32();
    } else if constexpr (std::is_same_v<U, std::uint64_t>) {
        out = r.u64();
    } else if constexpr (std::is_same_v<U, float>) {
        out = r.f32();
    } else if constexpr (std::is_same_v<U, std::string>) {
        out = r.text();
    } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
        const std::uint64_t n = r.u64();
        auto bytes = r.take(n);
        out.assign(bytes.begin(), bytes.end());
    } else if constexpr (is_vector<U>::value) {
        get_list(r, out);
    } else if constexpr (is_optional<U>::value) {
        if (r.option_tag()) {
            get(r, out.emplace());
            if (!r.ok()) out.reset();
        } else {
            out.reset();
        }
    } else if constexpr (is_array<U>::value) {
        for (auto& e : out) get(r, e);
    } else if constexpr (FieldlessEnum<U>) {
        const std::uint32_t index = r.u32();
        if (!r.ok()) return;
        if (index >= enum_size(U{})) {
            r.fail(DecodeError::UnknownVariant);
            return;
        }
        out = static_cast<U>(index);
    } else if constexpr (Enumeration<U>) {
        using V = std::remove_cvref_t<decltype(out.v)>;
        const std::uint32_t index = r.u32();
        if (!r.ok()) return;
        if (index >= std::variant_size_v<V>) {
            r.fail(DecodeError::UnknownVariant);
            return;
        }
        get_alternative(r, out.v, index, std::make_index_sequence<std::variant_size_v<V>>{});
    } else if constexpr (Record<U>) {
        std::apply([&](auto&... f) { (get(r, f), ...); }, out.fields());
    } else {
        static_assert(always_false<U>, "type has no wire form");
    }
}

// ---- whole values ---------------------------------------------------------

template <class T>
void encode_into(std::vector<std::uint8_t>& out, const T& value) {
    Writer w(out);
    put(w, value);
}

template <class T>
std::vector<std::uint8_t> encode(const T& value) {
    std::vector<std::uint8_t> out;
    encode_into(out, value);
    return out;
}

// Decodes one T from the front of a body; bytes after the value are ignored.
template <class T>
core::Result<T> decode(std::span<const std::uint8_t> body) {
    Reader r(body);
    T value{};
    get(r, value);
    if (auto e = r.error()) return tl::unexpected(make_decode_error(*e));
    return value;
}

}  // namespace proto
