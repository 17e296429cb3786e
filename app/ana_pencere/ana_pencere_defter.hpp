// The team book page and the pieces its tests reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"

namespace main_ui {

// What the team book page recorded in one frame.
struct TeamBookIntents {
    bool refresh = false;
    bool add = false;
    std::optional<proto::DefterKaydi> connect;
    std::optional<proto::DefterKaydi> edit;
    std::optional<std::string> delete_key;
};

// The team names (or "Ekip yok"), the last sync (or "Henüz eşitlenmedi"),
// and the pending note at the far end.
void team_book_sync_status(qor_cizici::Ui& ui, const brand::Brand& b, std::string_view teams,
                           std::uint64_t last_sync, bool pending);
// A session with a token whose expiry is later than the wall clock.
bool team_book_signed_in(const MainApp& app);
// Target, trimmed note, tags and "{} yazdı", joined by " · ".
std::string team_book_description(const proto::DefterKaydi& e);
// 0 offline, 1 online, 2 unknown.
std::uint8_t team_book_presence(const MainApp& app, std::string_view target);
// The merged book that answers the search, in its order (the window's
// cached copy: valid until the book or the search changes).
const std::vector<proto::DefterKaydi>& team_book_visible(const MainApp& app);
void team_book_group_card(qor_cizici::Ui& ui, const MainApp& app, const brand::Brand& b,
                          const std::vector<proto::DefterKaydi>& entries, TeamBookIntents& in);
// Connect, edit, delete, add, refresh, in that order.
void carry_out_team_book(MainApp& app, const TeamBookIntents& in);
void team_book_page(qor_cizici::Ui& ui, MainApp& app);

}  // namespace main_ui
