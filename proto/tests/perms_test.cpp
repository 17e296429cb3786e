#include "proto/perms.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "proto/json.hpp"

namespace proto {
namespace {

core::Result<SessionPerms> read_perms(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return tl::unexpected(v.error());
    SessionPerms p;
    if (auto r = json::read(*v, p); !r) return tl::unexpected(r.error());
    return p;
}

SessionPerms approval_defaults() {
    SessionPerms p;
    p.view = p.input = p.clipboard = p.file_send = p.audio_out = p.audio_in = true;
    return p;
}

TEST(SessionPerms, GetMatchesNamesExactlyAndSetNeverTouchesView) {
    SessionPerms p;
    p.view = true;
    p.set("view", false);
    EXPECT_TRUE(p.get("view"));
    p.set("input", true);
    EXPECT_TRUE(p.get("input"));
    EXPECT_FALSE(p.get("Input"));
    p.set("Restart", true);
    p.set("bilinmeyen", true);
    EXPECT_FALSE(p.restart);
    EXPECT_FALSE(p.get("bilinmeyen"));
    const std::vector<std::string> names = {"clipboard", "file_send", "file_browse", "audio_out", "audio_in",
                                            "restart"};
    for (const auto& n : names) {
        SessionPerms q;
        q.set(n, true);
        EXPECT_TRUE(q.get(n)) << n;
        EXPECT_FALSE(q.view) << n;
    }
}

TEST(SessionPermsJson, ReadsTheObjectFormInAnyKeyOrder) {
    auto p = read_perms(R"({"restart": false, "audio_in": true, "audio_out": true, "file_browse": false,
        "file_send": true, "clipboard": true, "input": true, "view": true})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(*p, approval_defaults());
}

TEST(SessionPermsJson, ReadsAnArrayOfExactlyEightBooleansInFlagOrder) {
    auto p = read_perms("[true, true, true, true, false, true, true, false]");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(*p, approval_defaults());
}

struct PermsRefusal {
    const char* name;
    std::string text;
    std::string_view kind;
    std::string says;
};

TEST(SessionPermsJson, RefusesIncompleteDuplicatedOrMistypedFlags) {
    const std::string seven_keys = R"("view": true, "input": true, "clipboard": true, "file_send": true,
        "file_browse": false, "audio_out": true, "audio_in": true)";
    const std::vector<PermsRefusal> cases = {
        {"seven of eight keys", "{" + seven_keys + "}", json::kMissing, "eksik alan: `restart`"},
        {"first missing in flag order", R"({"restart": true, "audio_in": true})", json::kMissing,
         "eksik alan: `view`"},
        {"a key twice", "{" + seven_keys + R"(, "restart": true, "input": false})", json::kDuplicate,
         "yinelenen alan: `input`"},
        {"number for a flag", "{" + seven_keys + R"(, "restart": 1})", json::kType, "`restart`: boole değeri"},
        {"text for a flag", "{" + seven_keys + R"(, "restart": "true"})", json::kType, "`restart`"},
        {"null for a flag", "{" + seven_keys + R"(, "restart": null})", json::kType, "`restart`"},
        {"seven booleans", "[true, true, true, true, false, true, true]", json::kLength, "geçersiz uzunluk"},
        {"nine booleans", "[true, true, true, true, false, true, true, false, true]", json::kLength,
         "geçersiz uzunluk"},
        {"empty array", "[]", json::kLength, "`view`"},
        {"array with a number", "[true, true, true, 0, false, true, true, false]", json::kType, "`file_send`"},
        {"a text", R"("view")", json::kType, "nesne ya da dizi bekleniyordu"},
    };
    for (const auto& c : cases) {
        auto p = read_perms(c.text);
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error().kind(), c.kind) << c.name << ": " << p.error().to_string();
        EXPECT_NE(p.error().to_string().find(c.says), std::string::npos)
            << c.name << ": " << p.error().to_string() << " lacks " << c.says;
    }
}

TEST(SessionPermsJson, SkipsUnknownKeys) {
    auto p = read_perms(R"({"view": true, "input": false, "clipboard": false, "file_send": false,
        "file_browse": true, "audio_out": false, "audio_in": false, "restart": true,
        "gelecek": {"x": [1, 2]}})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_TRUE(p->file_browse);
    EXPECT_TRUE(p->restart);
    EXPECT_FALSE(p->input);
}

TEST(SessionPermsJson, WritesTheObjectWithKeysInFlagOrder) {
    nlohmann::ordered_json j = approval_defaults();
    auto text = json::write(j);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text,
              "{\n"
              "  \"view\": true,\n"
              "  \"input\": true,\n"
              "  \"clipboard\": true,\n"
              "  \"file_send\": true,\n"
              "  \"file_browse\": false,\n"
              "  \"audio_out\": true,\n"
              "  \"audio_in\": true,\n"
              "  \"restart\": false\n"
              "}");

    // Each flag lands on its own key.
    for (int bit = 0; bit < 8; ++bit) {
        SessionPerms p;
        std::apply([&](auto&... f) {
            int i = 0;
            ((f = (i++ == bit)), ...);
        }, p.fields());
        nlohmann::ordered_json one = p;
        auto back = read_perms(*json::write(one));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p) << bit;
    }
}

}  // namespace
}  // namespace proto
