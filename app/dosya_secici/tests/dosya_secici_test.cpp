// The file pickers against a stand-in desktop portal on a private session
// bus: what the call asks for, which answers become paths, and when zenity
// (a recording fake first in PATH) is asked instead.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <systemd/sd-bus.h>

#include "app/dosya_secici/dosya_secici.hpp"
#include "app/dosya_secici/dosya_secici_ic.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "app/tests/veri_yolu.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

namespace portal_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One recorded call. An option that is neither a string nor a boolean is kept as "?" and its type,
// so an option the test did not expect still breaks the comparison of the maps.
struct Cagri {
    std::string yontem, ebeveyn, baslik;
    std::map<std::string, std::string> secenekler;  // booleans "1"/"0"
};

// Owns org.freedesktop.portal.Desktop on its own connection and answers
// every FileChooser call with one scripted response; `kod` < 0 answers
// nothing. The Response signal goes out before the call's reply, so a client
// that listens only after learning its handle misses it.
class SahtePortal {
public:
    // The thread starts last, once the object and the name are in place, so no call can arrive
    // half set up. On failure the bus is closed and set to null, which is what ok() reports, and
    // no thread is started.
    SahtePortal(int kod, std::vector<std::string> uris) : kod_(kod), uris_(std::move(uris)) {
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return;
        }
        // sd-bus keeps pointing at the table for as long as the slot lives, hence the static. The
        // `this` given at registration comes back as the `ud` of cagri.
        static const sd_bus_vtable vt[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", &SahtePortal::cagri, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", &SahtePortal::cagri, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", vt, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        thread_ = std::thread([this] { calis(); });
    }
    // The order matters: the thread is told to stop and joined first, because it uses the
    // connection without a lock; only then are the slot and the bus released. Closing with a flush
    // sends a reply that is still queued before the name is given up.
    ~SahtePortal() {
        dur_ = true;
        if (thread_.joinable()) thread_.join();
        if (slot_) sd_bus_slot_unref(slot_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return bus_ != nullptr; }
    // A copy made under the lock, since the portal's thread may be adding a call while the test
    // looks.
    std::vector<Cagri> cagrilar() {
        std::lock_guard l(mu_);
        return cagrilar_;
    }

private:
    // Runs on the portal's thread, from within sd_bus_process in calis. The body is read strictly
    // in the order of its signature "ssa{sv}", and a negative return makes sd-bus answer the
    // caller with an error.
    static int cagri(sd_bus_message* m, void* ud, sd_bus_error*) {
        auto* self = static_cast<SahtePortal*>(ud);
        Cagri c;
        c.yontem = sd_bus_message_get_member(m);
        const char *ebeveyn = nullptr, *baslik = nullptr;
        int r = sd_bus_message_read(m, "ss", &ebeveyn, &baslik);
        if (r < 0) return r;
        c.ebeveyn = ebeveyn;
        c.baslik = baslik;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* anahtar = nullptr;
            const char* tur = nullptr;
            sd_bus_message_read(m, "s", &anahtar);
            sd_bus_message_peek_type(m, nullptr, &tur);
            // The variant is entered with the type just peeked, so one loop can take options of
            // different types. Whatever the branch, the value must be consumed before the two
            // exits below, which leave the variant and then the dictionary entry.
            sd_bus_message_enter_container(m, 'v', tur);
            if (tur[0] == 's') {
                const char* s = nullptr;
                sd_bus_message_read(m, "s", &s);
                c.secenekler[anahtar] = s;
            } else if (tur[0] == 'b') {
                int b = 0;
                sd_bus_message_read(m, "b", &b);
                c.secenekler[anahtar] = b ? "1" : "0";
            } else {
                sd_bus_message_skip(m, tur);
                c.secenekler[anahtar] = std::string("?") + tur;
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);

        // The request path a portal builds from the caller's unique name
        // and its token.
        std::string gonderen = sd_bus_message_get_sender(m) + 1;
        for (char& ch : gonderen) {
            if (ch == '.') ch = '_';
        }
        const std::string tutamak =
            "/org/freedesktop/portal/desktop/request/" + gonderen + "/" + c.secenekler["handle_token"];
        {
            // Recorded before anything is sent, so a client that already has its answer is sure to
            // find its call in cagrilar().
            std::lock_guard l(self->mu_);
            self->cagrilar_.push_back(c);
        }
        // With a negative code only the signal is left out. The reply at the end still goes, so
        // the client learns its handle and is left waiting for a Response.
        if (self->kod_ >= 0) {
            sd_bus_message* sinyal = nullptr;
            sd_bus_message_new_signal(self->bus_, &sinyal, tutamak.c_str(), "org.freedesktop.portal.Request",
                                      "Response");
            sd_bus_message_append(sinyal, "u", std::uint32_t(self->kod_));
            sd_bus_message_open_container(sinyal, 'a', "{sv}");
            // A key the client does not read comes first: it must skip it.
            sd_bus_message_append(sinyal, "{sv}", "current_filter", "i", 7);
            // Built container by container because the number of URIs is known only at run time.
            // The four closes below end, in turn, the string array, the variant, the entry and the
            // outer dictionary.
            sd_bus_message_open_container(sinyal, 'e', "sv");
            sd_bus_message_append(sinyal, "s", "uris");
            sd_bus_message_open_container(sinyal, 'v', "as");
            sd_bus_message_open_container(sinyal, 'a', "s");
            for (const std::string& u : self->uris_) sd_bus_message_append(sinyal, "s", u.c_str());
            sd_bus_message_close_container(sinyal);
            sd_bus_message_close_container(sinyal);
            sd_bus_message_close_container(sinyal);
            sd_bus_message_close_container(sinyal);
            sd_bus_send(self->bus_, sinyal, nullptr);
            sd_bus_message_unref(sinyal);
        }
        return sd_bus_reply_method_return(m, "o", tutamak.c_str());
    }
    // Handles everything that is pending, then sleeps until there is traffic, for 20,000 µs at
    // most, so a set dur_ is noticed within about 20 ms. An error, such as a lost connection, ends
    // the thread; the destructor's join then returns at once.
    void calis() {
        while (!dur_) {
            int r;
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) return;
            if (sd_bus_wait(bus_, 20'000) < 0) return;
        }
    }

    // The code and the URIs are set before the thread starts and never changed, so cagri reads
    // them without the mutex, which guards only cagrilar_.
    int kod_;
    std::vector<std::string> uris_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::mutex mu_;
    std::vector<Cagri> cagrilar_;
    std::atomic<bool> dur_{false};
    std::thread thread_;
};

// Gives each test its own session bus and a fake zenity that leaves a trace when run, so a test
// can tell which of the two pickers answered.
class Secici : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        bus_ = tray_test::PrivateBus::start(why);
        ASSERT_TRUE(bus_) << why;
        const fs::path zenity = tmp_.yol() / "zenity";
        // The script appends its arguments to the record and prints one fixed path, so
        // "/zenity/secimi" as an answer and the record's existence both prove a run. The stream is
        // a temporary: it is closed at the end of this statement, before the script is made
        // executable or run.
        std::ofstream(zenity) << "#!/bin/sh\necho \"$@\" >> '" << kayit_.string() << "'\necho /zenity/secimi\n";
        ::chmod(zenity.c_str(), 0755);
        env_.koy("PATH", tmp_.yol().string() + ":" + std::getenv("PATH"));
    }
    bool zenity_cagrildi() const { return fs::exists(kayit_); }

