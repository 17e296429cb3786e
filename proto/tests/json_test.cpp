/*
 * Parses JSON text into a tree of positioned values, reads typed fields out of it and writes
 * documents back as text, checking all three against tables of exact inputs and outputs. Text goes
 * through parse() first, which settles syntax, duplicate keys, trailing bytes and depth. The
 * resulting Value then goes to read(), where widths and types are judged, and records are read by
 * the read_json overloads defined below through a Fields chain closed by finish(). Each refusal is
 * checked by its kind and most also by fragments of the Turkish message, so rewording an error or
 * moving a position breaks these tests. The writing half starts from an ordered_json and feeds its
 * output to parse() again to prove that nothing was lost.
 */
#include "proto/json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "proto/perms.hpp"

namespace proto::json {
namespace {

using nlohmann::ordered_json;

// Shared by the parser's table and the record reader's. The text is a std::string, not a char
// pointer, so that a case can carry a NUL byte.
struct JsonRefusal {
    const char* name;
    std::string text;
    std::string_view kind;
    std::vector<std::string> says;  // substrings the error text must hold
};

// Positions point at the last character consumed when the fault was noticed. In {"a":1,"a":2} the
// second key closes with the quote in column 10, so a duplicate is reported there and not at the
// key's start. Empty text has consumed nothing, hence column 0.
TEST(JsonParse, RefusesWhatAStoreMustNotHalfRead) {
    // The cases with a NUL give their length explicitly, since building a string from a bare
    // literal would stop at the NUL and test a shorter, possibly valid text. For example
    // "[1]\0[2]" is 7 bytes, but without the count it would be just [1].
    const std::vector<JsonRefusal> cases = {
        {"duplicate key", R"({"a":1,"a":2})", kDuplicate, {"yinelenen alan: `a`", "(satır 1, sütun 10)"}},
        {"duplicate in nested object", R"({"x":{"b":1,"c":2,"b":3}})", kDuplicate, {"`b`"}},
        {"duplicate inside an array element", R"([{"k":1},{"k":1,"k":1}])", kDuplicate, {"`k`"}},
        {"duplicate on a later line", "{\n  \"a\": 1,\n  \"a\": 2\n}", kDuplicate, {"`a`", "(satır 3, sütun 5)"}},
        {"garbage after the value", "{} x", kTrailing, {"karakter", "(satır 1, sütun 4)"}},
        {"second value", "1 2", kTrailing, {"karakter"}},
        {"extra brace", "{\"a\":1}}", kTrailing, {"`}`"}},
        {"comment after the value", "{} // yorum", kTrailing, {"karakter"}},
        {"NUL after the value", std::string("{}\0", 3), kTrailing, {"bayt 0x00", "(satır 1, sütun 3)"}},
        {"NUL then more", std::string("[1]\0[2]", 7), kTrailing, {"bayt 0x00"}},
        {"NUL inside a text", std::string("\"a\0\"", 4), kSyntax, {"bayt 0x00", "(satır 1, sütun 3)"}},
        {"NUL inside an array", std::string("[1,\0]", 5), kSyntax, {"bayt 0x00"}},
        {"empty text", "", kSyntax, {"bitti", "(satır 1, sütun 0)"}},
        {"white space only", " \n\t", kSyntax, {"bitti", "(satır 2, sütun 1)"}},
        {"cut short", "[1,2", kSyntax, {"bitti"}},
        {"trailing comma", "{\"a\":1,}", kSyntax, {"`}`", "(satır 1, sütun 8)"}},
        {"comment inside", "{/*x*/}", kSyntax, {"karakter"}},
        {"byte-order mark", "\xEF\xBB\xBF{}", kSyntax, {"(satır 1, sütun 1)"}},
        {"NaN", "NaN", kSyntax, {"karakter"}},
        {"control character in a text", "\"a\x01\"", kSyntax, {"0x01"}},
        {"invalid UTF-8 in a text", "\"a\xFF\"", kSyntax, {"0xFF"}},
        {"lone surrogate escape", R"("\ud800")", kSyntax, {"(satır 1"}},
        {"single quotes", "{'a':1}", kSyntax, {"karakter"}},
        {"bad escape inside a text is not quoted back", R"({"parola":"gizli\q"})", kSyntax, {"karakter"}},
        {"number overflowing a double", "1e400", kSyntax, {"(satır 1"}},
    };
    // The ASSERT ends the whole test at the first text wrongly accepted, because error() may be
    // asked only of a failed result. The EXPECTs after it let the remaining cases run.
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().kind(), c.kind) << c.name << ": " << v.error().to_string();
        for (const auto& s : c.says) {
            EXPECT_NE(v.error().to_string().find(s), std::string::npos)
                << c.name << ": " << v.error().to_string() << " lacks " << s;
        }
    }
}

