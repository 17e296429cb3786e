#include "core/base/dil.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include "core/base/dil/gomulu.hpp"
#include "tests/support/ortam.hpp"

namespace {

using dil::Dil;

// Every test leaves Turkish current, as a process starts.
class DilTest : public ::testing::Test {
protected:
    void TearDown() override { dil::baslat("tr"); }
};

TEST(KodCoz, ResolvesTagsCodesAndUnknownsAsDocumented) {
    struct Durum {
        const char* etiket;
        Dil beklenen;
    };
    const Durum durumlar[] = {
        {"", Dil::Tr},          {"   ", Dil::Tr},      {"\t\u00a0", Dil::Tr},    {"tr_TR.UTF-8", Dil::Tr},
        {"EN-us", Dil::En},     {"pt_BR", Dil::Pt},    {"deu", Dil::De},         {"ger", Dil::De},
        {"dar", Dil::Fa},       {"kgz", Dil::Ky},      {"tkm", Dil::Tk},         {"zh-Hans", Dil::En},
        {"english", Dil::En},   {"x", Dil::En},        {" ar ", Dil::Ar},        {"ru@latin", Dil::Ru},
        {"fa.IR", Dil::Fa},     {"KK", Dil::Kk},       {"uz_UZ@cyrillic", Dil::Uz}, {"azb", Dil::Az},
        {"zz", Dil::En},        {"xyz", Dil::En},      {"de DE", Dil::De},       {"-de", Dil::En},
        {"ÇA", Dil::En},
    };
    for (const auto& d : durumlar) EXPECT_EQ(dil::kod_coz(d.etiket), d.beklenen) << '"' << d.etiket << '"';
}

TEST(KodCoz, LanguageListKeepsNumberOrder) {
    const char* kodlar[] = {"tr", "en", "de", "fr", "es", "it", "pt", "ru", "ar", "fa", "az", "kk", "uz", "ky", "tk"};
    ASSERT_EQ(dil::diller().size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(dil::diller()[i].dil), i);
        EXPECT_EQ(dil::diller()[i].kod, kodlar[i]);
        EXPECT_EQ(dil::kod_coz(kodlar[i]), dil::diller()[i].dil);
        EXPECT_EQ(dil::diller()[i].sagdan_sola, i == 8 || i == 9);
    }
}

TEST_F(DilTest, BlankCodeFollowsLanguageVariable) {
    testsupport::Ortam ortam;
    ortam.koy("LANGUAGE", "de").kaldir("LC_ALL").kaldir("LC_MESSAGES").kaldir("LANG");
    dil::baslat("");
    EXPECT_EQ(dil::etkin(), Dil::De);
    EXPECT_EQ(dil::t("Bağlantı koptu: {}"), "Verbindung getrennt: {}");
    EXPECT_EQ(dil::betik(), "latin");
}

TEST_F(DilTest, BlankCodeOnSystemWithoutLanguageGivesTurkish) {
    testsupport::Ortam ortam;
    ortam.kaldir("LANGUAGE").kaldir("LC_ALL").kaldir("LC_MESSAGES").koy("LANG", "C.UTF-8");
    dil::baslat("en");
    dil::baslat("  ");
    EXPECT_EQ(dil::etkin(), Dil::Tr);
    EXPECT_EQ(dil::etkin_tablo(), nullptr);
    EXPECT_EQ(dil::t("Bağlantı koptu: {}"), "Bağlantı koptu: {}");
}

TEST_F(DilTest, SystemTagOutsideTheFifteenGivesEnglish) {
    testsupport::Ortam ortam;
    ortam.kaldir("LANGUAGE").kaldir("LC_ALL").koy("LC_MESSAGES", "ja_JP.UTF-8").koy("LANG", "de_DE.UTF-8");
    dil::baslat("");
    EXPECT_EQ(dil::etkin(), Dil::En);
}

TEST_F(DilTest, TranslatesKnownTextsAndKeepsUnknownOnesTurkish) {
    dil::baslat("en");
    EXPECT_EQ(dil::t("Sunucuya bağlı"), "Connected to server");
    EXPECT_EQ(dil::t("Bu metin tabloda yok"), "Bu metin tabloda yok");
    dil::baslat("de");
    EXPECT_EQ(dil::t("Sunucuya bağlı"), "Mit dem Server verbunden");
}

TEST_F(DilTest, EveryLanguageHasItsBuiltInTable) {
    // Turkish needs none; each of the other fourteen has one, with the same
    // texts (a counted text's forms are as many as its language has).
    auto metinler = [](const dil::Tablo& t) {
        return std::count_if(t.begin(), t.end(),
                             [](const auto& e) { return e.first.find(dil::detail::kSayiAyraci) == std::string::npos; });
    };
    std::ptrdiff_t anahtarlar = 0;
    ASSERT_EQ(dil::detail::gomulu_tablolar().size(), 14u);
    for (const auto& d : dil::diller()) {
        if (d.dil == Dil::Tr) continue;
        dil::baslat(d.kod);
        ASSERT_NE(dil::etkin_tablo(), nullptr) << d.kod;
        EXPECT_FALSE(dil::etkin_tablo()->empty()) << d.kod;
        if (anahtarlar == 0) anahtarlar = metinler(*dil::etkin_tablo());
        EXPECT_EQ(metinler(*dil::etkin_tablo()), anahtarlar) << d.kod;
    }
    // A table that does not parse would leave its language Turkish.
    EXPECT_TRUE(dil::detail::tablo_coz("{\"Sunucuya bağlı\": ").empty());
}