    // Declared first because kayit_ is built from its path; as members go in reverse order, the
    // bus ends before the folder does.
    testsupport::GeciciKlasor tmp_{"zx-portal"};
    fs::path kayit_ = tmp_.yol() / "zenity-cagrildi";
    testsupport::Ortam env_;
    std::unique_ptr<tray_test::PrivateBus> bus_;
};

enum class Tur { Dosyalar, Klasor, Kayit };

// The picker's answer as a list: none, one or many paths.
std::vector<fs::path> sec(Tur tur, const std::string& baslik) {
    auto liste = [](std::optional<fs::path> p) { return p ? std::vector<fs::path>{*p} : std::vector<fs::path>{}; };
    switch (tur) {
        case Tur::Dosyalar: return dosya_secici::dosyalar_sec(baslik);
        case Tur::Klasor: return liste(dosya_secici::klasor_sec(baslik));
        case Tur::Kayit: return liste(dosya_secici::kayit_yeri_sec(baslik, "zeltrix-oturumlar.csv"));
    }
    return {};
}

// Both values are negative, apart from the portal's real codes. This one never reaches
// SahtePortal, as no portal is made for it.
constexpr int kPortalYok = -2;  // nobody owns the name
constexpr int kYanitsiz = -1;   // the portal takes the call, then leaves the bus

