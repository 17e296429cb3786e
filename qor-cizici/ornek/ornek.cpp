// qor-cizici-ornek: the shell's demo. Runs one scene in a window chosen the
// way every window of the application is, with the shell's log in a folder
// of its own.
//
//   qor-cizici-ornek [--klasor DIR] [--sahne basit|yogun]
//
// Options the shell's tests use: --dokum FILE (argv, the QOR_CIZICI
// variables and what happens in the scene, line by line), --stdin-satiri (a
// line of standard input, kept for a relaunch), --kare N (close after N
// frames), --iptal (cancel the first close), --gizle, --tercihsiz
// (kalici_tercih off), --sahte-saat SN (each frame moves the save clock on by
// SN seconds), --istisna N (an uncaught exception at frame N), --surekli,
// --gecirgen (the pointer passes through the window), --one-getir (SIGUSR1
// makes another thread ask for the application to be brought forward),
// --aralik MS (a frame asked for MS ms after each, each pass reported with the
// frames presented so far), --ic-dongu (the button opens a modal loop with a
// text field).
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/native/qrz.h"
#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/ornek/sahneler.hpp"
#include "qor-cizici/pencere.hpp"
#include "qor-cizici/secim.hpp"

extern char** environ;

namespace {

using namespace qor_cizici;

std::atomic<double> g_adim{0};
pencere::Clock::time_point g_saat_baslangic;

pencere::Clock::time_point sahte_saat() {
    return g_saat_baslangic + std::chrono::duration_cast<pencere::Clock::duration>(
                                  std::chrono::duration<double>(g_adim.load() * double(ornek::kare_sayisi())));
}

// The usage report; returns the exit code main ends with.
int kullanim(const std::string& neden) {
    std::fprintf(stderr, "qor-cizici-ornek: %s\nkullanım: qor-cizici-ornek [--klasor DIR] [--sahne basit|yogun]\n",
                 neden.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ornek::Secimler secim;
    std::optional<std::filesystem::path> klasor;
    std::optional<std::filesystem::path> dokum_yolu;
    bool stdin_satiri = false, tercihsiz = false, gecirgen = false, one_getir = false;
    std::optional<double> sahte;
    std::optional<std::string> hata;
    for (int i = 1; i < argc && !hata; ++i) {
        const std::string a = argv[i];
        auto deger = [&]() -> std::string {
            if (i + 1 >= argc) {
                hata = a + " bir değer ister";
                return {};
            }
            return argv[++i];
        };
        auto sayi = [&]() -> std::uint32_t {
            const std::string v = deger();
            char* end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (!hata && (v.empty() || *end != '\0')) hata = a + " bir sayı ister";
            return std::uint32_t(n);
        };
        if (a == "--klasor") klasor = deger();
        else if (a == "--sahne") secim.sahne = deger();
        else if (a == "--dokum") dokum_yolu = deger();
        else if (a == "--stdin-satiri") stdin_satiri = true;
        else if (a == "--kare") secim.kapat_karesi = sayi();
        else if (a == "--iptal") secim.ilk_kapatmayi_iptal = true;
        else if (a == "--gizle") secim.gizle = true;
        else if (a == "--tercihsiz") tercihsiz = true;
        else if (a == "--gecirgen") gecirgen = true;
        else if (a == "--one-getir") one_getir = true;
        else if (a == "--surekli") secim.surekli = true;
        else if (a == "--ic-dongu") secim.ic_dongu = true;
        else if (a == "--aralik") secim.aralik_ms = sayi();
        else if (a == "--istisna") {
            secim.istisna_karesi = sayi();
            // The abort that follows an uncaught exception leaves no core file behind.
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        }
        else if (a == "--sahte-saat") sahte = std::strtod(deger().c_str(), nullptr);
        else hata = "bilinmeyen seçenek " + a;
    }
    if (hata) return kullanim(*hata);
    // SIGUSR1 is taken by one thread of its own and blocked everywhere else:
    // the mask is set here, before any other thread starts.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (one_getir) pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    if (secim.sahne != "basit" && secim.sahne != "yogun") return kullanim("sahne basit ya da yogun olur");

    if (dokum_yolu) {
        secim.dokum = std::make_shared<ornek::Dokum>(*dokum_yolu);
        secim.dokum->yaz("pid=" + std::to_string(::getpid()));
        for (int i = 1; i < argc; ++i) secim.dokum->yaz("argv=" + std::string(argv[i]));
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).substr(0, 10) == "QOR_CIZICI") secim.dokum->yaz("env=" + std::string(*e));
    }
    if (stdin_satiri) {
        std::string satir;
        std::getline(std::cin, satir);
        // The relaunched copy reads the same line from its own standard input.
        secim::yeniden_baslatma_girdisi(satir + "\n");
        if (secim.dokum) secim.dokum->yaz("stdin=" + satir);
    }
    if (sahte) {
        g_adim.store(*sahte);
        g_saat_baslangic = pencere::Clock::now();
        pencere::saat_degistir(sahte_saat);
    }

    gunluk::hazirla({"QorOrnek", "1.0", klasor ? *klasor : secim::temel_klasor("QorOrnek")});
    if (secim.dokum)
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).substr(0, 10) == "QOR_CIZICI") secim.dokum->yaz("sonra=" + std::string(*e));

    // Each SIGUSR1 asks for the application to be brought forward, from off
    // the loop's thread.
    std::thread one_getiren;
    std::atomic<bool> bitti{false};
    if (one_getir)
        one_getiren = std::thread([usr1, &bitti, dokum = secim.dokum] {
            for (int sig = 0; sigwait(&usr1, &sig) == 0 && !bitti.load();) {
                qrz_show_app();
                if (dokum) dokum->yaz("one_getir");
            }
        });

    Secenekler s;
    s.pencere = ornek::pencere_tarifi(secim.sahne);
    if (gecirgen) s.pencere.with_mouse_passthrough(true);
    s.ad = "QorOrnek";
    s.ortala = true;
    s.pano_kisayollari = true;
    s.kalici_tercih = !tercihsiz;
    auto r = secim::calistir(std::move(s), [secim](Context& ctx) { return ornek::sahne_olustur(ctx, secim); });
    if (one_getiren.joinable()) {
        bitti.store(true);
        pthread_kill(one_getiren.native_handle(), SIGUSR1);
        one_getiren.join();
    }
    if (!r) return gunluk::olumcul(r.error().metin());
    return 0;
}
