// zeltrix-sunucu: runs the stand-in organisation server until it is told to
// stop (SIGINT or SIGTERM).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "core/config_util.hpp"
#include "core/log.hpp"
#include "sunucu/sunucu.hpp"

int main(int argc, char** argv) {
    CLI::App app{"zeltrix-sunucu: kayıt, tanıştırma ve relay sunucusu"};
    sunucu::Ayarlar ayarlar;
    std::string veri = "zeltrix-sunucu";
    std::string anahtar_dosyasi;
    std::string gunluk_dosyasi;
    app.add_option("--port", ayarlar.port, "UDP portu (0: sistem seçer)")->capture_default_str();
    app.add_option("--relay-port", ayarlar.relay_port, "relay UDP portu (0: sistem seçer)")->capture_default_str();
    app.add_option("--data-dir", veri, "sertifika, kayıtlar ve destek anahtarının klasörü")->capture_default_str();
    app.add_option("--server-key-file", anahtar_dosyasi,
                   "istemcilerin getirmesi gereken sunucu anahtarını tutan dosya (ilk satırı)");
    app.add_option("--request-log", gunluk_dosyasi, "istek günlüğü (JSON satırları); varsayılan: <data-dir>/istekler.jsonl");
    CLI11_PARSE(app, argc, argv);

    core::log::setup();
    ayarlar.veri_klasoru = veri;
    if (!anahtar_dosyasi.empty()) {
        std::ifstream in(anahtar_dosyasi);
        std::string satir;
        if (!in || !std::getline(in, satir) || config::trim(satir).empty()) {
            std::cerr << "Hata: sunucu anahtarı okunamadı: " << anahtar_dosyasi << "\n";
            return 1;
        }
        ayarlar.sunucu_anahtari = std::string(config::trim(satir));
    }
    if (gunluk_dosyasi.empty()) gunluk_dosyasi = (ayarlar.veri_klasoru / "istekler.jsonl").string();

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t durdur;
    sigemptyset(&durdur);
    sigaddset(&durdur, SIGINT);
    sigaddset(&durdur, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &durdur, nullptr);

    std::error_code ec;
    std::filesystem::create_directories(ayarlar.veri_klasoru, ec);
    auto sunucu = sunucu::Sunucu::baslat(ayarlar, sunucu::dosyaya_yazici(gunluk_dosyasi));
    if (!sunucu) {
        std::cerr << "Hata: " << sunucu.error().to_string() << "\n";
        return 1;
    }
    std::printf("UDP portu: %u\n", (*sunucu)->port());
    std::printf("relay portu: %u\n", (*sunucu)->relay_port());
    std::printf("parmak izi: %s\n", (*sunucu)->parmak_izi().c_str());
    std::fflush(stdout);

    int sinyal = 0;
    sigwait(&durdur, &sinyal);
    (*sunucu)->durdur();
    return 0;
}
