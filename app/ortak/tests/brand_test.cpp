// The brand record: the shipped files, derived colours, the colour reader,
// strict reading of the description and the two address overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/ortak/brand.hpp"
#include "app/ortak/brand_files.hpp"

namespace {

using brand::Colour;

// The length is passed explicitly because a bare pointer would make std::string stop at the first
// zero byte, or read on if there were none.
std::string shipped_json() {
    const auto b = brand::files::brand_json();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Stands in for the process environment. A missing name gives nullptr (unset) and a name mapped to
// "" gives an empty text (set but empty), two states the override cases tell apart. The lambda
// owns the map, so a returned pointer lasts only as long as the Environment it was asked from.
brand::Environment env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

// The shipped description with some keys replaced ("null" or a JSON value) or
// removed (empty replacement).
std::string edited(const std::map<std::string, std::string>& changes) {
    // The JSON is joined as plain text with no escaping, so a replacement has to be a complete
    // JSON value, with its own quotes if it is a string.
    std::string out = "{";
    bool first = true;
    // Optional keys such as organization, tagline, dark_mode and update_url are not listed here,
    // so they are absent unless a case adds them through the second loop.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"product_name", "\"Zeltrix\""}, {"primary", "\"#211261\""},     {"primary_2", "\"#34228C\""},
        {"primary_text", "\"#FFFFFF\""}, {"accent", "\"#E1B77E\""},      {"accent_dark", "\"#C4934F\""},
        {"background", "\"#F4F3F8\""},   {"panel", "\"#FFFFFF\""},       {"border", "\"#E3DFEE\""},
        {"text", "\"#2B2745\""},         {"label", "\"#7A7591\""},       {"success", "\"#1F7A4D\""},
        {"warning", "\"#C4934F\""},      {"error", "\"#B42318\""},       {"error_bg", "\"#FDF1F0\""},
        {"error_border", "\"#F6D4D0\""}, {"video_bg", "\"#15132F\""},    {"ads_url", "\"https://a/api/reklam/zeltrix\""},
    };
    for (const auto& [k, v] : keys) {
        auto it = changes.find(k);
        const std::string value = it == changes.end() ? v : it->second;
        if (value.empty()) continue;
        out += (first ? "\"" : ",\"") + k + "\":" + value;
        first = false;
    }
    // Changes to keys outside the list are appended. The comma is unconditional, so at least one
    // listed key must have been written before. Listed keys are skipped because the first loop has
    // dealt with them, and the object would otherwise hold them twice.
    for (const auto& [k, v] : changes) {
        bool known = false;
        for (const auto& kv : keys) known = known || kv.first == k;
        if (!known && !v.empty()) out += ",\"" + k + "\":" + v;
    }
    return out + "}";
}

// Holds the logo at the shipped one, so cases vary only in description and environment; a case
// about the logo calls brand::build directly.
core::Result<brand::Brand> build(const std::string& json, const brand::Environment& env = {}) {
    return brand::build(json, brand::files::logo_png(), env);
}

TEST(Brand, ShippedFilesGiveTheBuiltInRecord) {
    auto b = build(shipped_json(), env_of({}));
    // An environment with nothing set keeps variables of the machine running the tests from
    // changing the addresses checked below.
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->product_name, "Zeltrix");
    EXPECT_EQ(b->organization, "Selvinar Üniversitesi");
    EXPECT_EQ(b->tagline, "Uzak Masaüstü");
    EXPECT_EQ(b->subtitle, "Kimliğinizi paylaşın ya da uzaktaki bir bilgisayara bağlanın.");
    const std::vector<std::pair<Colour, const char*>> colours = {
        {b->primary, "#211261"},  {b->primary_2, "#34228C"},    {b->primary_text, "#FFFFFF"},
        {b->accent, "#E1B77E"},   {b->accent_dark, "#C4934F"},  {b->background, "#F4F3F8"},
        {b->panel, "#FFFFFF"},    {b->border, "#E3DFEE"},       {b->text, "#2B2745"},
        {b->label, "#7A7591"},    {b->success, "#1F7A4D"},      {b->warning, "#C4934F"},
        {b->error, "#B42318"},    {b->error_bg, "#FDF1F0"},     {b->error_border, "#F6D4D0"},
        {b->video_bg, "#15132F"},
    };
    for (const auto& [c, text] : colours) EXPECT_EQ(c, brand::parse_colour(text)) << text;
    // The table above takes its expected values from parse_colour too, so this one is checked
    // against plain numbers that do not depend on the reader.
    EXPECT_EQ(b->primary, (Colour{0x21, 0x12, 0x61, 255}));
    EXPECT_FALSE(b->dark_mode);
    EXPECT_TRUE(b->default_server.empty());
    EXPECT_TRUE(b->default_server_key.empty());
    EXPECT_TRUE(b->default_server_fingerprint.empty());
    // Only the ends of the addresses are compared, so the host may change without touching this
    // test.
    EXPECT_TRUE(b->ads_url.ends_with("/api/reklam/zeltrix")) << b->ads_url;
    EXPECT_TRUE(b->update_url.ends_with("/zeltrix/indir/surum.json")) << b->update_url;
    EXPECT_TRUE(b->download_page.ends_with("/zeltrix/")) << b->download_page;
    EXPECT_NE(b->privacy_note.find("uçtan uca şifrelenir"), std::string::npos);
    EXPECT_EQ(b->logo.width, 1024u);
    EXPECT_EQ(b->logo.height, 1024u);
    // Asserted rather than expected, because the alpha checks below index into the buffer: 1024 ×
    // 1024 × 4 is 4,194,304 bytes.
    ASSERT_EQ(b->logo.rgba.size(), 1024u * 1024u * 4u);
    // Transparent corner, opaque centre: the picture has real alpha.
    EXPECT_EQ(b->logo.rgba[3], 0);
    // Row 512, column 200 is pixel 524,488; its alpha is the last of its four bytes, at index
    // 2,097,955.
    EXPECT_EQ(b->logo.rgba[(512 * 1024 + 200) * 4 + 3], 255);
}