// Each case starts its own portal, runs the picker and checks the answer, whether zenity ran, and
// what the portal was asked.
TEST_F(Secici, ThePortalAnswersFirstAndOnlyItsOtherFailuresFallBackToZenity) {
    struct Durum {
        const char* ad;
        Tur tur;
        int kod;
        std::vector<std::string> uris;
        const char* yontem;
        std::map<std::string, std::string> secenekler;  // without handle_token
        std::vector<fs::path> beklenen;
        bool zenity;
    };
    const std::map<std::string, std::string> coklu{{"multiple", "1"}}, klasor{{"directory", "1"}},
        kayit{{"current_name", "zeltrix-oturumlar.csv"}};
    // Some cases pin down a boundary. A chosen answer whose URIs are all refused gives nothing and
    // does not go on to zenity, since code 0 is still an answer. "save cancelled" carries a URI
    // although its code is 1: the code decides, not the list.
    const std::vector<Durum> durumlar = {
        {"files", Tur::Dosyalar, 0,
         {"file:///tmp/iki%20yeni", "file:///home/k/%C3%A7i%C3%A7ek.txt", "file://localhost/srv/a"},
         "OpenFile", coklu, {"/tmp/iki yeni", "/home/k/çiçek.txt", "/srv/a"}, false},
        {"files, the unsafe ones dropped", Tur::Dosyalar, 0,
         {"https://ornek.test/x", "file://baska/etc/passwd", "file:goreli", "file://", "file:///kotu%zz",
          "file:///nul%00x", "file:///kalan"},
         "OpenFile", coklu, {"/kalan"}, false},
        {"folder", Tur::Klasor, 0, {"file:///srv/klas%C3%B6r"}, "OpenFile", klasor, {"/srv/klasör"}, false},
        {"folder, only a foreign URI", Tur::Klasor, 0, {"sftp://sunucu/srv"}, "OpenFile", klasor, {}, false},
        {"save place", Tur::Kayit, 0, {"file:///home/k/zeltrix-oturumlar.csv"}, "SaveFile", kayit,
         {"/home/k/zeltrix-oturumlar.csv"}, false},
        {"files cancelled", Tur::Dosyalar, 1, {}, "OpenFile", coklu, {}, false},
        {"save cancelled", Tur::Kayit, 1, {"file:///yok-sayilir"}, "SaveFile", kayit, {}, false},
        {"folder, other failure", Tur::Klasor, 2, {}, "OpenFile", klasor, {"/zenity/secimi"}, true},
        {"files, portal leaves without answering", Tur::Dosyalar, kYanitsiz, {}, "OpenFile", coklu,
         {"/zenity/secimi"}, true},
        {"save, no portal", Tur::Kayit, kPortalYok, {}, nullptr, {}, {"/zenity/secimi"}, true},
    };
    const std::string baslik = "Göz atılabilecek klasör";
    for (const Durum& d : durumlar) {
        SCOPED_TRACE(d.ad);
        // Removes the last case's trace; otherwise one zenity run would count for all the cases
        // after it.
        fs::remove(kayit_);
        // Optional so that the portal can leave in the middle of a case. Otherwise it goes at the
        // end of the round, which frees the bus name before the next case requests it.
        std::optional<SahtePortal> portal;
        if (d.kod != kPortalYok) {
            portal.emplace(d.kod, d.uris);
            ASSERT_TRUE(portal->ok());
        }
        // The picker runs beside the test, so that one that missed the
        // portal's answer fails the case instead of waiting for ever.
        std::vector<fs::path> got;
        // Set only after `got` is written. The test reads `got` after the join, so the list itself
        // needs no lock.
        std::atomic<bool> bitti{false};
        std::thread secim([&] {
            got = sec(d.tur, baslik);
            bitti = true;
        });
        // Waits until the call is recorded before the portal leaves. Leaving earlier would turn
        // this into the case where nobody owns the name. The destructor joins the portal's thread,
        // so the call under way is finished first.
        if (d.kod == kYanitsiz) {
            testsupport::eventually([&] { return !portal->cagrilar().empty(); }, 10s);
            portal.reset();
        }
        const bool zamaninda = testsupport::eventually([&] { return bitti.load(); }, 10s);
        if (!zamaninda) bus_.reset();  // its wait ends with its connection
        // The join comes before the assertion because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole process.
        secim.join();
        ASSERT_TRUE(zamaninda) << "the picker missed the portal's answer";
        EXPECT_EQ(got, d.beklenen);
        EXPECT_EQ(zenity_cagrildi(), d.zenity);
        // The portal that left took its record with it.
        if (!d.yontem || d.kod == kYanitsiz) continue;
        const std::vector<Cagri> cagrilar = portal->cagrilar();
        // Exactly one call: the picker must not ask the portal again after its answer.
        ASSERT_EQ(cagrilar.size(), 1u);
        const Cagri& c = cagrilar.front();
        EXPECT_EQ(c.yontem, d.yontem);
        EXPECT_EQ(c.ebeveyn, "");
        EXPECT_EQ(c.baslik, baslik);
        std::map<std::string, std::string> secenekler = c.secenekler;
        // The token is the picker's own choice, so it is checked only for being there and then
        // removed, which lets the remaining options be compared exactly.
        EXPECT_FALSE(secenekler["handle_token"].empty());
        secenekler.erase("handle_token");
        EXPECT_EQ(secenekler, d.secenekler);
    }
}

