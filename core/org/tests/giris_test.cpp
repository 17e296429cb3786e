// Password and browser sign-in, the methods probe and sign-out against the
// stand-in process.
#include "core/org/oturum.hpp"

#include <sys/stat.h>

#include <atomic>

#include "core/stores/cihaz_anahtari.hpp"
#include "core/base/dil.hpp"
#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;

// Runs the sign-in, methods probe and sign-out calls against a server process and checks them from
// three sides: the returned result, the session file kurum-oturum.json under home.yol, and the
// request events the server logged. Server faults are switched by text commands such as "hata
// KurumGiris red ...". Tests that walk a table share one server across its rows, so they reset the
// fault with "yok" after each row.
class Giris : public ::testing::Test {
protected:
    // Some tests switch the language to German. TearDown runs even after a failed ASSERT has left
    // the test body early, so later tests that expect Turkish texts still get them.
    void TearDown() override { dil::baslat("tr"); }
    // As a fixture member it is built before the test body starts, so it is in place before a
    // StandIn exists or a session is written, and it outlives both.
    KonfigKlasoru home;
};

// The name goes in with blanks and a tab around it and must arrive as "ayse". The password must
// not be trimmed, since blanks can be part of it.
TEST_F(Giris, PasswordSignInStoresTheSessionAndSendsNameTrimmedPasswordAsTyped) {
    StandIn s;
    auto oturum = testutil::run(kurum::parola_ile_giris(s.ayarlar(), " \tayse  ", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();
    EXPECT_FALSE(oturum->jeton.empty());
    EXPECT_EQ(oturum->kullanici, "ayse");
    EXPECT_EQ(oturum->ad, "Ayşe Yılmaz");
    EXPECT_EQ(oturum->rol, "destek");
    EXPECT_EQ(oturum->ekipler, (std::vector<std::string>{"Destek", "Ağ"}));
    EXPECT_TRUE(oturum->gecerli());
    // Reads the session back from disk, so a sign-in that returned the right value but wrote
    // nothing, or lost a field on the way, fails here.
    EXPECT_EQ(kurum::oturum_oku(), *oturum);

    struct stat st {};
    ASSERT_EQ(::stat((home.yol / "kurum-oturum.json").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others, because the file holds the session token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The digest matched the password with its blanks, and the log shows its
    // length, never its text.
    auto istek = s.olay_bekle("KurumGiris");
    ASSERT_TRUE(istek);
    EXPECT_EQ((*istek)["kullanici"], "ayse");
    // Both sides count bytes, not letters: in UTF-8 a letter such as "ş" counts as two.
    EXPECT_EQ((*istek)["parola_uzunlugu"], std::string(kAyseParola).size());
    EXPECT_EQ((*istek)["yontem"], "parola");
    EXPECT_EQ((*istek)["parmak_izi"], cihazlar::kendi_parmak_izi());
    EXPECT_EQ((*istek)["cihaz_adi"], "Test bilgisayarı");
    EXPECT_FALSE(cihazlar::kendi_parmak_izi().empty());
}

TEST_F(Giris, RefusalsComeBackAsTranslatedTextAndStoreNothing) {
    StandIn s;
    struct Durum {
        const char* ariza;  // fault command, or null
        const char* kullanici;
        const char* parola;
        std::string beklenen;
    };
    dil::baslat("de");
    // A wrong password and an unknown name must give the same text, so the answer does not tell
    // which names exist. In the third row only the known phrase is translated and the detail after
    // the colon is kept: "Bağlantı koptu: dizin" becomes "Verbindung getrennt: dizin". The last
    // row's text stays Turkish even with German set.
    const std::vector<Durum> durumlar = {
        {nullptr, "ayse", "  açık susam 7", "Benutzername oder Passwort falsch"},
        {nullptr, "kimse", "x", "Benutzername oder Passwort falsch"},
        {"hata KurumGiris red Bağlantı koptu: dizin", "ayse", kAyseParola, "Verbindung getrennt: dizin"},
        {"hata KurumGiris yanlis", "ayse", kAyseParola, "beklenmeyen sunucu yanıtı"},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.beklenen);
        if (d.ariza) { ASSERT_EQ(s.komut(d.ariza), "tamam"); }
        const auto sonuc = testutil::run(kurum::parola_ile_giris(s.ayarlar(), d.kullanici, d.parola));
        ASSERT_FALSE(sonuc);
        EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        EXPECT_FALSE(std::filesystem::exists(home.yol / "kurum-oturum.json"));
        // Without this reset the fault would carry over into the next row, which expects another
        // error.
        if (d.ariza) { ASSERT_EQ(s.komut("hata KurumGiris yok"), "tamam"); }
    }
}

TEST_F(Giris, BrowserSignInHandsOverItsStartAndSignsInOnceTheCodeIsApproved) {
    StandIn s;
    // The sign-in cannot finish until its code is approved, and the test learns the code only from
    // the start callback. So the sign-in runs in the background and the callback passes the start
    // through this channel.
    auto [basla_tx, basla_rx] = core::channel<kurum::TarayiciBaslangici>();
    auto sonuc = arka_planda(kurum::tarayici_ile_giris(
        s.ayarlar(), [basla_tx](kurum::TarayiciBaslangici b) { (void)basla_tx.send(std::move(b)); },
        kurum::Sureler{.yoklama = 50ms, .tarayici_sinir = 20s}));
    auto b = sonraki(basla_rx);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->kod.empty());
    EXPECT_FALSE(b->tutamac.empty());
    EXPECT_NE(b->adres.find(b->kod), std::string::npos);
    // Polls go out while the approval is outstanding.
    ASSERT_TRUE(s.olay_bekle("GirisSorgu"));
    // The browser request names no user. The approval does, which is why the session's user name
    // is checked below.
    ASSERT_EQ(s.komut("onayla " + b->kod + " ayse"), "tamam");
    auto oturum = sonraki(sonuc);
    ASSERT_TRUE(oturum);
    // There are two layers here: the outer value says the background task delivered a result in
    // time, the inner one that the sign-in succeeded. Hence the double dereference further down.
    ASSERT_TRUE(*oturum) << oturum->error().to_string();
    EXPECT_EQ((*oturum)->kullanici, "ayse");
    EXPECT_EQ(kurum::oturum_oku(), **oturum);
    // The start is handed over once.
    EXPECT_TRUE(basla_rx.drain().empty());
    EXPECT_EQ(s.olaylar("KurumGiris")[0]["yontem"], "tarayici");
    EXPECT_EQ(s.olaylar("KurumGiris")[0]["parola_uzunlugu"], 0);
}

TEST_F(Giris, BrowserSignInEndsAtItsLimitOrOnAnyOtherAnswer) {
    StandIn s;
    dil::baslat("de");
    struct Durum {
        const char* ariza;
        bool baslar;  // the start is handed over first
        std::string beklenen;
    };
    // The German language must be set before this table is built, because dil::t translates while
    // the first row is filled in. A fault on KurumGiris strikes before there is a start to hand
    // over, one on GirisSorgu only after it. The first row has no fault: nobody approves, so the
    // limit ends it.
    const std::vector<Durum> durumlar = {
        {nullptr, true, std::string(dil::t("Oturum açma süresi doldu; yeniden deneyin"))},
        {"hata KurumGiris giris_sonucu Tarayıcı girişi kapalı", false, "Tarayıcı girişi kapalı"},
        {"hata KurumGiris red Bağlantı koptu: x", false, "Verbindung getrennt: x"},
        {"hata GirisSorgu yanlis", true, "beklenmeyen sunucu yanıtı"},
        {"hata GirisSorgu red Bağlantı koptu: y", true, "Verbindung getrennt: y"},
    };
    // Proves that the first row expects a translation. If dil::t gave the Turkish text back, the
    // comparison in the loop would pass without showing that the error is translated.
    ASSERT_NE(durumlar[0].beklenen, "Oturum açma süresi doldu; yeniden deneyin");
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.beklenen);
        if (d.ariza) { ASSERT_EQ(s.komut(d.ariza), "tamam"); }
        int baslangiclar = 0;
        const auto basladi = std::chrono::steady_clock::now();
        const auto sonuc = testutil::run(
            kurum::tarayici_ile_giris(s.ayarlar(), [&baslangiclar](kurum::TarayiciBaslangici) { ++baslangiclar; },
                                      kurum::Sureler{.yoklama = 100ms, .tarayici_sinir = 500ms}));
        EXPECT_EQ(baslangiclar, d.baslar ? 1 : 0);
        ASSERT_FALSE(sonuc);
        EXPECT_EQ(sonuc.error().to_string(), d.beklenen);
        // With a poll every 100 ms and a limit of 500 ms, the sign-in must keep polling for the
        // whole limit and not give up after an early unapproved answer. There is no upper bound,
        // since a busy machine may take longer.
        if (!d.ariza) { EXPECT_GE(std::chrono::steady_clock::now() - basladi, 500ms); }
        // Both faults are cleared whichever one the row set, so the rows need not say which
        // request they disturb.
        ASSERT_EQ(s.komut("hata KurumGiris yok"), "tamam");
        ASSERT_EQ(s.komut("hata GirisSorgu yok"), "tamam");
    }
    EXPECT_FALSE(std::filesystem::exists(home.yol / "kurum-oturum.json"));
}

