/*
 * Parses JSON text into a tree of Value with source positions, reads scalars and record fields out
 * of that tree, and prints an ordered nlohmann document as indented text. Parsing runs nlohmann's
 * SAX parser over a CountingIterator, while Builder receives the events and looks at the shared
 * cursor to learn where each one happened. The read overloads and Fields turn Values into C++
 * values; a failure is a core::Error whose message gains one path piece per level through
 * detail::at. Fields holds its error back until finish, so a caller can ask for several members
 * and check once.
 */
#include "proto/json.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "proto/wire.hpp"

namespace proto::json {

namespace {

core::Error make_error(std::string message, std::string_view kind) {
    return core::Error(std::move(message), std::string(kind));
}

std::string backquoted(std::string_view key) {
    std::string s = "`";
    s += key;
    s += '`';
    return s;
}

// Line and column of the byte before `offset`, counting from the start.
Position position_at(std::string_view text, std::size_t offset) {
    Position p;
    p.offset = offset;
    // An offset past the end is kept in the result as given, but line and column stop at the last
    // byte.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and do not move the column, so a
        // two-byte letter counts as one column.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            // The newline itself stands at column 0 of the line it opens, which makes the first
            // character after it column 1.
            ++p.line;
            p.column = 0;
        } else if ((b & 0xC0) != 0x80) {
            ++p.column;
        }
    }
    return p;
}

// Hands nlohmann's lexer one byte at a time and publishes how far it has
// read: the SAX events carry no position, so the builder looks here instead.
// nlohmann takes a NUL byte for the end of the input, which would accept
// anything after one; a NUL is never valid JSON, so the lexer sees a byte
// that is refused wherever it stands.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    const char* p = nullptr;
    // Points at the cursor variable in parse(). nlohmann copies iterators by value, and all copies
    // write to that one variable, so the position is not lost with a copy.
    const char** mirror = nullptr;

    char operator*() const { return *p == '\0' ? '\xFF' : *p; }
    CountingIterator& operator++() {
        // The mirror is set after the step, so it points just past the last byte read and its
        // distance from the start of the text is the number of bytes consumed.
        ++p;
        *mirror = p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// The character whose last byte ends at `offset`, back-quoted, or its byte
// in hex when it is not printable text.
std::string offending(std::string_view text, std::size_t offset) {
    // The offset counts bytes read, so the character meant is the one before it; at 0 or past the
    // end there is none to name.
    if (offset == 0 || offset > text.size()) return {};
    // Only JSON's own punctuation is quoted back: the error may sit inside a
    // string, and a store's strings include passwords that must not reach a log.
    const char c = text[offset - 1];
    if (std::string_view("{}[],:\"").find(c) != std::string_view::npos) return "`" + std::string(1, c) + "`";
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return "karakter";
    // Control and non-ASCII bytes are named by value: they are what the reader
    // most needs to find, and they never form a readable secret.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The high four bits give the first digit and the low four the second: byte 0x1F is shown as
    // 1F.
    return std::string("bayt 0x") + kHex[byte >> 4] + kHex[byte & 0x0F];
}

}  // namespace

std::string describe(Position p) {
    // The leading space lets callers append the result straight to a message.
    return " (satır " + std::to_string(p.line) + ", sütun " + std::to_string(p.column) + ")";
}

std::string_view Value::kind_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Boolean: return "boole değeri";
        // The three number kinds differ in how the value is stored, which means nothing to the
        // reader of a message, so they share one word.
        case Kind::Negative:
        case Kind::Unsigned:
        case Kind::Float: return "sayı";
        case Kind::Text: return "metin";
        case Kind::Array: return "dizi";
        case Kind::Object: return "nesne";
    }
    return "değer";
}

