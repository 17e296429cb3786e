#include "sunucu/kayit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/base/log.hpp"
#include "proto/json.hpp"
#include "proto/text.hpp"

namespace sunucu {

namespace {

std::string ozet(std::string_view secret) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    return proto::hex(h);
}

bool ayni(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

core::Result<void> gizli_yaz(const std::filesystem::path& yol, std::string_view veri) {
    auto gecici = yol;
    gecici += ".tmp";
    ::unlink(gecici.c_str());
    const int fd = ::open(gecici.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail(std::system_category().message(errno));
    std::size_t yazilan = 0;
    int hata = 0;
    while (yazilan < veri.size()) {
        const ssize_t n = ::write(fd, veri.data() + yazilan, veri.size() - yazilan);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            hata = errno;
            break;
        }
        yazilan += static_cast<std::size_t>(n);
    }
    if (!hata && ::fsync(fd) != 0) hata = errno;
    if (::close(fd) != 0 && !hata) hata = errno;
    if (!hata && ::rename(gecici.c_str(), yol.c_str()) != 0) hata = errno;
    if (hata) {
        ::unlink(gecici.c_str());
        return core::fail(std::system_category().message(hata));
    }
    return {};
}

std::optional<std::string> anahtar_denetle(const std::optional<std::string>& gereken,
                                           const std::optional<std::string>& gelen) {
    if (!gereken) return std::nullopt;
    if (gelen && ayni(*gelen, *gereken)) return std::nullopt;
    return std::string(kAnahtarGecersiz);
}

Kayitlar::Kayitlar(std::optional<std::filesystem::path> dosya) : dosya_(std::move(dosya)) {
    if (!dosya_) return;
    std::ifstream in(*dosya_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    auto kok = proto::json::parse(ss.str());
    if (!kok || kok->kind() != proto::json::Value::Kind::Object) {
        core::log::get("sunucu")->warn("kayıt dosyası okunamadı: {}", dosya_->string());
        return;
    }
    for (const auto& m : kok->members())
        if (m.value.kind() == proto::json::Value::Kind::Text) ozetler_.emplace(m.key, m.value.text());
}

std::optional<std::string> Kayitlar::kaydet(std::string_view id, std::string_view secret) {
    if (id.empty() || id.size() > kEnUzunKimlik || secret.empty()) return std::string(kGecersizKayit);
    const std::string o = ozet(secret);
    if (auto it = ozetler_.find(id); it != ozetler_.end()) {
        if (ayni(it->second, o)) return std::nullopt;
        return std::string(kBaskaCihaz);
    }
    if (ozetler_.size() >= kEnFazla) return std::string(kKayitSiniri);
    ozetler_.emplace(std::string(id), o);
    if (dosya_) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        for (const auto& [k, v] : ozetler_) j[k] = v;
        auto metin = proto::json::write(j);
        auto yazildi = metin ? gizli_yaz(*dosya_, *metin) : core::Result<void>(tl::unexpected(metin.error()));
        if (!yazildi) core::log::get("sunucu")->warn("kayıt dosyası yazılamadı: {}", yazildi.error().to_string());
    }
    return std::nullopt;
}

}  // namespace sunucu