// Here the whole bus dies, not just the portal. The cutter thread waits until the call has been
// recorded, so the connection breaks after the portal has been asked. The silent portal never
// sends a Response, so the picker can return only by noticing the loss, and must then fall back to
// zenity.
TEST_F(Secici, TheWaitEndsWhenTheBusGoesAway) {
    SahtePortal portal(kYanitsiz, {});
    ASSERT_TRUE(portal.ok());
    std::thread kesici([&] {
        testsupport::eventually([&] { return !portal.cagrilar().empty(); }, 10s);
        bus_->kill_now();
    });
    EXPECT_EQ(dosya_secici::klasor_sec("x"), fs::path("/zenity/secimi"));
    kesici.join();
    EXPECT_TRUE(zenity_cagrildi());
}

TEST(PortalUri, OnlyAbsoluteLocalFileUrisBecomePaths) {
    const std::vector<std::pair<std::string, std::optional<fs::path>>> durumlar = {
        {"file:///a/b", "/a/b"},
        {"file://localhost/a%20b", "/a b"},
        {"file:///%E2%82%AC%2f", "/€/"},
        {"file:///", "/"},
        {"file://localhost", std::nullopt},
        {"file://otherhost/a", std::nullopt},
        {"file:a/b", std::nullopt},
        {"FILE:///a", std::nullopt},
        {"http://localhost/a", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%g1", std::nullopt},
        {"file:///a%00", std::nullopt},
        {"file:///a?b", std::nullopt},
        {"file:///a#b", std::nullopt},
        {"", std::nullopt},
        {std::string("file:///a\0b", 11), std::nullopt},
    };
    for (const auto& [uri, yol] : durumlar) EXPECT_EQ(dosya_secici::uri_yolu(uri), yol) << uri;
}

// ---- the in-window picker's rules ----------------------------------------------

// A folder with folders, files, hidden ones, links and a name that is not
// UTF-8.
class IcSeciciKlasoru : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path& k = tmp_.yol();
        // "alfa" must stand before "alfa/ic", since create_directory makes one level only.
        for (const char* d : {"Zeta", "alfa", ".gizli-klasor", "alfa/ic"}) fs::create_directory(k / d);
        // Each file holds its own name, so its size is known: 5 bytes for "A.txt".
        for (const char* f : {"b.txt", "A.txt", ".gizli", "çiçek.txt", "\xff.bin"}) std::ofstream(k / f) << f;
        fs::create_directory_symlink(k / "alfa", k / "link-klasor");
        // Nothing named "yok" is ever created here, so this link stays broken, and other tests use
        // the same name for a path that does not exist.
        fs::create_symlink(k / "yok", k / "kirik");
        // Makes "~" mean the test folder, so that typed home paths have a known result.
        env_.koy("HOME", k.string());
    }
    // Marks folders with a trailing slash, so one comparison checks the names, the kinds and the
    // order together.
    static std::vector<std::string> adlar(const dosya_secici::Liste& l) {
        std::vector<std::string> out;
        for (const auto& g : l.girdiler) out.push_back(g.ad + (g.klasor ? "/" : ""));
        return out;
    }
    // Finds a row by its shown name. The index belongs to the folder listed at that moment, so it
    // has to be looked up again after the picker moves. A missing name fails the test and gives an
    // index past the end.
    std::size_t sira(const dosya_secici::IcSecici& s, const std::string& ad) {
        const auto& g = s.liste().girdiler;
        for (std::size_t i = 0; i < g.size(); ++i)
            if (g[i].ad == ad) return i;
        ADD_FAILURE() << ad << " is not listed";
        return g.size();
    }

    testsupport::GeciciKlasor tmp_{"zx-ic-secici"};
    testsupport::Ortam env_;
};