TEST_F(DilTest, TelTranslatesPrefixAndFillsUntranslatedDetail) {
    struct Durum {
        const char* dil;
        const char* metin;
        const char* beklenen;
    };
    const Durum durumlar[] = {
        {"en", "Bağlantı koptu: ağ erişilemez", "Connection lost: ağ erişilemez"},
        {"en", "Bağlantı koptu: a: b", "Connection lost: a: b"},
        {"en", "Bağlantı koptu: ", "Connection lost: "},
        {"en", "Sunucuya bağlı", "Connected to server"},
        {"en", "Bilinmeyen önek: ayrıntı", "Bilinmeyen önek: ayrıntı"},
        {"en", "Bağlantı koptu:ayrıntı", "Bağlantı koptu:ayrıntı"},
        {"en", "Klasör okunamadı: izin yok", "Could not read the folder: izin yok"},
        {"kk", "Bağlantı koptu: x", "Қосылым үзілді: x"},
        {"tr", "Bağlantı koptu: x", "Bağlantı koptu: x"},
        {"de", "adres çözümlenemedi: örnek", "Adresse konnte nicht aufgelöst werden: örnek"},
    };
    for (const auto& d : durumlar) {
        dil::baslat(d.dil);
        EXPECT_EQ(dil::t_tel(d.metin), d.beklenen) << d.dil << " " << d.metin;
    }
}

// A list is joined as its language writes one: Arabic and Persian with
// their own comma, every other language with ", ".
TEST_F(DilTest, ListsAreJoinedWithTheLanguagesOwnSeparator) {
    struct Durum {
        const char* dil;
        std::vector<std::string> ogeler;
        const char* beklenen;
    };
    const Durum durumlar[] = {
        {"tr", {"lab", "kat-3", "yazıcı"}, "lab, kat-3, yazıcı"},
        {"de", {"lab", "kat-3"}, "lab, kat-3"},
        {"ru", {"лаб", "этаж"}, "лаб, этаж"},
        {"ar", {"مختبر", "طابق-3"}, "مختبر، طابق-3"},
        {"fa", {"آزمایشگاه", "طبقه-3", "x"}, "آزمایشگاه، طبقه-3، x"},
        {"ar", {"lab", "kat-3"}, "lab، kat-3"},
        {"ar", {"مختبر"}, "مختبر"},
        {"fa", {}, ""},
    };
    for (const auto& d : durumlar) {
        dil::baslat(d.dil);
        EXPECT_EQ(dil::liste(d.ogeler), d.beklenen) << d.dil;
    }
    dil::baslat("tr");
}

TEST_F(DilTest, FillsPlaceholders) {
    struct Durum {
        const char* sablon;
        std::vector<std::string> degerler;
        const char* beklenen;
    };
    const Durum durumlar[] = {
        {"{} dk {} sn", {"5", "3"}, "5 dk 3 sn"},
        {"{} dk {} sn", {"5"}, "5 dk  sn"},
        {"{} dk {} sn", {"5", "3", "9"}, "5 dk 3 sn"},
        {"a {} b", {}, "a  b"},
        {"{}{}", {"{}", "x"}, "{}x"},
        {"{1} önce {0}", {"a", "b"}, "b önce a"},
        {"{0} ve {}", {"a"}, "a ve {}"},
        {"{0}{0}", {"x"}, "xx"},
        {"{0} {2}", {"a"}, "a {2}"},
        {"{0}|{1}", {"{1}", "z"}, "z|z"},
        {"{1}|{0}", {"a", "{0}"}, "{0}|a"},
        {"yer yok", {"a"}, "yer yok"},
        {"{", {"a"}, "{"},
    };
    for (const auto& d : durumlar)
        EXPECT_EQ(dil::bicimle(d.sablon, d.degerler), d.beklenen) << d.sablon;
    EXPECT_EQ(dil::bicimle("{} ve {}", {"bir", "iki"}), "bir ve iki");
}

TEST_F(DilTest, RightToLeftLanguageKeepsTextsAndValuesInLogicalOrder) {
    // A terminal, the desktop's panel and window titles order right-to-left
    // script themselves; only a window's drawing turns texts (bidi_duzelt).
    dil::baslat("ar");
    ASSERT_EQ(dil::betik(), "arap");
    const std::string_view oge = dil::t("{} güncel");
    ASSERT_EQ(oge, "{} محدَّث");
    EXPECT_EQ(dil::bicimle(oge, {"12"}), "12 محدَّث");
    EXPECT_EQ(dil::bicimle(oge, {"ملف abc"}), "ملف abc محدَّث");
    EXPECT_EQ(dil::bicimle(oge, {"ağ"}), "ağ محدَّث");
    EXPECT_EQ(dil::t("UDP {} portu açılamadı"), "تعذر فتح منفذ UDP {}");
    EXPECT_EQ(dil::bicimle(dil::t("Sürüm {}"), {"0.3.1"}), "الإصدار 0.3.1");
    EXPECT_EQ(dil::t_tel("Bağlantı koptu: 42"), "انقطع الاتصال: 42");

    dil::baslat("de");
    EXPECT_EQ(dil::bicimle("ث {}", {"12"}), "ث 12");
}

