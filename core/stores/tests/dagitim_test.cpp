// The deployment file: where it is found, what it may hold, what applying it
// changes and says, and when it is applied at start.
#include <gtest/gtest.h>

#include "config_support.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/dagitim.hpp"
#include "core/base/dil.hpp"

namespace {

using namespace stores_test;

// Lower-case hex of 64 digits, as a deployment file may carry it in capitals.
const std::string kOzetKucuk = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same digits as `kOzetKucuk`: the file carries this form, and the settings are expected to
// hold the lower-case one.
const std::string kOzetBuyuk = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
// A server certificate's SHA-256 as an administrator copies it, bytes apart.
const std::string kParmakIzi =
    "AB:12:CD:34:EF:56:78:90:AB:12:CD:34:EF:56:78:90:AB:12:CD:34:EF:56:78:90:AB:12:CD:34:EF:56:78:90";

// Holds each of the 22 keys that a deployment file may have, and two pairs that compete: `parola`
// with `parola_ozeti`, and `izinler_gozetimsiz` with `izinler_gozetimsiz_kume`. The raw strings
// need the delimiter J because the device name contains a closing bracket followed by a quote,
// which would end a plain raw string.
const std::string kTamDosya = R"J({
  "_aciklama": "Muhasebe bilgisayarları",
  "sunucu": "sunucu.ornek.org:21116",
  "sunucu_anahtari": "erisim-anahtari",
  "sunucu_parmak_izi": ")J" + kParmakIzi + R"J(",
  "parola": "kullanilmayan-parola",
  "parola_ozeti": "  )J" + kOzetBuyuk + R"J(  ",
  "cihaz_adi": "{makine} (muhasebe)",
  "dil": "de-DE",
  "gelen_baglanti": true,
  "onay_ile_baglanti": false,
  "yalniz_bilinen_cihazlar": true,
  "kurum_destegi": true,
  "pano_esitleme": false,
  "izinler_onay": {"view": false, "input": true, "clipboard": false, "file_send": true,
                   "file_browse": true, "audio_out": false, "audio_in": false, "restart": false},
  "izinler_gozetimsiz": true,
  "izinler_gozetimsiz_kume": {"view": false, "input": false, "clipboard": true, "file_send": false,
                              "file_browse": false, "audio_out": false, "audio_in": false, "restart": true},
  "dosya_koklari": ["/srv/ortak", "/home/ortak"],
  "oturum_gunlugu": false,
  "oturum_gunlugu_gun": 30,
  "dogrudan_dinle": false,
  "dogrudan_port": 22000,
  "hizmet_kur": true
})J";

// 18 notes for 22 keys: `_aciklama` and `hizmet_kur` give none, nor do `parola` and
// `izinler_gozetimsiz`, which yield to the digest and to the detailed set. Access key, pin and
// digest are only said to be set; their values do not appear. A new key in `kTamDosya` that gives
// a note needs its line here at the right place, since order is compared too.
const std::vector<std::string> kTamNotlar = {
    "sunucu: sunucu.ornek.org:21116",
    "sunucu erişim anahtarı ayarlandı",
    "sunucu parmak izi ayarlandı",
    "kalıcı parola özeti ayarlandı",
    "cihaz adı: pc-kurum (muhasebe)",
    "arayüz dili: Deutsch",
    "gelen bağlantı: açık",
    "onayla bağlanma: kapalı",
    "yalnız bilinen cihazlar: açık",
    "kurum desteği: açık",
    "pano eşitleme: kapalı",
    "onaylı bağlantı izinleri ayarlandı",
    "gözetimsiz erişim izinleri ayarlandı",
    "dosya tarayıcısı klasörleri: 2",
    "oturum geçmişi: kapalı",
    "oturum geçmişi saklama: 30 gün",
    "doğrudan bağlantı: kapalı",
    "doğrudan bağlantı portu: 22000",
};

// Keeps just the texts, so that a test can compare them as a list and check the number of values
// taken on its own.
std::vector<std::string> metinler(const std::vector<dagitim::Not>& notlar) {
    std::vector<std::string> out;
    for (const auto& n : notlar) out.push_back(n.metin);
    return out;
}