const Value* Value::find(std::string_view key) const {
    // A linear search in document order. Builder refuses a repeated key, so in a parsed tree the
    // first match is also the sole one.
    for (const auto& m : members_) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

// Builds the Value tree from nlohmann's SAX events.
class Builder {
public:
    // The cursor is the variable that CountingIterator advances; it and the text must outlive the
    // builder, which keeps just pointers to them.
    Builder(std::string_view text, const char* const* cursor, std::size_t max_depth)
        : text_(text), cursor_(cursor), max_depth_(max_depth) {}

    Value root;
    // Set before a handler returns false, which is what stops the parse; parse() looks here first
    // because this error carries a position.
    std::optional<core::Error> error;

    bool null() {
        place(Value::Kind::Null, here());
        return true;
    }
    bool boolean(bool b) {
        place(Value::Kind::Boolean, here()).bits_ = b ? 1 : 0;
        return true;
    }
    bool number_integer(std::int64_t n) {
        // nlohmann reports integers written with a minus sign here, so -0 also arrives as
        // Negative, with the value 0.
        Value& v = place(Value::Kind::Negative, number_end());
        // The bits are kept in two's complement: -1 is stored as 2^64 - 1.
        v.bits_ = static_cast<std::uint64_t>(n);
        v.number_ = static_cast<double>(n);
        return true;
    }
    bool number_unsigned(std::uint64_t n) {
        Value& v = place(Value::Kind::Unsigned, number_end());
        v.bits_ = n;
        v.number_ = static_cast<double>(n);
        return true;
    }
    bool number_float(double d, const std::string& raw) {
        Value& v = place(Value::Kind::Float, number_end());
        v.number_ = d;
        // The digits as written are needed later: read for float converts from them, and
        // read_unsigned uses them to tell a fraction from an integer too large for 64 bits.
        v.text_ = raw;
        return true;
    }
    bool string(std::string& s) {
        // nlohmann hands over its token buffer by non-const reference, so the text can be moved
        // out instead of copied.
        place(Value::Kind::Text, here()).text_ = std::move(s);
        return true;
    }
    bool binary(nlohmann::json::binary_t&) {
        // The text parser never produces binary values.
        error = make_error("geçersiz JSON: ikili değer" + describe(here()), kSyntax);
        return false;
    }
    // The element count is ignored, since nlohmann does not know it in advance when it reads text.
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        const Position at = here();
        Frame& top = stack_.back();
        // The set belongs to the innermost object, so a nested object may use the same key again.
        // The insert copies the key, which leaves it intact for the message and for the move
        // below.
        if (!top.keys.insert(k).second) {
            error = make_error("yinelenen alan: " + backquoted(k) + describe(at), kDuplicate);
            return false;
        }
        // Held until the next value event, when place() turns it into the key of the new member.
        pending_key_ = std::move(k);
        pending_key_position_ = at;
        return true;
    }
    bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception&) {
        // The lexer counts the end of input as one more character read.
        if (offset > text_.size()) {
            error = make_error("geçersiz JSON: metin beklenmedik yerde bitti" + describe(position_at(text_, offset)),
                               kSyntax);
            return false;
        }
        // The last token and nlohmann's exception go unused, as both can carry text of the input
        // that offending() keeps out of messages.
        const Position at = position_at(text_, offset);
        const std::string what = offending(text_, offset);
        // Once the root value is complete, whatever follows is surplus: "{} x" fails as kTrailing,
        // while "{x}" fails as kSyntax.
        if (done_) {
            error = make_error("değerden sonra fazladan içerik: " + what + describe(at), kTrailing);
        } else {
            error = make_error("geçersiz JSON: beklenmeyen " + what + describe(at), kSyntax);
        }
        return false;
    }

