// Start-up settings and one-shot actions in a temporary home, with service
// control faked at its boundary (nothing here may run pkexec or systemctl).
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/baslangic.hpp"
#include "core/base/log.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/dagitim.hpp"
#include "proto/text.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

struct FakeHizmet {
    bool kurulu = false;
    std::optional<core::Error> kur_hatasi;
    std::optional<core::Error> kaldir_hatasi;
    std::vector<std::string> cagrilar;

    main_::HizmetIslemleri islemler() {
        return {
            [this] {
                cagrilar.push_back("durum");
                return hizmet::HizmetDurumu{kurulu ? "Çalışıyor" : "Kurulu değil", kurulu, kurulu};
            },
            [this]() -> core::Result<void> {
                cagrilar.push_back("kur");
                if (kur_hatasi) return core::fail(*kur_hatasi);
                return {};
            },
            [this]() -> core::Result<void> {
                cagrilar.push_back("kaldir");
                if (kaldir_hatasi) return core::fail(*kaldir_hatasi);
                return {};
            },
        };
    }
};

class OneShots : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZELTRIX_HOME", home_.yol().c_str(), 1);
        setenv("ZELTRIX_KURULUM", (home_.yol() / "yok.json").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZELTRIX_HOME");
        unsetenv("ZELTRIX_KURULUM");
    }

    config::Config load() {
        auto c = config::Config::load();
        EXPECT_TRUE(c) << c.error().to_string();
        return c ? *c : config::Config{};
    }
    std::string config_text() { return testsupport::dosya_oku(home_.yol() / "config.json"); }

    core::Result<main_::Sonraki> run(config::Config& cfg, const main_::Args& args,
                                     const brand::Brand& marka = brand::Brand{}) {
        out_.str("");
        err_.str("");
        return main_::baslangic_ayarlari(cfg, args, marka, fake_.islemler(), out_, err_);
    }

    std::filesystem::path deployment(const std::string& name, const std::string& json) {
        const auto p = home_.yol() / name;
        std::ofstream(p) << json;
        return p;
    }

    testsupport::GeciciKlasor home_;
    FakeHizmet fake_;
    std::ostringstream out_, err_;
};

TEST_F(OneShots, BrandedServerFieldsResetHandEditsAndSave) {
    auto cfg = load();
    cfg.server = "elle.example";
    cfg.server_key = "elle";
    cfg.server_fingerprint = "00";
    ASSERT_TRUE(cfg.save());
    brand::Brand marka;
    marka.default_server = "kurum.example";
    marka.default_server_key = "k";
    marka.default_server_fingerprint = "ff";

    main_::Args args;
    args.print_id = true;
    auto r = run(cfg, args, marka);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, main_::Sonraki::Bitir);
    EXPECT_EQ(out_.str(), proto::format_id(cfg.id) + "\n");
    auto saved = load();
    EXPECT_EQ(saved.server, "kurum.example");
    EXPECT_EQ(saved.server_key, "k");
    EXPECT_EQ(saved.server_fingerprint, "ff");
    EXPECT_TRUE(saved.brand_defaults_applied);
}

TEST_F(OneShots, UnbrandedBuildKeepsServerFieldsAndSavesTheFlagOnce) {
    auto cfg = load();
    cfg.server = "dagitim.example";
    cfg.server_key = "anahtar";
    ASSERT_TRUE(cfg.save());

    auto first = load();
    ASSERT_EQ(run(first, {}), main_::Sonraki::Devam);
    auto saved = load();
    EXPECT_EQ(saved.server, "dagitim.example");
    EXPECT_EQ(saved.server_key, "anahtar");
    EXPECT_TRUE(saved.brand_defaults_applied);

    // A later start has nothing to save: a hand-formatted file stays as it is.
    const std::string compact = config_text() + "\n\n";
    std::ofstream(home_.yol() / "config.json") << compact;
    auto second = load();
    ASSERT_EQ(run(second, {}), main_::Sonraki::Devam);
    EXPECT_EQ(config_text(), compact);
}