// The expected order ignores letter case: "alfa" comes before "Zeta" although 'Z' is the smaller
// byte. "çiçek.txt" follows the ASCII names.
TEST_F(IcSeciciKlasoru, FoldersComeFirstThenFilesByNameAndDotNamesOnlyWhenAsked) {
    const auto l = dosya_secici::klasoru_listele(tmp_.yol(), false);
    EXPECT_FALSE(l.hata);
    // A link counts as what it points at; a broken one is a file; bytes that
    // are not UTF-8 show as U+FFFD.
    EXPECT_EQ(adlar(l), (std::vector<std::string>{"alfa/", "link-klasor/", "Zeta/", "A.txt", "b.txt", "kirik",
                                                  "çiçek.txt", "\uFFFD.bin"}));
    // Row 3 is the first file, after the three folders.
    EXPECT_EQ(l.girdiler[3].boyut, 5u);
    EXPECT_EQ(l.girdiler[3].yol, tmp_.yol() / "A.txt");
    EXPECT_EQ(l.girdiler.back().yol, tmp_.yol() / "\xff.bin") << "the path keeps the raw name";
    const auto hepsi = dosya_secici::klasoru_listele(tmp_.yol(), true);
    EXPECT_EQ(adlar(hepsi), (std::vector<std::string>{".gizli-klasor/", "alfa/", "link-klasor/", "Zeta/", ".gizli",
                                                      "A.txt", "b.txt", "kirik", "çiçek.txt", "\uFFFD.bin"}));
}

