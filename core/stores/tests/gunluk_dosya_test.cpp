#include <gtest/gtest.h>

#include <ctime>

#include "cihaz_ortak.hpp"
#include "gunluk_ortak.hpp"
#include "core/stores/config.hpp"
#include "core/stores/gunluk.hpp"

namespace gunluk {
namespace {

using namespace cihaz_test;
using namespace ornek;

std::uint64_t simdi() { return static_cast<std::uint64_t>(std::time(nullptr)); }

config::Config ayarlar(bool acik = true, std::uint32_t gun = 90) {
    config::Config c;
    c.session_log = acik;
    c.session_log_days = gun;
    return c;
}

class Gecmis : public GeciciEv {
protected:
    fs::path dosya() const { return klasor() / "oturumlar.json"; }
};

Kayit tam_kayit() {
    Kayit k;
    k.id = 42;
    k.rol = "izleyici";
    k.baslangic = 1700000000;
    k.sure = 65;
    k.cihaz = "Ofis";
    k.fp = "AB12-CD34-EF56-7890";
    k.hedef = "123 456 789";
    k.yol = "doğrudan";
    k.ozellikler = {"ekran", "pano"};
    k.dosyalar = {{"a.txt", 10, true}};
    k.sonuc = "bitti";
    k.destek = "";
    return k;
}

TEST_F(Gecmis, ReadingAcceptsObjectsAndArraysAndRefusesAnyFault) {
    Kayit yalniz_id;
    yalniz_id.id = 7;
    Kayit uc_deger;
    uc_deger.id = 8;
    uc_deger.rol = "izleyici";
    uc_deger.baslangic = 9;
    const std::string tam_dizi =
        R"([[42, "izleyici", 1700000000, 65, "Ofis", "AB12-CD34-EF56-7890", "123 456 789", "doğrudan",)"
        R"( ["ekran", "pano"], [["a.txt", 10, true]], "bitti", ""]])";
    struct Durum {
        const char* ad;
        std::string metin;
        std::vector<Kayit> kayitlar;
    };
    const std::vector<Durum> durumlar = {
        {"empty history", "[]", {}},
        {"newest first, same start in file order", R"([{"id": 1, "baslangic": 5}, {"id": 2, "baslangic": 5},)"
         R"( {"id": 3, "baslangic": 9}])",
         {kayit(3, 9), kayit(1, 5), kayit(2, 5)}},
        {"white space around", " \t\r\n[]\n ", {}},
        {"missing keys take defaults", R"([{"id": 7}])", {yalniz_id}},
        {"unknown key skipped", R"([{"id": 7, "yeni": {"a": [1, 2]}}])", {yalniz_id}},
        {"twelve values as an array", tam_dizi, {tam_kayit()}},
        {"keys in any order",
         R"([{"destek": "", "sonuc": "bitti", "dosyalar": [{"giden": true, "boyut": 10, "ad": "a.txt"}],)"
         R"( "ozellikler": ["ekran", "pano"], "yol": "doğrudan", "hedef": "123 456 789",)"
         R"( "fp": "AB12-CD34-EF56-7890", "cihaz": "Ofis", "sure": 65, "baslangic": 1700000000,)"
         R"( "rol": "izleyici", "id": 42}])",
         {tam_kayit()}},
        {"trailing values take defaults", R"([[8, "izleyici", 9]])", {uc_deger}},
        {"thirteen values", R"([[1, "host", 0, 0, "", "", "", "", [], [], "", "", "fazla"]])", {}},
        {"file without giden", R"([{"dosyalar": [{"ad": "a", "boyut": 1}]}])", {}},
        {"file as two values", R"([{"dosyalar": [["a", 1]]}])", {}},
        {"file as four values", R"([{"dosyalar": [["a", 1, true, 0]]}])", {}},
        {"key given twice", R"([{"id": 1, "id": 2}])", {}},
        {"text after the array", "[] x", {}},
        {"byte-order mark", "\xEF\xBB\xBF[]", {}},
        {"null text", R"([{"cihaz": null}])", {}},
        {"negative number", R"([{"sure": -1}])", {}},
        {"fraction", R"([{"sure": 1.5}])", {}},
        {"number beyond 64 bits", R"([{"id": 18446744073709551616}])", {}},
        {"object at the top", R"({"id": 1})", {}},
        {"not UTF-8", "[{\"cihaz\": \"\xC3\"}]", {}},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), {}},
        {"garbage", "oturum", {}},
    };
    fs::create_directories(klasor());
    for (const auto& d : durumlar) {
        dosya_yaz(dosya(), d.metin);
        EXPECT_EQ(yukle(), d.kayitlar) << d.ad;
        EXPECT_EQ(dosya_oku(dosya()), d.metin) << d.ad << ": reading rewrote the file";
    }
}

