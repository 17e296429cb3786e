// The strict JSON layer every store reads and writes through.
//
// Reading is two steps. `parse` turns a text into a `Value` tree (nlohmann's
// SAX parser underneath) and refuses what a store must never half-accept: a
// key given twice in one object, anything but white space after the value,
// nesting deeper than `kMaxDepth`. Each value remembers where it stood, so
// later type errors can point at it. Then a record is read from its value with
// `Fields`, in field order:
//
//     core::Result<void> read_json(const json::Value& v, SavedDevice& d) {
//         json::Fields f(v);
//         f.opt("key", d.key).opt("name", d.name).opt("tint", d.tint);
//         return f.finish();
//     }
//
// `opt` leaves the field as it was when the key is missing (so the caller
// fills the record with its defaults first), `req` fails naming the key.
// Keys not read are skipped unless the record refuses them. A field's type
// picks its reading rule (`read` below); a record type joins by providing
// `read_json(const json::Value&, T&)` in its own namespace, and then nests,
// and sits in lists, like any other field.
//
// Writing is `write` over an `nlohmann::ordered_json` built in field order
// (a record type provides nlohmann's `to_json(nlohmann::ordered_json&,
// const T&)` beside its `read_json`, so `j["perms"] = perms` just works):
// two-space indentation, `"k": v`, `[]`/`{}` for empty containers, no final
// line feed. Every floating-point number in a written document is a 32-bit
// float and is written in the shortest form that reads back the same.
//
// No exception leaves this layer; every failure is a core::Error whose text
// names the key or the position (line and column) it is about.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_error/error.hpp"

namespace proto::json {

// Containers nested deeper than this are refused, so hostile input cannot
// exhaust the stack of whoever walks the tree.
inline constexpr std::size_t kMaxDepth = 128;

// Kind tags of the errors (core::Error::kind()).
inline constexpr std::string_view kSyntax = "json.syntax";        // not JSON at all
inline constexpr std::string_view kTrailing = "json.trailing";    // something after the value
inline constexpr std::string_view kDepth = "json.depth";          // nested too deep
inline constexpr std::string_view kDuplicate = "json.duplicate";  // a key twice in one object
inline constexpr std::string_view kMissing = "json.missing";      // a required key absent
inline constexpr std::string_view kType = "json.type";            // wrong JSON type
inline constexpr std::string_view kRange = "json.range";          // number outside the field's range
inline constexpr std::string_view kLength = "json.length";        // array form with a wrong count
inline constexpr std::string_view kUnknown = "json.unknown";      // a key the record refuses

// Where a token ends: `offset` is the number of bytes up to and including its
// last byte; `line` (from 1) and `column` (characters on that line, up to and
// including that byte) locate the same spot for a reader of the file.
struct Position {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

// " (satır 3, sütun 12)", as appended to error texts.
std::string describe(Position p);

struct Member;

class Value {
public:
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Negative,  // written with a minus sign, "-0" included
        Unsigned,  // a whole number from 0 to 2^64-1 written without sign, fraction or exponent
        Float,     // written with a fraction or an exponent, or beyond the 64-bit range
        Text,
        Array,
        Object,
    };

    Kind kind() const { return kind_; }
    // Scalars: the end of the token; containers: the opening bracket.
    Position position() const { return position_; }
    // Containers: the closing bracket; scalars: the same as position().
    Position end() const { return end_; }

    bool boolean() const { return bits_ != 0; }
    std::int64_t negative() const { return static_cast<std::int64_t>(bits_); }
    std::uint64_t unsigned_value() const { return bits_; }
    double number() const { return number_; }  // any number kind
    // Text: the decoded text. Float: the number exactly as written.
    const std::string& text() const { return text_; }
    const std::vector<Value>& items() const { return items_; }
    // Object members in the order written; keys are unique.
    const std::vector<Member>& members() const { return members_; }
    // The member with this key, or null.
    const Value* find(std::string_view key) const;

