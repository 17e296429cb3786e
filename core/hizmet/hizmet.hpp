// Unattended-access service control: installs, removes and reports the
// systemd unit that runs `zeltrix-hizmet calistir` as root. Installing and
// removing run one shell line through pkexec; reading the status needs no
// rights. Every call blocks until its child processes have ended.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_error/error.hpp"

namespace hizmet {

// The unit's name; one value everywhere (file name, systemctl argument).
inline constexpr std::string_view kEtiket = "zeltrix-hizmet.service";
// Where the unit sends the service program's standard error.
inline constexpr std::string_view kGunlukDosyasi = "/var/log/zeltrix-hizmet.log";
// File names of the two programs, as delivered side by side.
inline constexpr std::string_view kHizmetProgrami = "zeltrix-hizmet";
inline constexpr std::string_view kUygulama = "zeltrix";
inline constexpr std::string_view kUygulamaBuyuk = "Zeltrix";

// The service's status in words and as two flags.
struct HizmetDurumu {
    std::string metin;
    bool kurulu = false;
    bool calisiyor = false;

    bool operator==(const HizmetDurumu&) const = default;
};

// What a finished child left: its exit status (128 + signal number when a
// signal ended it) and everything it wrote on standard output and error.
struct Cikti {
    int durum = 0;
    std::string cikti;
    std::string hata;
};

// Starts argv[0] (a path, no PATH search) with the rest as its arguments and
// the caller's standard input and environment, collects both output streams
// and waits for it. Fails only when the program cannot be started, with the
// system's message.
using Calistirici = std::function<core::Result<Cikti>(const std::vector<std::string>& argv)>;

// Runs a program as Calistirici describes; the default runner.
core::Result<Cikti> surec_calistir(const std::vector<std::string>& argv);

// Everything the operations touch outside this process. The defaults are the
// real system; tests point the tools at fake scripts and the folders at
// temporary ones.
struct Baglam {
    Calistirici calistir = surec_calistir;
    std::string pkexec = "/usr/bin/pkexec";
    std::string sh = "/bin/sh";
    std::string systemctl = "/bin/systemctl";
    std::string install = "/usr/bin/install";
    std::string rm = "/bin/rm";
    std::string rmdir = "/bin/rmdir";
    // Where the unit file lives.
    std::filesystem::path birim_klasoru = "/etc/systemd/system";
    // Where root-owned copies of both programs are installed when the
    // delivered ones sit where someone other than root could replace them;
    // the unit then runs these copies.
    std::filesystem::path kurulum_klasoru = "/usr/local/lib/zeltrix";
    // Besides root, the one owner whose files and folders root may run the
    // programs from in place (an installed tree: /usr/bin from the package).
    // Root only on the real system; tests name themselves.
    unsigned guvenilen_sahip = 0;
    // Where the temporary unit is made (exclusively, mode 0600).
    std::filesystem::path gecici_klasor;
    // The folder of the running executable, where the service program and
    // the application are looked for; empty when it cannot be determined.
    std::filesystem::path program_klasoru;
};

// The real system: /proc/self/exe's folder, TMPDIR (else /tmp), the process
// runner below.
Baglam varsayilan_baglam();

// The context the argument-less operations use: the real system unless
// baglami_degistir replaced it (tests of programs that call them).
Baglam baglam();
void baglami_degistir(Baglam yeni);

// The machine-wide configuration folder of the service's host (its keys,
// settings and log): "/var/lib/zeltrix".
std::filesystem::path makine_yapilandirma_klasoru();

// The service program beside the running executable; nothing when that
// folder is unknown. Does not check that the file exists.
std::optional<std::filesystem::path> hizmet_yolu(const Baglam& b);
std::optional<std::filesystem::path> hizmet_yolu();

// The text between apostrophes, each apostrophe written '\'' .
std::string kabuk_tirnakla(std::string_view metin);

// The unit file's full text for a service program at `program`.
std::string birim_metni(const std::filesystem::path& program);

// Writes the unit and enables and starts it. When the programs sit in an
// installed tree (a folder named bin) and both, with every folder above
// them, belong to root (or guvenilen_sahip) and nobody else may write them,
// the unit runs the service program where it is, so that upgrading the
// installation upgrades the service; otherwise both are first installed as
// root-owned copies in kurulum_klasoru and the unit runs those.
core::Result<void> kur(const Baglam& b);
core::Result<void> kur();

// Stops and disables the unit, removes it and the copies.
core::Result<void> kaldir(const Baglam& b);
core::Result<void> kaldir();

// "Kurulu değil", "Kurulu, durdurulmuş" or "Çalışıyor"; never fails.
HizmetDurumu durum(const Baglam& b);
HizmetDurumu durum();

}  // namespace hizmet