TEST_F(Giris, MethodsProbeSendsFourEmptyTextsAndNeverFails) {
    StandIn s;
    auto ayar = s.ayarlar();
    const auto yontemler = testutil::run(kurum::giris_yontemleri(ayar));
    // The comparison covers the order too: password first, then browser.
    EXPECT_EQ(yontemler, (std::vector<proto::GirisYontemi>{proto::GirisYontemi::Parola, proto::GirisYontemi::Tarayici}));
    auto istek = s.olay_bekle("KurumGiris");
    ASSERT_TRUE(istek);
    EXPECT_EQ((*istek)["kullanici"], "");
    EXPECT_EQ((*istek)["parola_uzunlugu"], 0);
    EXPECT_EQ((*istek)["parmak_izi"], "");
    EXPECT_EQ((*istek)["cihaz_adi"], "");

    // Nobody listens here: the list is empty.
    ayar.server = "127.0.0.1:9";
    // The probe has no error to return, so an unreachable server looks like one that offers no
    // methods. The 300 ms connection limit keeps the wait short.
    EXPECT_TRUE(testutil::run(kurum::giris_yontemleri(ayar, kurum::Sureler{.baglanti = 300ms})).empty());
}

TEST_F(Giris, SignOutTellsTheServerAndDeletesTheFileOnlyAfterTheReply) {
    StandIn s;
    // Without a session file the request still goes out.
    calistir(kurum::oturumu_kapat(s.ayarlar(), ""));
    ASSERT_TRUE(s.olay_bekle("Cikis"));

    auto oturum = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();
    const auto dosya = home.yol / "kurum-oturum.json";
    ASSERT_TRUE(std::filesystem::exists(dosya));

    // The server now holds its reply to the sign-out until "birak". That freezes the moment
    // between request and reply, so the test can look at the file while the task is still waiting.
    ASSERT_EQ(s.komut("hata Cikis ertele"), "tamam");
    auto gorev = testutil::rt().spawn(kurum::oturumu_kapat(s.ayarlar(), oturum->jeton));
    ASSERT_TRUE(s.olay_bekle("ertelendi"));
    EXPECT_TRUE(std::filesystem::exists(dosya));
    EXPECT_FALSE(gorev.is_finished());
    ASSERT_EQ(s.komut("birak"), "tamam");
    ASSERT_TRUE(testutil::eventually([&] { return gorev.is_finished(); }));
    EXPECT_FALSE(std::filesystem::exists(dosya));
    // The filter asks for a token the server knew. The first sign-out above sent an empty token,
    // and an event from that one must not satisfy the check.
    auto iptal = s.olay_bekle("jeton_iptal", [](const json& j) { return j["vardi"] == true; });
    EXPECT_TRUE(iptal) << s.ham_gunluk();
}