TEST_F(Gecmis, StoredInFieldOrderAsOwnerOnlyPrettyJson) {
    ASSERT_TRUE(kaydet({}));
    EXPECT_EQ(dosya_oku(dosya()), "[]");
    EXPECT_EQ(izinler(dosya()), 0600u);
    EXPECT_EQ(izinler(klasor()), 0700u);

    ASSERT_TRUE(kaydet({tam_kayit()}));
    EXPECT_EQ(dosya_oku(dosya()),
              "[\n"
              "  {\n"
              "    \"id\": 42,\n"
              "    \"rol\": \"izleyici\",\n"
              "    \"baslangic\": 1700000000,\n"
              "    \"sure\": 65,\n"
              "    \"cihaz\": \"Ofis\",\n"
              "    \"fp\": \"AB12-CD34-EF56-7890\",\n"
              "    \"hedef\": \"123 456 789\",\n"
              "    \"yol\": \"doğrudan\",\n"
              "    \"ozellikler\": [\n"
              "      \"ekran\",\n"
              "      \"pano\"\n"
              "    ],\n"
              "    \"dosyalar\": [\n"
              "      {\n"
              "        \"ad\": \"a.txt\",\n"
              "        \"boyut\": 10,\n"
              "        \"giden\": true\n"
              "      }\n"
              "    ],\n"
              "    \"sonuc\": \"bitti\",\n"
              "    \"destek\": \"\"\n"
              "  }\n"
              "]");
    EXPECT_FALSE(fs::exists(klasor() / "oturumlar.tmp"));
    EXPECT_EQ(yukle(), std::vector<Kayit>{tam_kayit()});
}