TEST(JsonParse, AcceptsWhiteSpaceAroundTheValueAndKeepsPositions) {
    auto v = parse(" \t\r\n{\"a\": [1, -2, 3.50, \"ç\", null, true],\n \"b\": {}}\n\t ");
    ASSERT_TRUE(v) << v.error().to_string();
    ASSERT_EQ(v->kind(), Value::Kind::Object);
    EXPECT_EQ(v->position(), (Position{5, 2, 1}));
    EXPECT_EQ(v->end().line, 3);
    ASSERT_EQ(v->members().size(), 2u);
    EXPECT_EQ(v->members()[0].key, "a");
    // A key's position is its closing quote: bytes 6 to 8 hold "a" with its quotes, so the result
    // is byte 8, column 4.
    EXPECT_EQ(v->members()[0].key_position, (Position{8, 2, 4}));
    const auto& items = v->find("a")->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].kind(), Value::Kind::Unsigned);
    EXPECT_EQ(items[0].position(), (Position{12, 2, 8}));  // the lexer's look-ahead is not counted
    EXPECT_EQ(items[1].kind(), Value::Kind::Negative);
    EXPECT_EQ(items[1].negative(), -2);
    EXPECT_EQ(items[2].kind(), Value::Kind::Float);
    // The number's source spelling is kept: 3.50 retains its final zero, which a round trip
    // through a double would lose.
    EXPECT_EQ(items[2].text(), "3.50");
    EXPECT_EQ(items[3].text(), "ç");
    EXPECT_EQ(items[3].position().column, 23);  // columns count characters, not bytes
    EXPECT_EQ(items[4].kind(), Value::Kind::Null);
    EXPECT_TRUE(items[5].boolean());
    EXPECT_EQ(v->find("b")->kind(), Value::Kind::Object);
    EXPECT_EQ(v->find("c"), nullptr);
}

// The limit is inclusive: kMaxDepth levels pass and one more fails. The refusal is placed at the
// opener that crosses the limit, column 129 in a row of brackets, so the limit is 128.
TEST(JsonParse, BoundsNestingDepth) {
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parse(nested(kMaxDepth)));
    auto deep = parse(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind(), kDepth);
    EXPECT_NE(deep.error().to_string().find("(satır 1, sütun 129)"), std::string::npos);

    // Objects count toward depth just as arrays do. None of these 200 is closed, yet the error is
    // about depth and not about the text ending, because the parser gives up at the opener that is
    // too deep, before it reaches the end.
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    auto deep_objects = parse(objects);
    ASSERT_FALSE(deep_objects);
    EXPECT_EQ(deep_objects.error().kind(), kDepth);

    // A megabyte of openers stops at the limit instead of exhausting the stack.
    auto bomb = parse(std::string(1 << 20, '['));
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().kind(), kDepth);

    // The second argument replaces the default limit, with the same inclusive edge.
    EXPECT_TRUE(parse(nested(10), 10));
    EXPECT_FALSE(parse(nested(11), 10));
}

// ---- scalars --------------------------------------------------------------------

template <class T>
struct ScalarCase {
    std::string text;
    std::optional<T> value;        // what reads, or nothing
    std::string_view kind = {};    // the error kind otherwise
};

template <class T>
void check_scalars(const char* type, const std::vector<ScalarCase<T>>& cases) {
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << type << " " << c.text;
        T out{};
        auto r = read(*v, out);
        if (c.value) {
            ASSERT_TRUE(r) << type << " " << c.text << ": " << r.error().to_string();
            EXPECT_EQ(out, *c.value) << type << " " << c.text;
        } else {
            ASSERT_FALSE(r) << type << " " << c.text;
            EXPECT_EQ(r.error().kind(), c.kind) << type << " " << c.text << ": " << r.error().to_string();
            EXPECT_NE(r.error().to_string().find("(satır 1, sütun"), std::string::npos) << r.error().to_string();
        }
    }
}

