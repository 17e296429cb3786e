// The session record and its file, and the turning of server answers into a
// session.
#include "core/org/oturum.hpp"

#include <sys/stat.h>

#include "core/base/dil.hpp"
#include "core/org/tests/org_ortam.hpp"
#include "tests/support/ortam.hpp"

namespace {

using namespace orgtest;
using kurum::Oturum;
using testsupport::dosya_oku;

// Binary mode keeps the bytes exactly as the table gives them. Opening truncates, so no row sees
// the rest of a longer earlier text, and the stream closes on return, before the reader opens the
// file.
void dosya_yaz(const std::filesystem::path& yol, const std::string& metin) {
    std::ofstream out(yol, std::ios::binary);
    out << metin;
}

TEST(OturumDosyasi, ReadsOnlyValidSessionsInEitherForm) {
    // The time handed to the reader, so the expiry limit can be tested exactly: an expiry of 1000
    // is already over, 1001 still counts.
    constexpr std::uint64_t kSimdi = 1000;
    struct Durum {
        const char* ad;
        const char* metin;
        std::optional<Oturum> beklenen;
    };
    // Only the token and the expiry are required in the object form; a missing role becomes
    // "kullanici" and the other fields stay empty. The array form goes by position (token, user,
    // name, role, teams, expiry) and is refused with two or seven elements.
    const std::vector<Durum> durumlar = {
        {"full object", R"({"jeton":"j","kullanici":"ayse","ad":"Ayşe","rol":"destek","ekipler":["A","B"],"bitis":2000})",
         Oturum{"j", "ayse", "Ayşe", "destek", {"A", "B"}, 2000}},
        {"empty token", R"({"jeton":"","bitis":5000})", std::nullopt},
        {"ends now", R"({"jeton":"j","bitis":1000})", std::nullopt},
        {"ends a second later", R"({"jeton":"j","bitis":1001})", Oturum{"j", "", "", "kullanici", {}, 1001}},
        {"unknown key skipped", R"({"jeton":"j","bitis":2000,"fazla":[1,2]})", Oturum{"j", "", "", "kullanici", {}, 2000}},
        {"duplicate key", R"({"jeton":"j","jeton":"k","bitis":2000})", std::nullopt},
        {"wrong type", R"({"jeton":"j","bitis":"2000"})", std::nullopt},
        {"negative expiry", R"({"jeton":"j","bitis":-1})", std::nullopt},
        {"trailing text", R"({"jeton":"j","bitis":2000} x)", std::nullopt},
        {"array of six", R"(["j","ayse","Ayşe","yonetici",["A"],2000])",
         Oturum{"j", "ayse", "Ayşe", "yonetici", {"A"}, 2000}},
        {"array of seven", R"(["j","ayse","Ayşe","yonetici",["A"],2000,1])", std::nullopt},
        {"short array without expiry", R"(["j","ayse"])", std::nullopt},
        {"not an object", R"("j")", std::nullopt},
        {"capitalised role kept as text", R"({"jeton":"j","rol":"YONETICI","bitis":2000})",
         Oturum{"j", "", "", "YONETICI", {}, 2000}},
    };
    // Must exist before the reads: oturum_oku takes no path and finds the file through the
    // configuration folder set here.
    KonfigKlasoru home;
    const auto yol = home.yol / "kurum-oturum.json";
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        dosya_yaz(yol, d.metin);
        EXPECT_EQ(kurum::oturum_oku(kSimdi), d.beklenen);
        // Whatever was read, the file stays.
        EXPECT_TRUE(std::filesystem::exists(yol));
    }
    // A missing file gives the same answer as an invalid one: no session.
    std::filesystem::remove(yol);
    EXPECT_EQ(kurum::oturum_oku(kSimdi), std::nullopt);
}

