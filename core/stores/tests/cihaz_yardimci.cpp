// Helper process for the store tests that cross processes. Waits until its
// standard input closes (the barrier the test releases), then does one job:
//   anahtar <file>        prepare that key file, print the public key in hex
//   surec                 use this process's device key twice, print what it gives
//   ekle <first id> <n>   add n history records with consecutive ids
//   hatirla <prefix> <n>  remember n viewers with fingerprints prefix0..prefix<n-1>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/stores/cihazlar.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/gunluk.hpp"
#include "proto/text.hpp"

namespace {

void engeli_bekle() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string is = argv[1];
    engeli_bekle();
    if (is == "anahtar" && argc == 3) {
        auto r = cihazlar::anahtar_hazirla(argv[2]);
        if (!r) {
            std::printf("HATA %s\n", r.error().to_string().c_str());
            return 1;
        }
        std::printf("%s\n", proto::hex(r->acik()).c_str());
        return 0;
    }
    if (is == "surec") {
        auto a1 = cihazlar::acik_anahtar();
        auto fp = cihazlar::kendi_parmak_izi();
        std::vector<std::uint8_t> mesaj = {1, 2, 3};
        auto imza = cihazlar::imzala(mesaj);
        auto a2 = cihazlar::acik_anahtar();
        std::printf("%s\n%s\n%zu\n%s\n", proto::hex(a1).c_str(), fp.c_str(), imza.size(), proto::hex(a2).c_str());
        return 0;
    }
    if (is == "ekle" && argc == 4) {
        std::uint64_t ilk = std::stoull(argv[2]);
        int n = std::stoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            gunluk::Kayit k;
            k.id = ilk + static_cast<std::uint64_t>(i);
            k.baslangic = config::unix_now();
            k.cihaz = "süreç " + std::to_string(::getpid());
            gunluk::ekle(config::Config{}, std::move(k));
        }
        return 0;
    }
    if (is == "hatirla" && argc == 4) {
        int n = std::stoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            cihazlar::hatirla(gunluk::Rol::Viewer, "", argv[2] + std::to_string(i), "ad");
        }
        return 0;
    }
    return 2;
}