private:
    struct Frame {
        // Points into the tree under construction. It stays valid because a parent's vector grows
        // only while that parent is on top of the stack, after its earlier children have been
        // popped.
        Value* container;
        // The keys met so far in this object; for an array it stays empty.
        std::unordered_set<std::string> keys;
    };

    std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    // Line and column move forward with the parser, so each event costs only
    // the bytes since the previous one.
    Position advance_to(std::size_t offset) {
        // Offsets must not go backwards: for a smaller one the loop does nothing, and the line and
        // column returned would belong to a later byte.
        for (; scanned_ < offset; ++scanned_) {
            const auto b = static_cast<unsigned char>(text_[scanned_]);
            if (b == '\n') {
                ++line_;
                column_ = 0;
            } else if ((b & 0xC0) != 0x80) {
                ++column_;
            }
        }
        return Position{offset, line_, column_};
    }
    // The position of the last byte read, which for a string is its closing quote and for true,
    // false or null the last letter.
    Position here() { return advance_to(consumed()); }
    // The lexer reads one byte past a number to see where it ends; a number
    // token itself always ends with a digit.
    Position number_end() {
        std::size_t c = consumed();
        // In "[12,3]" the event for 12 comes with four bytes consumed, the comma included, so c
        // drops to 3 and names the digit 2. A number that ends the text has no extra byte, and c
        // stays.
        if (c > 0 && (text_[c - 1] < '0' || text_[c - 1] > '9')) --c;
        return advance_to(c);
    }

    Value& place(Value::Kind kind, Position at) {
        Value* v = nullptr;
        // With no open container the value is the root; otherwise it becomes a new item of the
        // innermost array or a new member of the innermost object.
        if (stack_.empty()) {
            v = &root;
        } else if (Value* parent = stack_.back().container; parent->kind_ == Value::Kind::Array) {
            v = &parent->items_.emplace_back();
        } else {
            parent->members_.push_back(Member{std::move(pending_key_), pending_key_position_, Value{}});
            v = &parent->members_.back().value;
        }
        v->kind_ = kind;
        v->position_ = at;
        // For a scalar the end equals the position; close() replaces it for a container.
        v->end_ = at;
        // A scalar root is complete at once, whereas a container root is complete when close()
        // empties the stack.
        if (stack_.empty() && kind != Value::Kind::Object && kind != Value::Kind::Array) done_ = true;
        return *v;
    }

    bool open(Value::Kind kind) {
        const Position at = here();
        // Checked before the value is placed. With a limit of 2, "[[1]]" passes, and a third
        // opening bracket finds two frames on the stack and fails.
        if (stack_.size() >= max_depth_) {
            error = make_error("iç içe geçme çok derin (en çok " + std::to_string(max_depth_) + " düzey)" +
                                   describe(at),
                               kDepth);
            return false;
        }
        Value& v = place(kind, at);
        // The pointer is taken after place() has grown the parent's vector; one taken earlier
        // could dangle.
        stack_.push_back(Frame{&v, {}});
        return true;
    }

    bool close() {
        // The closing bracket's position, which Fields gives for a missing field or a wrong array
        // length.
        stack_.back().container->end_ = here();
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
        return true;
    }

    std::string_view text_;
    const char* const* cursor_;
    std::size_t max_depth_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    Position pending_key_position_;
    bool done_ = false;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

core::Result<Value> parse(std::string_view text, std::size_t max_depth) {
    // nlohmann skips a byte-order mark silently; a store file is plain JSON.
    if (text.size() >= 1 && static_cast<unsigned char>(text[0]) == 0xEF) {
        // The first byte decides alone, because no JSON text can begin with 0xEF.
        return tl::unexpected(make_error("geçersiz JSON: beklenmeyen bayt sırası işareti" +
                                             describe(position_at(text, 1)),
                                         kSyntax));
    }
    const char* cursor = text.data();
    Builder builder(text, &cursor, max_depth);
    CountingIterator first{text.data(), &cursor};
    CountingIterator last{text.data() + text.size(), &cursor};
    try {
        // In its default strict mode sax_parse reads on to the end of the text after the value,
        // which is how surplus content reaches parse_error.
        const bool ok = nlohmann::json::sax_parse(first, last, &builder);
        if (builder.error) return tl::unexpected(std::move(*builder.error));
        if (!ok) return tl::unexpected(make_error("geçersiz JSON", kSyntax));
    } catch (const std::bad_alloc&) {
        return tl::unexpected(make_error("JSON okunamadı: bellek yetmedi", kSyntax));
    } catch (const std::exception&) {
        return tl::unexpected(make_error("geçersiz JSON", kSyntax));
    }
    // The root is a member of a local, so without std::move the whole tree would be copied.
    return std::move(builder.root);
}

// ---- reading ----------------------------------------------------------------

namespace detail {

core::Error at(core::Error e, std::string_view piece) {
    // The first character of the message shows whether it already starts with a path. An error in
    // the name of item 2 grows from "`name`: ..." to "[2].`name`: ..." and then to
    // "`items`[2].`name`: ...", so a message without a path must not begin with a back-quote or a
    // bracket.
    const std::string& m = e.message();
    std::string message(piece);
    if (!m.empty() && m[0] == '`') {
        message += '.';
        message += m;
    } else if (!m.empty() && m[0] == '[') {
        message += m;
    } else {
        message += ": ";
        message += m;
    }
    core::Error out(std::move(message), e.kind());
    // The message changes, so a new error is built; its causes have to be carried over one by one.
    for (const auto& c : e.causes()) out = std::move(out).caused_by(c);
    return out;
}

core::Error type_error(const Value& v, std::string_view expected) {
    std::string m(expected);
    m += " bekleniyordu, ";
    m += Value::kind_name(v.kind());
    m += " bulundu";
    return make_error(m + describe(v.position()), kType);
}

std::string index_piece(std::size_t i) { return "[" + std::to_string(i) + "]"; }

}  // namespace detail

