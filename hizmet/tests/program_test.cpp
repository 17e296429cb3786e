// The zeltrix-hizmet binary as a user runs it: argv in, output and exit code
// out. Nothing here reaches pkexec: kur runs from a folder without the
// application, which it refuses before asking for rights.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hizmet/hizmet.hpp"
#include "core/hizmet/tests/sahte.hpp"

namespace {

namespace fs = std::filesystem;
using hizmet_test::GeciciKlasor;

const std::string kKullanim =
    "Zeltrix Hizmeti — gözetimsiz erişim\n"
    "\n"
    "  kur       Hizmeti kur ve başlat (yönetici gerekir)\n"
    "  kaldir    Hizmeti durdur ve kaydını sil\n"
    "  durum     Kurulu/çalışıyor mu\n"
    "  calistir  (iç kullanım) hizmet gövdesi\n";

struct Durum {
    std::vector<std::string> argumanlar;
    int cikis;
    std::string cikti;
    std::string hata;
};

void dogrula(const std::string& program, const std::vector<Durum>& durumlar) {
    for (const auto& d : durumlar) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), d.argumanlar.begin(), d.argumanlar.end());
        std::string ad;
        for (const auto& a : d.argumanlar) ad += "[" + a + "]";
        SCOPED_TRACE(ad);
        auto sonuc = hizmet::surec_calistir(argv);
        ASSERT_TRUE(sonuc);
        EXPECT_EQ(sonuc->durum, d.cikis);
        EXPECT_EQ(sonuc->cikti, d.cikti);
        EXPECT_EQ(sonuc->hata, d.hata);
    }
}

// This machine has no unit installed (tests never write below /etc).
TEST(HizmetProgrami, DispatchesOnTheFirstArgumentExactly) {
    const std::string durum = "Zeltrix Hizmeti: Kurulu değil\n";
    dogrula(ZELTRIX_HIZMET_PROGRAMI,
            {
                {{}, 0, durum, ""},
                {{"durum"}, 0, durum, ""},
                {{"durum", "kur"}, 0, durum, ""},
                {{"-h"}, 0, kKullanim, ""},
                {{"--help"}, 0, kKullanim, ""},
                {{"yardim"}, 0, kKullanim, ""},
                {{"yardim", "kur"}, 0, kKullanim, ""},
                {{"KUR"}, 2, kKullanim, "Bilinmeyen komut: KUR\n"},
                {{"kur "}, 2, kKullanim, "Bilinmeyen komut: kur \n"},
                {{""}, 2, kKullanim, "Bilinmeyen komut: \n"},
                {{"", "durum"}, 2, kKullanim, "Bilinmeyen komut: \n"},
                {{"--kur"}, 2, kKullanim, "Bilinmeyen komut: --kur\n"},
                {{"dur\xff"}, 2, kKullanim, "Bilinmeyen komut: dur\xef\xbf\xbd\n"},
            });
}

// A copy of the program alone in a folder: both commands that need the
// application beside it fail with exit code 1 before doing anything.
TEST(HizmetProgrami, WithoutTheApplicationBesideItKurAndCalistirFail) {
    GeciciKlasor klasor;
    const fs::path kopya = klasor.yol() / "zeltrix-hizmet";
    fs::copy_file(ZELTRIX_HIZMET_PROGRAMI, kopya);
    const std::string hata = "Hata: Zeltrix uygulaması hizmetin yanında bulunamadı\n";
    dogrula(kopya.native(), {
                                {{"calistir"}, 1, "", hata},
                                {{"kur"}, 1, "", hata},
                            });
    // Nothing was created beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(klasor.yol()), fs::directory_iterator()), 1);
}

}  // namespace
