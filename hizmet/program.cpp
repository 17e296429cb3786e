#include "hizmet/program.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <optional>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/stores/config_util.hpp"
#include "core/hizmet/hizmet.hpp"
#include "core/base/log.hpp"
#include "core/base/stop_signals.hpp"
#include "core/base/thread.hpp"

extern char** environ;

namespace zeltrix_hizmet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHedef = "zeltrix_hizmet::platform";

bool var_mi(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The folder and any missing parents; the folder itself 0700, since it holds
// the host's keys and settings. An existing folder is kept as it is.
core::Result<void> klasor_olustur(const fs::path& klasor) {
    std::error_code ec;
    if (klasor.has_parent_path()) {
        fs::create_directories(klasor.parent_path(), ec);
        if (ec) return core::fail(ec.message());
    }
    if (::mkdir(klasor.c_str(), 0700) == 0) return {};
    const int e = errno;
    if (e == EEXIST && fs::is_directory(klasor, ec)) return {};
    return core::fail(std::strerror(e == EEXIST ? ENOTDIR : e));
}

// The service's environment with the two variables set, replacing any
// inherited value so the host sees exactly one of each.
std::vector<std::string> ajan_ortami(const fs::path& makine_klasoru) {
    std::vector<std::string> ortam;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("ZELTRIX_HIZMET_AJANI=") || v.starts_with("ZELTRIX_HOME=")) continue;
        ortam.emplace_back(v);
    }
    ortam.push_back("ZELTRIX_HIZMET_AJANI=1");
    ortam.push_back("ZELTRIX_HOME=" + makine_klasoru.native());
    return ortam;
}

// Sleeps for the pause or until the stop token fires.
void bekle(std::chrono::milliseconds sure, const std::stop_token& dur) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, dur, sure, [] { return false; });
}

// Waits for the host to end. Once the stop token fires the host is asked to
// end with SIGTERM (it tells its viewers first) and, should it still run
// after `sure`, killed. The pidfd makes both signals safe from a reused pid.
void ajan_bekle(pid_t pid, const std::stop_token& dur, std::chrono::milliseconds sure) {
    const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd < 0) {
        int durum = 0;
        while (::waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    std::optional<std::chrono::steady_clock::time_point> istendi;
    for (;;) {
        pollfd p{pfd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) break;
        if (!dur.stop_requested()) continue;
        const auto simdi = std::chrono::steady_clock::now();
        if (!istendi) {
            istendi = simdi;
            ::syscall(SYS_pidfd_send_signal, pfd, SIGTERM, nullptr, 0);
        } else if (simdi - *istendi >= sure) {
            ::syscall(SYS_pidfd_send_signal, pfd, SIGKILL, nullptr, 0);
        }
    }
    ::close(pfd);
    int durum = 0;
    while (::waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void yardim_yaz(std::ostream& out) {
    out << "Zeltrix Hizmeti — gözetimsiz erişim\n"
        << "\n"
        << "  kur       Hizmeti kur ve başlat (yönetici gerekir)\n"
        << "  kaldir    Hizmeti durdur ve kaydını sil\n"
        << "  durum     Kurulu/çalışıyor mu\n"
        << "  calistir  (iç kullanım) hizmet gövdesi\n";
    out.flush();
}

CalistirAyarlari varsayilan_ayarlar() {
    CalistirAyarlari a;
    std::error_code ec;
    a.program_yolu = fs::read_symlink("/proc/self/exe", ec);
    if (ec) a.program_yolu.clear();
    a.makine_klasoru = hizmet::makine_yapilandirma_klasoru();
    return a;
}

core::Result<void> calistir(const CalistirAyarlari& ayarlar) {
    auto log = core::log::get(kHedef);

    fs::path ajan;
    if (!ayarlar.program_yolu.empty() && ayarlar.program_yolu.has_parent_path()) {
        const fs::path klasor = ayarlar.program_yolu.parent_path();
        for (const auto ad : {hizmet::kUygulama, hizmet::kUygulamaBuyuk}) {
            if (var_mi(klasor / ad)) {
                ajan = klasor / ad;
                break;
            }
        }
    }
    if (ajan.empty()) return core::fail("Zeltrix uygulaması hizmetin yanında bulunamadı");

    if (auto r = klasor_olustur(ayarlar.makine_klasoru); !r) return r;

    const std::string ajan_metni = core::utf8_lossy(ajan.native());
    std::vector<std::string> ortam = ajan_ortami(ayarlar.makine_klasoru);
    std::vector<char*> envp;
    for (auto& v : ortam) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = ajan.native();
    std::string arg1 = "--headless";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    while (!ayarlar.dur.stop_requested()) {
        log->info("aracı başlatılıyor: {}", ajan_metni);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, envp.data());
        if (rc != 0) {
            log->error("aracı başlatılamadı: {}", std::strerror(rc));
        } else {
            ajan_bekle(pid, ayarlar.dur, ayarlar.durma_suresi);
            if (ayarlar.dur.stop_requested()) break;
            log->warn("aracı kapandı; yeniden başlatılıyor");
        }
        bekle(ayarlar.bekleme, ayarlar.dur);
    }
    return {};
}

int ana(int argc, char** argv) {
    core::log::setup();
    const std::string komut = argc > 1 ? argv[1] : "durum";

    if (komut == "durum") {
        std::cout << "Zeltrix Hizmeti: " << hizmet::durum().metin << "\n" << std::flush;
        return 0;
    }
    if (komut == "-h" || komut == "--help" || komut == "yardim") {
        yardim_yaz(std::cout);
        return 0;
    }
    core::Result<void> sonuc;
    if (komut == "kur") {
        sonuc = hizmet::kur();
    } else if (komut == "kaldir") {
        sonuc = hizmet::kaldir();
    } else if (komut == "calistir") {
        // systemd stops the service with SIGTERM: the host it runs is asked
        // to end in order, so its viewers hear of it at once.
        core::catch_stop_signals();
        std::stop_source durdur;
        auto izleyici = core::Thread::start("hizmet-sinyal", [&durdur](std::stop_token st) {
            while (!st.stop_requested())
                if (core::wait_stop_signal(std::chrono::milliseconds(200))) {
                    durdur.request_stop();
                    return;
                }
        });
        auto ayarlar = varsayilan_ayarlar();
        ayarlar.dur = durdur.get_token();
        sonuc = calistir(ayarlar);
    } else {
        // An argument that is not UTF-8 can match no command; shown readable.
        std::cerr << "Bilinmeyen komut: " << core::utf8_lossy(komut) << "\n" << std::flush;
        yardim_yaz(std::cout);
        return 2;
    }
    if (!sonuc) {
        std::cerr << "Hata: " << sonuc.error().to_string() << "\n" << std::flush;
        return 1;
    }
    return 0;
}

}  // namespace zeltrix_hizmet