// A home for deployment tests with a fixed computer name, which `{makine}` in a device name is
// replaced by, and a settings folder that does not exist until something is saved.
struct KurumHome {
    TempHome home;
    // `home` is built before this body runs and has by then cleared both variables and noted their
    // old values, so what is set here is undone when it is destroyed.
    KurumHome() {
        ::setenv("COMPUTERNAME", "pc-kurum", 1);
        ::setenv("ZELTRIX_HOME", (home.root() / "cfg").c_str(), 1);
    }
    // Only a path: each test writes the file itself, or leaves it missing on purpose.
    fs::path dosya() const { return home.root() / "kurulum.json"; }
};

// The old name lets a test tell a name that was kept from one that was taken.
config::Config bos_ayarlar() {
    config::Config c;
    c.display_name = "eski-ad";
    return c;
}

TEST(Dagitim, AppliesACompleteFileWithItsNotesInOrder) {
    KurumHome h;
    // Parsing and applying are separate steps: `coz` checks the text and yields a record, and the
    // settings change only in `uygula`.
    auto d = dagitim::Dagitim::coz(kTamDosya);
    ASSERT_TRUE(d) << d.error().to_string();
    config::Config cfg = bos_ayarlar();

    const auto notlar = d->uygula(cfg);
    EXPECT_EQ(metinler(notlar), kTamNotlar);
    EXPECT_EQ(dagitim::alinan_sayisi(notlar), kTamNotlar.size());

    EXPECT_EQ(cfg.server, "sunucu.ornek.org:21116");
    EXPECT_EQ(cfg.server_key, "erisim-anahtari");
    EXPECT_EQ(cfg.server_fingerprint, kParmakIzi);
    // The file has the digest in capitals with spaces around it; it is stored trimmed and in lower
    // case. The pin above, by contrast, is stored as written, with its colons.
    EXPECT_EQ(cfg.permanent_password_key, kOzetKucuk);
    EXPECT_EQ(cfg.display_name, "pc-kurum (muhasebe)");
    EXPECT_EQ(cfg.language, "de-DE");
    // Applying the file also switches the language of the running process, which is shared state
    // outside `cfg`. The setting keeps the full tag "de-DE", while the active language is just
    // `De`.
    EXPECT_EQ(dil::etkin(), dil::Dil::De);
    EXPECT_TRUE(cfg.accept_incoming);
    EXPECT_FALSE(cfg.allow_approval);
    EXPECT_TRUE(cfg.only_known_devices);
    EXPECT_TRUE(cfg.allow_org_support);
    EXPECT_FALSE(cfg.clipboard_sync);
    // The file sets `view` to false, yet the first flag is expected to be true: viewing stays on
    // whatever the file says. The other seven follow the file in the order view, input, clipboard,
    // file_send, file_browse, audio_out, audio_in, restart.
    EXPECT_EQ(cfg.perms_approval, (proto::SessionPerms{true, true, false, true, true, false, false, false}));
    // `izinler_gozetimsiz` is true in the same file and would switch everything on by itself; the
    // detailed set wins over it.
    EXPECT_EQ(cfg.perms_unattended, (proto::SessionPerms{true, false, true, false, false, false, false, true}));
    EXPECT_EQ(cfg.browse_roots, (std::vector<std::string>{"/srv/ortak", "/home/ortak"}));
    EXPECT_FALSE(cfg.session_log);
    EXPECT_EQ(cfg.session_log_days, 30u);
    EXPECT_FALSE(cfg.direct_listen);
    EXPECT_EQ(cfg.direct_port, 22000);
    // `uygula` leaves the digest of the file alone; `otomatik_uygula` is what records it.
    EXPECT_EQ(cfg.deployment_hash, "");
    // Whether to install the service is not a setting, so it stays in the parsed record for the
    // caller.
    EXPECT_TRUE(d->hizmet_kur.value_or(false));
}

// One file applied to settings that already hold values: the notes it must give, word for word and
// in order, and a check of what the settings hold afterwards.
struct UygulaCase {
    const char* what;
    std::string file;
    std::vector<std::string> notes;
    std::size_t taken;  // how many of the notes took a value
    std::function<void(const config::Config&)> check;
};