// Type is judged by how the number is written, not by its value: 1.0, 1E0 and -0 are whole numbers
// that would fit a u8, yet they are type errors. Only a plain run of digits that is too large,
// such as 256, is a range error.
TEST(JsonRead, UnsignedFieldsTakePlainIntegersWithinTheirWidth) {
    check_scalars<std::uint8_t>("u8", {
                                          {"0", 0},
                                          {"255", 255},
                                          {"256", {}, kRange},
                                          {"-0", {}, kType},
                                          {"-1", {}, kType},
                                          {"1.0", {}, kType},
                                          {"1e3", {}, kType},
                                          {"1E0", {}, kType},
                                          {"\"1\"", {}, kType},
                                          {"true", {}, kType},
                                          {"null", {}, kType},
                                      });
    check_scalars<std::uint16_t>("u16", {{"65535", 65535}, {"65536", {}, kRange}, {"70000", {}, kRange}});
    check_scalars<std::uint32_t>("u32", {{"4294967295", 4294967295u}, {"4294967296", {}, kRange}});
    // Digits past the 64-bit maximum must still be told apart from a fraction:
    // 18446744073709551616 is one too many and a range error, while 1.5 is a type error. A
    // negative number is a type error however large it is.
    check_scalars<std::uint64_t>("u64", {
                                            {"18446744073709551615", 18446744073709551615ull},
                                            {"18446744073709551616", {}, kRange},
                                            {"99999999999999999999999", {}, kRange},
                                            {"-9223372036854775809", {}, kType},
                                            {"1.5", {}, kType},
                                        });
}

TEST(JsonRead, TextsBooleansAndFloats) {
    check_scalars<std::string>("text", {
                                           {R"("a\u00e7\n")", "aç\n"},
                                           {R"("")", ""},
                                           {"null", {}, kType},
                                           {"1", {}, kType},
                                           {"[]", {}, kType},
                                       });
    check_scalars<bool>("bool", {{"true", true}, {"false", false}, {"1", {}, kType}, {"\"true\"", {}, kType}});
    // Rounding is accepted and overflow is not. 16777217 is 2^24 + 1, which a float cannot hold,
    // so it reads as 16777216; 1e-50 is too small and becomes zero; 1e39 exceeds FLT_MAX and is
    // refused instead of turning into infinity.
    check_scalars<float>("f32", {
                                    {"1", 1.0f},
                                    {"-2", -2.0f},
                                    {"0.7", 0.7f},
                                    {"1.5e-7", 1.5e-7f},
                                    {"16777217", 16777216.0f},
                                    {"3.4028235e38", FLT_MAX},
                                    {"1e39", {}, kRange},
                                    {"-1e39", {}, kRange},
                                    {"1e-50", 0.0f},
                                    {"\"1.0\"", {}, kType},
                                    {"null", {}, kType},
                                });
}

// ---- records --------------------------------------------------------------------

struct Item {
    std::string name;
    // The default is not zero, so a test can tell a field left alone from one that was overwritten
    // with an empty value.
    std::uint8_t n = 7;
    bool operator==(const Item&) const = default;
};

// With array_form the order of the req and opt calls is also the order of the elements: ["b", 3]
// gives name "b" and n 3, and ["c"] leaves n at 7. Swapping the two calls would change which
// arrays are accepted.
core::Result<void> read_json(const Value& v, Item& out) {
    Fields f(v, {.array_form = true});
    f.req("name", out.name).opt("n", out.n);
    return f.finish();
}

// Covers one field of each shape the reader handles: required and optional scalars, a list, a
// nullable text, a nested record and a list of records. Defaults such as port 21118 and flag true
// differ from zero values so that a skipped field shows.
struct Sample {
    std::string id;
    std::uint16_t port = 21118;
    bool flag = true;
    std::vector<std::string> tags;
    std::optional<std::string> note;
    SessionPerms perms;
    std::vector<Item> items;
    float level = 1.0f;
};

// The chain reports nothing by itself; a failure surfaces only in the result of finish(), which
// must therefore be returned. The default options refuse an array in place of the object and skip
// unknown keys.
core::Result<void> read_json(const Value& v, Sample& out) {
    Fields f(v);
    f.req("id", out.id)
        .opt("port", out.port)
        .opt("flag", out.flag)
        .opt("tags", out.tags)
        .opt("note", out.note)
        .opt("perms", out.perms)
        .opt("items", out.items)
        .opt("level", out.level);
    return f.finish();
}

