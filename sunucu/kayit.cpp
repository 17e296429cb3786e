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

Kayitlar::Kayitlar(std::optional<std::filesystem::path> dosya, std::function<std::uint64_t()> unix_saat)
    : dosya_(std::move(dosya)), unix_saat_(std::move(unix_saat)) {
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
    const std::uint64_t simdi = unix_saat_();
    for (const auto& m : kok->members()) {
        // The older form kept the digest alone; such an ID's unused time
        // starts with this start.
        if (m.value.kind() == proto::json::Value::Kind::Text) {
            kimlikler_.emplace(m.key, Kimlik{m.value.text(), simdi});
            continue;
        }
        Kimlik k{{}, simdi};
        proto::json::Fields f(m.value);
        f.req("ozet", k.ozet).opt("son", k.son);
        if (f.finish() && !k.ozet.empty()) kimlikler_.emplace(m.key, std::move(k));
    }
}

Kayitlar::~Kayitlar() {
    if (auto r = yaz(); !r) core::log::get("sunucu")->warn("kayıt dosyası yazılamadı: {}", r.error().to_string());
}

std::optional<std::string> Kayitlar::kaydet(std::string_view id, std::string_view secret,
                                            const std::function<bool()>& yeni_izni) {
    if (id.empty() || id.size() > kEnUzunKimlik || secret.empty()) return std::string(kGecersizKayit);
    const std::string o = ozet(secret);
    const std::uint64_t simdi = unix_saat_();
    std::lock_guard lock(mu_);
    if (auto it = kimlikler_.find(id); it != kimlikler_.end()) {
        if (!ayni(it->second.ozet, o)) return std::string(kBaskaCihaz);
        it->second.son = simdi;
        ++surum_;
        return std::nullopt;
    }
    if (kimlikler_.size() >= kEnFazla) return std::string(kKayitSiniri);
    if (yeni_izni && !yeni_izni()) return std::string(kKayitHizi);
    kimlikler_.emplace(std::string(id), Kimlik{o, simdi});
    ++surum_;
    uye_degisti_ = true;
    return std::nullopt;
}

void Kayitlar::dokun(std::string_view id) {
    const std::uint64_t simdi = unix_saat_();
    std::lock_guard lock(mu_);
    if (auto it = kimlikler_.find(id); it != kimlikler_.end()) {
        it->second.son = simdi;
        ++surum_;
    }
}

std::vector<std::string> Kayitlar::eskileri_unut(std::chrono::seconds omur, const std::set<std::string>& kullanimda) {
    const std::uint64_t simdi = unix_saat_();
    const auto sinir = static_cast<std::uint64_t>(omur.count());
    std::vector<std::string> unutulan;
    std::lock_guard lock(mu_);
    for (auto it = kimlikler_.begin(); it != kimlikler_.end();) {
        auto& k = it->second;
        if (kullanimda.count(it->first) != 0) {
            if (k.son != simdi) {
                k.son = simdi;
                ++surum_;
            }
        } else if (simdi > k.son && simdi - k.son > sinir) {
            unutulan.push_back(it->first);
            it = kimlikler_.erase(it);
            continue;
        }
        ++it;
    }
    if (!unutulan.empty()) {
        ++surum_;
        uye_degisti_ = true;
    }
    return unutulan;
}

core::Result<void> Kayitlar::kapat() {
    auto r = yaz();
    std::lock_guard yazim(yazim_mu_);
    dosya_.reset();
    return r;
}

core::Result<void> Kayitlar::yaz() {
    std::lock_guard yazim(yazim_mu_);
    if (!dosya_) return {};
    std::vector<std::pair<std::string, Kimlik>> anlik;
    std::uint64_t surum;
    {
        std::lock_guard lock(mu_);
        if (surum_ == yazilan_surum_) return {};
        anlik.assign(kimlikler_.begin(), kimlikler_.end());
        surum = surum_;
        uye_degisti_ = false;
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [id, k] : anlik) j[id] = {{"ozet", k.ozet}, {"son", k.son}};
    auto metin = proto::json::write(j);
    if (!metin) return core::fail(std::move(metin.error()));
    if (auto w = gizli_yaz(*dosya_, *metin); !w) return w;
    std::lock_guard lock(mu_);
    yazilan_surum_ = std::max(yazilan_surum_, surum);
    return {};
}

bool Kayitlar::yazilmali() const {
    std::lock_guard lock(mu_);
    return uye_degisti_;
}

std::size_t Kayitlar::boyut() const {
    std::lock_guard lock(mu_);
    return kimlikler_.size();
}

}  // namespace sunucu