// Values of the right type that cannot be used are skipped one at a time, each with its note, and
// the rest of the file still counts. A value of the wrong type is another matter and refuses the
// file as a whole.
TEST(Dagitim, SkipsUnusableValuesOneByOneWithTheirNotes) {
    // Written without the outer braces so that a case can put a server in front of it or leave the
    // server out.
    const std::string anahtar_ve_iz = R"("sunucu_anahtari":"k","sunucu_parmak_izi":")" + kOzetKucuk + R"(")";
    // All three server values must be as the loop set them. They belong together: a key or pin
    // from the file may not end up beside a server it was not meant for.
    const auto iz_yok_sayildi = [](const config::Config& c) {
        EXPECT_EQ(c.server, "gomulu.org");
        EXPECT_EQ(c.server_key, "onceki-k");
        EXPECT_EQ(c.server_fingerprint, "onceki-iz");
    };
    // The server cases follow one rule: key and pin are taken only if the file names the server
    // that is already set. Another host, another port or no server at all keeps the old values.
    // The password cases show that the minimum of six counts characters after trimming, and that
    // an invalid digest does not fall back to the password beside it.
    const std::vector<UygulaCase> cases = {
        {"another server with its key and pin: all three kept out",
         R"({"sunucu":"yeni.org",)" + anahtar_ve_iz + "}",
         {"sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi yok sayıldı"}, 0,
         iz_yok_sayildi},
        {"the server already set on another port: kept out",
         R"({"sunucu":"gomulu.org:21117",)" + anahtar_ve_iz + "}",
         {"sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi yok sayıldı"}, 0,
         iz_yok_sayildi},
        {"the server already set, with its key and pin",
         R"({"sunucu":"gomulu.org",)" + anahtar_ve_iz + "}",
         {"sunucu: gomulu.org", "sunucu erişim anahtarı ayarlandı", "sunucu parmak izi ayarlandı"}, 3,
         [](const config::Config& c) {
             // The file names the server already in use, so its key and pin replace the earlier
             // ones.
             EXPECT_EQ(c.server_key, "k");
             EXPECT_EQ(c.server_fingerprint, kOzetKucuk);
         }},
        {"the server already set, written with its default port and in capitals",
         R"({"sunucu":" GOMULU.org:21116 ",)" + anahtar_ve_iz + "}",
         {"sunucu: gomulu.org", "sunucu erişim anahtarı ayarlandı", "sunucu parmak izi ayarlandı"}, 3,
         [](const config::Config& c) {
             // " GOMULU.org:21116 " means the same server once trimmed, lower-cased and freed of
             // the default port. The setting keeps its own spelling, and the note shows that one
             // too.
             EXPECT_EQ(c.server, "gomulu.org");
             EXPECT_EQ(c.server_key, "k");
             EXPECT_EQ(c.server_fingerprint, kOzetKucuk);
         }},
        {"key and pin without a server cannot be the set server's: kept out",
         "{" + anahtar_ve_iz + "}",
         {"sunucu erişim anahtarı ve parmak izi: dosya sunucu belirtmiyor; ayarlı sunucununkiler korunuyor, "
          "dosyadakiler yok sayıldı"},
         0, iz_yok_sayildi},
        {"a pin alone, however it is written, kept out",
         R"({"sunucu_parmak_izi":"yanlis"})",
         {"sunucu erişim anahtarı ve parmak izi: dosya sunucu belirtmiyor; ayarlı sunucununkiler korunuyor, "
          "dosyadakiler yok sayıldı"},
         0, iz_yok_sayildi},
        {"pin of 63 digits", R"({"sunucu":"gomulu.org","sunucu_parmak_izi":")" + kOzetKucuk.substr(1) + R"("})",
         {"sunucu: gomulu.org", "sunucu_parmak_izi geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 1,
         iz_yok_sayildi},
        {"pin with a letter beyond f", R"({"sunucu":"gomulu.org","sunucu_parmak_izi":")" + kOzetKucuk.substr(1) + R"(g"})",
         {"sunucu: gomulu.org", "sunucu_parmak_izi geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 1,
         iz_yok_sayildi},
        {"pin of 65 digits", R"({"sunucu":"gomulu.org","sunucu_parmak_izi":")" + kOzetKucuk + R"(0"})",
         {"sunucu: gomulu.org", "sunucu_parmak_izi geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 1,
         iz_yok_sayildi},
        {"empty pin", R"({"sunucu":"gomulu.org","sunucu_parmak_izi":"  "})",
         {"sunucu: gomulu.org", "sunucu_parmak_izi geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 1,
         iz_yok_sayildi},
        {"digest of 63 digits also drops the password",
         R"({"parola_ozeti":")" + kOzetKucuk.substr(1) + R"(","parola":"yeterince-uzun"})",
         {"parola özeti geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 0,
         [](const config::Config& c) { EXPECT_EQ(c.permanent_password_key, "onceki"); }},
        {"digest with a letter beyond f",
         R"({"parola_ozeti":")" + kOzetKucuk.substr(1) + R"(g"})",
         {"parola özeti geçersiz (64 haneli onaltılık olmalı), yok sayıldı"}, 0,
         [](const config::Config& c) { EXPECT_EQ(c.permanent_password_key, "onceki"); }},
        {"password of five letters",
         R"({"parola":"abcde"})",
         {"parola en az 6 karakter olmalı, yok sayıldı"}, 0,
         [](const config::Config& c) { EXPECT_EQ(c.permanent_password_key, "onceki"); }},
        {"password of five letters with spaces around",
         R"({"parola":"  abcde \n"})",
         {"parola en az 6 karakter olmalı, yok sayıldı"}, 0,
         [](const config::Config& c) { EXPECT_EQ(c.permanent_password_key, "onceki"); }},
        {"password of five two-byte letters",
         R"({"parola":"çşğüö"})",
         {"parola en az 6 karakter olmalı, yok sayıldı"}, 0,
         [](const config::Config& c) { EXPECT_EQ(c.permanent_password_key, "onceki"); }},
        {"password of six two-byte letters",
         R"({"parola":" çşğüöı "})",
         {"kalıcı parola ayarlandı"}, 1,
         [](const config::Config& c) {
             // Six letters of two bytes each are 12 bytes but just long enough as characters. The
             // spaces around them are left out of the key.
             EXPECT_EQ(c.permanent_password_key, config::derive_password_key("çşğüöı"));
         }},
        {"name of spaces only", R"({"cihaz_adi":"   "})", {}, 0, [](const config::Config& c) {
             // A blank name is passed over without a note, unlike the other values that are left
             // out.
             EXPECT_EQ(c.display_name, "eski-ad");
         }},
        {"name made only of the placeholder", R"({"cihaz_adi":"{makine}{makine} "})",
         {"cihaz adı: pc-kurumpc-kurum "}, 1,
         [](const config::Config& c) { EXPECT_EQ(c.display_name, "pc-kurumpc-kurum "); }},
        {"unattended false alone", R"({"izinler_gozetimsiz":false})",
         {"gözetimsiz erişim izinleri: yalnız izleme"}, 1,
         [](const config::Config& c) {
             // False does not mean that nothing is allowed: viewing remains, and the other seven
             // flags are off.
             EXPECT_EQ(c.perms_unattended, (proto::SessionPerms{true, false, false, false, false, false, false, false}));
         }},
        {"unattended true alone", R"({"izinler_gozetimsiz":true})", {"gözetimsiz erişim izinleri: tümü açık"}, 1,
         [](const config::Config& c) {
             EXPECT_EQ(c.perms_unattended, (proto::SessionPerms{true, true, true, true, true, true, true, true}));
         }},
        {"empty folder list and nulls", R"({"dosya_koklari":[],"sunucu":null,"hizmet_kur":null})",
         {"dosya tarayıcısı klasörleri: 0"}, 1,
         [](const config::Config& c) { EXPECT_TRUE(c.browse_roots.empty()); }},
        {"a password left out beside a name taken",
         R"({"parola":"abc","cihaz_adi":"Lab"})",
         {"parola en az 6 karakter olmalı, yok sayıldı", "cihaz adı: Lab"}, 1,
         [](const config::Config& c) { EXPECT_EQ(c.display_name, "Lab"); }},
    };
    KurumHome h;
    // Each round parses its file and starts from fresh settings, so the cases do not depend on
    // their order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dagitim::Dagitim::coz(c.file);
        ASSERT_TRUE(d) << d.error().to_string();
        config::Config cfg = bos_ayarlar();
        // The earlier values differ from those in the files, so a value that was kept can be told
        // from one that was replaced.
        cfg.server = "gomulu.org";
        cfg.server_key = "onceki-k";
        cfg.server_fingerprint = "onceki-iz";
        cfg.permanent_password_key = "onceki";
        cfg.browse_roots = {"/eski"};
        const auto notlar = d->uygula(cfg);
        EXPECT_EQ(metinler(notlar), c.notes);
        // Notes and values taken are not the same number: a short password beside a valid name
        // gives two notes but one value.
        EXPECT_EQ(dagitim::alinan_sayisi(notlar), c.taken);
        c.check(cfg);
    }
    // With no server set there is no pin to keep: a key and pin alone are taken.
    auto d = dagitim::Dagitim::coz("{" + anahtar_ve_iz + "}");
    // The fragment refused in the loop is applied once more, this time to settings without a
    // server.
    ASSERT_TRUE(d);
    config::Config cfg = bos_ayarlar();
    // A server made of spaces counts as none.
    cfg.server = "  ";
    EXPECT_EQ(metinler(d->uygula(cfg)),
              (std::vector<std::string>{"sunucu erişim anahtarı ayarlandı", "sunucu parmak izi ayarlandı"}));
    EXPECT_EQ(cfg.server_key, "k");
    EXPECT_EQ(cfg.server_fingerprint, kOzetKucuk);
}

// Here the whole file is refused while it is parsed, so no settings are involved. One wrong type,
// one repeated key or one missing flag is enough.
TEST(Dagitim, RefusesAFileThatIsNotExactlyTheRecord) {
    // The numbers sit at the edges: 80.0 is refused although its value is whole, and
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. The nested case opens
    // 5000 arrays and must end in an ordinary error as well.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"not an object", R"(["sunucu"])"},
        {"text after the object", R"({} {})"},
        {"port above 65535", R"({"dogrudan_port":70000})"},
        {"port with a fraction", R"({"dogrudan_port":80.0})"},
        {"negative days", R"({"oturum_gunlugu_gun":-1})"},
        {"days beyond 64 bits", R"({"oturum_gunlugu_gun":18446744073709551616})"},
        {"text for a boolean", R"({"gelen_baglanti":"true"})"},
        {"key given twice", R"({"sunucu":"a","sunucu":"a"})"},
        {"folder list with a number", R"({"dosya_koklari":["/a",1]})"},
        {"permission object missing a flag", R"({"izinler_onay":{"view":true}})"},
        {"deep nesting", R"({"izinler_onay":{"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}}"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        auto d = dagitim::Dagitim::coz(text);
        ASSERT_FALSE(d);
        // "satır" belongs to the place given in the message, so each refusal has to say where in
        // the text it happened.
        EXPECT_NE(d.error().to_string().find("satır"), std::string::npos) << d.error().to_string();
    }
}

TEST(Dagitim, NamesAnUnknownKeyWithItsPlaceAndTheExpectedKeys) {
    // The wrong key is on the third line, after two spaces. Its opening quote is column 3, its 14
    // letters fill columns 4 to 17, and the reported column 18 is the closing quote.
    auto d = dagitim::Dagitim::coz("{\n  \"sunucu\": \"a\",\n  \"dogrudan_portt\": 1\n}");
    ASSERT_FALSE(d);
    // The whole message is compared, with the accepted keys in their order, so adding or renaming
    // a key means changing this text.
    EXPECT_EQ(d.error().to_string(),
              "bilinmeyen alan `dogrudan_portt`; beklenen alanlar: `_aciklama`, `sunucu`, `sunucu_anahtari`, "
              "`sunucu_parmak_izi`, `parola`, `parola_ozeti`, `cihaz_adi`, `dil`, `gelen_baglanti`, "
              "`onay_ile_baglanti`, `yalniz_bilinen_cihazlar`, `kurum_destegi`, `pano_esitleme`, `izinler_onay`, "
              "`izinler_gozetimsiz`, `izinler_gozetimsiz_kume`, `dosya_koklari`, `oturum_gunlugu`, "
              "`oturum_gunlugu_gun`, `dogrudan_dinle`, `dogrudan_port`, `hizmet_kur` (satır 3, sütun 18)");
}

TEST(Dagitim, ReadingErrorsNameThePath) {
    KurumHome h;
    // `KurumHome` supplies only the path, so there is no file to open yet.
    auto missing = dagitim::Dagitim::oku(h.dosya());
    ASSERT_FALSE(missing);
    // The message names the file and what went wrong in general; the system's own text follows
    // separately as the cause.
    EXPECT_EQ(missing.error().message(), h.dosya().string() + " okunamadı");
    EXPECT_EQ(missing.error().causes(), std::vector<std::string>{std::generic_category().message(ENOENT)});

    write_text(h.dosya(), "\xff{}", 0600);
    // Bytes that are not UTF-8 count as a file that cannot be read, not as an invalid deployment
    // file, so the message is the same as for a missing one.
    auto not_utf8 = dagitim::Dagitim::oku(h.dosya());
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message(), h.dosya().string() + " okunamadı");

    // Correct JSON with a key that the record does not know: the file is readable, so the other
    // message is due, and the cause names the key.
    write_text(h.dosya(), R"({"port":1})", 0600);
    auto invalid = dagitim::Dagitim::oku(h.dosya());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), h.dosya().string() + " geçerli bir kurulum dosyası değil");
    ASSERT_EQ(invalid.error().causes().size(), 1u);
    EXPECT_NE(invalid.error().causes()[0].find("`port`"), std::string::npos);

    write_text(h.dosya(), R"({"dogrudan_port":1})", 0600);
    auto ok = dagitim::Dagitim::oku(h.dosya());
    ASSERT_TRUE(ok);
    // Port 1 is accepted as it stands.
    EXPECT_EQ(ok->dogrudan_port, 1);
}

