// Fake system tools for service-control tests: shell scripts in a temporary
// folder that record their argv and answer as the test set them up. pkexec's
// fake runs the command it was given unchanged, as the real one does once the
// user has authenticated.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/hizmet/hizmet.hpp"
#include "tests/support/ortam.hpp"

namespace hizmet_test {

namespace fs = std::filesystem;

using testsupport::dosya_oku;
using testsupport::GeciciKlasor;

inline void dosya_yaz(const fs::path& p, const std::string& icerik, fs::perms kip = fs::perms::owner_read |
                                                                                 fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << icerik;
    fs::permissions(p, kip);
}

// Every call: the tool's file name, then each argument, one vector per call.
using Cagri = std::vector<std::string>;

// The tools live in `klasor`; calls are appended to klasor/cagrilar with the
// fields separated by 0x1f. A tool answers with klasor/<name>.cikti on
// standard output, <name>.hata on standard error and exits with the number in
// <name>.cikis (0 when absent). systemctl answers per sub-command
// (systemctl.<sub>.cikis ...). install keeps a copy of the unit it installs
// and its mode, since the temporary file is gone once kur returns.
struct SahteAraclar {
    fs::path klasor;

    explicit SahteAraclar(fs::path k) : klasor(std::move(k)) {
        const std::string kayit =
            "d=$(dirname \"$0\"); n=$(basename \"$0\")\n"
            "{ printf '%s' \"$n\"; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; printf '\\n'; } "
            ">> \"$d/cagrilar\"\n";
        const std::string cevap =
            "[ -f \"$d/$k.cikti\" ] && cat \"$d/$k.cikti\"\n"
            "[ -f \"$d/$k.hata\" ] && cat \"$d/$k.hata\" >&2\n"
            "[ -f \"$d/$k.cikis\" ] && exit \"$(cat \"$d/$k.cikis\")\"\n";
        const auto calistirilabilir = fs::perms::owner_all;
        dosya_yaz(klasor / "pkexec",
                  "#!/bin/sh\n" + kayit + "k=$n\n" +
                      "if [ -f \"$d/pkexec.cikis\" ]; then\n" + cevap + "fi\nexec \"$@\"\n",
                  calistirilabilir);
        dosya_yaz(klasor / "systemctl", "#!/bin/sh\n" + kayit + "k=$n.$1\n" + cevap + "exit 0\n",
                  calistirilabilir);
        dosya_yaz(klasor / "install",
                  "#!/bin/sh\n" + kayit + "k=$n\n" +
                      "if [ \"$6\" = 0644 ]; then cp \"$7\" \"$d/birim.kopya\"; "
                      "stat -c %a \"$7\" > \"$d/birim.kip\"; fi\n" +
                      cevap + "exit 0\n",
                  calistirilabilir);
    }

    // Sets what one tool answers ("pkexec", "install", "systemctl.enable").
    void cevapla(const std::string& arac, int cikis, const std::string& hata = {},
                 const std::string& cikti = {}) const {
        dosya_yaz(klasor / (arac + ".cikis"), std::to_string(cikis));
        if (!hata.empty()) dosya_yaz(klasor / (arac + ".hata"), hata);
        if (!cikti.empty()) dosya_yaz(klasor / (arac + ".cikti"), cikti);
    }

    std::vector<Cagri> cagrilar() const {
        std::vector<Cagri> out;
        std::istringstream in(dosya_oku(klasor / "cagrilar"));
        std::string satir;
        while (std::getline(in, satir)) {
            Cagri c;
            std::size_t bas = 0;
            for (;;) {
                const auto son = satir.find('\x1f', bas);
                c.push_back(satir.substr(bas, son - bas));
                if (son == std::string::npos) break;
                bas = son + 1;
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    // A context whose privileged tools are these fakes; rm and rmdir are the
    // real ones, working on the test's folders.
    hizmet::Baglam baglam(const fs::path& kok) const {
        hizmet::Baglam b;
        b.pkexec = (klasor / "pkexec").native();
        b.systemctl = (klasor / "systemctl").native();
        b.install = (klasor / "install").native();
        b.birim_klasoru = kok / "etc" / "systemd";
        b.kurulum_klasoru = kok / "lib zeltrix";
        b.gecici_klasor = kok / "tmp";
        b.program_klasoru = kok / "app's $HOME";
        fs::create_directories(b.birim_klasoru);
        fs::create_directories(b.gecici_klasor);
        fs::create_directories(b.program_klasoru);
        return b;
    }
};

}  // namespace hizmet_test