TEST_F(IcSeciciKlasoru, AFolderThatCannotBeReadGivesItsErrorAndNoEntries) {
    // One path for each way of failing: a file where a folder is needed, and a name that does not
    // exist. The expected text is built from the same errno value, so the system's reason has to
    // reach the user.
    for (const auto& [yol, kod] : std::vector<std::pair<fs::path, int>>{{tmp_.yol() / "b.txt", ENOTDIR},
                                                                         {tmp_.yol() / "yok", ENOENT}}) {
        const auto l = dosya_secici::klasoru_listele(yol, true);
        EXPECT_TRUE(l.girdiler.empty()) << yol;
        EXPECT_EQ(l.hata, dil::bicimle(dil::t("Klasör okunamadı: {}"), {std::strerror(kod)})) << yol;
    }
}

TEST_F(IcSeciciKlasoru, TypedTextsOpenFoldersChooseOrAreRefused) {
    using dosya_secici::Bicim;
    using T = dosya_secici::Cozum::Tur;
    const fs::path k = tmp_.yol();
    const std::string gecersiz(dil::t("Geçersiz dosya adı")), yok(dil::t("Klasör ya da dosya bulunamadı"));
    struct Durum {
        Bicim bicim;
        std::string yazilan;
        T tur;
        fs::path yol;
        std::string hata;
    };
    // The same text can mean different things by form: "b.txt" is chosen among files but refused
    // as a folder. When saving, a relative path with a folder part is refused, while an absolute
    // one is accepted and normalised, "alfa/ic/../yeni.csv" becoming "alfa/yeni.csv", provided its
    // folder exists. Spaces around a name are kept; a text of spaces alone counts as blank.
    const std::vector<Durum> durumlar = {
        {Bicim::Kayit, "rapor.csv", T::Sec, k / "rapor.csv", ""},
        {Bicim::Kayit, " boşluklu ad ", T::Sec, k / " boşluklu ad ", ""},
        {Bicim::Kayit, "   ", T::Bos, {}, ""},
        {Bicim::Kayit, "alfa/rapor.csv", T::Hata, {}, gecersiz},
        {Bicim::Kayit, "../kacis.csv", T::Hata, {}, gecersiz},
        {Bicim::Kayit, "..", T::Hata, {}, gecersiz},
        {Bicim::Kayit, "Zeta", T::Git, k / "Zeta", ""},
        {Bicim::Kayit, (k / "alfa/ic/../yeni.csv").string(), T::Sec, k / "alfa/yeni.csv", ""},
        {Bicim::Kayit, (k / "yok/yeni.csv").string(), T::Hata, {}, yok},
        {Bicim::Kayit, "/", T::Git, "/", ""},
        {Bicim::Kayit, "~/ev.csv", T::Sec, k / "ev.csv", ""},
        {Bicim::Dosyalar, "b.txt", T::Sec, k / "b.txt", ""},
        {Bicim::Dosyalar, "alfa/../Zeta/", T::Git, k / "Zeta", ""},
        {Bicim::Dosyalar, "link-klasor", T::Git, k / "link-klasor", ""},
        {Bicim::Dosyalar, "yok.txt", T::Hata, {}, yok},
        {Bicim::Dosyalar, "~", T::Git, k, ""},
        {Bicim::Klasor, "alfa/ic", T::Git, k / "alfa/ic", ""},
        {Bicim::Klasor, "b.txt", T::Hata, {}, std::string(dil::t("Bu bir klasör değil"))},
        {Bicim::Klasor, "yok", T::Hata, {}, yok},
    };
    for (const Durum& d : durumlar) {
        const auto c = dosya_secici::yazilani_coz(d.bicim, k, d.yazilan);
        EXPECT_EQ(c.tur, d.tur) << d.yazilan;
        EXPECT_EQ(c.yol, d.yol) << d.yazilan;
        EXPECT_EQ(c.hata, d.hata) << d.yazilan;
    }
    // The path is normalised before its last part is dropped: a trailing slash is not a level of
    // its own, and "/a/./b/../c" is first "/a/c", then "/a".
    for (const auto& [yol, ust] : std::vector<std::pair<fs::path, fs::path>>{
             {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"/a/./b/../c", "/a"}})
        EXPECT_EQ(dosya_secici::ust_klasor(yol), ust) << yol;
}

