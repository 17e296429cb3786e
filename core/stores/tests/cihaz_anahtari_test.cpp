/*
 * Checks the device key from its byte layout up to its use by several processes. A fixed seed with
 * a known public key and document pins the encoding, and one-byte changes to that document show
 * what the decoder refuses. The later tests run in a temporary home folder and cover signing,
 * creation of the key file and replacement of a damaged one. Where the outcome belongs to a whole
 * process, they start helper processes and judge them by their output and by the file left behind.
 */
#include "core/stores/cihaz_anahtari.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include "cihaz_ortak.hpp"
#include "proto/labels.hpp"
#include "proto/text.hpp"

namespace cihazlar {
namespace {

using namespace cihaz_test;
using B = std::vector<std::uint8_t>;
using proto::hex;

// Takes two digits per byte, so "9d61" gives 0x9d, 0x61. A lone last digit is dropped, and a pair
// that doesn't start with a hex digit makes stoi throw.
B hex_coz(const std::string& s) {
    B b;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

// RFC 8032, test 1.
const std::string kTohum = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kAcik = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Adds up to 83 bytes: 16 of header, the 32-byte seed, 3 bytes before the public key, then its 32
// bytes from offset 51. It must stay below the two strings it joins, since globals in one source
// file are initialised in order.
const std::string kBelge = "3051020101300506032b657004220420" + kTohum + "812100" + kAcik;

// The span has a fixed extent of 32 over raw data, so the seed string must decode to at least 32
// bytes.
AnahtarCifti ornek_cift() {
    B t = hex_coz(kTohum);
    return AnahtarCifti::tohumdan(std::span<const std::uint8_t, 32>(t.data(), 32));
}

TEST(CihazAnahtari, DocumentIsThePkcs8V2FormWithThePublicKey) {
    auto cift = ornek_cift();
    EXPECT_EQ(hex(cift.acik()), kAcik);
    auto belge = anahtar_belgesi(cift);
    EXPECT_EQ(hex(belge), kBelge);
    auto geri = anahtar_belgesi_coz(belge);
    ASSERT_TRUE(geri);
    EXPECT_EQ(hex(geri->acik()), kAcik);
}

TEST(CihazAnahtari, AcceptsOnlyTheExactDocumentWithItsOwnPublicKey) {
    const B dogru = hex_coz(kBelge);
    // Changes one byte of a copy and keeps the length at 83, so a refusal comes from the content
    // and not from the size.
    auto degistir = [&](std::size_t yer, std::uint8_t deger) {
        B b = dogru;
        b[yer] = deger;
        return b;
    };
    B uzun = dogru;
    uzun.push_back(0);
    B kisa(dogru.begin(), dogru.end() - 1);
    // PKCS#8 v1: the same key without its public part.
    B v1 = hex_coz("302e020100300506032b657004220420" + kTohum);
    // Has the length of a valid document, so a length check alone would let it through.
    B cop(83, 0x5A);
    struct Durum {
        const char* ad;
        B belge;
        bool kabul;
    };
    // Offsets follow the layout of kBelge: 4 is the version value, 11 the last byte of the
    // algorithm identifier, 48 the public key's tag, 50 its unused-bit count and 82 the last
    // public key byte. That last one turns from 0x1a into 0x1b, so the document stays well formed
    // but its public key no longer belongs to the seed.
    const std::vector<Durum> durumlar = {
        {"exact", dogru, true},
        {"one byte short", kisa, false},
        {"one byte over", uzun, false},
        {"v1 without public key", v1, false},
        {"version 0 with public key", degistir(4, 0x00), false},
        {"other algorithm", degistir(11, 0x71), false},
        {"constructed tag for public key", degistir(48, 0xA1), false},
        {"unused bits", degistir(50, 0x01), false},
        {"public key of another seed", degistir(82, dogru[82] ^ 1), false},
        {"garbage", cop, false},
        {"empty", {}, false},
    };
    for (const auto& d : durumlar) {
        EXPECT_EQ(anahtar_belgesi_coz(d.belge).has_value(), d.kabul) << d.ad;
    }
}

class AnahtarDosyasi : public GeciciEv {};

TEST_F(AnahtarDosyasi, SignatureCoversTheLabelAndVerifiesOnlyForItsKeyAndMessage) {
    const B mesaj = {0x10, 0x20, 0x30, 0x40};
    const B acik = acik_anahtar();
    const B imza = imzala(mesaj);
    ASSERT_EQ(acik.size(), 32u);
    ASSERT_EQ(imza.size(), 64u);
    EXPECT_EQ(kendi_parmak_izi().size(), 19u);

    B degismis = mesaj;
    degismis[0] ^= 1;
    B kisa_anahtar(acik.begin(), acik.end() - 1);
    B kisa_imza(imza.begin(), imza.end() - 1);
    auto baska = ornek_cift();
    // Plain Ed25519 over the message alone must not pass for a device signature.
    auto etiketsiz = ornek_cift().imzala_ham(mesaj);
    // Builds the signed bytes by hand: the label, then the message, with nothing between. The
    // table expects this raw signature to verify, so a change to the label or to the joining
    // breaks the test.
    B etiketli_veri(proto::labels::kDeviceSignature.begin(), proto::labels::kDeviceSignature.end());
    etiketli_veri.insert(etiketli_veri.end(), mesaj.begin(), mesaj.end());
    auto baskasinin = baska.imzala_ham(etiketli_veri);
    B baska_acik(baska.acik().begin(), baska.acik().end());

    struct Durum {
        const char* ad;
        B acik, imza, mesaj;
        bool dogru;
    };
    const std::vector<Durum> durumlar = {
        {"own signature", acik, imza, mesaj, true},
        {"changed message", acik, imza, degismis, false},
        {"31-byte key", kisa_anahtar, imza, mesaj, false},
        {"empty signature", acik, {}, mesaj, false},
        {"63-byte signature", acik, kisa_imza, mesaj, false},
        {"another key", baska_acik, imza, mesaj, false},
        {"other key's labelled signature", baska_acik, B(baskasinin.begin(), baskasinin.end()), mesaj, true},
        {"signature without the label", baska_acik, B(etiketsiz.begin(), etiketsiz.end()), mesaj, false},
    };
    for (const auto& d : durumlar) EXPECT_EQ(imza_dogru(d.acik, d.imza, d.mesaj), d.dogru) << d.ad;
}

TEST_F(AnahtarDosyasi, FirstPreparationCreatesAnOwnerOnlyDocumentThatLaterOnesRead) {
    // Neither "alt" nor the folder above it exists yet, so the preparation has to create both.
    const auto yol = klasor() / "alt" / "device.key";
    auto ilk = anahtar_hazirla(yol);
    ASSERT_TRUE(ilk) << ilk.error().to_string();
    auto icerik = dosya_oku(yol);
    ASSERT_EQ(icerik.size(), kAnahtarBelgesiBoyu);
    EXPECT_EQ(izinler(yol), 0600u);
    // Masks the group and other bits. izinler gives 0 for a missing path too, but the file check
    // just before has already shown that the folder exists.
    EXPECT_EQ(izinler(yol.parent_path()) & 0077, 0u);
    EXPECT_FALSE(fs::exists(klasor() / "alt" / "device.tmp"));
    EXPECT_EQ(icerik.substr(51), std::string(ilk->acik().begin(), ilk->acik().end()));

    auto ikinci = anahtar_hazirla(yol);
    ASSERT_TRUE(ikinci);
    EXPECT_EQ(ikinci->acik(), ilk->acik());
    EXPECT_EQ(dosya_oku(yol), icerik);
}

TEST_F(AnahtarDosyasi, DamagedFileIsKeptAsideAndReplacedWithAWarning) {
    const std::string dogru = [] {
        B b = hex_coz(kBelge);
        return std::string(b.begin(), b.end());
    }();
    struct Durum {
        const char* ad;
        std::string icerik;
    };
    // The truncated case keeps the header, the whole seed and 9 bytes of the public key (60 - 51).
    // Together with the case lacking a public key, it shows that an intact seed is not enough to
    // keep a file.
    const std::vector<Durum> durumlar = {
        {"garbage", "bu bir anahtar değil"},
        {"truncated", dogru.substr(0, 60)},
        {"without public key", [] {
             B b = hex_coz("302e020100300506032b657004220420" + kTohum);
             return std::string(b.begin(), b.end());
         }()},
        {"empty", ""},
    };
    // Each round builds the folder and removes it at the end, so a "device.key.bad" from an
    // earlier case can't satisfy a later one.
    for (const auto& d : durumlar) {
        fs::create_directories(klasor());
        const auto yol = klasor() / "device.key";
        dosya_yaz(yol, d.icerik);
        ::chmod(yol.c_str(), 0644);
        // Must exist before the call, as it only collects lines logged during its lifetime. Its
        // pattern puts the level first, hence "warning" in the text searched for.
        LogYakalayici log("cihazlar");
        auto r = anahtar_hazirla(yol);
        ASSERT_TRUE(r) << d.ad;
        EXPECT_NE(log.metin().find("warning cihaz anahtarı okunamadı; yenisi üretiliyor"), std::string::npos)
            << d.ad;
        auto yeni = dosya_oku(yol);
        EXPECT_EQ(yeni.size(), kAnahtarBelgesiBoyu) << d.ad;
        EXPECT_TRUE(anahtar_belgesi_coz(B(yeni.begin(), yeni.end()))) << d.ad;
        EXPECT_EQ(izinler(yol), 0600u) << d.ad;
        EXPECT_EQ(dosya_oku(klasor() / "device.key.bad"), d.icerik) << d.ad;
        // The damaged file was set to 0644 beforehand, so 0600 here means its mode was tightened.
        // A missing file would give 0 and fail.
        EXPECT_EQ(izinler(klasor() / "device.key.bad"), 0600u) << d.ad;
        fs::remove_all(klasor());
    }
}

TEST_F(AnahtarDosyasi, FolderThatCannotBeCreatedFailsWithTheSystemError) {
    // A regular file in the place of a parent folder stops even root, which a folder without write
    // permission would not.
    dosya_yaz(ev_ / "dosya", "bir dosya");
    auto r = anahtar_hazirla(ev_ / "dosya" / "zeltrix" / "device.key");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Not a directory"), std::string::npos) << r.error().to_string();
}

#ifdef ZELTRIX_CIHAZ_YARDIMCI
// Keeps empty lines but adds none after the final newline: "\n\n0\n\n" gives "", "", "0", "".
std::vector<std::string> satirlar(const std::string& s) {
    std::vector<std::string> v;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    return v;
}

TEST_F(AnahtarDosyasi, ProcessesThatStartTogetherAgreeOnOneKey) {
    struct Durum {
        const char* ad;
        std::optional<std::string> once;  // the file before they start
    };
    const std::vector<Durum> durumlar = {{"empty folder", std::nullopt}, {"damaged file", "bozuk"}};
    for (const auto& d : durumlar) {
        if (d.once) {
            fs::create_directories(klasor());
            dosya_yaz(klasor() / "device.key", *d.once);
        }
        // Made anew for each case, so child numbering restarts at 0. The output files lie in ev_,
        // outside the folder that is removed after each case.
        Cocuklar c(ev_);
        for (int i = 0; i < 8; ++i) {
            c.baslat({ZELTRIX_CIHAZ_YARDIMCI, "surec"}, {{"ZELTRIX_HOME", klasor().string()}});
        }
        // Closes the children's inputs, which releases them together, and waits for them all. The
        // key file is read only afterwards, when no child can still replace it.
        auto sonuc = c.bekle();
        auto dosya = dosya_oku(klasor() / "device.key");
        ASSERT_EQ(dosya.size(), kAnahtarBelgesiBoyu) << d.ad;
        const std::string beklenen = hex(B(dosya.begin() + 51, dosya.end()));
        for (const auto& s : sonuc) {
            ASSERT_EQ(s.durum, 0) << d.ad << s.err;
            auto l = satirlar(s.out);
            ASSERT_EQ(l.size(), 4u) << d.ad;
            EXPECT_EQ(l[0], beklenen) << d.ad;
            EXPECT_EQ(l[3], beklenen) << d.ad;
            EXPECT_EQ(l[2], "64") << d.ad;
            EXPECT_EQ(s.err.find("hazırlanamadı"), std::string::npos) << d.ad << s.err;
        }
        EXPECT_FALSE(fs::exists(klasor() / "device.tmp")) << d.ad;
        fs::remove_all(klasor());
    }
}

TEST_F(AnahtarDosyasi, UnwritableFolderLeavesTheKeyUnavailableForTheWholeProcess) {
    dosya_yaz(ev_ / "dosya", "bir dosya");
    Cocuklar c(ev_);
    c.baslat({ZELTRIX_CIHAZ_YARDIMCI, "surec"}, {{"ZELTRIX_HOME", (ev_ / "dosya" / "zeltrix").string()}});
    auto s = c.bekle().at(0);
    ASSERT_EQ(s.durum, 0) << s.err;
    // The helper still exits with 0; the missing key shows as an empty public key, an empty
    // fingerprint and a signature of size 0.
    EXPECT_EQ(satirlar(s.out), (std::vector<std::string>{"", "", "0", ""}));
    const std::string uyari = "cihaz anahtarı hazırlanamadı: ";
    auto ilk = s.err.find(uyari);
    ASSERT_NE(ilk, std::string::npos) << s.err;
    // Searching from one past the first hit finds a second warning, although the helper asks for
    // the key several times.
    EXPECT_EQ(s.err.find(uyari, ilk + 1), std::string::npos) << "logged more than once:\n" << s.err;
}
#endif

}  // namespace
}  // namespace cihazlar