TEST_F(OneShots, SetPasswordSavesPrintsAndGoesOn) {
    struct Case {
        std::vector<std::string> flags;  // set-password value first
        std::string want_key;
        main_::Sonraki next;
        bool prints_id;
    };
    const std::vector<Case> cases = {
        {{"gizli-parola", "print-id"}, config::derive_password_key("gizli-parola"), main_::Sonraki::Bitir, true},
        {{"abcdef"}, config::derive_password_key("abcdef"), main_::Sonraki::Devam, false},
        {{""}, "", main_::Sonraki::Devam, false},
    };
    for (const auto& c : cases) {
        auto cfg = load();
        cfg.permanent_password_key = "onceki";
        ASSERT_TRUE(cfg.save());
        main_::Args args;
        args.set_password = c.flags[0];
        args.print_id = c.flags.size() > 1;
        auto r = run(cfg, args);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, c.next);
        std::string want = "Yapılandırma kaydedildi: " + (home_.yol() / "config.json").string() + "\n";
        if (c.prints_id) want += proto::format_id(cfg.id) + "\n";
        EXPECT_EQ(out_.str(), want);
        EXPECT_EQ(load().permanent_password_key, c.want_key) << c.flags[0];
    }
}

TEST_F(OneShots, ShortOrBlankPasswordIsRefusedAndNothingSaved) {
    auto cfg = load();
    cfg.permanent_password_key = "onceki";
    ASSERT_TRUE(cfg.save());
    const std::string before = config_text();
    for (const std::string value : {"abc", "      ", "  abcde  ", "\xc3\xa7\xc3\xa7\xc3\xa7\xc3\xa7\xc3\xa7"}) {
        auto c = load();
        main_::Args args;
        args.set_password = value;
        auto r = run(c, args);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error().to_string(), "parola en az 6 karakter olmalı");
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(config_text(), before);
    }
}

TEST_F(OneShots, DigestWinsOverPrintId) {
    auto cfg = load();
    main_::Args args;
    args.parola_ozeti = "kurum-parolasi";
    args.print_id = true;
    auto r = run(cfg, args);
    ASSERT_EQ(r, main_::Sonraki::Bitir);
    EXPECT_EQ(out_.str(), config::derive_password_key("kurum-parolasi") + "\n");
}

TEST_F(OneShots, SilentDeploymentPrintsStoresDigestAndSkipsTheAutomaticCheck) {
    // The automatic file would rename the device; the silent one must win alone.
    deployment("yok.json", R"({"cihaz_adi": "Otomatik"})");
    const std::string json = R"({"cihaz_adi": "Lab-1", "hizmet_kur": true})";
    const auto file = deployment("kurulum.json", json);

    auto cfg = load();
    main_::Args args;
    args.sessiz_kurulum = file;
    args.hizmet_kur = true;  // never reached: the silent set-up ends the program
    auto r = run(cfg, args);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, main_::Sonraki::Bitir);
    EXPECT_EQ(out_.str(), "Kurum ayarları uygulandı: " + file.string() +
                              "\n  · cihaz adı: Lab-1\n  · gözetimsiz erişim hizmeti kuruldu\n");
    EXPECT_EQ(fake_.cagrilar, std::vector<std::string>{"kur"});
    auto saved = load();
    EXPECT_EQ(saved.display_name, "Lab-1");
    EXPECT_EQ(saved.deployment_hash, dagitim::ozet(json));
}

TEST_F(OneShots, SilentDeploymentServiceFailureIsReportedAndEndsWithTheError) {
    const auto file = deployment("kurulum.json", R"({"hizmet_kur": true})");
    fake_.kur_hatasi = core::Error("İşlem iptal edildi");
    auto cfg = load();
    main_::Args args;
    args.sessiz_kurulum = file;
    auto r = run(cfg, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "İşlem iptal edildi");
    EXPECT_EQ(err_.str(), "Hizmet kurulamadı: İşlem iptal edildi\n");

    args.sessiz_kurulum = home_.yol() / "olmayan.json";
    EXPECT_FALSE(run(cfg, args));
}