TEST(Brand, AbsentOrNullOptionalColoursAreDerived) {
    struct Case {
        std::map<std::string, std::string> changes;
        Colour Colour_of_field;
        // A pointer to member lets one loop check a different field of the record in each case.
        Colour brand::Brand::*field;
    };
    // The expected numbers agree with simple mixes, rounded to nearest. primary_2 is primary moved
    // 15% towards white: 33 + 222 × 0.15 = 66.3, so 66. accent_dark is accent at 80%: 183 × 0.8 =
    // 146.4, so 146. label is text moved 45% towards background: 43 + 201 × 0.45 = 133.45, so 133.
    // error_bg is 7% of error over white, which for black gives 255 × 0.93 = 237.15, so 237. error
    // and video_bg instead return to fixed colours.
    const std::vector<Case> cases = {
        {{{"primary_2", ""}}, {66, 54, 121, 255}, &brand::Brand::primary_2},
        {{{"primary_2", "null"}}, {66, 54, 121, 255}, &brand::Brand::primary_2},
        {{{"accent_dark", ""}}, {180, 146, 101, 255}, &brand::Brand::accent_dark},
        {{{"border", ""}}, {230, 229, 233, 255}, &brand::Brand::border},
        {{{"label", "null"}}, {133, 131, 150, 255}, &brand::Brand::label},
        {{{"error_bg", ""}, {"error_border", ""}}, {250, 240, 239, 255}, &brand::Brand::error_bg},
        {{{"error_bg", ""}, {"error_border", ""}}, {240, 211, 209, 255}, &brand::Brand::error_border},
        {{{"error", "null"}}, {0xB4, 0x23, 0x18, 255}, &brand::Brand::error},
        {{{"video_bg", "null"}}, {0x15, 0x13, 0x2F, 255}, &brand::Brand::video_bg},
        // Derived from the resolved error, whatever it is.
        {{{"error", "\"#000000\""}, {"error_bg", ""}}, {237, 237, 237, 255}, &brand::Brand::error_bg},
    };
    for (const auto& c : cases) {
        auto b = build(edited(c.changes));
        ASSERT_TRUE(b) << b.error().to_string();
        const Colour got = (*b).*(c.field);
        EXPECT_EQ(got, c.Colour_of_field) << edited(c.changes) << " got " << int(got.r) << "," << int(got.g) << ","
                                          << int(got.b);
    }
}