// Folds the parse and read errors into one result, so a caller cannot tell from the type which
// step failed. Tests here distinguish them by kind.
core::Result<Sample> read_sample(const std::string& text) {
    auto v = parse(text);
    if (!v) return tl::unexpected(v.error());
    Sample s;
    if (auto r = read(*v, s); !r) return tl::unexpected(r.error());
    return s;
}

TEST(JsonFields, MissingOptionalKeysKeepDefaultsAndUnknownKeysAreSkipped) {
    // The unknown key comes first and holds nested values, so skipping it must pass over a whole
    // subtree. A null for the optional note counts as absent.
    auto s = read_sample(R"({"zz": {"deep": [1, {"x": null}]}, "id": "abc", "tags": ["a", "b"], "note": null})");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->id, "abc");
    EXPECT_EQ(s->port, 21118);
    EXPECT_TRUE(s->flag);
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(s->note);
    EXPECT_EQ(s->level, 1.0f);

    // The keys are out of field order here, which an object allows. The perms array is positional:
    // its first element is view, its second input and its last restart. The items mix the object
    // form with the array form in one list.
    auto full = read_sample(R"({"level": 0.25, "id": "x", "port": 1, "flag": false, "note": "n",
        "perms": [true, false, false, false, false, false, false, true],
        "items": [{"name": "a"}, ["b", 3], ["c"]]})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->port, 1);
    EXPECT_FALSE(full->flag);
    EXPECT_EQ(full->note, "n");
    EXPECT_TRUE(full->perms.view);
    EXPECT_TRUE(full->perms.restart);
    EXPECT_FALSE(full->perms.input);
    EXPECT_EQ(full->items, (std::vector<Item>{{"a", 7}, {"b", 3}, {"c", 7}}));
    EXPECT_EQ(full->level, 0.25f);
}

// A nested failure is prefixed with its path, keys in backquotes and list indexes from zero, so
// 256 in the second item's n reads `items`[1].`n`. A missing key has no place of its own, so the
// position is the object's closing brace, column 11 in {"port": 1}. In array form a missing value
// is a length error, not a missing key.
TEST(JsonFields, FailuresNameTheKeyPathAndPosition) {
    const std::vector<JsonRefusal> cases = {
        {"required key missing", R"({"port": 1})", kMissing, {"eksik alan: `id`", "(satır 1, sütun 11)"}},
        {"null for a text", R"({"id": null})", kType, {"`id`: metin bekleniyordu, null bulundu"}},
        {"wrong type", R"({"id": "a", "flag": "yes"})", kType, {"`flag`: boole değeri bekleniyordu"}},
        {"port beyond u16", R"({"id": "a", "port": 70000})", kRange, {"`port`", "70000"}},
        {"negative port", R"({"id": "a", "port": -1})", kType, {"`port`"}},
        {"null inside a list of texts", R"({"id": "a", "tags": ["x", null]})", kType, {"`tags`[1]: metin"}},
        {"nested record", R"({"id": "a", "items": [{"name": "a"}, {"name": "b", "n": 256}]})", kRange,
         {"`items`[1].`n`: 256"}},
        {"nested required key", R"({"id": "a", "items": [{"n": 1}]})", kMissing, {"`items`[0]: eksik alan: `name`"}},
        {"nested perms", R"({"id": "a", "perms": {"view": true}})", kMissing, {"`perms`: eksik alan: `input`"}},
        {"array form too long", R"({"id": "a", "items": [["a", 1, 2]]})", kLength, {"`items`[0]: geçersiz uzunluk"}},
        {"array form lacks a required value", R"({"id": "a", "items": [[]]})", kLength, {"`name`"}},
        {"array where no array form is allowed", R"(["a"])", kType, {"nesne bekleniyordu, dizi bulundu"}},
        {"not a record", R"("a")", kType, {"nesne bekleniyordu, metin bulundu"}},
        {"float out of range", R"({"id": "a", "level": 1e39})", kRange, {"`level`"}},
    };
    for (const auto& c : cases) {
        auto s = read_sample(c.text);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().kind(), c.kind) << c.name << ": " << s.error().to_string();
        for (const auto& say : c.says) {
            EXPECT_NE(s.error().to_string().find(say), std::string::npos)
                << c.name << ": " << s.error().to_string() << " lacks " << say;
        }
    }
}