// A word's letters in reverse: how a right-to-left word stands when its
// code points are put on screen left to right.
std::string ters(std::string_view kelime) {
    std::vector<std::string> harfler;
    for (std::size_t i = 0; i < kelime.size();) {
        std::size_t n = 1;
        while (i + n < kelime.size() && (static_cast<unsigned char>(kelime[i + n]) & 0xC0) == 0x80) ++n;
        harfler.emplace_back(kelime.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = harfler.rbegin(); it != harfler.rend(); ++it) out += *it;
    return out;
}

TEST(BidiDuzelt, PutsRightToLeftLinesInVisualOrderKeepingLeftToRightRuns) {
    struct Durum {
        std::string metin;
        std::string beklenen;  // left to right on screen
    };
    const Durum durumlar[] = {
        // Nothing right-to-left: unchanged.
        {"", ""},
        {"abc 12", "abc 12"},
        {"Zeltrix 0.3.1 (Türkçe)", "Zeltrix 0.3.1 (Türkçe)"},
        // Arabic alone: the words and their letters from the right.
        {"هذا الجهاز", ters("الجهاز") + " " + ters("هذا")},
        // A version number keeps its order, on the far (left) side.
        {"الإصدار 0.3.1", "0.3.1 " + ters("الإصدار")},
        // Latin words inside: each keeps its letters, the sentence runs
        // from the right.
        {"تبديل Cmd وCtrl", "Ctrl" + ters("و") + " Cmd " + ters("تبديل")},
        {"Zeltrix يعمل", ters("يعمل") + " Zeltrix"},
        {"ملف abc 12", "abc 12 " + ters("ملف")},
        {"ağ ملف", ters("ملف") + " ağ"},
        // Digits after punctuation; an address in brackets, mirrored so
        // that they still open towards the address.
        {"انقطع الاتصال: 42", "42 :" + ters("الاتصال") + " " + ters("انقطع")},
        {"(192.168.1.20:60123) خادم", ters("خادم") + " (192.168.1.20:60123)"},
        {"تعذر فتح belgeler/rapor.txt", "belgeler/rapor.txt " + ters("فتح") + " " + ters("تعذر")},
        // Persian with a placeholder's braces kept facing each other.
        {"نسخه {}", "{} " + ters("نسخه")},
        // Each line on its own.
        {"سطر 1\nسطر 2", "1 " + ters("سطر") + "\n2 " + ters("سطر")},
        {"שלום abc", "abc " + ters("שלום")},
    };
    for (const auto& d : durumlar) EXPECT_EQ(dil::bidi_duzelt(d.metin), d.beklenen) << d.metin;
    // Turning twice gives the text back for these (one level of embedding).
    for (const auto& d : durumlar) EXPECT_EQ(dil::bidi_duzelt(dil::bidi_duzelt(d.metin)), d.metin) << d.metin;
}

// A path or another left-to-right word that starts or ends in a character
// without a direction of its own stays whole inside a right-to-left line;
// sentence punctuation after it stays with the sentence.
TEST(BidiDuzelt, KeepsPathsWholeInsideRightToLeftLines) {
    struct Durum {
        std::string metin;
        std::string beklenen;  // left to right on screen
    };
    const Durum durumlar[] = {
        {"المجلد /home/ali", "/home/ali " + ters("المجلد")},
        {"المجلد /home/ali/", "/home/ali/ " + ters("المجلد")},
        {"افتح ~/Belgeler", "~/Belgeler " + ters("افتح")},
        {"فشل الحفظ: /tmp/a.csv: Permission denied",
         "/tmp/a.csv: Permission denied :" + ters("الحفظ") + " " + ters("فشل")},
        {"پوشه /srv/ortak/ پر است", ters("است") + " " + ters("پر") + " /srv/ortak/ " + ters("پوشه")},
        // A full stop after a word ends the sentence, at its far (left) end.
        {"افتح report.txt.", ".report.txt " + ters("افتح")},
        // A word holding right-to-left letters is not one island.
        {"/home/ملف", ters("ملف") + "/home/"},
    };
    for (const auto& d : durumlar) EXPECT_EQ(dil::bidi_duzelt(d.metin), d.beklenen) << d.metin;
}

// An ID, an address, a date and time, a size: the spaces and dashes between
// their digit groups have no direction, so without care a right-to-left
// line orders the groups right to left too ("155 555 556" reads
// "556 555 155"). Each reads left to right as one piece, in a line of
// either direction.
TEST(BidiDuzelt, KeepsIdsAddressesDatesAndSizesInReadingOrder) {
    struct Durum {
        std::string metin;
        bool sagdan_sola;
        std::string beklenen;  // left to right on screen
    };
    const Durum durumlar[] = {
        {"155 555 556 · متصل", true, ters("متصل") + " · 155 555 556"},
        {"123 456 789 أو 10.0.0.5", true, "10.0.0.5 " + ters("أو") + " 123 456 789"},
        {"123 456 789 یا 10.0.0.5", true, "10.0.0.5 " + ters("یا") + " 123 456 789"},
        {"آخر مزامنة: 2026-12-18 07:24", true, "2026-12-18 07:24 :" + ters("مزامنة") + " " + ters("آخر")},
        {"زمان 18.12.2026 07:24", true, "18.12.2026 07:24 " + ters("زمان")},
        {"عنوان IP مباشر (10.0.0.6:21118)", true, "(10.0.0.6:21118) " + ters("مباشر") + " IP " + ters("عنوان")},
        {"3 ملفات · 12.3 MB", true, "12.3 MB · " + ters("ملفات") + " 3"},
        {"تنزيل 42% من 1.5 GB", true, "1.5 GB " + ters("من") + " 42% " + ters("تنزيل")},
        {"60 fps", true, "60 fps"},
        // Digits a Persian or Arabic keyboard types, kept whole and in order.
        {"شناسه ۱۵۵ ۵۵۵ ۵۵۶", true, "۱۵۵ ۵۵۵ ۵۵۶ " + ters("شناسه")},
        {"١٥٥ ٥٥٥ ٥٥٦ · متصل", true, ters("متصل") + " · ١٥٥ ٥٥٥ ٥٥٦"},
        {"عنوان ١٠.٠.٠.٥:٢١١١٨", true, "١٠.٠.٠.٥:٢١١١٨ " + ters("عنوان")},
        {"تاريخ ۲۰۲۶-۱۲-۱۸ ۰۷:۲۴", true, "۲۰۲۶-۱۲-۱۸ ۰۷:۲۴ " + ters("تاريخ")},
        // A name in right-to-left script before an ID in a left-to-right window.
        {"مكتب 155 555 556", false, ters("مكتب") + " 155 555 556"},
        {"مكتب ١٥٥ ٥٥٥ ٥٥٦", false, ters("مكتب") + " ١٥٥ ٥٥٥ ٥٥٦"},
        {"مكتب · 2026-12-18 07:24", false, ters("مكتب") + " · 2026-12-18 07:24"},
    };
    for (const auto& d : durumlar)
        EXPECT_EQ(dil::bidi_duzelt(d.metin, d.sagdan_sola), d.beklenen) << d.metin << " (" << d.sagdan_sola << ")";
}

// In a right-to-left window every line is a right-to-left paragraph, also
// one without a right-to-left letter (a wrapped line of an address and an
// ID, a statistics line, a bracket that opens a reason); a left-to-right
// window keeps such lines as they are.
TEST(BidiDuzelt, EveryLineTakesTheWindowsDirection) {
    struct Durum {
        std::string metin;
        std::string sagdan_sola;  // left to right on screen, in a right-to-left window
    };
    const Durum durumlar[] = {
        {"(127.0.0.1:33946)  ·  155 555 556", "155 555 556  ·  (127.0.0.1:33946)"},
        {"0 fps · 0.0 Mbps · 12 ms", "12 ms · 0.0 Mbps · 0 fps"},
        {"(server", "server)"},
        {"ملف\n(server", ters("ملف") + "\nserver)"},
        // Latin text that reads left to right whatever the paragraph.
        {"abc 12", "abc 12"},
        {"v0.3.1 (Linux)", "v0.3.1 (Linux)"},
        {"/home/ali/", "/home/ali/"},
        {"", ""},
    };
    for (const auto& d : durumlar) {
        EXPECT_EQ(dil::bidi_duzelt(d.metin, true), d.sagdan_sola) << d.metin;
        if (!dil::sagdan_sola_yazi_var(d.metin)) {
            EXPECT_EQ(dil::bidi_duzelt(d.metin, false), d.metin) << d.metin;
        }
    }
}

// A title handed to a window manager keeps its ID in order the way the
// window's own text does: the manager orders the title itself.
TEST(BidiDuzelt, TitlesIsolateTheirUnitsWhenTheyHoldRightToLeftLetters) {
    const std::pair<std::string, std::string> durumlar[] = {
        {"Zeltrix — مكتب 123 456 789 (Linux)", "Zeltrix — مكتب \u2066\u202d123 456 789\u202c\u2069 (Linux)"},
        {"مكتب ۱۵۵ ۵۵۵ ۵۵۶", "مكتب \u2066\u202d۱۵۵ ۵۵۵ ۵۵۶\u202c\u2069"},
        // Nothing to turn it around: as it was.
        {"Zeltrix — 127.0.0.1:7000", "Zeltrix — 127.0.0.1:7000"},
        {"Zeltrix — مكتب", "Zeltrix — مكتب"},
    };
    for (const auto& [metin, beklenen] : durumlar) EXPECT_EQ(dil::birimleri_yalit(metin), beklenen) << metin;
}

// Where such a piece stands in a text, for the line wrapping that never
// breaks one; digits inside a word or a bare number are none.
TEST(BidiDuzelt, FindsTheUnitsALineNeverBreaks) {
    using Araliklar = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Durum {
        std::string metin;
        std::vector<std::string> birimler;
    };
    const Durum durumlar[] = {
        {"doğrudan IP (10.0.0.5:21118)", {"10.0.0.5:21118"}},
        {"155 555 556 · 2026-12-18 07:24", {"155 555 556", "2026-12-18 07:24"}},
        {"Queue: 3 items, 12.3 MB", {"12.3 MB"}},
        {"%42 · 42% · 42", {"%42", "42%"}},
        {"H264 1920x1080 v1.2 1080p 42", {}},
        {"0 fps · 0.0 Mbps · 12 ms", {"0 fps", "0.0 Mbps", "12 ms"}},
        // Digits of the Arabic script's two sets are digits.
        {"شناسه ۱۵۵ ۵۵۵ ۵۵۶ · ١٠.٠.٠.٥:٢١١١٨", {"۱۵۵ ۵۵۵ ۵۵۶", "١٠.٠.٠.٥:٢١١١٨"}},
        {"۴۲% · ١٢٫٣ MB · ۴۲", {"۴۲%", "٣ MB"}},
        {"1, 2 and 3.", {}},
        {"", {}},
    };
    for (const auto& d : durumlar) {
        std::vector<std::string> got;
        for (const auto& [ilk, son] : dil::bolunmez_birimler(d.metin)) got.push_back(d.metin.substr(ilk, son - ilk));
        EXPECT_EQ(got, d.birimler) << d.metin;
    }
    EXPECT_EQ(dil::bolunmez_birimler("ملف 155 555"), (Araliklar{{7, 14}}));
}

// The units are kept per thread, one text to a slot picked by its hash: a
// later text of the same length in that slot has units of its own.
TEST(BidiDuzelt, TextsSharingAUnitSlotKeepTheirOwnUnits) {
    constexpr std::size_t kYuva = 1024;  // the store's slots
    const auto yuva = [](const std::string& s) { return std::hash<std::string_view>{}(s) % kYuva; };
    const auto birimli = [](int i) { return "n" + std::to_string(1000 + i) + " 1.5 MB"; };
    const auto birimsiz = [](int i) { return "n" + std::to_string(1000 + i) + " 15 abc"; };
    std::map<std::size_t, std::string> birimli_yuva;
    for (int i = 0; i < 4000; ++i) birimli_yuva.emplace(yuva(birimli(i)), birimli(i));
    std::optional<std::pair<std::string, std::string>> ikili;
    for (int j = 0; j < 4000 && !ikili; ++j)
        if (auto it = birimli_yuva.find(yuva(birimsiz(j))); it != birimli_yuva.end()) ikili.emplace(it->second, birimsiz(j));
    ASSERT_TRUE(ikili.has_value());
    const auto& [a, b] = *ikili;
    ASSERT_EQ(a.size(), b.size());
    using Araliklar = std::vector<std::pair<std::size_t, std::size_t>>;
    const Araliklar a_birim{{6, 12}};
    for (int tur = 0; tur < 2; ++tur) {
        EXPECT_EQ(dil::bolunmez_birimler(a), a_birim) << a;
        EXPECT_EQ(dil::bolunmez_birimler(b), Araliklar{}) << b;
    }
}

// A text cut with "…" says so where it was cut: an address cut short reads
// left to right with its mark at its right end, in either digits; a
// right-to-left name has it at its left end, in a window of either
// direction, and a left-to-right one at its right end.
TEST(BidiDuzelt, ACutTextKeepsItsMarkAtItsCutEnd) {
    struct Durum {
        std::string metin;
        bool sagdan_sola;
        std::string beklenen;  // left to right on screen
    };
    const Durum durumlar[] = {
        {"١٠.٠.٠.٥:٢١١…", true, "١٠.٠.٠.٥:٢١١…"},
        {"۱۹۲.۱۶۸.۱۰۰.۲۰…", true, "۱۹۲.۱۶۸.۱۰۰.۲۰…"},
        {"10.0.0.5:211…", true, "10.0.0.5:211…"},
        {"۱۹۲.۱۶۸.…", true, "۱۹۲.۱۶۸.…"},
        {"عنوان ١٠.٠.٠.٥:٢١…", true, "١٠.٠.٠.٥:٢١… " + ters("عنوان")},
        {"تعذر الاتصال…", true, "…" + ters("الاتصال") + " " + ters("تعذر")},
        {"Бухгалтерия Ольги…", true, "Бухгалтерия Ольги…"},
        {"حاسوب قسم…", false, "…" + ters("قسم") + " " + ters("حاسوب")},
        {"Office حاسوب قسم…", false, "Office …" + ters("قسم") + " " + ters("حاسوب")},
        {"مكتب 10.0.0.5:211…", false, ters("مكتب") + " 10.0.0.5:211…"},
        {"Zeltrix bekliyor…", false, "Zeltrix bekliyor…"},
    };
    for (const auto& d : durumlar)
        EXPECT_EQ(dil::bidi_duzelt(d.metin, d.sagdan_sola), d.beklenen) << d.metin << " (" << d.sagdan_sola << ")";
}

// A paragraph's levels are resolved over the whole of it before it is
// broken into lines, and each line is then reordered: a neutral at a line's
// end takes the direction of the text around it in the paragraph.
TEST(BidiDuzelt, WrappedLinesTakeTheirLevelsFromTheWholeParagraph) {
    struct Durum {
        std::string metin;
        std::vector<std::string> satirlar;   // in logical order, as a wrap gives them
        std::vector<std::string> beklenen;   // each left to right on screen
    };
    const Durum durumlar[] = {
        {"Бухгалтерия Ольги Петровны — Иван Сергеевич",
         {"Бухгалтерия Ольги Петровны —", "Иван Сергеевич"},
         {"Бухгалтерия Ольги Петровны —", "Иван Сергеевич"}},
        {"Office of Anna Smith — North wing", {"Office of Anna Smith —", "North wing"},
         {"Office of Anna Smith —", "North wing"}},
        // Between right-to-left words the dash is right to left.
        {"مكتب المحاسبة — الطابق الثاني", {"مكتب المحاسبة —", "الطابق الثاني"},
         {"— " + ters("المحاسبة") + " " + ters("مكتب"), ters("الثاني") + " " + ters("الطابق")}},
        // A line that is its whole paragraph reads as bidi_duzelt has it.
        {"ملف abc 12\n(server", {"ملف abc 12", "(server"}, {"abc 12 " + ters("ملف"), "server)"}},
    };
    for (const auto& d : durumlar) {
        std::vector<std::pair<std::size_t, std::size_t>> araliklar;
        std::size_t from = 0;
        for (const auto& s : d.satirlar) {
            const std::size_t at = d.metin.find(s, from);
            ASSERT_NE(at, std::string::npos) << s;
            araliklar.emplace_back(at, at + s.size());
            from = at + s.size();
        }
        EXPECT_EQ(dil::bidi_satirlari(d.metin, araliklar, true), d.beklenen) << d.metin;
    }
    // Each line alone would put that dash at its left end.
    EXPECT_EQ(dil::bidi_duzelt("Бухгалтерия Ольги Петровны —", true), "— Бухгалтерия Ольги Петровны");
}

TEST_F(DilTest, PathsInConsoleTextsStayAsTyped) {
    // Lines that scripts read carry no direction marks.
    dil::baslat("ar");
    EXPECT_EQ(dil::bicimle("المجلد {}", {"/home/ali/"}), "المجلد /home/ali/");
    EXPECT_EQ(dil::bicimle("{}: {}", {"/tmp/a.csv", "ملف"}), "/tmp/a.csv: ملف");
}

// Code points as UTF-8, for the joined forms below.
std::string kodlar(std::initializer_list<char32_t> cs) {
    std::string out;
    for (char32_t c : cs) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(HarfleriBagla, GivesEachLetterTheFormOfItsPlaceInTheWord) {
    struct Durum {
        std::string metin;
        std::string beklenen;
    };
    const Durum durumlar[] = {
        // seen initial, lam-alef final as one sign, meem isolated
        {"سلام", kodlar({0xFEB3, 0xFEFC, 0xFEE1})},
        // beh initial, teh medial, beh final
        {"بتب", kodlar({0xFE91, 0xFE98, 0xFE90})},
        // Persian letters: peh initial, farsi yeh medial, keheh final;
        // gaf initial, tcheh final; jeh alone
        {"پیک", kodlar({0xFB58, 0xFBFF, 0xFB8F})},
        {"گچ", kodlar({0xFB94, 0xFB7B})},
        {"ژ", kodlar({0xFB8A})},
        // Words apart: a space, a Latin word and a digit break the joining.
        {"بب ب", kodlar({0xFE91, 0xFE90, ' ', 0xFE8F})},
        {"ID بب 12", "ID " + kodlar({0xFE91, 0xFE90}) + " 12"},
        // Nothing to join.
        {"abc 12 /home", "abc 12 /home"},
        {"", ""},
        {"שלום", "שלום"},
    };
    for (const auto& d : durumlar) {
        EXPECT_EQ(dil::harfleri_bagla(d.metin), d.beklenen) << d.metin;
        // Joined forms stay as they are: joining twice changes nothing.
        EXPECT_EQ(dil::harfleri_bagla(d.beklenen), d.beklenen) << d.metin;
    }
}

// Vowel marks and shadda stay combining marks after the letter they sit
// on, in the joined text and in its visual order: never a spacing form, nor
// one on a stretch of the line between joined letters.
TEST(HarfleriBagla, KeepsVowelMarksAndShaddaAsCombiningMarks) {
    struct Durum {
        std::string metin;
        std::string bagli;
    };
    const Durum durumlar[] = {
        // teh initial, ain medial, thal final, shadda, reh isolated
        {"تعذّر", kodlar({0xFE97, 0xFECC, 0xFEAC, 0x0651, 0xFEAD})},
        // ... ain medial, shadda, lam medial ...
        {"مفعّلة", kodlar({0xFEE3, 0xFED4, 0xFECC, 0x0651, 0xFEE0, 0xFE94})},
        {"اتصلتُ", kodlar({0xFE8D, 0xFE97, 0xFEBC, 0xFEE0, 0xFE96, 0x064F})},
        {"بِسم", kodlar({0xFE91, 0x0650, 0xFEB4, 0xFEE2})},
        {"ذٰلك", kodlar({0xFEAB, 0x0670, 0xFEDF, 0xFEDA})},
    };
    for (const auto& d : durumlar) {
        EXPECT_EQ(dil::harfleri_bagla(d.metin), d.bagli) << d.metin;
        // On screen each mark follows its letter.
        const std::string gorsel = dil::bidi_duzelt(d.bagli, true);
        std::vector<char32_t> cs;
        for (std::size_t i = 0; i < gorsel.size();) {
            const auto b = static_cast<unsigned char>(gorsel[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
            char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
            for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(gorsel[i + k]) & 0x3F);
            cs.push_back(c);
            i += n;
        }
        for (std::size_t i = 0; i < cs.size(); ++i) {
            if (cs[i] >= 0x064B && (cs[i] <= 0x0652 || cs[i] == 0x0670)) {
                EXPECT_TRUE(i > 0 && cs[i - 1] >= 0xFB50) << d.metin << ": mark " << i << " not after its letter";
            }
        }
    }
}

TEST(HarfleriBagla, KeepsThePlainLetterWhereTheFormCannotBeDrawn) {
    struct Durum {
        std::string metin;
        char32_t eksik;  // the form the font lacks
        std::string beklenen;
    };
    const Durum durumlar[] = {
        {"سلام", 0xFEFC, kodlar({0xFEB3, 0x0644, 0x0627, 0xFEE1})},
        {"پیک", 0xFBFF, kodlar({0xFB58, 0x06CC, 0xFB8F})},
        {"سلام", 0xFEB3, kodlar({0x0633, 0xFEFC, 0xFEE1})},
    };
    for (const auto& d : durumlar)
        EXPECT_EQ(dil::harfleri_bagla(d.metin, [&](char32_t c) { return c != d.eksik; }), d.beklenen) << d.metin;
    EXPECT_EQ(dil::harfleri_bagla("سلام", [](char32_t) { return false; }), "سلام");
}

TEST_F(DilTest, ScriptFollowsCurrentLanguage) {
    struct Durum {
        const char* kod;
        const char* betik;
    };
    const Durum durumlar[] = {{"tr", "latin"}, {"ky", "kiril"}, {"uz", "latin"}, {"ru", "kiril"},
                              {"kk", "kiril"}, {"fa", "arap"},  {"ar", "arap"},  {"en", "latin"}};
    for (const auto& d : durumlar) {
        dil::baslat(d.kod);
        EXPECT_EQ(dil::betik(), d.betik) << d.kod;
    }
}

TEST(TabloCoz, ParsesLikeTheBuiltInTables) {
    auto t = dil::detail::tablo_coz(R"({"a": "1", "b": "2", "a": "3"})");
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at("a"), "3");

    const char* bozuk[] = {"", "[]", R"({"a": 1})", R"({"a": "1"} x)", R"({"a": "1")", "\xef\xbb\xbf{}",
                           R"({"a": {"one": 1}})", R"({"a": ["b"]})", R"({"a": {"one": {"b": "c"}}})",
                           "{\"a\": \"\xff\"}", "null"};
    for (const char* metin : bozuk) EXPECT_TRUE(dil::detail::tablo_coz(metin).empty()) << metin;

    EXPECT_EQ(dil::detail::tablo_coz(" \n{\"a\": \"b\"}\t\r ").size(), 1u);
    // Right-to-left texts stay in logical order, as typed.
    auto sag = dil::detail::tablo_coz(R"({"P2P {} abc": "اتصال abc 12"})");
    EXPECT_EQ(sag.at("P2P {} abc"), "اتصال abc 12");
}

TEST(TabloCoz, BuiltInTablesParseAndKeepPlaceholders) {
    auto sayi = [](std::string_view s) {
        std::size_t n = 0;
        for (std::size_t at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) ++n;
        return n;
    };
    ASSERT_EQ(dil::detail::gomulu_tablolar().size(), 14u);
    for (const auto& g : dil::detail::gomulu_tablolar()) {
        auto tablo = dil::detail::tablo_coz(g.metin);
        ASSERT_FALSE(tablo.empty()) << g.kod;
        EXPECT_NE(dil::kod_coz(g.kod), Dil::Tr) << g.kod;
        EXPECT_TRUE(tablo.contains("Bağlantı koptu: {}")) << g.kod;
        EXPECT_TRUE(tablo.contains("{n} öğe")) << g.kod;
        for (const auto& [anahtar, deger] : tablo) {
            EXPECT_EQ(sayi(anahtar), sayi(deger)) << g.kod << ": " << anahtar;
            EXPECT_EQ(deger.find("{0}"), std::string::npos) << g.kod << ": " << anahtar;
        }
    }
}

// The script a letter belongs to, by code point; other characters (digits,
// punctuation, spaces, the Persian non-joiner) belong to none.
std::string_view harf_betigi(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x2AF && c != 0xD7 && c != 0xF7) ||
        c == 0x2BB || c == 0x2BC)
        return "latin";
    if (c >= 0x400 && c <= 0x52F) return "kiril";
    if ((c >= 0x621 && c <= 0x64A) || (c >= 0x671 && c <= 0x6D3) || (c >= 0x750 && c <= 0x77F) ||
        (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return "arap";
    return {};
}

std::vector<char32_t> kod_noktalari(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

TEST_F(DilTest, EachLanguageWordsKnownTextsInItsOwnScript) {
    struct Durum {
        const char* kod;
        const char* betik;
        std::vector<std::pair<const char*, const char*>> metinler;  // Turkish, expected translation
    };
    const std::vector<Durum> durumlar = {
        {"en", "latin", {{"Parola hatalı", "Wrong password"}, {"Sunucuya bağlı", "Connected to server"},
                         {"Bağlantı kapatıldı", "Connection closed"}, {"Dosya okunamadı", "Could not read the file"}}},
        {"de", "latin", {{"Parola hatalı", "Falsches Passwort"}, {"Sunucuya bağlı", "Mit dem Server verbunden"},
                         {"Bağlantı kapatıldı", "Verbindung geschlossen"}}},
        {"fr", "latin", {{"Parola hatalı", "Mot de passe incorrect"}, {"Sunucuya bağlı", "Connecté au serveur"},
                         {"Bağlantı kapatıldı", "Connexion fermée"}}},
        {"es", "latin", {{"Parola hatalı", "Contraseña incorrecta"}, {"Sunucuya bağlı", "Conectado al servidor"},
                         {"Bağlantı kapatıldı", "Conexión cerrada"}}},
        {"it", "latin", {{"Parola hatalı", "Password errata"}, {"Sunucuya bağlı", "Connesso al server"},
                         {"Bağlantı kapatıldı", "Connessione chiusa"}}},
        {"pt", "latin", {{"Parola hatalı", "Senha incorreta"}, {"Sunucuya bağlı", "Conectado ao servidor"},
                         {"Bağlantı kapatıldı", "Conexão fechada"}}},
        {"ru", "kiril", {{"Parola hatalı", "Неверный пароль"}, {"Sunucuya bağlı", "Подключено к серверу"},
                         {"Bağlantı kapatıldı", "Соединение закрыто"}}},
        {"ar", "arap", {{"Parola hatalı", "كلمة المرور خاطئة"}, {"Sunucuya bağlı", "متصل بالخادم"},
                        {"Bağlantı kapatıldı", "تم إغلاق الاتصال"}}},
        {"fa", "arap", {{"Parola hatalı", "رمز عبور اشتباه است"}, {"Sunucuya bağlı", "به سرور وصل است"},
                        {"Bağlantı kapatıldı", "اتصال بسته شد"}}},
        {"az", "latin", {{"Parola hatalı", "Parol yanlışdır"}, {"Sunucuya bağlı", "Serverə qoşulub"},
                         {"Bağlantı kapatıldı", "Bağlantı bağlandı"}}},
        {"kk", "kiril", {{"Parola hatalı", "Құпиясөз қате"}, {"Sunucuya bağlı", "Серверге қосылды"},
                         {"Bağlantı kapatıldı", "Қосылым жабылды"}}},
        {"uz", "latin", {{"Parola hatalı", "Parol notoʻgʻri"}, {"Sunucuya bağlı", "Serverga ulangan"},
                         {"Bağlantı kapatıldı", "Ulanish yopildi"}}},
        {"ky", "kiril", {{"Parola hatalı", "Сырсөз туура эмес"}, {"Sunucuya bağlı", "Серверге туташты"},
                         {"Bağlantı kapatıldı", "Туташуу жабылды"}}},
        {"tk", "latin", {{"Parola hatalı", "Açar söz nädogry"}, {"Sunucuya bağlı", "Serwere birikdi"},
                         {"Bağlantı kapatıldı", "Baglanyşyk ýapyldy"}}},
    };
    ASSERT_EQ(durumlar.size() + 1, dil::diller().size());
    for (const auto& d : durumlar) {
        dil::baslat(d.kod);
        ASSERT_EQ(dil::bilgi(dil::etkin()).kod, d.kod);
        EXPECT_EQ(dil::betik(), d.betik) << d.kod;
        for (const auto& [turkce, beklenen] : d.metinler) {
            const std::string_view ceviri = dil::t(turkce);
            EXPECT_EQ(ceviri, beklenen) << d.kod << ": " << turkce;
            EXPECT_NE(ceviri, turkce) << d.kod;
            std::size_t harf = 0;
            for (char32_t c : kod_noktalari(ceviri)) {
                const std::string_view b = harf_betigi(c);
                if (b.empty()) continue;
                ++harf;
                EXPECT_EQ(b, d.betik) << d.kod << ": " << beklenen << " U+" << std::hex << static_cast<std::uint32_t>(c);
            }
            EXPECT_GT(harf, 2u) << d.kod << ": " << turkce;
        }
    }
}

// The plural categories the translation check asks of each table are ICU's
// for that language, and a category marked with its one count holds that
// count alone: the check lets only such a form word the count.
TEST(CogulBicimleri, CheckedCategoriesAreIcusForEveryLanguage) {
    std::ifstream dosya(ZELTRIX_COGUL_BICIMLER);
    ASSERT_TRUE(dosya) << ZELTRIX_COGUL_BICIMLER;
    std::map<std::string, std::map<std::string, std::string>> liste;  // language → category → its one count
    for (std::string satir; std::getline(dosya, satir);) {
        std::istringstream s(satir.substr(0, satir.find('#')));
        std::string kod, bicim;
        if (!(s >> kod)) continue;
        while (s >> bicim) {
            const auto esit = bicim.find('=');
            liste[kod][bicim.substr(0, esit)] = esit == std::string::npos ? "" : bicim.substr(esit + 1);
        }
    }
    ASSERT_EQ(liste.size(), dil::diller().size());
    for (const auto& d : dil::diller()) {
        const std::string kod(d.kod);
        SCOPED_TRACE(kod);
        ASSERT_TRUE(liste.contains(kod));
        UErrorCode durum = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> kurallar(icu::PluralRules::forLocale(icu::Locale(kod.c_str()), durum));
        ASSERT_TRUE(U_SUCCESS(durum));
        std::unique_ptr<icu::StringEnumeration> adlar(kurallar->getKeywords(durum));
        std::set<std::string> icu_bicimleri;
        while (const char* ad = adlar->next(nullptr, durum)) icu_bicimleri.insert(ad);
        std::set<std::string> listedeki;
        for (const auto& [bicim, tek] : liste[kod]) listedeki.insert(bicim);
        EXPECT_EQ(listedeki, icu_bicimleri);

        std::map<std::string, std::set<std::int64_t>> sayilar;
        for (std::int64_t n = 0; n <= 2000; ++n) sayilar[dil::cogul_bicimi(d.dil, n)].insert(n);
        for (std::int64_t n : {1000000, 1000001, 2000000}) sayilar[dil::cogul_bicimi(d.dil, n)].insert(n);
        for (const auto& [bicim, tek] : liste[kod]) {
            const auto& s = sayilar[bicim];
            const std::string yalniz = s.size() == 1 ? std::to_string(*s.begin()) : "";
            EXPECT_EQ(tek, yalniz) << bicim;
        }
    }
}

// A counted text takes the form of its count's category: Arabic's six,
// Russian's 1/21, 2–4/22 and 5–20, French's 0 and 1 together; a form the
// table lacks, or an older table's single text, reads as "other".
TEST_F(DilTest, CountedTextsTakeTheFormOfTheirCountsCategory) {
    struct Durum {
        const char* kod;
        std::int64_t sayi;
        const char* beklenen;
    };
    const Durum durumlar[] = {
        {"tr", 1, "1 öğe"},         {"tr", 5, "5 öğe"},          {"en", 1, "1 item"},
        {"en", 0, "0 items"},       {"fr", 0, "0 élément"},      {"fr", 2, "2 éléments"},
        {"ru", 1, "1 элемент"},     {"ru", 21, "21 элемент"},    {"ru", 3, "3 элемента"},
        {"ru", 22, "22 элемента"},  {"ru", 5, "5 элементов"},    {"ru", 11, "11 элементов"},
        {"ar", 0, "لا عناصر"},      {"ar", 1, "عنصر واحد"},      {"ar", 2, "عنصران"},
        {"ar", 9, "9 عناصر"},       {"ar", 11, "11 عنصرًا"},     {"ar", 100, "100 عنصر"},
        {"ar", 103, "103 عناصر"},   {"kk", 2, "2 элемент"},
    };
    for (const Durum& d : durumlar) {
        dil::baslat(d.kod);
        EXPECT_EQ(dil::sayili("{n} öğe", d.sayi), d.beklenen) << d.kod << " " << d.sayi;
    }
    dil::baslat("ar");
    EXPECT_EQ(dil::sayili("{} ve {n} dosya daha", 1, {"a.txt"}), "a.txt وملف آخر");
    EXPECT_EQ(dil::sayili("{} ve {n} dosya daha", 4, {"a.txt"}), "a.txt و4 ملفات أخرى");

    const dil::Tablo eksik = dil::detail::tablo_coz(R"({"{n} öğe": {"one": "{n} item", "other": "{n} items"},
                                                       "{n} dosya": "{n} file or files"})");
    EXPECT_EQ(dil::detail::sayili_sablon(&eksik, Dil::Ru, "{n} öğe", 5), "{n} items");
    EXPECT_EQ(dil::detail::sayili_sablon(&eksik, Dil::Ru, "{n} öğe", 1), "{n} item");
    EXPECT_EQ(dil::detail::sayili_sablon(&eksik, Dil::Ar, "{n} dosya", 2), "{n} file or files");
    EXPECT_EQ(dil::detail::sayili_sablon(&eksik, Dil::Ar, "{n} klasör", 2), "{n} klasör");
    EXPECT_EQ(dil::detail::sayili_sablon(nullptr, Dil::Ar, "{n} klasör", 2), "{n} klasör");
}

TEST_F(DilTest, ConcurrentFirstUseParsesOneTable) {
    dil::baslat("fr");
    std::vector<const dil::Tablo*> gorulen(8);
    std::vector<std::thread> isciler;
    for (std::size_t i = 0; i < gorulen.size(); ++i)
        isciler.emplace_back([&, i] { gorulen[i] = dil::etkin_tablo(); });
    for (auto& t : isciler) t.join();
    for (auto* p : gorulen) {
        ASSERT_EQ(p, gorulen[0]);
        EXPECT_FALSE(p->empty());
    }
    dil::baslat("en");
    dil::baslat("fr");
    EXPECT_EQ(dil::etkin_tablo(), gorulen[0]);
}

}  // namespace