// The session file has one place for whoever signed in last. A sign-out that deleted it blindly on
// its late reply would throw away the session of the next user.
TEST_F(Giris, ASignOutStillOnItsWayLeavesTheSessionOfALaterSignIn) {
    StandIn s;
    auto eski = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(eski) << eski.error().to_string();
    ASSERT_EQ(s.komut("hata Cikis ertele"), "tamam");
    auto gorev = testutil::rt().spawn(kurum::oturumu_kapat(s.ayarlar(), eski->jeton));
    ASSERT_TRUE(s.olay_bekle("ertelendi"));
    // Signed in again while the server holds the sign-out.
    auto yeni = testutil::run(kurum::parola_ile_giris(s.ayarlar(), "mehmet", kMehmetParola));
    ASSERT_TRUE(yeni) << yeni.error().to_string();
    // Released only after the second sign-in has stored its session, so the old sign-out finishes
    // with mehmet's file on disk, which is the order under test.
    ASSERT_EQ(s.komut("birak"), "tamam");
    ASSERT_TRUE(testutil::eventually([&] { return gorev.is_finished(); }));
    const auto kalan = kurum::oturum_oku();
    ASSERT_TRUE(kalan) << "the later session is still stored";
    EXPECT_EQ(kalan->kullanici, "mehmet");
}

TEST_F(Giris, TheServerKeyGuardsSignInAndPresence) {
    StandIn s(varsayilan_kurum(), "kurum-anahtari");
    struct Durum {
        const char* anahtar;
        bool kabul;
    };
    // A missing key and a wrong one are refused alike, while blanks around the right key do no
    // harm.
    const std::vector<Durum> durumlar = {{"", false}, {"baska", false}, {" \tkurum-anahtari  ", true}};
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.anahtar);
        auto ayar = s.ayarlar();
        ayar.server_key = d.anahtar;
        auto oturum = testutil::run(kurum::parola_ile_giris(ayar, "ayse", kAyseParola));
        auto cevrimici = testutil::run(kurum::cevrimici_cihazlar(ayar, {"123456789"}));
        EXPECT_EQ(oturum.has_value(), d.kabul);
        EXPECT_EQ(cevrimici.has_value(), d.kabul);
        if (!d.kabul) {
            EXPECT_EQ(oturum.error().to_string(), "sunucu anahtarı geçersiz");
            // The same refusal reads differently in the two calls: sign-in passes on the server's
            // reason, the presence query reports only an unexpected reply.
            EXPECT_EQ(cevrimici.error().to_string(), "beklenmeyen sunucu yanıtı");
        }
    }
}

}  // namespace