    // The Turkish name of a kind, for error texts ("metin", "sayı", ...).
    static std::string_view kind_name(Kind k);

private:
    friend class Builder;
    Kind kind_ = Kind::Null;
    Position position_;
    Position end_;
    std::uint64_t bits_ = 0;
    double number_ = 0;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

struct Member {
    std::string key;
    Position key_position;  // the key's closing quote
    Value value;
};

// Parses one JSON value that fills the whole text (white space around it
// allowed). A byte-order mark is not white space and is refused.
core::Result<Value> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// ---- reading values -------------------------------------------------------
//
// Each `read` fills `out` from a value of the matching JSON type or fails
// naming the problem and its position; on failure `out` may be partly
// changed. Texts refuse null; unsigned fields take only a plain non-negative
// integer within their width (no sign, fraction or exponent); f32 takes any
// number within the float range (tiny values become zero); a list reads each
// element by its own rule; an optional reads null as empty.

core::Result<void> read(const Value& v, bool& out);
core::Result<void> read(const Value& v, std::string& out);
core::Result<void> read(const Value& v, std::uint8_t& out);
core::Result<void> read(const Value& v, std::uint16_t& out);
core::Result<void> read(const Value& v, std::uint32_t& out);
core::Result<void> read(const Value& v, std::uint64_t& out);
core::Result<void> read(const Value& v, float& out);
template <class T>
core::Result<void> read(const Value& v, std::vector<T>& out);
template <class T>
core::Result<void> read(const Value& v, std::optional<T>& out);

// Records: whatever `read_json(const Value&, T&)` ADL finds for them.
template <class T>
concept JsonRecord = requires(const Value& v, T& t) {
    { read_json(v, t) } -> std::same_as<core::Result<void>>;
};
template <JsonRecord T>
core::Result<void> read(const Value& v, T& out) {
    return read_json(v, out);
}

namespace detail {
// Puts a path piece ("`key`" or "[3]") in front of an error's text, so nested
// failures read "`devices`[0].`tint`: ...". A text that already starts with a
// back-quoted key or an index is taken to be a path.
core::Error at(core::Error e, std::string_view piece);
core::Error type_error(const Value& v, std::string_view expected);
std::string index_piece(std::size_t i);
}  // namespace detail

template <class T>
core::Result<void> read(const Value& v, std::vector<T>& out) {
    if (v.kind() != Value::Kind::Array) return tl::unexpected(detail::type_error(v, "dizi"));
    out.clear();
    out.reserve(v.items().size());
    for (std::size_t i = 0; i < v.items().size(); ++i) {
        T element{};
        auto r = read(v.items()[i], element);
        if (!r) return tl::unexpected(detail::at(std::move(r.error()), detail::index_piece(i)));
        out.push_back(std::move(element));
    }
    return {};
}

template <class T>
core::Result<void> read(const Value& v, std::optional<T>& out) {
    if (v.kind() == Value::Kind::Null) {
        out.reset();
        return {};
    }
    return read(v, out.emplace());
}

// Reads a record's fields from an object, in the order the calls come. The
// first failure sticks: later calls do nothing and finish() returns it, so a
// missing required key is reported as the first one in field order.
class Fields {
public:
    struct Options {
        // An array of the values in field order is read like the object:
        // a missing element of a `req` field, or an element left over, fails
        // with kLength; missing trailing `opt` fields keep their values.
        bool array_form = false;
        // A key no call asked for fails finish(), naming it and every key asked for.
        bool deny_unknown = false;
    };

    explicit Fields(const Value& v) : Fields(v, Options{}) {}
    Fields(const Value& v, Options options);

    template <class T>
    Fields& req(std::string_view key, T& out) {
        if (const Value* x = next(key, true)) take(key, read(*x, out));
        return *this;
    }
    template <class T>
    Fields& opt(std::string_view key, T& out) {
        if (const Value* x = next(key, false)) take(key, read(*x, out));
        return *this;
    }

    bool ok() const { return !error_; }
    core::Result<void> finish();

private:
    const Value* next(std::string_view key, bool required);
    void take(std::string_view key, core::Result<void> r);

    const Value& value_;
    Options options_;
    std::vector<std::string> keys_;  // every key asked for, in order
    std::vector<bool> used_;         // object form: members read
    std::size_t index_ = 0;          // array form: next element
    std::optional<core::Error> error_;
};

// ---- writing ----------------------------------------------------------------

// The pretty form every store file has. Fails on text that is not UTF-8, a
// float that is not finite, or binary values; the error names the key.
core::Result<std::string> write(const nlohmann::ordered_json& value);

// The shortest decimal text that reads back as the same 32-bit float; whole
// numbers keep one decimal place ("1.0"). The float must be finite.
std::string f32_text(float f);

}  // namespace proto::json
