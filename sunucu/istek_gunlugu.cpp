#include "sunucu/istek_gunlugu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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

IstekGunlugu::Yazici dosyaya_yazici(const std::string& yol) {
    struct Dosya {
        int fd = -1;
        ~Dosya() {
            if (fd >= 0) ::close(fd);
        }
    };
    auto dosya = std::make_shared<Dosya>();
    dosya->fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return [dosya](const std::string& satir) {
        if (dosya->fd < 0) return;
        const std::string s = satir + "\n";
        // One write per line: appends of whole lines never interleave.
        (void)!::write(dosya->fd, s.data(), s.size());
    };
}

}  // namespace sunucu