TEST(Dagitim, DigestIsTheFirstSixteenHexDigitsOfSha256) {
    // Sixteen hex digits are the first 8 of the 32 bytes of SHA-256. The start-up test below
    // relies on them to tell one content of the file from another.
    EXPECT_EQ(dagitim::ozet(""), "e3b0c44298fc1c14");
    EXPECT_EQ(dagitim::ozet("abc"), "ba7816bf8f01cfea");
}

// Three starts with one file: the first applies it, the second finds the same content and does
// nothing, and the third finds changed content and applies it again.
TEST(Dagitim, AppliesAtStartOncePerContent) {
    KurumHome h;
    ::setenv("ZELTRIX_KURULUM", h.dosya().c_str(), 1);
    // Mode 0644 lets others read the file but not write it, which is accepted; a write bit for
    // group or others gets the file ignored.
    write_text(h.dosya(), kTamDosya, 0644);
    // The capture has to exist before the first call. It gathers everything from here on, so later
    // counts include earlier lines.
    LogCapture log("dagitim");

    auto cfg = config::Config::load();
    ASSERT_TRUE(cfg);
    // The path comes from ZELTRIX_KURULUM, set above; the call finds, reads and applies the file,
    // then saves the settings.
    auto sonuc = dagitim::otomatik_uygula(*cfg);
    ASSERT_TRUE(sonuc);
    EXPECT_EQ(sonuc->yol, h.dosya());
    EXPECT_EQ(metinler(sonuc->notlar), kTamNotlar);
    EXPECT_TRUE(sonuc->hizmet_kur);
    // The digest is taken over the bytes of the file, not over the settings read from it.
    EXPECT_EQ(cfg->deployment_hash, dagitim::ozet(kTamDosya));
    std::vector<std::string> logged;
    for (const auto& n : kTamNotlar) logged.push_back("info kurulum dosyası: " + n);
    // A summary follows the notes, which makes 19 lines for one application.
    logged.push_back("info kurum kurulum dosyası uygulandı: " + h.dosya().string() + " (18 ayar)");
    EXPECT_EQ(log.lines(), logged);

    // The settings were saved with the digest: the next start applies nothing,
    // and a setting the user changed since stays.
    auto reloaded = config::Config::load();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->deployment_hash, dagitim::ozet(kTamDosya));
    EXPECT_EQ(reloaded->server, "sunucu.ornek.org:21116");
    // Stands for a change by the user; the file itself says 22000.
    reloaded->direct_port = 1234;
    // An empty result means that nothing was applied: the digest in the settings equals that of
    // the file.
    EXPECT_FALSE(dagitim::otomatik_uygula(*reloaded));
    EXPECT_EQ(reloaded->direct_port, 1234);

    // One more space at the end changes no setting but does change the digest, and that is enough
    // to apply the file again.
    write_text(h.dosya(), kTamDosya + " ", 0644);
    auto again = dagitim::otomatik_uygula(*reloaded);
    ASSERT_TRUE(again);
    // A new application overrides what the user changed: 1234 goes back to 22000.
    EXPECT_EQ(reloaded->direct_port, 22000);
    EXPECT_EQ(reloaded->deployment_hash, dagitim::ozet(kTamDosya + " "));
    // Two applications of 19 lines each; the call in between, which found the digest unchanged,
    // logged nothing.
    EXPECT_EQ(log.lines().size(), 2 * logged.size());
}