TEST(Brand, StrictDescriptionReading) {
    struct Case {
        std::string json;
        bool valid;
    };
    // Unknown keys are accepted, while a missing text or product_name is refused. Null depends on
    // the key: ads_url may be null, but product_name, primary and tagline may not. After the
    // closing brace only white space may follow.
    const std::vector<Case> cases = {
        {edited({}), true},
        {edited({{"_aciklama", "\"not\""}, {"bilinmeyen", "[1, 2]"}}), true},
        {edited({{"text", ""}}), false},
        {edited({{"product_name", ""}}), false},
        {edited({{"product_name", "null"}}), false},
        {edited({{"primary", "null"}}), false},
        {edited({{"organization", "3"}}), false},
        {edited({{"tagline", "null"}}), false},
        {edited({{"dark_mode", "\"true\""}}), false},
        {edited({{"ads_url", "null"}}), true},
        {edited({}) + " x", false},
        {edited({}) + " \n", true},
        {"{\"product_name\":\"a\",\"product_name\":\"b\"}", false},
        {edited({}).substr(0, 40), false},
    };
    for (const auto& c : cases) {
        auto b = build(c.json);
        EXPECT_EQ(bool(b), c.valid) << c.json;
        if (!b) {
            // rfind with position 0 can match only at the start, so this tests the prefix without
            // searching the whole message.
            EXPECT_EQ(b.error().to_string().rfind("branding/brand.json geçersiz: ", 0), 0u) << b.error().to_string();
        }
    }
    // The reader's text names where the problem is.
    auto broken = build("{\n  \"product_name\": ,\n}");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("satır 2"), std::string::npos) << broken.error().to_string();

    // The description is valid here, so the error has to come from the logo, as its prefix
    // confirms.
    const std::vector<std::uint8_t> not_png = {1, 2, 3, 4};
    auto bad_logo = brand::build(shipped_json(), not_png, {});
    ASSERT_FALSE(bad_logo);
    EXPECT_EQ(bad_logo.error().to_string().rfind("branding/logo.png okunamadı: ", 0), 0u);
}

TEST(Brand, ParseColourCases) {
    const Colour green{31, 122, 77, 255};
    const Colour magenta{255, 0, 255, 255};
    // Digits are read as one hexadecimal number whose low 24 bits give the colour; alpha stays
    // 255. "#FFF" is therefore 0x000FFF, or (0, 15, 255), not white, and the leading 80 of
    // "#80FF0000" is dropped. Nine digits pass if the value fits 32 bits, as "#000123456" does and
    // "#1FFFFFFFF" does not. Outer white space is trimmed, but a space after the hash is refused.
    // Unreadable text gives magenta.
    const std::vector<std::pair<std::string, Colour>> cases = {
        {"#1F7A4D", green},
        {"1f7a4d", green},
        {"##1F7A4D", green},
        {"  #1F7A4D \t", green},
        {"\xe2\x80\x83#1F7A4D\xe3\x80\x80", green},  // em space, ideographic space
        {"#+1F7A4D", green},
        {"#80FF0000", {255, 0, 0, 255}},
        {"#FFF", {0, 15, 255, 255}},
        {"#000123456", {18, 52, 86, 255}},
        {"", magenta},
        {"#", magenta},
        {"#1F7A4G", magenta},
        {"#-1F7A4D", magenta},
        {"#1FFFFFFFF", magenta},
        {"# 1F7A4D", magenta},
        {"#+", magenta},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(brand::parse_colour(text), want) << text;
}

TEST(Brand, AddressOverridesFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string ads, update;
    };
    const std::string ads = "https://a/api/reklam/zeltrix";
    // An unset variable leaves the description's address, and an empty one clears it. The byte
    // 0xFF cannot occur in UTF-8, and a value holding it is ignored as if unset. The update
    // address is empty by default because edited() writes no update_url.
    const std::vector<Case> cases = {
        {{}, ads, ""},
        {{{"ZELTRIX_ADS_URL", ""}}, "", ""},
        {{{"ZELTRIX_ADS_URL", "https://b/x"}, {"ZELTRIX_UPDATE_URL", "https://c/y"}}, "https://b/x", "https://c/y"},
        {{{"ZELTRIX_ADS_URL", "https://b/\xff"}}, ads, ""},
    };
    for (const auto& c : cases) {
        auto b = build(edited({}), env_of(c.env));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->ads_url, c.ads);
        EXPECT_EQ(b->update_url, c.update);
    }
}

TEST(Brand, ProcessRecordReadsTheEnvironmentOnceInItsOwnProcess) {
    // EXPECT_EXIT runs the block in a child process, so neither the changed variable nor the
    // record built there reaches other tests. The child reports only through its exit code, so the
    // conditions are joined into one: the second setenv must change nothing, both calls must
    // return the same object, and the logo width shows that the record was really filled.
    EXPECT_EXIT(
        {
            setenv("ZELTRIX_ADS_URL", "", 1);
            const auto& first = brand::BRAND();
            setenv("ZELTRIX_ADS_URL", "https://later/", 1);
            const auto& again = brand::BRAND();
            std::exit(first.ads_url.empty() && &first == &again && again.ads_url.empty() &&
                              first.logo.width == 1024
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