TEST_F(IcSeciciKlasoru, EachFormAnswersWhatItIsFor) {
    using dosya_secici::Bicim;
    const fs::path k = tmp_.yol();
    {
        // Many files: clicks with Ctrl add and remove, folders are entered.
        dosya_secici::IcSecici s(Bicim::Dosyalar, "x", k);
        // The first click starts the selection and the next adds to it. "kirik" is clicked twice,
        // so it goes in and out again, and the folder adds nothing. The answer keeps the order of
        // the clicks, b.txt before A.txt, not that of the listing.
        s.sec(sira(s, "b.txt"), false);
        s.sec(sira(s, "A.txt"), true);
        s.sec(sira(s, "kirik"), true);
        s.sec(sira(s, "kirik"), true);
        s.sec(sira(s, "alfa"), true);
        s.tamam();
        ASSERT_TRUE(s.bitti());
        EXPECT_EQ(s.cevap(), (std::vector<fs::path>{k / "b.txt", k / "A.txt"}));
    }
    {
        dosya_secici::IcSecici s(Bicim::Dosyalar, "x", k);
        s.ac(sira(s, "alfa"));
        EXPECT_EQ(s.klasor(), k / "alfa");
        s.yukari();
        EXPECT_EQ(s.klasor(), k);
        // Something is selected first, so that the empty answer below shows the cancel dropping
        // it.
        s.sec(sira(s, "b.txt"), false);
        s.vazgec();
        EXPECT_TRUE(s.bitti());
        EXPECT_TRUE(s.cevap().empty()) << "a cancel answers nothing";
    }
    {
        // A folder: the selected one, else the one shown.
        dosya_secici::IcSecici s(Bicim::Klasor, "x", k);
        s.sec(sira(s, "Zeta"), false);
        s.tamam();
        EXPECT_EQ(s.cevap(), (std::vector<fs::path>{k / "Zeta"}));
        dosya_secici::IcSecici t(Bicim::Klasor, "x", k / "alfa");
        t.tamam();
        EXPECT_EQ(t.cevap(), (std::vector<fs::path>{k / "alfa"}));
    }
    {
        // Save: the suggestion is a name only; an existing file needs a
        // second request; a typed folder is opened, not answered.
        dosya_secici::IcSecici s(Bicim::Kayit, "x", k, "../../baska/zeltrix-oturumlar.csv");
        EXPECT_EQ(s.yazilan(), "zeltrix-oturumlar.csv");
        // "alfa" is a folder, so OK enters it instead of answering, and the field gets the
        // suggested name back in place of the folder's.
        s.yazilan() = "alfa";
        s.tamam();
        EXPECT_FALSE(s.bitti());
        EXPECT_EQ(s.klasor(), k / "alfa");
        EXPECT_EQ(s.yazilan(), "zeltrix-oturumlar.csv");
        s.yukari();
        s.sec(sira(s, "b.txt"), false);
        EXPECT_EQ(s.yazilan(), "b.txt");
        // The first OK on an existing file only warns; the second, for the same place, counts as
        // the consent to overwrite.
        s.tamam();
        EXPECT_FALSE(s.bitti()) << "b.txt exists";
        EXPECT_TRUE(s.uyari());
        s.tamam();
        ASSERT_TRUE(s.bitti());
        EXPECT_EQ(s.cevap(), (std::vector<fs::path>{k / "b.txt"}));
    }
}