namespace {

core::Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max) {
    const std::string range = " izin verilen aralığın dışında (0-" + std::to_string(max) + ")";
    switch (v.kind()) {
        case Value::Kind::Unsigned:
            // For a maximum of 255, the number 300 is a range error, while a wrong form such as -5
            // or 1.5 is a type error.
            if (v.unsigned_value() > max) {
                return tl::unexpected(
                    make_error(std::to_string(v.unsigned_value()) + range + describe(v.position()), kRange));
            }
            return v.unsigned_value();
        case Value::Kind::Negative:
            return tl::unexpected(make_error(
                "işaretsiz tam sayı bekleniyordu, eksi işaretli sayı bulundu" + describe(v.position()), kType));
        case Value::Kind::Float:
            // Beyond 64 bits nlohmann keeps even a negative integer as a float.
            if (v.text().starts_with('-')) {
                return tl::unexpected(make_error(
                    "işaretsiz tam sayı bekleniyordu, eksi işaretli sayı bulundu" + describe(v.position()), kType));
            }
            // The written form decides, not the value: 1.0 and 1e3 are refused although both are
            // whole numbers.
            if (v.text().find_first_of(".eE") != std::string::npos) {
                return tl::unexpected(make_error(
                    "işaretsiz tam sayı bekleniyordu, kesirli ya da üslü sayı bulundu" + describe(v.position()),
                    kType));
            }
            // Digits alone, but beyond 64 bits.
            return tl::unexpected(make_error(v.text() + range + describe(v.position()), kRange));
        default:
            return tl::unexpected(detail::type_error(v, "işaretsiz tam sayı"));
    }
}

// Reads an unsigned integer bounded by the largest value of T, so the cast below loses nothing.
// 256 for a std::uint8_t fails, and out keeps its old value.
template <class T>
core::Result<void> read_width(const Value& v, T& out) {
    auto n = read_unsigned(v, std::numeric_limits<T>::max());
    if (!n) return tl::unexpected(std::move(n.error()));
    out = static_cast<T>(*n);
    return {};
}

}  // namespace

core::Result<void> read(const Value& v, bool& out) {
    // Nothing is converted: the number 1 and the text "true" are both type errors.
    if (v.kind() != Value::Kind::Boolean) return tl::unexpected(detail::type_error(v, "boole değeri"));
    out = v.boolean();
    return {};
}

core::Result<void> read(const Value& v, std::string& out) {
    if (v.kind() != Value::Kind::Text) return tl::unexpected(detail::type_error(v, "metin"));
    out = v.text();
    return {};
}

core::Result<void> read(const Value& v, std::uint8_t& out) { return read_width(v, out); }
core::Result<void> read(const Value& v, std::uint16_t& out) { return read_width(v, out); }
core::Result<void> read(const Value& v, std::uint32_t& out) { return read_width(v, out); }
core::Result<void> read(const Value& v, std::uint64_t& out) { return read_width(v, out); }

core::Result<void> read(const Value& v, float& out) {
    switch (v.kind()) {
        case Value::Kind::Unsigned:
            // Integers are accepted for a float and rounded when they need more than its 24 bits
            // of precision: 16777217 becomes 16777216.
            out = static_cast<float>(v.unsigned_value());
            return {};
        case Value::Kind::Negative:
            out = static_cast<float>(v.negative());
            return {};
        case Value::Kind::Float: {
            // From the written digits, not from the double, so the one rounding
            // is straight to float and the writer's shortest form reads back.
            const std::string& s = v.text();
            float f = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
            // from_chars reports the same error for a number too large and one too small, and the
            // double tells them apart: 1e-60 is read as 0 and -1e-60 as -0, while 1e60 goes on to
            // the range error below.
            if (ec == std::errc::result_out_of_range && std::fabs(v.number()) < 1.0) {
                out = std::copysign(0.0f, static_cast<float>(v.number()));
                return {};
            }
            if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(f)) {
                return tl::unexpected(
                    make_error(s + " 32 bitlik kayan nokta aralığının dışında" + describe(v.position()), kRange));
            }
            out = f;
            return {};
        }
        default:
            return tl::unexpected(detail::type_error(v, "sayı"));
    }
}

