/*
 * Drives the known-device list through its public calls and checks both what they answer and what
 * is left on disk. The scenario table gives a starting file, a run of edits and the expected
 * records; one loop plays the rows one after another, so the folder is cleared between them. The
 * other tests pin the exact file text, a save that cannot succeed, the fingerprint of a
 * certificate chain, and edits made by several processes and threads at once. They share the
 * folder that klasor() names, and the device helper program is pointed at that folder through
 * ZELTRIX_HOME.
 */
#include "core/stores/cihazlar.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "cihaz_ortak.hpp"

namespace cihazlar {
namespace {

using namespace cihaz_test;
using gunluk::Rol;

// Stands for "the time of the edit" in expected records.
constexpr std::uint64_t kSimdi = UINT64_MAX;

// One edit to play. The tur picks the call, and with it the fields that matter: Hatirla passes all
// four, Adlandir just fp and ad, Sil just fp.
struct Adim {
    enum Tur { Hatirla, Adlandir, Sil } tur;
    Rol rol = Rol::Host;
    std::string hedef, fp, ad;
};
Adim hatirla_(Rol rol, std::string hedef, std::string fp, std::string ad) {
    return {Adim::Hatirla, rol, std::move(hedef), std::move(fp), std::move(ad)};
}
// The Host here is a filler that the loop does not pass on, because renaming goes by fingerprint
// and reaches the records of both roles. The same holds for sil_.
Adim adlandir_(std::string fp, std::string ad) { return {Adim::Adlandir, Rol::Host, "", std::move(fp), std::move(ad)}; }
Adim sil_(std::string fp) { return {Adim::Sil, Rol::Host, "", std::move(fp), ""}; }

// The answer tani() should give for one role, target and fingerprint, asked once the steps of the
// row have run.
struct TaniBeklenti {
    Rol rol;
    std::string hedef, fp;
    Tanima sonuc;
};
struct BilinirBeklenti {
    Rol rol;
    std::string fp;
    bool bilinir;
};

// Rows fill this by position, so a new field belongs at the end, with a default, or the existing
// rows shift. The defaulted fields let a row stop as soon as it has nothing more to check.
struct Senaryo {
    const char* ad;
    std::optional<std::string> dosya;  // the file before the steps
    std::vector<Adim> adimlar;
    std::vector<BilinenCihaz> liste;   // yukle() afterwards
    std::vector<TaniBeklenti> tanimalar = {};
    std::vector<BilinirBeklenti> bilinirler = {};
    bool dosya_olusmaz = false;              // no file (nor folder) afterwards
    std::optional<std::string> kenarda = {};  // "known-devices.json.bad" afterwards
};

// Gives these tests a suite name of their own over the shared fixture. GoogleTest does not allow
// TEST and TEST_F in one suite, which is why the fingerprint test below, needing no folder, uses
// another name.
class BilinenCihazlar : public GeciciEv {};

TEST_F(BilinenCihazlar, Scenarios) {
    const std::string ekstra_anahtarli =
        R"({"surum": 2, "cihazlar": [{"fp": "X1", "ad": "A", "hedef": "h", "rol": "Viewer", "son": 7, "renk": "mavi"}]})";
    // Take the spaced ID row: "123 456 789" is stored with AAAA-0001, then "123456789" arrives
    // with BBBB-0002. Both targets compare equal, so one record remains, with the new fingerprint,
    // the newly typed target and the first name, "Ofis". Asking again with AAAA-0001 then reports
    // a change and hands back the stored fingerprint and name. In the malformed rows one bad value
    // empties the entire list, not just its own record.
    const std::vector<Senaryo> senaryolar = {
        {"empty fingerprint is not remembered", std::nullopt, {hatirla_(Rol::Viewer, "", "", "Dizüstü")}, {}, {}, {},
         true},
        {"spaced and plain ID update one record",
         std::nullopt,
         {hatirla_(Rol::Host, "123 456 789", "AAAA-0001", "Ofis"),
          hatirla_(Rol::Host, "123456789", "BBBB-0002", "Yeni ad")},
         {{"BBBB-0002", "Ofis", "123456789", Rol::Host, kSimdi}},
         {{Rol::Host, "123 456 789", "AAAA-0001", {Tanima::Degisti{"BBBB-0002", "Ofis"}}},
          {Rol::Host, " 123456789\t", "BBBB-0002", {Tanima::Bilinen{"Ofis"}}},
          {Rol::Viewer, "123456789", "BBBB-0002", {Tanima::Yeni{}}},
          {Rol::Host, "987654321", "BBBB-0002", {Tanima::Yeni{}}}}},
        {"addresses compare in lower case, hedef kept as typed",
         std::nullopt,
         {hatirla_(Rol::Host, "Ev.Example", "C1", "Ev"), hatirla_(Rol::Host, "ev.example", "C1", "")},
         {{"C1", "Ev", "ev.example", Rol::Host, kSimdi}},
         {{Rol::Host, "EV.EXAMPLE", "C1", {Tanima::Bilinen{"Ev"}}}}},
        {"viewer remembered twice keeps one record and the user's name",
         R"({"cihazlar": [{"fp": "V1", "ad": "", "hedef": "", "rol": "Viewer", "son": 5}]})",
         {hatirla_(Rol::Viewer, "", "V1", "Laptop"), adlandir_("V1", "Benim"),
          hatirla_(Rol::Viewer, "", "V1", "Başka")},
         {{"V1", "Benim", "", Rol::Viewer, kSimdi}},
         {},
         {{Rol::Viewer, "V1", true}, {Rol::Host, "V1", false}}},
        {"removal covers both roles and keeps the order of the rest",
         std::nullopt,
         {hatirla_(Rol::Viewer, "", "F2", "K"), hatirla_(Rol::Host, "ev.example", "F1", "E"),
          hatirla_(Rol::Viewer, "", "F1", "E"), hatirla_(Rol::Viewer, "", "F3", "L"), sil_("F1")},
         {{"F2", "K", "", Rol::Viewer, kSimdi}, {"F3", "L", "", Rol::Viewer, kSimdi}},
         {},
         {{Rol::Viewer, "F1", false}, {Rol::Host, "F1", false}, {Rol::Viewer, "F2", true}, {Rol::Viewer, "", false}}},
        {"renaming covers both roles, an empty name empties",
         std::nullopt,
         {hatirla_(Rol::Host, "1", "F1", "E"), hatirla_(Rol::Viewer, "", "F1", "E"), hatirla_(Rol::Viewer, "", "F2", "K"),
          adlandir_("F1", "Yeni"), adlandir_("F2", "")},
         {{"F1", "Yeni", "1", Rol::Host, kSimdi}, {"F1", "Yeni", "", Rol::Viewer, kSimdi},
          {"F2", "", "", Rol::Viewer, kSimdi}}},
        {"unknown keys are skipped", ekstra_anahtarli, {}, {{"X1", "A", "h", Rol::Viewer, 7}}},
        {"missing keys take their defaults", R"({"cihazlar": [{}]})", {}, {{"", "", "", Rol::Host, 0}}},
        {"no list is an empty list", R"({})", {}, {}},
        {"role as a one-key object", R"({"cihazlar": [{"fp": "X", "rol": {"Viewer": null}}]})", {},
         {{"X", "", "", Rol::Viewer, 0}}},
        {"negative time", R"({"cihazlar": [{"fp": "X", "son": -1}]})", {}, {}},
        {"role in small letters", R"({"cihazlar": [{"fp": "X", "rol": "viewer"}]})", {}, {}},
        {"role object with a value", R"({"cihazlar": [{"fp": "X", "rol": {"Host": 1}}]})", {}, {}},
        {"role object with two keys", R"({"cihazlar": [{"rol": {"Host": null, "Viewer": null}}]})", {}, {}},
        {"null name", R"({"cihazlar": [{"fp": "X", "ad": null}]})", {}, {}},
        {"key given twice", R"({"cihazlar": [{"fp": "X", "fp": "Y"}]})", {}, {}},
        {"top level array", R"([{"fp": "X"}])", {}, {}},
        {"text after the object", R"({"cihazlar": []} x)", {}, {}},
        {"not UTF-8", "{\"cihazlar\": [{\"ad\": \"\xff\"}]}", {}, {}},
        {"damaged list is kept aside by the next edit", "{bozuk", {hatirla_(Rol::Viewer, "", "F", "A")},
         {{"F", "A", "", Rol::Viewer, kSimdi}}, {}, {}, false, "{bozuk"},
    };

    for (const auto& s : senaryolar) {
        SCOPED_TRACE(s.ad);
        // The fixture is set up once for the whole table, so without this a row would start with
        // the records of the row before it.
        fs::remove_all(klasor());
        const auto yol = klasor() / "known-devices.json";
        if (s.dosya) {
            fs::create_directories(klasor());
            dosya_yaz(yol, *s.dosya);
            // Reading alone never rewrites the file.
            (void)yukle();
            EXPECT_EQ(dosya_oku(yol), *s.dosya);
        }
        // The edits stamp records with the clock, so their time cannot be written into the table.
        // Taking whole seconds before and after the steps gives a range the stamp must fall in.
        const auto once = static_cast<std::uint64_t>(std::time(nullptr));
        for (const auto& a : s.adimlar) {
            switch (a.tur) {
                case Adim::Hatirla: hatirla(a.rol, a.hedef, a.fp, a.ad); break;
                case Adim::Adlandir: adlandir(a.fp, a.ad); break;
                case Adim::Sil: sil(a.fp); break;
            }
        }
        const auto sonra = static_cast<std::uint64_t>(std::time(nullptr));

        auto liste = yukle();
        // Stops at the shorter list, so a wrong number of records is reported by the comparison
        // below and does not read past an end.
        for (std::size_t i = 0; i < liste.size() && i < s.liste.size(); ++i) {
            // Swaps a plausible time for the marker so that whole records can be compared. A time
            // outside the range stays as it is and makes the comparison fail. Rows that expect a
            // fixed time, such as 7, are left untouched.
            if (s.liste[i].son == kSimdi && liste[i].son >= once && liste[i].son <= sonra) liste[i].son = kSimdi;
        }
        EXPECT_EQ(liste, s.liste);
        for (const auto& t : s.tanimalar) EXPECT_EQ(tani(t.rol, t.hedef, t.fp), t.sonuc) << t.hedef << " " << t.fp;
        for (const auto& b : s.bilinirler) EXPECT_EQ(bilinir_mi(b.rol, b.fp), b.bilinir) << b.fp;
        if (s.dosya_olusmaz) {
            EXPECT_FALSE(fs::exists(klasor()));
        }
        // Rows without steps are left out because their file, if there is one, was written by the
        // test and its mode says nothing about saving. After an edit the file must be private to
        // its owner and the temporary file gone.
        if (!s.adimlar.empty() && !s.dosya_olusmaz) {
            EXPECT_EQ(izinler(yol), 0600u);
            EXPECT_FALSE(fs::exists(klasor() / "known-devices.tmp"));
        }
        // The damaged text has to survive byte for byte: "{bozuk" moves to the .bad file while the
        // new list takes its place.
        if (s.kenarda) {
            EXPECT_EQ(dosya_oku(klasor() / "known-devices.json.bad"), *s.kenarda);
        }
    }
}

TEST_F(BilinenCihazlar, FileLayoutIsPrettyInFieldOrder) {
    // An empty list stays on one line as [], unlike a filled one, which is spread over several
    // lines.
    ASSERT_TRUE(kaydet({}));
    EXPECT_EQ(dosya_oku(klasor() / "known-devices.json"), "{\n  \"cihazlar\": []\n}");
    // The quotes in the name check escaping, and the second record checks that empty texts and a
    // zero time are written out and not dropped.
    ASSERT_TRUE(kaydet({{"AB12-CD34-EF56-7890", "Ofis \"PC\"", "123 456 789", Rol::Viewer, 1700000000},
                        {"1", "", "", Rol::Host, 0}}));
    EXPECT_EQ(dosya_oku(klasor() / "known-devices.json"),
              "{\n"
              "  \"cihazlar\": [\n"
              "    {\n"
              "      \"fp\": \"AB12-CD34-EF56-7890\",\n"
              "      \"ad\": \"Ofis \\\"PC\\\"\",\n"
              "      \"hedef\": \"123 456 789\",\n"
              "      \"rol\": \"Viewer\",\n"
              "      \"son\": 1700000000\n"
              "    },\n"
              "    {\n"
              "      \"fp\": \"1\",\n"
              "      \"ad\": \"\",\n"
              "      \"hedef\": \"\",\n"
              "      \"rol\": \"Host\",\n"
              "      \"son\": 0\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(izinler(klasor() / "known-devices.json"), 0600u);
}

TEST_F(BilinenCihazlar, FailedSaveIsLoggedAndLeavesNoFile) {
    // A plain file stands where a folder is needed, so creating anything below it fails with
    // ENOTDIR. Unlike a folder without write permission, this also fails when the tests run as
    // root.
    dosya_yaz(ev_ / "dosya", "x");
    ::setenv("ZELTRIX_HOME", (ev_ / "dosya" / "zeltrix").c_str(), 1);
    // Has to exist before the edit, since the warning it should catch is logged during that call.
    LogYakalayici log("cihazlar");
    hatirla(Rol::Viewer, "", "F", "A");
    EXPECT_NE(log.metin().find("warning bilinen cihazlar kaydedilemedi: Not a directory"), std::string::npos)
        << log.metin();
    // Reading through the same impossible path gives an empty list and no crash.
    EXPECT_TRUE(yukle().empty());
}

TEST(BilinenCihazlarEs, PeerFingerprintIsOfTheFirstCertificate) {
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    const std::vector<std::uint8_t> diger = {'x'};
    // SHA-256("abc") = ba7816bf 8f01cfea ...
    using Zincir = std::vector<std::vector<std::uint8_t>>;
    // The expected text is the first eight bytes of the digest in capitals, split into groups of
    // four hex digits: ba7816bf 8f01cfea becomes BA78-16BF-8F01-CFEA.
    EXPECT_EQ(es_parmak_izi(Zincir{abc, diger}), "BA78-16BF-8F01-CFEA");
    // Swapping the order changes the answer, and leaving out the second certificate does not, so
    // just the first one counts.
    EXPECT_EQ(es_parmak_izi(Zincir{diger, abc}), es_parmak_izi(Zincir{diger}));
    EXPECT_EQ(es_parmak_izi(Zincir{}), std::nullopt);
}

#ifdef ZELTRIX_CIHAZ_YARDIMCI
// Each edit reads the list, changes it and writes it back, so two overlapping edits without a
// common lock would lose one. Three processes with 20 edits and two threads with 20 edits give 3 *
// 20 + 2 * 20 = 100 records. The prefixes p0- to p2- and t0- to t1- keep the fingerprints
// distinct, so no edit merges into another.
TEST_F(BilinenCihazlar, EditsFromSeveralProcessesAndThreadsAreAllKept) {
    Cocuklar c(ev_);
    for (int i = 0; i < 3; ++i) {
        c.baslat({ZELTRIX_CIHAZ_YARDIMCI, "hatirla", "p" + std::to_string(i) + "-", "20"},
                 {{"ZELTRIX_HOME", klasor().string()}});
    }
    c.bekleme_bitir();
    std::vector<std::thread> is;
    for (int t = 0; t < 2; ++t) {
        is.emplace_back([t] {
            for (int i = 0; i < 20; ++i) hatirla(Rol::Viewer, "", "t" + std::to_string(t) + "-" + std::to_string(i), "");
        });
    }
    // Both the threads and the children must be finished before counting, or edits still under way
    // would be missing from the total.
    for (auto& t : is) t.join();
    for (const auto& s : c.bekle()) ASSERT_EQ(s.durum, 0) << s.err;
    EXPECT_EQ(yukle().size(), 100u);
}
#endif

}  // namespace
}  // namespace cihazlar