// Both b and a are absent, and b is named because it is asked for first; neither the alphabet nor
// the text's order matters. The key c is present, but it is asked for after the failure and so
// stays unread.
TEST(JsonFields, ReportsTheFirstMissingKeyInFieldOrder) {
    struct Three {
        std::string a, b, c;
    };
    auto v = parse(R"({"c": "x"})");
    ASSERT_TRUE(v);
    Three t;
    Fields f(*v);
    f.req("b", t.b).req("a", t.a).req("c", t.c);
    auto r = f.finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "eksik alan: `b` (satır 1, sütun 10)");
    EXPECT_EQ(t.c, "");  // nothing read after the first failure
}

// Of the two unknown keys only the first in the text, portt, is named. The expected names are
// listed in the order of the opt calls, so the message depends on every field having been declared
// before finish().
TEST(JsonFields, StrictRecordsRefuseUnknownKeysNamingThemAndTheExpectedOnes) {
    auto v = parse("{\n  \"port\": 1,\n  \"portt\": 2,\n  \"zz\": 3\n}");
    ASSERT_TRUE(v);
    std::optional<std::uint16_t> port;
    std::optional<std::string> name;
    Fields f(*v, {.deny_unknown = true});
    f.opt("name", name).opt("port", port);
    auto r = f.finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), kUnknown);
    EXPECT_EQ(r.error().message(), "bilinmeyen alan `portt`; beklenen alanlar: `name`, `port` (satır 3, sütun 9)");

    auto ok = parse(R"({"port": null})");
    ASSERT_TRUE(ok);
    // Seeded with a value so that the check below proves null clears the field and does not merely
    // leave it untouched.
    port = 5;
    Fields g(*ok, {.deny_unknown = true});
    g.opt("name", name).opt("port", port);
    EXPECT_TRUE(g.finish());
    EXPECT_FALSE(port);  // null reads as absent for an optional field
}

// ---- writing ----------------------------------------------------------------------

TEST(JsonWrite, PrettyLayoutWithTwoSpacesAndNoFinalNewline) {
    // ordered_json keeps keys in insertion order, which the golden text relies on; plain
    // nlohmann::json would sort them.
    ordered_json j = ordered_json::object();
    j["id"] = "123456789";
    // The NUL is appended as a character because one inside the literal would end the string
    // early. DEL, the non-ASCII letters and the slash are here to show that they are written as
    // they are, unlike the control characters below 0x20.
    j["escapes"] = std::string("q\" b\\ \b\f\n\r\t \x01\x1f \x7f ç ✓ /") + '\0';
    j["port"] = 21118;
    j["neg"] = -5;
    j["big"] = 18446744073709551615ull;
    j["on"] = true;
    j["none"] = nullptr;
    j["empty_list"] = ordered_json::array();
    j["empty_obj"] = ordered_json::object();
    j["list"] = {"a", "b"};
    j["nested"] = {{"x", ordered_json::array({1, ordered_json::object({{"y", false}})})}};

    const std::string golden =
        "{\n"
        "  \"id\": \"123456789\",\n"
        "  \"escapes\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f ç ✓ /\\u0000\",\n"
        "  \"port\": 21118,\n"
        "  \"neg\": -5,\n"
        "  \"big\": 18446744073709551615,\n"
        "  \"on\": true,\n"
        "  \"none\": null,\n"
        "  \"empty_list\": [],\n"
        "  \"empty_obj\": {},\n"
        "  \"list\": [\n"
        "    \"a\",\n"
        "    \"b\"\n"
        "  ],\n"
        "  \"nested\": {\n"
        "    \"x\": [\n"
        "      1,\n"
        "      {\n"
        "        \"y\": false\n"
        "      }\n"
        "    ]\n"
        "  }\n"
        "}";
    auto out = write(j);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, golden);
    // Without floats the layout is nlohmann's own pretty form.
    EXPECT_EQ(*out, j.dump(2));

    EXPECT_EQ(*write(ordered_json::array()), "[]");
    EXPECT_EQ(*write(ordered_json::object()), "{}");

    // What is written reads back as the same document.
    auto back = parse(*out);
    ASSERT_TRUE(back) << back.error().to_string();
    // Reading the text back shows that the escapes, including the trailing NUL, decode to the
    // original bytes.
    std::string esc;
    ASSERT_TRUE(read(*back->find("escapes"), esc));
    EXPECT_EQ(esc, j["escapes"].get<std::string>());
}