// ---- Fields -----------------------------------------------------------------

Fields::Fields(const Value& v, Options options) : value_(v), options_(options) {
    // A constructor cannot return an error, so a value of the wrong kind is remembered in error_;
    // next() then yields nullptr and finish() reports it.
    if (v.kind() == Value::Kind::Object) {
        used_.assign(v.members().size(), false);
    } else if (!(options.array_form && v.kind() == Value::Kind::Array)) {
        error_ = detail::type_error(v, options.array_form ? "nesne ya da dizi" : "nesne");
    }
}

const Value* Fields::next(std::string_view key, bool required) {
    // After an error nothing more is looked up. A null result without an error means that an
    // optional field is absent.
    if (error_) return nullptr;
    // Recorded for found and missing fields alike: the count gives the index in array form, and
    // finish() lists the names as the expected fields.
    keys_.emplace_back(key);
    if (value_.kind() == Value::Kind::Array) {
        // In array form the first call takes item 0, the second item 1 and so on, so callers must
        // ask in the order of the array; the key serves the message alone.
        const std::size_t i = keys_.size() - 1;
        const auto& items = value_.items();
        if (i < items.size()) return &items[i];
        if (required) {
            error_ = make_error("geçersiz uzunluk: " + std::to_string(items.size()) + " öğeli dizide " +
                                    backquoted(key) + " (" + std::to_string(i + 1) + ". değer) eksik" +
                                    describe(value_.end()),
                                kLength);
        }
        return nullptr;
    }
    const auto& members = value_.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) {
            // Marks the member as known, so finish() does not report it as unknown.
            used_[i] = true;
            return &members[i].value;
        }
    }
    if (required) error_ = make_error("eksik alan: " + backquoted(key) + describe(value_.end()), kMissing);
    return nullptr;
}

void Fields::take(std::string_view key, core::Result<void> r) {
    // Puts the field's name in front of the failure; a successful read leaves error_ as it was.
    if (!r) error_ = detail::at(std::move(r.error()), backquoted(key));
}

core::Result<void> Fields::finish() {
    // To be called after the last next(): a field not yet asked for would count as unknown, or its
    // array item as one too many.
    if (error_) return tl::unexpected(*error_);
    if (value_.kind() == Value::Kind::Array) {
        // Fewer items than keys is fine here, since next() has already reported a missing required
        // one. Three items for two keys fail.
        if (value_.items().size() > keys_.size()) {
            return tl::unexpected(make_error("geçersiz uzunluk: " + std::to_string(value_.items().size()) +
                                                 " öğeli dizi, en çok " + std::to_string(keys_.size()) +
                                                 " değer bekleniyordu" + describe(value_.end()),
                                             kLength));
        }
        return {};
    }
    if (options_.deny_unknown) {
        const auto& members = value_.members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Members are checked in document order, and the first unknown one ends the check.
            if (used_[i]) continue;
            std::string m = "bilinmeyen alan " + backquoted(members[i].key) + "; beklenen alanlar: ";
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                if (k > 0) m += ", ";
                m += backquoted(keys_[k]);
            }
            return tl::unexpected(make_error(m + describe(members[i].key_position), kUnknown));
        }
    }
    return {};
}

// ---- writing ----------------------------------------------------------------

