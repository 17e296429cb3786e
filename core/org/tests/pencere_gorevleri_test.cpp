// The main window's organisation tasks against the stand-in process: which
// results reach the window's channel, in which order and with which texts, a
// repaint request after each, and what a window that is gone changes.
#include "core/main_ui/org_tasks.hpp"

#include <functional>

#include "core/base/dil.hpp"
#include "core/org/tests/org_ortam.hpp"
#include "tests/support/dikilen.hpp"

namespace {

using namespace orgtest;
using main_ui::TaskResult;
using Gorev = std::function<asio::awaitable<void>(core::Sender<TaskResult>)>;

// A result as the tests compare it: its alternative and what it carries.
std::string yazi(const TaskResult& r) {
    // One overload for each alternative and no catch-all: std::visit won't compile if TaskResult
    // gains an alternative that has no text here.
    struct {
        std::string operator()(const TaskResult::SignInMethods& m) const {
            std::string s = "SignInMethods";
            for (auto y : m.yontemler) s += y == proto::GirisYontemi::Parola ? " parola" : " tarayici";
            return s;
        }
        std::string operator()(const TaskResult::SignedIn& g) const { return "SignedIn " + g.oturum.kullanici; }
        std::string operator()(const TaskResult::SignInFailed& f) const { return "SignInFailed " + f.metin; }
        std::string operator()(const TaskResult::BrowserSignIn& b) const {
            // Only the shape: the code and the handle change with every run.
            const bool dolu = !b.kod.empty() && !b.tutamac.empty() && b.adres.find(b.kod) != std::string::npos;
            // The address must contain the code. The "(eksik)" form matches no expected list, so
            // an incomplete message fails the comparison.
            return dolu ? "BrowserSignIn" : "BrowserSignIn (eksik)";
        }
        std::string operator()(const TaskResult::OnlineIds& o) const {
            std::string s = "OnlineIds";
            for (const auto& k : o.kimlikler) s += " " + k;
            return s;
        }
        std::string operator()(const TaskResult::TeamBookSynced& d) const {
            return std::string("TeamBookSynced ") + (d.cakisma ? "cakisma" : "temiz");
        }
        std::string operator()(const TaskResult::TeamBookSyncFailed& f) const { return "TeamBookSyncFailed " + f.metin; }
        std::string operator()(const TaskResult::SessionEnded& e) const { return "SessionEnded " + e.jeton; }
    } ziyaretci;
    return std::visit(ziyaretci, r.v);
}

// Each test gets its own folder and its own server process, so stored sessions, faults and the
// request log start empty every time. The language is put back as well, since it outlives the
// fixture.
class PencereGorevleri : public ::testing::Test {
protected:
    void TearDown() override { dil::baslat("tr"); }

    // Every fault of the stand-in taken back.
    void arizasiz() {
        // These are the four messages the table below sets faults on; a row that uses another one
        // must add it here. A failed ASSERT leaves only this helper, and the calling test goes on.
        for (const char* ileti : {"KurumGiris", "GirisSorgu", "CevrimiciSorgu", "DefterGonder"})
            ASSERT_EQ(s_.komut(std::string("hata ") + ileti + " yok"), "tamam");
    }

