#include "app/baslangic.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base/dil.hpp"
#include "core/stores/config_util.hpp"
#include "core/stores/dagitim.hpp"
#include "core/base/log.hpp"
#include "proto/text.hpp"

namespace main_ {

namespace {

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

// Brand values win over the settings only when the brand names a server: an
// unbranded build must not wipe what a deployment file or the user set.
bool marka_uygula(config::Config& cfg, const brand::Brand& marka) {
    const bool markali = !core::trim(marka.default_server).empty();
    if (markali && (cfg.server != marka.default_server || cfg.server_key != marka.default_server_key ||
                    cfg.server_fingerprint != marka.default_server_fingerprint)) {
        cfg.server = marka.default_server;
        cfg.server_key = marka.default_server_key;
        cfg.server_fingerprint = marka.default_server_fingerprint;
        cfg.brand_defaults_applied = true;
        return true;
    }
    if (!cfg.brand_defaults_applied) {
        cfg.brand_defaults_applied = true;
        return true;
    }
    return false;
}

void yaz_notlar(std::ostream& out, const std::vector<dagitim::Not>& notlar) {
    for (const auto& n : notlar) out << "  · " << dil::t_tel(n.metin) << "\n";
}

core::Result<Sonraki> sessiz_kurulum(config::Config& cfg, const std::filesystem::path& yol,
                                     const HizmetIslemleri& hizmet, std::ostream& out, std::ostream& err) {
    auto dosya = dagitim::Dagitim::oku(yol);
    if (!dosya) return core::fail(dosya.error());
    const auto notlar = dosya->uygula(cfg);
    cfg.deployment_hash = dagitim::ozet(read_whole(yol).value_or(""));
    if (auto r = cfg.save(); !r) return core::fail(r.error());
    out << dil::bicimle(dil::t("Kurum ayarları uygulandı: {}"), {yol.string()}) << "\n";
    yaz_notlar(out, notlar);
    out.flush();
    if (dosya->hizmet_kur.value_or(false)) {
        auto r = hizmet.kur();
        if (!r) {
            err << dil::bicimle(dil::t("Hizmet kurulamadı: {}"), {dil::t_tel(r.error().to_string())}) << "\n";
            err.flush();
            return core::fail(r.error());
        }
        out << "  · " << dil::t("gözetimsiz erişim hizmeti kuruldu") << "\n";
    }
    return Sonraki::Bitir;
}

// The file was put there by someone else: whoever started the program hears
// what it changed, and what it left out, as the silent set-up tells it.
void otomatik_kurulum(config::Config& cfg, const HizmetIslemleri& hizmet, std::ostream& out, std::ostream& err) {
    auto sonuc = dagitim::otomatik_uygula(cfg);
    if (!sonuc) return;
    // The log's summary line is otomatik_uygula's own.
    auto log = core::log::get("zeltrix::baslangic");
    out << dil::bicimle(dil::t("Kurum ayarları uygulandı: {}"), {sonuc->yol.string()}) << "\n";
    yaz_notlar(out, sonuc->notlar);
    out.flush();
    if (!sonuc->hizmet_kur) return;
    if (hizmet.durum().kurulu) return;
    if (auto r = hizmet.kur(); !r) {
        log->warn("kurulum dosyası hizmet kurmak istedi ama kurulamadı: {}", r.error().to_string());
        err << dil::bicimle(dil::t("Hizmet kurulamadı: {}"), {dil::t_tel(r.error().to_string())}) << "\n" << std::flush;
        return;
    }
    out << "  · " << dil::t("gözetimsiz erişim hizmeti kuruldu") << "\n" << std::flush;
}

}  // namespace

HizmetIslemleri gercek_hizmet() {
    return {[] { return hizmet::durum(); }, [] { return hizmet::kur(); }, [] { return hizmet::kaldir(); }};
}

core::Result<Sonraki> baslangic_ayarlari(config::Config& cfg, const Args& args, const brand::Brand& marka,
                                         const HizmetIslemleri& hizmet, std::ostream& out, std::ostream& err) {
    bool degisti = marka_uygula(cfg, marka);

    if (args.set_password) {
        const auto& parola = *args.set_password;
        if (!parola.empty() && code_points(core::trim(parola)) < kEnKisaParola)
            return core::fail("parola en az 6 karakter olmalı");
        cfg.permanent_password_key = parola.empty() ? std::string() : config::derive_password_key(parola);
        degisti = true;
    }
    if (degisti) {
        // Settings that could not be read stay where they are: a start that
        // only recorded the brand's defaults runs on without saving them, a
        // password the person set is not taken as saved.
        if (auto r = cfg.save(); !r && (args.set_password || r.error().kind() != config::kUnreadSettingsKind))
            return core::fail(r.error());
    }
    if (args.set_password)
        out << dil::bicimle(dil::t("Yapılandırma kaydedildi: {}"), {config::Config::path().string()}) << "\n"
            << std::flush;

    if (args.parola_ozeti) {
        out << config::derive_password_key(*args.parola_ozeti) << "\n" << std::flush;
        return Sonraki::Bitir;
    }
    if (args.print_id) {
        // Settings that are not on disk draw a new ID at every start: one
        // printed now would name no one the next time.
        if (auto unsaved = config::unsaved_settings())
            return core::fail(core::Error("Ayar dosyası okunamadı ve kenara alınamadı; her başlangıçta değişecek bir "
                                          "ID yazdırılmadı",
                                          config::kUnreadSettingsKind)
                                  .caused_by(unsaved->string()));
        out << proto::format_id(cfg.id) << "\n" << std::flush;
        return Sonraki::Bitir;
    }

    if (args.sessiz_kurulum) return sessiz_kurulum(cfg, *args.sessiz_kurulum, hizmet, out, err);
    otomatik_kurulum(cfg, hizmet, out, err);

    if (args.hizmet_durum) {
        out << dil::t_tel(hizmet.durum().metin) << "\n" << std::flush;
        return Sonraki::Bitir;
    }
    if (args.hizmet_kur) {
        if (auto r = hizmet.kur(); !r) return core::fail(r.error());
        out << dil::t("Gözetimsiz erişim hizmeti kuruldu.") << "\n" << std::flush;
        return Sonraki::Bitir;
    }
    if (args.hizmet_kaldir) {
        if (auto r = hizmet.kaldir(); !r) return core::fail(r.error());
        out << dil::t("Gözetimsiz erişim hizmeti kaldırıldı.") << "\n" << std::flush;
        return Sonraki::Bitir;
    }
    return Sonraki::Devam;
}

}  // namespace main_