// A file whose values were all left out says so: its notes are warnings, and
// the count is of what was taken, not of the notes.
TEST(Dagitim, AtStartValuesLeftOutAreWarnedAndNotCounted) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;  // "{}" stands for the file's path
    };
    // One note may cover several values: a foreign server with key and pin gives one warning but
    // counts as three left out. In the last case server and key are taken and the password is not,
    // hence 2 and 1. The summary becomes a warning as soon as one value is left out.
    const std::vector<Case> cases = {
        {"another server with its key: two values left out",
         R"({"sunucu":"baska.org","sunucu_anahtari":"k"})",
         {"warning kurulum dosyası: sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi "
          "yok sayıldı",
          "warning kurum kurulum dosyası uygulandı: {} (0 ayar; 2 değer yok sayıldı)"}},
        {"another server with its key and pin: three values left out",
         R"({"sunucu":"baska.org","sunucu_anahtari":"k","sunucu_parmak_izi":")" + kOzetKucuk + R"("})",
         {"warning kurulum dosyası: sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi "
          "yok sayıldı",
          "warning kurum kurulum dosyası uygulandı: {} (0 ayar; 3 değer yok sayıldı)"}},
        {"key and pin with no server named, and a name taken",
         R"({"sunucu_anahtari":"k","sunucu_parmak_izi":")" + kOzetKucuk + R"(","cihaz_adi":"Lab"})",
         {"warning kurulum dosyası: sunucu erişim anahtarı ve parmak izi: dosya sunucu belirtmiyor; ayarlı "
          "sunucununkiler korunuyor, dosyadakiler yok sayıldı",
          "info kurulum dosyası: cihaz adı: Lab",
          "warning kurum kurulum dosyası uygulandı: {} (1 ayar; 2 değer yok sayıldı)"}},
        {"the same server without its port, and a short password",
         R"({"sunucu":"10.0.0.1","sunucu_anahtari":"k","parola":"kisa"})",
         {"info kurulum dosyası: sunucu: 10.0.0.1:21116", "info kurulum dosyası: sunucu erişim anahtarı ayarlandı",
          "warning kurulum dosyası: parola en az 6 karakter olmalı, yok sayıldı",
          "warning kurum kurulum dosyası uygulandı: {} (2 ayar; 1 değer yok sayıldı)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KurumHome h;
        ::setenv("ZELTRIX_KURULUM", h.dosya().c_str(), 1);
        write_text(h.dosya(), c.file, 0600);
        LogCapture log("dagitim");
        config::Config cfg = bos_ayarlar();
        // Written with the port, so that the last case can name the same server without it and
        // still match.
        cfg.server = "10.0.0.1:21116";
        cfg.server_key = "onceki-k";

        auto sonuc = dagitim::otomatik_uygula(cfg);

        // There is a result even if no value was taken: the file was valid and counts as applied.
        ASSERT_TRUE(sonuc);
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            // The path is known only at run time; lines without the marker pass through unchanged.
            if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, h.dosya().string());
            expected.push_back(line);
        }
        EXPECT_EQ(log.lines(), expected);
        // No case may change the server: it is either refused or the same one.
        EXPECT_EQ(cfg.server, "10.0.0.1:21116");
    }
}