    KonfigKlasoru home_;
    StandIn s_;
};

TEST_F(PencereGorevleri, EachTaskReportsItsOutcomeInOrderWithARepaintAfterEach) {
    // Must come before the table is built, since one expected text is translated while the table
    // is filled.
    dil::baslat("de");
    // The first call fills the repaint slot of this process; later calls return the same counter.
    // It is never reset, so tests compare differences.
    auto& boyama = boyama_sayaci();
    // The host is online only while this object lives, so it has to stay in scope until the
    // presence rows have run. 444555666 is never registered and must be missing from the answer.
    auto host = testutil::run(kaydol(s_, "111222333"));
    const auto ayar = s_.ayarlar();
    // Gives the team book rows a session whose token the server knows.
    auto oturum = testutil::run(kurum::parola_ile_giris(ayar, "ayse", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();
    auto dinlenmeyen = ayar;
    dinlenmeyen.server = "127.0.0.1:9";
    // Keeps the slow rows short. With no approval, the browser sign-in polls about every 100 ms
    // and gives up after 500 ms; the connection limit bounds the attempt on the port where nobody
    // listens.
    const kurum::Sureler kisa{.baglanti = 300ms, .yoklama = 100ms, .tarayici_sinir = 500ms};
    // Pinned to another certificate: an error with causes, as the operation
    // itself gives it.
    auto baska_pin = ayar;
    baska_pin.server_fingerprint = std::string(64, 'a');
    auto pin_hatasi = testutil::run(kurum::parola_ile_giris(baska_pin, "ayse", kAyseParola));
    ASSERT_FALSE(pin_hatasi);
    // Makes sure the error has causes; otherwise the row that expects its full text would not show
    // that the task passes them on.
    ASSERT_FALSE(pin_hatasi.error().causes().empty()) << pin_hatasi.error().to_string();

    // The blanks around the user name are dropped, as the result is "SignedIn ayse", while those
    // in the password must survive, since they are part of it.
    const Gorev parola = [&](auto tx) { return main_ui::parola_ile_giris_gorevi(ayar, " ayse ", kAyseParola, tx); };
    const Gorev tarayici = [&](auto tx) { return main_ui::tarayici_ile_giris_gorevi(ayar, tx, kisa); };
    const Gorev cevrimici = [&](auto tx) {
        return main_ui::cevrimici_gorevi(ayar, {"111222333", "444555666"}, tx);
    };
    const Gorev defter = [&](auto tx) { return main_ui::defteri_esitle_gorevi(ayar, *oturum, tx); };
    // The same session with a token the server never issued. The task must report SessionEnded
    // with that token, not an ordinary failure.
    kurum::Oturum unutulan = *oturum;
    unutulan.jeton = "unutulan-jeton";
    struct Durum {
        const char* ne;
        const char* ariza;  // the stand-in's fault, or null
        Gorev gorev;
        // The texts in order of arrival. Their number is also the number of repaints expected.
        std::vector<std::string> beklenen;
    };
    // Failures are not all reported alike: without a server the methods task still sends an empty
    // list, while a presence task that fails sends nothing. The check below reaches the browser
    // limit row by its index, 5, so a row added before it shifts that number.
    const std::vector<Durum> durumlar = {
        {"password sign-in", nullptr, parola, {"SignedIn ayse"}},
        {"a refused password sign-in, translated", "hata KurumGiris red Bağlantı koptu: dizin", parola,
         {"SignInFailed Verbindung getrennt: dizin"}},
        {"a failed password sign-in, with its causes", nullptr,
         [&](auto tx) { return main_ui::parola_ile_giris_gorevi(baska_pin, "ayse", kAyseParola, tx); },
         {"SignInFailed " + pin_hatasi.error().to_string()}},
        {"a browser sign-in refused at its start", "hata KurumGiris giris_sonucu Tarayıcı girişi kapalı", tarayici,
         {"SignInFailed Tarayıcı girişi kapalı"}},
        {"a browser sign-in whose poll fails", "hata GirisSorgu yanlis", tarayici,
         {"BrowserSignIn", "SignInFailed beklenmeyen sunucu yanıtı"}},
        {"a browser sign-in at its limit", nullptr, tarayici,
         {"BrowserSignIn", "SignInFailed " + std::string(dil::t("Oturum açma süresi doldu; yeniden deneyin"))}},
        {"the methods", nullptr, [&](auto tx) { return main_ui::giris_yontemleri_gorevi(ayar, tx); },
         {"SignInMethods parola tarayici"}},
        {"the methods with nobody listening", nullptr,
         [&](auto tx) { return main_ui::giris_yontemleri_gorevi(dinlenmeyen, tx, kisa); }, {"SignInMethods"}},
        {"presence", nullptr, cevrimici, {"OnlineIds 111222333"}},
        {"presence refused: nothing, not even a repaint", "hata CevrimiciSorgu yanlis", cevrimici, {}},
        {"presence without a server", nullptr,
         [&](auto tx) { return main_ui::cevrimici_gorevi(config::Config{}, {"111222333"}, tx); }, {}},
        {"the team book", nullptr, defter, {"TeamBookSynced temiz"}},
        {"the team book refused", "hata DefterGonder red Defter kilitli", defter,
         {"TeamBookSyncFailed Defter kilitli"}},
        {"the team book with a session the server does not know", nullptr,
         [&](auto tx) { return main_ui::defteri_esitle_gorevi(ayar, unutulan, tx); },
         {"SessionEnded unutulan-jeton"}},
    };
    // Proves that the German text differs from the Turkish one; the row's expectation comes from
    // t() itself and would otherwise also accept an untranslated text.
    ASSERT_NE(durumlar[5].beklenen[1], "SignInFailed Oturum açma süresi doldu; yeniden deneyin");
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ne);
        if (d.ariza) { ASSERT_EQ(s_.komut(d.ariza), "tamam"); }
        // A new channel for each row, so a late or extra result can't be counted for the next one.
        auto [tx, rx] = core::channel<TaskResult>();
        const int boyama_once = boyama.load();
        // Returns only when the task has ended, so the drain below sees everything it sent.
        calistir(d.gorev(tx));
        std::vector<std::string> gelen;
        for (const auto& r : hepsi(rx)) gelen.push_back(yazi(r));
        EXPECT_EQ(gelen, d.beklenen);
        EXPECT_EQ(boyama.load() - boyama_once, static_cast<int>(d.beklenen.size()));
        // A fault stays on until it is taken back. Left in place, the failing poll of one row
        // would also break the next, which has to reach its time limit. The EXPECTs above don't
        // leave the loop, so this runs after a mismatch too.
        arizasiz();
    }
}

TEST_F(PencereGorevleri, ATeamBookFailureReachesTheWindowWithItsCauses) {
    // Signs in before the folder is blocked, so that only the writing of the book can fail.
    auto oturum = testutil::run(kurum::parola_ile_giris(s_.ayarlar(), "ayse", kAyseParola));
    ASSERT_TRUE(oturum) << oturum.error().to_string();
    // A folder where the temporary file must go, and at every name it could
    // be moved aside to: the new book cannot be written.
    testsupport::kenara_alinamaz_klasor(home_.yol / "ortak-defter.tmp");
    auto [tx, rx] = core::channel<TaskResult>();
    calistir(main_ui::defteri_esitle_gorevi(s_.ayarlar(), *oturum, tx));
    auto sonuc = hepsi(rx);
    ASSERT_EQ(sonuc.size(), 1u);
    auto* f = std::get_if<TaskResult::TeamBookSyncFailed>(&sonuc[0].v);
    ASSERT_TRUE(f);
    const std::string onek = "ortak defter yazılamadı: ";
    // rfind with position 0 can match only at the start, so this tests for a prefix. The next
    // check wants more text after it: the cause.
    EXPECT_EQ(f->metin.rfind(onek, 0), 0u) << f->metin;
    EXPECT_GT(f->metin.size(), onek.size()) << "the cause is missing";
}

TEST_F(PencereGorevleri, BrowserSignInShowsTheCodeThenTheSessionEachWithARepaint) {
    auto& boyama = boyama_sayaci();
    const int boyama_once = boyama.load();
    auto [tx, rx] = core::channel<TaskResult>();
    // Spawned instead of run to its end, because this thread has to approve the code while the
    // task is polling.
    auto gorev = testutil::rt().spawn(
        main_ui::tarayici_ile_giris_gorevi(s_.ayarlar(), tx, kurum::Sureler{.yoklama = 50ms, .tarayici_sinir = 20s}));
    auto ilk = sonraki(rx);
    ASSERT_TRUE(ilk);
    // Points into the first result, which must stay alive until the code has been sent to the
    // server.
    auto* b = std::get_if<TaskResult::BrowserSignIn>(&ilk->v);
    ASSERT_TRUE(b);
    EXPECT_EQ(yazi(*ilk), "BrowserSignIn");
    // Waits for a logged poll, so the approval reaches a sign-in that is already being polled.
    ASSERT_TRUE(s_.olay_bekle("GirisSorgu"));
    ASSERT_EQ(s_.komut("onayla " + b->kod + " ayse"), "tamam");
    const auto ikinci = sonraki(rx);
    ASSERT_TRUE(ikinci);
    auto* g = std::get_if<TaskResult::SignedIn>(&ikinci->v);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->oturum.kullanici, "ayse");
    EXPECT_EQ(kurum::oturum_oku(), g->oturum);
    // The session can arrive before the task has asked for its repaint. Waiting for the end makes
    // the count below final.
    EXPECT_TRUE(testutil::eventually([&] { return gorev.is_finished(); }));
    // One repaint request after each of the two messages.
    EXPECT_EQ(boyama.load() - boyama_once, 2);
}

