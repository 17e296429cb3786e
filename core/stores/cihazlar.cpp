/*
 * Keeps the list of known peers in a JSON file and answers from it whether a fingerprint or target
 * was seen before. No list stays in memory: each question reads the file anew without a lock,
 * which works because store_write swaps in a whole new file by rename. hatirla, adlandir and sil
 * hand their change to degistir, which locks, loads, changes and saves. Ask tani before hatirla,
 * since hatirla replaces a target's stored fingerprint and a change can no longer be seen
 * afterwards.
 */
#include "core/stores/cihazlar.hpp"

#include <functional>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/log.hpp"
#include "proto/json.hpp"
#include "proto/text.hpp"

namespace cihazlar {

std::mutex KILIT;

// Found by the JSON layer through the record's namespace.
static core::Result<void> read_json(const proto::json::Value& v, BilinenCihaz& c) {
    proto::json::Fields f(v);
    f.opt("fp", c.fp).opt("ad", c.ad).opt("hedef", c.hedef).opt("rol", c.rol).opt("son", c.son);
    return f.finish();
}

namespace {

constexpr std::string_view kDosya = "known-devices.json";

struct Okunan {
    std::vector<BilinenCihaz> liste;
    bool bozuk = false;  // a file was there that could not be used
};

Okunan oku() {
    auto belge = config::store_read_json(kDosya);
    if (!belge.value) return {{}, belge.bozuk};
    std::vector<BilinenCihaz> liste;
    proto::json::Fields f(*belge.value);
    f.opt("cihazlar", liste);
    // One misfit drops the whole list, even records already read, so an edit cannot save a
    // shortened list as if it were complete.
    if (!f.finish()) return {{}, true};
    return {std::move(liste), false};
}

// The one load-change-save step of every edit. The store lock keeps edits of
// other processes out as KILIT keeps those of this one.
core::Result<void> degistir(const std::function<void(std::vector<BilinenCihaz>&)>& degisiklik) {
    std::lock_guard kilit(KILIT);
    // Held through the save. kaydet locks the folder again inside store_write, which does not
    // block because the same thread only raises the lock's depth.
    auto klasor_kilidi = config::lock_stores();
    if (!klasor_kilidi) {
        core::log::get("cihazlar")->warn("bilinen cihazlar kaydedilemedi: {}", klasor_kilidi.error().to_string());
        return core::fail(klasor_kilidi.error());
    }
    auto okunan = oku();
    // A damaged list may hold host pins the user relies on: keep it for them.
    // What could not be kept is not written over either.
    if (okunan.bozuk && !config::keep_bad(kDosya))
        return core::fail(core::Error("bilinen cihazlar kaydedilemedi", "io").caused_by(std::string(kDosya)));
    // After a damaged file was set aside the list is empty here. The change must not call another
    // edit, since KILIT is not recursive.
    degisiklik(okunan.liste);
    auto r = kaydet(okunan.liste);
    if (!r) core::log::get("cihazlar")->warn("bilinen cihazlar kaydedilemedi: {}", r.error().to_string());
    return r;
}

}  // namespace

std::optional<std::string> es_parmak_izi(std::span<const std::vector<std::uint8_t>> sertifika_zinciri) {
    if (sertifika_zinciri.empty()) return std::nullopt;
    const auto& ilk = sertifika_zinciri.front();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> ozet{};
    // The hash covers every byte of the certificate, so a renewed one gives a new fingerprint even
    // with the same key.
    crypto_hash_sha256(ozet.data(), ilk.data(), ilk.size());
    return proto::fingerprint_text(ozet);
}

std::vector<BilinenCihaz> yukle() { return oku().liste; }

// Replaces the whole file and leaves KILIT to the caller, as degistir already holds it; saving a
// list loaded before taking it would undo edits made in between.
core::Result<void> kaydet(const std::vector<BilinenCihaz>& liste) {
    nlohmann::ordered_json dizi = nlohmann::ordered_json::array();
    for (const auto& c : liste) {
        nlohmann::ordered_json j;
        j["fp"] = c.fp;
        j["ad"] = c.ad;
        j["hedef"] = c.hedef;
        j["rol"] = gunluk::rol_adi(c.rol);
        j["son"] = c.son;
        dizi.push_back(std::move(j));
    }
    nlohmann::ordered_json belge;
    belge["cihazlar"] = std::move(dizi);
    return config::store_write(kDosya, belge);
}

bool bilinir_mi(gunluk::Rol rol, const std::string& fp) {
    if (fp.empty()) return false;
    for (const auto& c : yukle()) {
        if (c.rol == rol && c.fp == fp) return true;
    }
    return false;
}

Tanima tani(gunluk::Rol rol, const std::string& hedef, const std::string& fp) {
    const std::string normal = config::norm_target(hedef);
    for (const auto& c : yukle()) {
        if (c.rol != rol || config::norm_target(c.hedef) != normal) continue;
        // With "AA" stored for the target, "AA" gives Bilinen, while "BB" or an empty fingerprint
        // gives Degisti carrying "AA".
        if (c.fp == fp) return {Tanima::Bilinen{c.ad}};
        return {Tanima::Degisti{c.fp, c.ad}};
    }
    return {Tanima::Yeni{}};
}

void hatirla(gunluk::Rol rol, const std::string& hedef, const std::string& fp, const std::string& ad) {
    if (fp.empty()) return;
    const std::string normal = config::norm_target(hedef);
    (void)degistir([&](std::vector<BilinenCihaz>& liste) {
        const std::uint64_t simdi = config::unix_now();
        for (auto& c : liste) {
            if (c.rol != rol) continue;
            // Without a target the fingerprint is the identity, so viewers "AA" and "BB" get a
            // record each. Otherwise the target is, and a host's new fingerprint overwrites the
            // old one in place.
            const bool eslesti = normal.empty() ? c.fp == fp : config::norm_target(c.hedef) == normal;
            if (!eslesti) continue;
            c.fp = fp;
            c.hedef = hedef;
            c.son = simdi;
            if (!ad.empty() && c.ad.empty()) c.ad = ad;
            return;
        }
        liste.push_back({fp, ad, hedef, rol, simdi});
    });
}

core::Result<void> adlandir(const std::string& fp, const std::string& ad) {
    return degistir([&](std::vector<BilinenCihaz>& liste) {
        for (auto& c : liste) {
            if (c.fp == fp) c.ad = ad;
        }
    });
}

// An unknown fingerprint removes nothing, yet the list is still written and the result is that of
// the write.
core::Result<void> sil(const std::string& fp) {
    return degistir([&](std::vector<BilinenCihaz>& liste) {
        std::erase_if(liste, [&](const BilinenCihaz& c) { return c.fp == fp; });
    });
}

}  // namespace cihazlar