// A refused file must leave no trace but one log line: settings, recorded digest and disk stay as
// they were.
TEST(Dagitim, AtStartAHostileFileChangesNothing) {
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        uid_t owner;  // 0: leave as created
        std::string warning;  // empty: no log line at all
    };
    // The first two have wrong content, the next three an unsuitable owner or write permission
    // with content that would be valid, and the last is not UTF-8, which is passed over without a
    // log line.
    const std::vector<Case> cases = {
        {"unknown key", "{\"sunucu\":\"x.org\",\n\"dogrudan_portt\":1}", 0600, 0,
         "warning kurulum dosyası okunamadı ({}): bilinmeyen alan `dogrudan_portt`"},
        {"wrong type", R"({"sunucu":"x.org","gelen_baglanti":"evet"})", 0600, 0,
         "warning kurulum dosyası okunamadı ({}): `gelen_baglanti`"},
        {"group may write", R"({"sunucu":"x.org"})", 0620, 0, "warning kurulum dosyası yok sayıldı ({})"},
        {"others may write", R"({"sunucu":"x.org"})", 0602, 0, "warning kurulum dosyası yok sayıldı ({})"},
        {"owned by another user", R"({"sunucu":"x.org"})", 0644, 54321, "warning kurulum dosyası yok sayıldı ({})"},
        {"not UTF-8", "{\"sunucu\":\"x.org\xff\"}", 0600, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KurumHome h;
        ::setenv("ZELTRIX_KURULUM", h.dosya().c_str(), 1);
        write_text(h.dosya(), c.text, c.mode);
        if (c.owner != 0) {
            // Giving a file to another user takes root rights; without them the test stops here
            // with that hint.
            ASSERT_EQ(::chown(h.dosya().c_str(), c.owner, c.owner), 0) << "needs root";
        }
        LogCapture log("dagitim");
        config::Config cfg = bos_ayarlar();
        // The digest is preset so that it can be seen to survive: a refused file is not recorded
        // as applied.
        cfg.deployment_hash = "onceki";

        EXPECT_FALSE(dagitim::otomatik_uygula(cfg));

        EXPECT_EQ(cfg.server, "");
        EXPECT_EQ(cfg.deployment_hash, "onceki");
        // Saving would have created this file, so its absence shows that nothing was written.
        EXPECT_FALSE(fs::exists(h.home.root() / "cfg/config.json"));
        const auto lines = log.lines();
        if (c.warning.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            std::string expected = c.warning;
            expected.replace(expected.find("{}"), 2, h.dosya().string());
            // `rfind` with position 0 matches at the start of the line only. The rest of the line,
            // where further details may follow, is left open.
            EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
        }
    }
}

