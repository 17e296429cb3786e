#include "core/stores/kurum_anahtar.hpp"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/log.hpp"
#include "proto/json.hpp"
#include "proto/text.hpp"

namespace kurum {

namespace {

struct Onbellek {
    std::shared_mutex mu;
    std::optional<DestekAnahtar> kayit;
};

Onbellek& onbellek() {
    static Onbellek o;
    return o;
}

using proto::hex;

nlohmann::ordered_json to_json(const DestekAnahtar& k) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["pubkey"] = k.pubkey;
    j["iptal"] = k.iptal;
    j["guncellendi"] = k.guncellendi;
    return j;
}

}  // namespace

std::optional<DestekAnahtar> destek_anahtari_coz(std::string_view text) {
    auto value = proto::json::parse(text);
    if (!value || value->kind() != proto::json::Value::Kind::Object) return std::nullopt;
    DestekAnahtar k;
    proto::json::Fields f(*value);
    f.opt("pubkey", k.pubkey).opt("iptal", k.iptal).opt("guncellendi", k.guncellendi);
    if (!f.finish()) return std::nullopt;
    return k;
}

namespace {

std::function<void()>& okuma_arasi_kancasi() {
    static std::function<void()> kanca;
    return kanca;
}

}  // namespace

namespace detail {
void okuma_arasi(std::function<void()> kanca) { okuma_arasi_kancasi() = std::move(kanca); }
}  // namespace detail

std::optional<DestekAnahtar> destek_anahtari() {
    auto& o = onbellek();
    {
        std::shared_lock lock(o.mu);
        if (o.kayit) return o.kayit;
    }
    auto text = config::store_read(kDestekAnahtarDosyasi);
    if (!text || !text->has_value()) return std::nullopt;
    auto k = destek_anahtari_coz(**text);
    if (!k) return std::nullopt;
    if (const auto& kanca = okuma_arasi_kancasi()) kanca();
    // A key stored while the file was being read is newer than what was read.
    std::unique_lock lock(o.mu);
    if (!o.kayit) o.kayit = std::move(*k);
    return o.kayit;
}

void destek_anahtari_yaz(std::span<const std::uint8_t> pubkey, const std::vector<std::string>& iptal) {
    DestekAnahtar k{hex(pubkey), iptal, config::unix_now()};
    {
        auto& o = onbellek();
        std::unique_lock lock(o.mu);
        o.kayit = k;
    }
    const auto json = to_json(k);
    // Only a record that cannot become JSON (a revoked serial that is not
    // UTF-8) is worth a warning; a folder that cannot be written is not: the
    // cache already serves this process and the server sends the key again.
    if (auto text = proto::json::write(json); !text) {
        core::log::get("kurum")->warn("kurum anahtarı yazılamadı: {}", text.error().to_string());
        return;
    }
    (void)config::store_write(kDestekAnahtarDosyasi, json);
}

}  // namespace kurum
