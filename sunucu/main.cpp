// zeltrix-sunucu: runs the stand-in organisation server until it is told to
// stop (SIGINT or SIGTERM).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "core/base/time.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/runtime.hpp"
#include "core/base/thread.hpp"
#include "sunucu/kurum.hpp"
#include "sunucu/sunucu.hpp"

// Parses the options, then takes one of two paths: --password-digest prints a digest and exits,
// otherwise the server starts and main waits for a stop signal. A failure after parsing prints to
// stderr and returns 1; a normal end returns 0.
int main(int argc, char** argv) {
    CLI::App app{"zeltrix-sunucu: kayıt, tanıştırma ve relay sunucusu"};
    sunucu::Ayarlar ayarlar;
    std::string veri = "zeltrix-sunucu";
    std::string anahtar_dosyasi;
    std::string gunluk_dosyasi;
    std::string kurum_dosyasi;
    bool denetim = false;
    bool ozet = false;
    unsigned kimlik_gunu = 90;
    app.add_option("--port", ayarlar.port, "UDP portu (0: sistem seçer)")->capture_default_str();
    app.add_option("--relay-port", ayarlar.relay_port, "relay UDP portu (0: sistem seçer)")->capture_default_str();
    app.add_option("--data-dir", veri, "sertifika, kayıtlar ve destek anahtarının klasörü")->capture_default_str();
    app.add_option("--server-key-file", anahtar_dosyasi,
                   "istemcilerin getirmesi gereken sunucu anahtarını tutan dosya (ilk satırı)");
    app.add_option("--request-log", gunluk_dosyasi, "istek günlüğü (JSON satırları); varsayılan: <data-dir>/istekler.jsonl");
    app.add_option("--org-file", kurum_dosyasi, "kurum dosyası: kullanıcılar, giriş yöntemleri, süreler (JSON)");
    app.add_option("--id-expiry-days", kimlik_gunu,
                   "bu kadar gün çevrimiçi olmayan cihaz kimliği unutulur (0: hiç unutulmaz)")
        ->check(CLI::Range(0u, 36500u))
        ->capture_default_str();
    app.add_flag("--control-stdin", denetim,
                 "standart girdiden denetim komutları: onayla <kod> <kullanıcı>, hata <ileti> <tür> [metin], birak");
    app.add_flag("--password-digest", ozet, "standart girdiden okunan parolanın özetini yazar ve çıkar");
    // The macro returns from main itself on --help or a bad option, so nothing below runs in those
    // cases.
    CLI11_PARSE(app, argc, argv);

    if (ozet) {
        std::string parola;
        // Reading from standard input keeps the password out of the process list and the shell
        // history.
        std::getline(std::cin, parola);
        core::init_crypto();
        auto o = sunucu::parola_ozeti(parola);
        if (!o) {
            std::cerr << "Hata: " << o.error().to_string() << "\n";
            return 1;
        }
        // Only the digest goes to stdout, so a script can capture it as is.
        std::printf("%s\n", o->c_str());
        return 0;
    }

    core::log::setup();
    ayarlar.veri_klasoru = veri;
    // The default of 90 days becomes 2160 hours. The option's range check caps the product at
    // 876000 hours, and 0 stays a zero duration.
    ayarlar.kimlik_omru = std::chrono::hours(24) * kimlik_gunu;
    if (!anahtar_dosyasi.empty()) {
        std::ifstream in(anahtar_dosyasi);
        std::string satir;
        // A file that cannot be opened, is empty or starts with a blank line ends the program
        // here, so a requested key is never silently blank.
        if (!in || !std::getline(in, satir) || core::trim(satir).empty()) {
            std::cerr << "Hata: sunucu anahtarı okunamadı: " << anahtar_dosyasi << "\n";
            return 1;
        }
        ayarlar.sunucu_anahtari = std::string(core::trim(satir));
    }
    // Assigned only when given, so the default in Ayarlar stands otherwise.
    if (!kurum_dosyasi.empty()) ayarlar.kurum_dosyasi = kurum_dosyasi;
    // Needs veri_klasoru, which is set above from --data-dir.
    if (gunluk_dosyasi.empty()) gunluk_dosyasi = (ayarlar.veri_klasoru / "istekler.jsonl").string();

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t durdur;
    sigemptyset(&durdur);
    sigaddset(&durdur, SIGINT);
    sigaddset(&durdur, SIGTERM);
    // Threads created later inherit this mask. Left unblocked, either signal's default action
    // would end the process before the ordered stop at the bottom.
    pthread_sigmask(SIG_BLOCK, &durdur, nullptr);

    std::error_code ec;
    std::filesystem::create_directories(ayarlar.veri_klasoru, ec);
    auto baslatilan = sunucu::Sunucu::baslat(ayarlar, sunucu::dosyaya_yazici(gunluk_dosyasi));
    if (!baslatilan) {
        std::cerr << "Hata: " << baslatilan.error().to_string() << "\n";
        return 1;
    }
    std::shared_ptr<sunucu::Sunucu> calisan = std::move(*baslatilan);
    std::printf("UDP portu: %u\n", calisan->port());
    std::printf("relay portu: %u\n", calisan->relay_port());
    std::printf("parmak izi: %s\n", calisan->parmak_izi().c_str());
    // Stdout to a pipe is fully buffered, so without the flush a driver could wait forever for
    // these lines, its way to learn the ports picked for 0.
    std::fflush(stdout);

    // Stopped before the server, so no command reaches a stopped one.
    core::Thread denetleyici;
    // The thread's lambda holds its own shared_ptr to the server, so the object outlives every
    // command still running.
    if (denetim) {
        // Each command gets one answer line, so a driver knows it took effect.
        auto baslayan = core::Thread::start("sunucu-denetim", [s = calisan](std::stop_token dur) {
            core::read_lines(STDIN_FILENO, dur, [&](std::string satir) {
                const std::string yanit = s->komut(satir);
                std::printf("%s\n", yanit.c_str());
                std::fflush(stdout);
            });
        });
        if (!baslayan) {
            std::cerr << "Hata: " << baslayan.error().to_string() << "\n";
            return 1;
        }
        denetleyici = std::move(*baslayan);
    }

    int sinyal = 0;
    // A signal that arrived during startup is still pending because it was blocked, so this
    // returns at once for it.
    sigwait(&durdur, &sinyal);
    denetleyici.stop();
    calisan->durdur();
    return 0;
}