// The search runs in a child process, because the place beside the program depends on where the
// executable lies.
TEST(Dagitim, FindsTheFileInItsOrder) {
    TempHome t;
    const fs::path bin = t.root() / "bin";
    fs::create_directories(bin);
    const fs::path helper = bin / "helper";
    // A copy in a folder of its own lets the test decide what lies beside the program.
    fs::copy_file(ZELTRIX_CONFIG_STORE_HELPER, helper);
    fs::permissions(helper, fs::perms::owner_all);
    const fs::path beside = bin / "zeltrix-kurulum.json";
    const fs::path named = t.root() / "named.json";
    write_text(named, "{}");
    fs::create_symlink(named, t.root() / "link.json");
    fs::create_directories(t.root() / "folder.json");
    const fs::path system_file = fs::path(dagitim::kSistemKlasoru) / "zeltrix-kurulum.json";
    // The system folder belongs to the machine and is left alone: if a file is there it is the
    // expected find, otherwise the helper is expected to print "-".
    const std::string none = fs::is_regular_file(system_file) ? system_file.string() : "-";

    struct Case {
        const char* what;
        std::optional<fs::path> env;
        bool with_beside;
        std::string expected;
    };
    // The variable comes first, then the program's folder, then the system folder. A variable
    // naming a folder or a missing file is passed over and not an error. A link to a file is
    // accepted, and the path of the link is returned, not that of its target.
    const std::vector<Case> cases = {
        {"variable naming a file wins", named, true, named.string()},
        {"variable naming a link to a file", t.root() / "link.json", true, (t.root() / "link.json").string()},
        {"variable naming a folder", t.root() / "folder.json", true, beside.string()},
        {"variable naming a missing file", t.root() / "missing.json", true, beside.string()},
        {"file beside the program", std::nullopt, true, beside.string()},
        {"nothing beside the program", std::nullopt, false, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous round left, so that the case without the file really has none.
        fs::remove(beside);
        if (c.with_beside) write_text(beside, "{}");
        // The child gets exactly this environment, so a case without the variable cannot inherit
        // one from the test process.
        Env env;
        if (c.env) env["ZELTRIX_KURULUM"] = c.env->string();
        auto r = run(helper.string(), {"kurulum-bul"}, env, t.root());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.expected);
    }
}

}  // namespace