TEST_F(Gecmis, AdditionAppliesRetentionReplacementAndOrder) {
    const std::uint64_t t = simdi();
    struct Durum {
        const char* ad;
        std::vector<Kayit> once;
        config::Config ayar;
        Kayit yeni;
        std::vector<std::uint64_t> sonra;
    };
    const std::vector<Durum> durumlar = {
        {"91 days gone, 89 days stay", {kayit(1, t - 91 * kGun), kayit(2, t - 89 * kGun)}, ayarlar(true, 90),
         kayit(3, t), {3, 2}},
        {"no age cut with 0 days", {kayit(1, t - 400 * kGun), kayit(2, 0)}, ayarlar(true, 0), kayit(3, t),
         {3, 1, 2}},
        {"start 0 goes with any retention", {kayit(1, 0)}, ayarlar(true, 1), kayit(2, t), {2}},
        {"same start: the later addition first", {kayit(1, t)}, ayarlar(), kayit(2, t), {2, 1}},
        {"same start, third addition", {kayit(2, t), kayit(1, t)}, ayarlar(), kayit(3, t), {3, 2, 1}},
    };
    for (const auto& d : durumlar) {
        ASSERT_TRUE(kaydet(d.once)) << d.ad;
        ekle(d.ayar, d.yeni);
        EXPECT_EQ(idler(yukle()), d.sonra) << d.ad;
    }

    ASSERT_TRUE(kaydet({kayit(5, t, "eski"), kayit(6, t - 10)}));
    ekle(ayarlar(), kayit(5, t - 5, "yeni"));
    auto v = yukle();
    ASSERT_EQ(idler(v), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(v[0].cihaz, "yeni");
}

TEST_F(Gecmis, AdditionKeepsTheNewestFiveThousand) {
    const std::uint64_t t = simdi();
    std::vector<Kayit> v;
    for (std::uint64_t i = 0; i < 5000; ++i) v.push_back(kayit(i + 1, t - 5000 + i));
    ASSERT_TRUE(kaydet(v));
    ekle(ayarlar(), kayit(9999, t));
    auto sonra = yukle();
    ASSERT_EQ(sonra.size(), 5000u);
    EXPECT_EQ(sonra.front().id, 9999u);
    EXPECT_EQ(sonra.back().id, 2u);  // the oldest start, id 1, was dropped
}

TEST_F(Gecmis, HistoryTurnedOffTouchesNothing) {
    ekle(ayarlar(false), kayit(1, simdi()));
    EXPECT_FALSE(fs::exists(klasor()));

    fs::create_directories(klasor());
    dosya_yaz(dosya(), "bozuk");
    ekle(ayarlar(false), kayit(1, simdi()));
    EXPECT_EQ(dosya_oku(dosya()), "bozuk");
}

TEST_F(Gecmis, DamagedHistoryIsKeptAsideByTheNextAddition) {
    fs::create_directories(klasor());
    dosya_yaz(dosya(), "[{\"id\": 1, \"id\": 1}]");
    LogYakalayici log("config");
    ekle(ayarlar(), kayit(2, simdi()));
    EXPECT_EQ(idler(yukle()), std::vector<std::uint64_t>{2});
    EXPECT_EQ(dosya_oku(klasor() / "oturumlar.json.bad"), "[{\"id\": 1, \"id\": 1}]");
    EXPECT_NE(log.metin().find("warning"), std::string::npos);
}

TEST_F(Gecmis, FailedWriteIsLogged) {
    dosya_yaz(ev_ / "dosya", "x");
    ::setenv("ZELTRIX_HOME", (ev_ / "dosya" / "zeltrix").c_str(), 1);
    LogYakalayici log("gunluk");
    ekle(ayarlar(), kayit(1, simdi()));
    EXPECT_NE(log.metin().find("warning oturum geçmişi yazılamadı: Not a directory"), std::string::npos)
        << log.metin();
}

TEST_F(Gecmis, PruningAppliesRetentionOnlyToAnExistingFile) {
    budama(ayarlar(true, 1));
    EXPECT_FALSE(fs::exists(klasor()));

    const std::uint64_t t = simdi();
    ASSERT_TRUE(kaydet({kayit(1, t - 2 * kGun), kayit(2, t)}));
    budama(ayarlar(false, 1));
    EXPECT_EQ(idler(yukle()), std::vector<std::uint64_t>{2});
}

TEST_F(Gecmis, DeletingRemovesTheFile) {
    ASSERT_TRUE(kaydet({kayit(1, 1)}));
    hepsini_sil();
    EXPECT_FALSE(fs::exists(dosya()));
    EXPECT_TRUE(yukle().empty());
    hepsini_sil();  // a missing file is no failure
}

#ifdef ZELTRIX_CIHAZ_YARDIMCI
TEST_F(Gecmis, ConcurrentAdditionsFromProcessesAndThreadsLoseNothing) {
    Cocuklar c(ev_);
    constexpr int kSurec = 3, kHer = 25;
    for (int i = 0; i < kSurec; ++i) {
        c.baslat({ZELTRIX_CIHAZ_YARDIMCI, "ekle", std::to_string(1000 * (i + 1)), std::to_string(kHer)},
                 {{"ZELTRIX_HOME", klasor().string()}});
    }
    c.bekleme_bitir();
    std::vector<std::thread> is;
    for (int t = 0; t < 2; ++t) {
        is.emplace_back([t] {
            for (int i = 0; i < kHer; ++i) ekle(ayarlar(), kayit(100000 * (t + 1) + i, simdi()));
        });
    }
    for (auto& t : is) t.join();
    for (const auto& s : c.bekle()) ASSERT_EQ(s.durum, 0) << s.err;
    auto v = yukle();
    EXPECT_EQ(v.size(), static_cast<std::size_t>((kSurec + 2) * kHer));
    EXPECT_FALSE(fs::exists(klasor() / "oturumlar.tmp"));
}
#endif

}  // namespace
}  // namespace gunluk
