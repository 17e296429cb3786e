// The supervisor loop in-process with a short pause: a fake host script
// beside a stand-in executable path records how it was started each round.
#include "hizmet/program.hpp"

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "core/base/log.hpp"
#include "core/hizmet/tests/sahte.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using hizmet_test::dosya_oku;
using hizmet_test::dosya_yaz;
using hizmet_test::GeciciKlasor;
using Saat = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Kayit {
    spdlog::level::level_enum seviye;
    std::string metin;
};

// Keeps what the loop logs under its target.
class KayitTutucu : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Kayit> kayitlar() {
        std::lock_guard lock(mutex_);
        return kayitlar_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        kayitlar_.push_back({m.level, std::string(m.payload.begin(), m.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Kayit> kayitlar_;
};

// Attaches a KayitTutucu to the loop's logger for one test.
struct GunlukYakalayici {
    std::shared_ptr<spdlog::logger> log = core::log::get("zeltrix_hizmet::platform");
    std::shared_ptr<KayitTutucu> tutucu = std::make_shared<KayitTutucu>();
    GunlukYakalayici() { log->sinks().push_back(tutucu); }
    ~GunlukYakalayici() { log->sinks().pop_back(); }
};

std::size_t say(const std::vector<Kayit>& k, spdlog::level::level_enum seviye, const std::string& metin) {
    std::size_t n = 0;
    for (const auto& r : k) n += (r.seviye == seviye && r.metin == metin);
    return n;
}

std::vector<std::string> satirlar(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(dosya_oku(p));
    for (std::string s; std::getline(in, s);) out.push_back(s);
    return out;
}

// The loop on its own thread, stopped and joined by the destructor.
struct Dongu {
    std::stop_source durdur;
    core::Result<void> sonuc;
    std::thread is;
    explicit Dongu(zeltrix_hizmet::CalistirAyarlari a) {
        a.dur = durdur.get_token();
        is = std::thread([this, a] { sonuc = zeltrix_hizmet::calistir(a); });
    }
    void bitir() {
        durdur.request_stop();
        if (is.joinable()) is.join();
    }
    ~Dongu() { bitir(); }
};

struct Ortam {
    GeciciKlasor kok;
    fs::path program_klasoru = kok.yol() / "hizmet 'klasörü'";
    fs::path turlar = kok.yol() / "turlar";
    zeltrix_hizmet::CalistirAyarlari ayarlar;

    Ortam() {
        fs::create_directories(program_klasoru);
        ayarlar.program_yolu = program_klasoru / "zeltrix-hizmet";
        ayarlar.makine_klasoru = kok.yol() / "var lib" / "zeltrix";
        ayarlar.bekleme = std::chrono::milliseconds(100);
    }
    void sahte_ajan(const std::string& ad) const {
        dosya_yaz(program_klasoru / ad,
                  "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$#\" \"$*\" \"$ZELTRIX_HIZMET_AJANI\" "
                  "\"$ZELTRIX_HOME\" >> " +
                      hizmet::kabuk_tirnakla(turlar.native()) + "\n",
                  fs::perms::owner_all);
    }
};

TEST(Calistir, RestartsTheHostAfterThePauseAndRetriesOnceItIsGone) {
    // Inherited values must be replaced, not duplicated.
    ::setenv("ZELTRIX_HOME", "/eski/klasor", 1);
    ::setenv("ZELTRIX_HIZMET_AJANI", "0", 1);
    Ortam o;
    o.sahte_ajan("zeltrix");
    GunlukYakalayici g;
    const std::string ajan = (o.program_klasoru / "zeltrix").native();
    const std::string baslatiliyor = "aracı başlatılıyor: " + ajan;
    const std::string kapandi = "aracı kapandı; yeniden başlatılıyor";
    const std::string baslatilamadi = "aracı başlatılamadı: No such file or directory";

    const auto bas = Saat::now();
    Dongu d(o.ayarlar);
    ASSERT_TRUE(testsupport::eventually([&] { return satirlar(o.turlar).size() >= 3; }, 20s));
    for (const auto& s : satirlar(o.turlar)) EXPECT_EQ(s, "1|--headless|1|" + o.ayarlar.makine_klasoru.native());
    ASSERT_TRUE(
        testsupport::eventually([&] { return say(g.tutucu->kayitlar(), spdlog::level::warn, kapandi) >= 3; }, 20s));

    struct stat st {};
    ASSERT_EQ(::stat(o.ayarlar.makine_klasoru.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove(o.program_klasoru / "zeltrix");
    ASSERT_TRUE(testsupport::eventually(
        [&] { return say(g.tutucu->kayitlar(), spdlog::level::err, baslatilamadi) >= 2; }, 20s));
    d.bitir();
    const auto gecen = Saat::now() - bas;
    ASSERT_TRUE(d.sonuc);

    // Each round is one start line and then either its end or its failure.
    const auto kayitlar = g.tutucu->kayitlar();
    ASSERT_GE(kayitlar.size(), 2u);
    for (std::size_t i = 0; i + 1 < kayitlar.size(); i += 2) {
        EXPECT_EQ(kayitlar[i].seviye, spdlog::level::info);
        EXPECT_EQ(kayitlar[i].metin, baslatiliyor);
        const bool bitti = kayitlar[i + 1].seviye == spdlog::level::warn && kayitlar[i + 1].metin == kapandi;
        const bool olmadi =
            kayitlar[i + 1].seviye == spdlog::level::err && kayitlar[i + 1].metin == baslatilamadi;
        EXPECT_TRUE(bitti || olmadi) << kayitlar[i + 1].metin;
    }
    // Never faster than one start per pause.
    const auto turlar = say(kayitlar, spdlog::level::info, baslatiliyor);
    EXPECT_LE(turlar, static_cast<std::size_t>(gecen / o.ayarlar.bekleme) + 1);
    // Every host was waited for.
    const int beklenen = ::waitpid(-1, nullptr, WNOHANG);
    const int hata = errno;
    EXPECT_EQ(beklenen, -1);
    EXPECT_EQ(hata, ECHILD);
}

TEST(Calistir, FindsTheApplicationBesideTheExecutable) {
    struct Durum {
        const char* ad;
        std::vector<std::string> dosyalar;
        std::string ajan;  // empty: none found
    };
    const std::vector<Durum> durumlar = {
        {"lower case", {"zeltrix"}, "zeltrix"},
        {"capitalised", {"Zeltrix"}, "Zeltrix"},
        {"both", {"Zeltrix", "zeltrix"}, "zeltrix"},
        {"a folder counts", {"zeltrix/"}, "zeltrix"},
        {"neither", {"zeltrix-hizmet", "ZELTRIX"}, ""},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        Ortam o;
        for (const auto& f : d.dosyalar) {
            if (f.ends_with('/'))
                fs::create_directories(o.program_klasoru / f);
            else
                o.sahte_ajan(f);
        }
        GunlukYakalayici g;
        Dongu dongu(o.ayarlar);
        if (d.ajan.empty()) {
            dongu.bitir();
            ASSERT_FALSE(dongu.sonuc);
            EXPECT_EQ(dongu.sonuc.error().to_string(), "Zeltrix uygulaması hizmetin yanında bulunamadı");
            EXPECT_FALSE(fs::exists(o.ayarlar.makine_klasoru));
            continue;
        }
        ASSERT_TRUE(testsupport::eventually([&] { return !g.tutucu->kayitlar().empty(); }, 20s));
        dongu.bitir();
        EXPECT_EQ(g.tutucu->kayitlar()[0].metin, "aracı başlatılıyor: " + (o.program_klasoru / d.ajan).native());
    }
}

TEST(Calistir, StartUpFailsWhenTheMachineFolderCannotBeMade) {
    Ortam o;
    o.sahte_ajan("zeltrix");
    struct Durum {
        const char* ad;
        fs::path klasor;
        std::string hata;  // empty: the loop runs
    };
    dosya_yaz(o.kok.yol() / "dosya", "a regular file");
    const std::vector<Durum> durumlar = {
        {"below a file", o.kok.yol() / "dosya" / "zeltrix", "Not a directory"},
        {"a file in its place", o.kok.yol() / "dosya", "Not a directory"},
        {"existing folder", o.kok.yol(), ""},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        GunlukYakalayici g;
        o.ayarlar.makine_klasoru = d.klasor;
        Dongu dongu(o.ayarlar);
        if (d.hata.empty()) {
            ASSERT_TRUE(testsupport::eventually([&] { return !g.tutucu->kayitlar().empty(); }, 20s));
            dongu.bitir();
            EXPECT_TRUE(dongu.sonuc);
            continue;
        }
        dongu.bitir();
        ASSERT_FALSE(dongu.sonuc);
        EXPECT_EQ(dongu.sonuc.error().to_string(), d.hata);
        EXPECT_TRUE(g.tutucu->kayitlar().empty());
    }
}

}  // namespace

namespace {

// Stopping the service asks the running host to end (it tells its viewers
// first) instead of leaving it behind, waits for it and starts no other.
TEST(Calistir, StopAsksTheRunningHostToEndAndWaitsForIt) {
    Ortam o;
    const fs::path izler = o.kok.yol() / "izler";
    dosya_yaz(o.program_klasoru / "zeltrix",
              "#!/bin/sh\nf=" + hizmet::kabuk_tirnakla(izler.native()) +
                  // Waits on a child it takes along when it ends; "up" once
                  // the trap can name that child.
                  "\nsleep infinity & s=$!\ntrap 'kill $s; echo TERM >> \"$f\"; exit 0' TERM\n"
                  "echo \"up $$\" >> \"$f\"\nwait $s\n",
              fs::perms::owner_all);
    Dongu d(o.ayarlar);
    ASSERT_TRUE(testsupport::eventually([&] { return !satirlar(izler).empty(); }, 20s));
    const std::string pid = satirlar(izler)[0].substr(3);
    const auto bas = Saat::now();
    d.durdur.request_stop();
    const bool sonlandi = testsupport::eventually(
        [&] { return satirlar(izler).size() >= 2; }, 5s);
    if (!sonlandi) ::kill(std::stoi(pid), SIGKILL);  // lets the loop end so the test can report
    d.bitir();
    EXPECT_TRUE(sonlandi) << "the host was never asked to end";
    EXPECT_LT(Saat::now() - bas, 3s);
    EXPECT_EQ(satirlar(izler), (std::vector<std::string>{"up " + pid, "TERM"}));
    ASSERT_TRUE(d.sonuc);
}

// A host that does not end when asked is killed after the bound.
TEST(Calistir, HostThatIgnoresTheStopIsKilledAfterTheBound) {
    Ortam o;
    o.ayarlar.durma_suresi = 300ms;
    const fs::path izler = o.kok.yol() / "izler";
    dosya_yaz(o.program_klasoru / "zeltrix",
              // The ignored TERM carries over to the program the shell becomes.
              "#!/bin/sh\ntrap '' TERM\necho \"up $$\" >> " + hizmet::kabuk_tirnakla(izler.native()) +
                  "\nexec sleep infinity\n",
              fs::perms::owner_all);
    Dongu d(o.ayarlar);
    ASSERT_TRUE(testsupport::eventually([&] { return !satirlar(izler).empty(); }, 20s));
    const pid_t pid = std::stoi(satirlar(izler)[0].substr(3));
    d.durdur.request_stop();
    const bool bitti = testsupport::eventually([&] { return ::kill(pid, 0) != 0; }, 5s);
    if (!bitti) ::kill(pid, SIGKILL);
    d.bitir();
    EXPECT_TRUE(bitti);
}

}  // namespace