TEST(OturumDosyasi, RoleComparesBytesExactly) {
    // Anything but the exact lower-case words falls back to Kullanici, including other capitals,
    // the spelling with "ö" and the empty text.
    const std::vector<std::pair<std::string, proto::Rol>> durumlar = {
        {"yonetici", proto::Rol::Yonetici}, {"destek", proto::Rol::Destek},  {"kullanici", proto::Rol::Kullanici},
        {"YONETICI", proto::Rol::Kullanici}, {"Destek", proto::Rol::Kullanici}, {"yönetici", proto::Rol::Kullanici},
        {"", proto::Rol::Kullanici}};
    for (const auto& [metin, rol] : durumlar) {
        Oturum o;
        o.rol = metin;
        EXPECT_EQ(o.rol_degeri(), rol) << metin;
    }
}

TEST(OturumDosyasi, WritesSixKeysInOrderOwnerOnly) {
    KonfigKlasoru home;
    kurum::oturum_yaz(Oturum{"jt", "ayse", "Ayşe", "destek", {"A", "B"}, 4000});
    const auto yol = home.yol / "kurum-oturum.json";
    struct stat st {};
    ASSERT_EQ(::stat(yol.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds; what remains must be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Comparing the whole text fixes the key order, the indent of two spaces, the unescaped "ş"
    // and the absence of a final newline.
    EXPECT_EQ(dosya_oku(yol),
              "{\n  \"jeton\": \"jt\",\n  \"kullanici\": \"ayse\",\n  \"ad\": \"Ayşe\",\n  \"rol\": \"destek\",\n"
              "  \"ekipler\": [\n    \"A\",\n    \"B\"\n  ],\n  \"bitis\": 4000\n}");
    kurum::oturum_sil();
    EXPECT_FALSE(std::filesystem::exists(yol));
    kurum::oturum_sil();  // a missing file is no failure
}

// The language is shared by the whole process. TearDown also runs after a failed ASSERT, so a test
// that switched to German can't leak it into later ones.
class SonucOturuma : public ::testing::Test {
protected:
    void TearDown() override { dil::baslat("tr"); }
};

TEST_F(SonucOturuma, EachAnswerGivesItsSessionOrText) {
    KonfigKlasoru home;
    using proto::ServerMsg;
    // The answer carries the display name before the user name, while Oturum has them the other
    // way round, so a mix-up shows in the comparison. The expiry lies far ahead because the later
    // reads pass no time, and it needs more than 32 bits.
    const ServerMsg tamam{ServerMsg::GirisSonucu{true, "hoş geldin", "jt", "Ayşe", "ayse", proto::Rol::Yonetici,
                                                 {"A"}, {proto::GirisYontemi::Parola}, 9'000'000'000}};
    auto o = kurum::sonuc_oturuma(tamam);
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, (Oturum{"jt", "ayse", "Ayşe", "yonetici", {"A"}, 9'000'000'000}));
    // Nothing here calls oturum_yaz: turning a successful answer into a session also stores it.
    EXPECT_EQ(kurum::oturum_oku(), *o);

    dil::baslat("de");
    struct Durum {
        ServerMsg yanit;
        std::string metin;
        bool bekliyor;
    };
    const std::vector<Durum> durumlar = {
        {ServerMsg{ServerMsg::GirisSonucu{false, "Bağlantı koptu: dizin", {}, {}, {}, proto::Rol::Kullanici, {}, {}, 0}},
         "Verbindung getrennt: dizin", false},
        {ServerMsg{ServerMsg::TarayiciGirisi{"a", "k", "t", 1}}, std::string(dil::t("Tarayıcıdaki onay bekleniyor")),
         true},
        {ServerMsg{ServerMsg::Pong{}}, "beklenmeyen sunucu yanıtı", false},
    };
    // Without a German translation, t() would give back the Turkish text and the row above would
    // pass without proving anything.
    ASSERT_NE(dil::t("Tarayıcıdaki onay bekleniyor"), "Tarayıcıdaki onay bekleniyor");
    for (const auto& d : durumlar) {
        auto r = kurum::sonuc_oturuma(d.yanit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), d.metin);
        // Compares two booleans, so the kind must be present for the browser answer and absent for
        // the other two.
        EXPECT_EQ(r.error().kind() == kurum::kOnayBekleniyor, d.bekliyor);
    }
    // Refusals leave the stored session alone.
    EXPECT_EQ(kurum::oturum_oku(), *o);
}

}  // namespace