// The digits are the fewest that identify the float, padded with zeros where the plain form is
// used: 123456789012.0f is really 123456790528, and 12345679 is enough to pin it down, giving
// 123456790000.0. Very large and very small values switch to an exponent, and plain whole numbers
// keep ".0" so that they still read as floats.
TEST(JsonWrite, FloatsAreShortestThirtyTwoBitText) {
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.7f, "0.7"},
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {-2.25f, "-2.25"},
        {0.001234f, "0.001234"},
        {1.5e-7f, "1.5e-7"},
        {1e20f, "1e20"},
        {16777216.0f, "16777216.0"},
        {1234567.0f, "1234567.0"},
        {123456789012.0f, "123456790000.0"},
        {1e13f, "1e13"},
        {FLT_MAX, "3.4028235e38"},
        {1e-45f, "1e-45"},
    };
    for (const auto& [f, text] : cases) {
        EXPECT_EQ(f32_text(f), text);
        // ordered_json stores the float as a double, so write() has to narrow it again; printed as
        // a double, 0.7f would show the digits 0.699999988079071.
        ordered_json j = {{"level", f}};
        EXPECT_EQ(*write(j), "{\n  \"level\": " + text + "\n}");
    }
}

// Every float's text reads back as the same float, and no text with fewer
// significant digits would.
TEST(JsonWrite, FloatTextRoundTripsAndIsShortest) {
    // The fixed seed makes every run try the same bit patterns. Drawing raw bits and not values
    // covers subnormals, both signs and all exponents; infinities and NaN also turn up and are
    // skipped, having no JSON number.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) continue;
        const std::string text = f32_text(f);
        auto v = parse(text);
        ASSERT_TRUE(v) << text;
        float back = 0;
        ASSERT_TRUE(read(*v, back)) << text;
        // Compares bits, because == would let -0.0 come back as 0.0.
        ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;

        // Significant digits: neither leading zeros nor the ".0" of whole numbers count.
        std::string mantissa = text.substr(0, text.find('e'));
        mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '-'), mantissa.end());
        mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
        // Counts from the first to the last nonzero digit once sign, point and exponent are gone.
        // For 0.001234 the string is 0001234, so first is 3, last is 6 and there are 4 digits.
        // Zero has no such digit and is skipped.
        const auto first = mantissa.find_first_not_of('0');
        const auto last = mantissa.find_last_not_of('0');
        if (first == std::string::npos) continue;
        const int digits = static_cast<int>(last - first + 1);
        // The e format prints one digit before the point and digits - 2 after it, one fewer in
        // total than the text has: 4 digits give precision 2, as in 1.23e-03. A single digit
        // cannot be shortened and would make the precision negative.
        if (digits > 1) {
            char shorter[64];
            std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, static_cast<double>(f));
            EXPECT_NE(std::strtof(shorter, nullptr), f) << text << " could be " << shorter;
        }
    }
}

TEST(JsonWrite, RefusesWhatJsonCannotHoldNamingTheKey) {
    // The inner braces become an array of two texts, since nlohmann builds an object only when
    // each element is itself a pair starting with a text. The bad one is therefore at index 1, as
    // the message says.
    ordered_json bad_text = {{"a", {"ok", std::string("\xFF")}}};
    auto r = write(bad_text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "`a`[1]: metin geçerli UTF-8 değil");

    ordered_json bad_key = ordered_json::object();
    bad_key[std::string("k\xC3")] = 1;
    EXPECT_FALSE(write(bad_key));

    ordered_json nan = {{"level", std::nan("")}};
    auto n = write(nan);
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().message().find("`level`"), std::string::npos);
    // 1e300 is a finite double but lies outside the float range that numbers are written in, so it
    // is refused like NaN.
    EXPECT_FALSE(write(ordered_json{{"x", 1e300}}));
    EXPECT_FALSE(write(ordered_json::binary({1, 2})));
}

}  // namespace
}  // namespace proto::json