std::string f32_text(float f) {
    // Zero is handled apart, and signbit is needed because -0.0 compares equal to 0.
    if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
    char buf[64];
    // Gives the shortest digits that read back as the same float, with one digit before the point.
    // f must be finite, as "inf" has no exponent to split off; Printer::put refuses such numbers
    // beforehand.
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.2345679e+08"

    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus but not a plus, so "+08" is cut to "08" and read as 8.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // digits × 10^k, with kk digits before the decimal point.
    const int length = static_cast<int>(digits.size());
    // 123.5 arrives as "1.235e+02": the digits are 1235, kk is 3 and k is -1, so the point goes
    // after the third digit.
    const int kk = exponent + 1;
    const int k = kk - length;
    if (k >= 0 && kk <= 13) {
        // 1200 has the digits 12, kk 4 and k 2, and becomes "1200.0"; the ".0" keeps a whole
        // number recognisable as a float.
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        out += "0.";
        // 0.00123 has the digits 123 and kk -2, so two zeros go between the point and the digits.
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // Reached from 1e13 upwards and for numbers below 1e-6. 1e-7 has kk -6 and is written
        // "1e-7", without the zero padding to_chars gives the exponent.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// Appends a document to out, two spaces per level, while path_ names the place being written.
// After an error both are left as they stood, so one Printer serves one document.
class Printer {
public:
    std::string out;

    std::optional<core::Error> put(const nlohmann::ordered_json& j, std::size_t level) {
        using T = nlohmann::ordered_json::value_t;
        switch (j.type()) {
            case T::null: out += "null"; return {};
            case T::boolean: out += j.get<bool>() ? "true" : "false"; return {};
            case T::number_integer: out += std::to_string(j.get<std::int64_t>()); return {};
            case T::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return {};
            case T::number_float: {
                const double d = j.get<double>();
                // NaN and infinity fail the first test; the second keeps the cast below within the
                // range of float.
                if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) {
                    return failure("sayı 32 bitlik kayan nokta olarak yazılamıyor");
                }
                // Narrowed before printing, so the double 0.1 comes out as 0.1 and digits beyond
                // float precision are dropped.
                out += f32_text(static_cast<float>(d));
                return {};
            }
            case T::string: return text(j.get_ref<const std::string&>());
            case T::array: {
                if (j.empty()) {
                    out += "[]";
                    return {};
                }
                out += "[\n";
                std::size_t i = 0;
                for (const auto& e : j) {
                    indent(level + 1);
                    // Pushed before the element is written so that a failure inside it can name
                    // its index. An early return skips the pop, because failure() has used the
                    // path by then.
                    path_.push_back(detail::index_piece(i));
                    if (auto err = put(e, level + 1)) return err;
                    path_.pop_back();
                    // The counter is raised before the comparison, so the last element gets a
                    // newline without a comma.
                    out += ++i < j.size() ? ",\n" : "\n";
                }
                indent(level);
                out += ']';
                return {};
            }
            case T::object: {
                if (j.empty()) {
                    out += "{}";
                    return {};
                }
                out += "{\n";
                std::size_t i = 0;
                for (const auto& [key, e] : j.items()) {
                    indent(level + 1);
                    // On the path before the key itself is written, so a key that is not valid
                    // UTF-8 is located as well.
                    path_.push_back(backquoted(key));
                    if (auto err = text(key)) return err;
                    out += ": ";
                    if (auto err = put(e, level + 1)) return err;
                    path_.pop_back();
                    out += ++i < j.size() ? ",\n" : "\n";
                }
                indent(level);
                out += '}';
                return {};
            }
            case T::binary:
            case T::discarded: break;
        }
        return failure("ikili ya da geçersiz değer JSON olarak yazılamaz");
    }

private:
    void indent(std::size_t level) { out.append(2 * level, ' '); }

    core::Error failure(std::string problem) const {
        core::Error e(std::move(problem), std::string(kType));
        // Goes from the innermost piece outwards, as detail::at adds to the front: the path `a`,
        // [2] gives "`a`[2]: " and then the problem.
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) e = detail::at(std::move(e), *it);
        return e;
    }

    std::optional<core::Error> text(const std::string& s) {
        // The whole text is checked before a byte of it is written, which lets the loop pass bytes
        // of 0x80 and above through unchanged.
        if (!valid_utf8(s)) return failure("metin geçerli UTF-8 değil");
        static constexpr char kHex[] = "0123456789abcdef";
        out += '"';
        for (char c : s) {
            const auto b = static_cast<unsigned char>(c);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (b < 0x20) {
                        out += "\\u00";
                        out += kHex[b >> 4];
                        out += kHex[b & 0xF];
                    } else {
                        out += c;
                    }
            }
        }
        out += '"';
        return {};
    }

    std::vector<std::string> path_;
};

}  // namespace

core::Result<std::string> write(const nlohmann::ordered_json& value) {
    try {
        Printer p;
        // An empty optional means success. The text ends with the last bracket or scalar, with no
        // newline after it.
        if (auto err = p.put(value, 0)) return tl::unexpected(std::move(*err));
        return std::move(p.out);
    } catch (const std::bad_alloc&) {
        return tl::unexpected(make_error("JSON yazılamadı: bellek yetmedi", kType));
    } catch (const std::exception&) {
        return tl::unexpected(make_error("JSON yazılamadı", kType));
    }
}

}  // namespace proto::json