TEST_F(PencereGorevleri, AWindowThatIsGoneLetsEveryTaskRunToItsEnd) {
    // The receiver is moved into an inner scope and destroyed there, so each send below finds
    // nobody.
    auto [tx, rx] = core::channel<TaskResult>();
    { auto gone = std::move(rx); }
    calistir(main_ui::cevrimici_gorevi(s_.ayarlar(), {"111222333"}, tx));
    // With no channel to read, the server's log is the proof that the task did its work.
    EXPECT_EQ(s_.olaylar("CevrimiciSorgu").size(), 1u);
    calistir(main_ui::giris_yontemleri_gorevi(s_.ayarlar(), tx));
    EXPECT_EQ(s_.olaylar("KurumGiris").size(), 1u);

    // The browser sign-in goes on polling after its code found no window.
    calistir(main_ui::tarayici_ile_giris_gorevi(s_.ayarlar(), tx,
                                                kurum::Sureler{.yoklama = 50ms, .tarayici_sinir = 300ms}));
    // How many polls fit into 300 ms depends on timing, so only a lower bound is checked.
    EXPECT_GE(s_.olaylar("GirisSorgu").size(), 1u);
    // The log covers the whole test: one KurumGiris came from the methods task, the second from
    // the start of the browser sign-in.
    EXPECT_EQ(s_.olaylar("KurumGiris").size(), 2u);
}

}  // namespace