TEST_F(IcSeciciKlasoru, WithoutPortalZenityOrWindowNothingIsPicked) {
    // An empty PATH folder: no zenity; no session bus: no portal; and no
    // window's frame under way for the in-window picker.
    testsupport::GeciciKlasor bos{"zx-bos-path"};
    // Replaces PATH outright instead of adding to it, so no installed zenity can be found.
    env_.koy("PATH", bos.yol().string());
    // The socket is never created, so connecting to the session bus fails.
    env_.koy("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bos.yol() / "yok").string());
    EXPECT_TRUE(dosya_secici::dosyalar_sec("x").empty());
    EXPECT_FALSE(dosya_secici::klasor_sec("x"));
    EXPECT_FALSE(dosya_secici::kayit_yeri_sec("x", "a.csv"));
    EXPECT_FALSE(dosya_secici::pencerede_sec(dosya_secici::Bicim::Kayit, "x", "a.csv"));
}

// The picker's own lines stand at the start side of the picker, the right
// one in a right-to-left language: the name field's hint, a suggested name
// (set from the right until the person clicks it) and an empty folder's line.
TEST_F(IcSeciciKlasoru, TheFieldsHintTheSuggestedNameAndTheEmptyLineStandAtTheStartSide) {
    using dosya_secici::Bicim;
    // SetUp puts nothing in this folder, so the listing shows its line for an empty folder.
    const fs::path bos = tmp_.yol() / "alfa" / "ic";
    struct Durum {
        const char* lang;
        std::string ad;  // the suggested name
    };
    const Durum durumlar[] = {{"tr", ""}, {"ar", ""}, {"fa", ""}, {"ar", "rapor.csv"}, {"fa", "rapor.csv"}};
    for (const Durum& d : durumlar) {
        SCOPED_TRACE(std::string(d.lang) + " " + d.ad);
        dil::baslat(d.lang);
        const bool rtl = std::string(d.lang) != "tr";
        kit::kutular::bellekte_ac();
        qor_cizici::Context ctx = qor_cizici::Context::create();
        ImGui::SetCurrentContext(ctx.imgui());
        brand::apply_theme(ctx);
        dosya_secici::IcSecici s(Bicim::Kayit, "Kaydet", bos, d.ad);
        double t = 0;
        // The same picker is drawn for several frames, each 1/60 s after the last, so that what is
        // measured is not its very first layout.
        for (int i = 0; i < 5; ++i) {
            qor_cizici::RawInput in;
            in.screen_rect = qor_cizici::Rect{{0, 0}, {900, 700}};
            in.time = t += 1.0 / 60;
            ctx.run(in, [&](qor_cizici::Ui& ui) { s.kare(ui); });
        }
        const auto alan = kit::kutular::son_kare("secici-yol");
        ASSERT_TRUE(alan);
        const auto yazi = kit::kutular::son_kare(std::string(kit::kutular::kMetin) + "secici-yol");
        ASSERT_TRUE(yazi) << "the field's own text is drawn by the picker";
        // With no suggested name a missing record counts as an empty text, which is what the cases
        // showing only the hint expect.
        EXPECT_EQ(kit::kutular::son_yazi("secici-yol").value_or(""), d.ad);
        const auto bos_satir = kit::kutular::son_kare("secici-bos");
        ASSERT_TRUE(bos_satir);
        for (const auto& [ad, r] : {std::pair{"field text", *yazi}, std::pair{"empty line", *bos_satir}}) {
            SCOPED_TRACE(ad);
            // The gaps from the text to the field's left and right edges. In a field from 100 to
            // 500, a text from 110 to 180 gives 10 and 320, which fits a left-to-right language;
            // from 420 to 490 it gives 320 and 10, which fits a right-to-left one.
            const float sol = r.min.x - alan->min.x, sag = alan->max.x - r.max.x;
            // Both gaps are needed: a box as wide as the field would be close to the start side
            // too, and only the second check tells it apart.
            EXPECT_LT(rtl ? sag : sol, 20.0f) << sol << " " << sag;
            EXPECT_GT(rtl ? sol : sag, 40.0f) << sol << " " << sag;
        }
        // The context is destroyed at the end of the round, so ImGui must not be left pointing at
        // it.
        ImGui::SetCurrentContext(nullptr);
    }
    // Puts the language back after the last case, since other tests compare translated texts.
    dil::baslat("tr");
}

}  // namespace portal_test
