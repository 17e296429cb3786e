#include "sunucu/istek_gunlugu.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace sunucu {

void IstekGunlugu::yaz(std::string_view olay, const nlohmann::ordered_json& alanlar) {
    if (!yazici_) return;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["zaman"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    j["olay"] = std::string(olay);
    for (const auto& [k, v] : alanlar.items()) j[k] = v;
    const std::string satir = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::lock_guard lock(mu_);
    yazici_(satir);
}

IstekGunlugu::Yazici dosyaya_yazici(const std::string& yol, std::size_t sinir) {
    struct Dosya {
        std::string yol;
        std::size_t sinir = 0;
        int fd = -1;
        std::size_t boyut = 0;
        void ac() {
            fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            struct stat st {};
            boyut = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
        }
        ~Dosya() {
            if (fd >= 0) ::close(fd);
        }
    };
    auto dosya = std::make_shared<Dosya>();
    dosya->yol = yol;
    dosya->sinir = sinir;
    dosya->ac();
    // Called under the log's lock: one writer at a time.
    return [dosya](const std::string& satir) {
        if (dosya->fd < 0) return;
        const std::string s = satir + "\n";
        if (dosya->boyut > 0 && dosya->boyut + s.size() > dosya->sinir) {
            // The older file is given up only once the newer one has a
            // place to go.
            if (std::rename(dosya->yol.c_str(), (dosya->yol + ".1").c_str()) == 0) {
                ::close(dosya->fd);
                dosya->ac();
                if (dosya->fd < 0) return;
            }
        }
        // One write per line: appends of whole lines never interleave.
        const ssize_t n = ::write(dosya->fd, s.data(), s.size());
        if (n > 0) dosya->boyut += static_cast<std::size_t>(n);
    };
}

}  // namespace sunucu
