#include "core/main_ui/gecmis_suzgec.hpp"

#include "core/files/gezgin.hpp"
#include "proto/text.hpp"

namespace main_ui {

namespace {

bool role_keeps(HistoryRole role, const gunluk::Kayit& k) {
    switch (role) {
        case HistoryRole::BanaBaglananlar: return k.rol == "host";
        case HistoryRole::BenimBaglandiklarim: return k.rol == "izleyici";
        case HistoryRole::Hepsi: break;
    }
    return true;
}

bool contains_lowered(std::string_view field, std::string_view lowered_search) {
    return proto::arama_uyar(gezgin::kucuk(field), lowered_search);
}

}  // namespace

const gunluk::Kayit* history_filter(HistoryCursor& cursor, HistoryRole role, std::string_view lowered_search) {
    while (cursor.next < cursor.records.size()) {
        const gunluk::Kayit& k = cursor.records[cursor.next++];
        if (!role_keeps(role, k)) continue;
        if (lowered_search.empty() || contains_lowered(k.cihaz, lowered_search) ||
            contains_lowered(k.hedef, lowered_search) || contains_lowered(k.fp, lowered_search)) {
            return &k;
        }
    }
    return nullptr;
}

std::vector<const gunluk::Kayit*> history_matches(std::span<const gunluk::Kayit> history, HistoryRole role,
                                                  std::string_view search) {
    const std::string lowered = proto::arama_bicimi(gezgin::kucuk(search), true);
    std::vector<const gunluk::Kayit*> out;
    HistoryCursor cursor{history};
    while (const gunluk::Kayit* k = history_filter(cursor, role, lowered)) out.push_back(k);
    return out;
}

std::optional<RecentConnection> next_recent_connection(HistoryCursor& cursor, std::size_t& wanted) {
    if (wanted == 0) return std::nullopt;
    while (cursor.next < cursor.records.size()) {
        const gunluk::Kayit& k = cursor.records[cursor.next++];
        if (k.rol != "izleyici") continue;
        --wanted;
        return RecentConnection{k.cihaz.empty() ? k.hedef : k.cihaz, gunluk::tarih_yazisi(k.baslangic),
                                gunluk::sure_yazisi(k.sure)};
    }
    return std::nullopt;
}

std::vector<RecentConnection> recent_connections_of(std::span<const gunluk::Kayit> history, std::size_t most) {
    std::vector<RecentConnection> out;
    HistoryCursor cursor{history};
    while (auto e = next_recent_connection(cursor, most)) out.push_back(std::move(*e));
    return out;
}

}  // namespace main_ui