TEST_F(OneShots, AutomaticDeploymentServiceFailureStillReachesTheRole) {
    deployment("yok.json", R"({"cihaz_adi": "Otomatik", "hizmet_kur": true})");
    fake_.kur_hatasi = core::Error("Hizmet işlemi başarısız").caused_by("olmadı");
    auto cfg = load();
    main_::Args args;
    args.headless = true;
    auto r = run(cfg, args);
    ASSERT_EQ(r, main_::Sonraki::Devam);
    EXPECT_EQ(fake_.cagrilar, (std::vector<std::string>{"durum", "kur"}));
    EXPECT_EQ(load().display_name, "Otomatik");
    EXPECT_EQ(err_.str(), "Hizmet kurulamadı: Hizmet işlemi başarısız: olmadı\n");

    // The same file is not applied again.
    fake_.cagrilar.clear();
    auto same = load();
    ASSERT_EQ(run(same, args), main_::Sonraki::Devam);
    EXPECT_TRUE(fake_.cagrilar.empty());

    // A changed file is; an installed service is not installed twice.
    deployment("yok.json", R"({"cihaz_adi": "Yeni", "hizmet_kur": true})");
    fake_.kurulu = true;
    auto again = load();
    ASSERT_EQ(run(again, args), main_::Sonraki::Devam);
    EXPECT_EQ(fake_.cagrilar, std::vector<std::string>{"durum"});
    EXPECT_EQ(load().display_name, "Yeni");
}

// A file found at start was put there by someone else: whoever started the
// program hears what it took and what it left out, as the silent set-up says.
TEST_F(OneShots, AutomaticDeploymentTellsEveryNoteOnTheConsole) {
    const auto file = deployment("yok.json", R"({"sunucu": "baska.org", "parola": "kisa", "cihaz_adi": "Lab-2"})");
    auto cfg = load();
    cfg.server = "10.0.0.1:21116";
    main_::Args args;
    args.headless = true;
    // Caught at the two loggers that could sum it up, leaving the log as it was.
    std::ostringstream caught;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(caught);
    sink->set_pattern("%v");
    const std::shared_ptr<spdlog::logger> loggers[] = {core::log::get("dagitim"),
                                                       core::log::get("zeltrix::baslangic")};
    for (const auto& l : loggers) l->sinks().push_back(sink);
    const auto ran = run(cfg, args);
    for (const auto& l : loggers) {
        l->flush();
        auto& sinks = l->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    ASSERT_EQ(ran, main_::Sonraki::Devam);
    const std::string log = caught.str();
    EXPECT_EQ(out_.str(), "Kurum ayarları uygulandı: " + file.string() +
                              "\n  · sunucu: ayarlı sunucu korunuyor; dosyadaki sunucu, erişim anahtarı ve parmak izi "
                              "yok sayıldı\n  · parola en az 6 karakter olmalı, yok sayıldı\n  · cihaz adı: Lab-2\n");
    // The log sums it up once, with every value left out counted.
    std::size_t summaries = 0;
    for (auto at = log.find("kurum kurulum dosyası"); at != std::string::npos;
         at = log.find("kurum kurulum dosyası", at + 1))
        ++summaries;
    EXPECT_EQ(summaries, 1u) << log;
    EXPECT_NE(log.find("kurum kurulum dosyası uygulandı: " + file.string() + " (1 ayar; 2 değer yok sayıldı)"),
              std::string::npos)
        << log;
    EXPECT_EQ(load().display_name, "Lab-2");

    // Applied once: the next start says nothing.
    auto again = load();
    ASSERT_EQ(run(again, args), main_::Sonraki::Devam);
    EXPECT_EQ(out_.str(), "");
}

TEST_F(OneShots, ServiceActionsInOrderOfPrecedence) {
    struct Case {
        bool durum, kur, kaldir;
        bool fail;
        std::string out;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {true, true, true, false, "Kurulu değil\n", {"durum"}},
        {false, true, true, false, "Gözetimsiz erişim hizmeti kuruldu.\n", {"kur"}},
        {false, false, true, false, "Gözetimsiz erişim hizmeti kaldırıldı.\n", {"kaldir"}},
        {false, true, false, true, "", {"kur"}},
        {false, false, true, true, "", {"kaldir"}},
    };
    for (const auto& c : cases) {
        fake_.cagrilar.clear();
        fake_.kur_hatasi = c.fail ? std::optional(core::Error("İşlem iptal edildi")) : std::nullopt;
        fake_.kaldir_hatasi = fake_.kur_hatasi;
        auto cfg = load();
        main_::Args args;
        args.hizmet_durum = c.durum;
        args.hizmet_kur = c.kur;
        args.hizmet_kaldir = c.kaldir;
        auto r = run(cfg, args);
        EXPECT_EQ(bool(r), !c.fail);
        if (r) {
            EXPECT_EQ(*r, main_::Sonraki::Bitir);
        }
        EXPECT_EQ(out_.str(), c.out);
        EXPECT_EQ(fake_.cagrilar, c.calls);
    }
}

}  // namespace
