// The main window's side column and the small pieces around its pages: the
// page buttons with their counts, the account area, the status strip pinned
// to the column's foot, the history page's filter row, the host's transfer
// cards, the organisation sign-in button and the sync status row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/ortak/brand.hpp"
#include "qor-cizici/arayuz.hpp"

namespace main_ui {

// One page button: its label (already translated), page and count text.
struct PageButton {
    std::string label;
    Page page;
    std::optional<std::string> count;
};
// The buttons the sidebar shows this frame, in order; the team book's only
// while sign-in methods are offered or a session is stored.
std::vector<PageButton> page_buttons(const MainApp& app);
// What a click on a page button does: refreshes the page's data, then selects it.
void choose_page(MainApp& app, Page page);
// The role's text: "Yönetici", "Destek personeli" or "Kullanıcı" (translated).
std::string_view role_text(std::string_view rol);

// The side column: header, page buttons, account area and status strip.
void sidebar(qor_cizici::Ui& ui, bool rtl, const brand::Brand& b, MainApp& app,
             const std::optional<qor_cizici::TextureHandle>& logo);
// Logo disc and brand texts in a row.
void sidebar_header(qor_cizici::Ui& ui, const brand::Brand& b, const std::optional<qor_cizici::TextureHandle>& logo);
// The signed-in card's content: name, and role text in `primary` for the
// administrator and support roles, `label` otherwise.
void sidebar_account(qor_cizici::Ui& ui, std::string_view name, std::string_view role, const brand::Brand& b,
                     std::string_view rol);
// Sharing state, privacy card and version, top-down; its height.
float status_strip(qor_cizici::Ui& ui, const brand::Brand& b, bool accept_incoming, bool server_set, bool host_online,
                   LinkWait wait = LinkWait::Connecting);

// The history page's filter row: three role buttons, the search field at the end.
void history_filters(qor_cizici::Ui& ui, HistoryRole& filter, std::string& search);

// One host-side transfer as a card's content.
void transfer_card(qor_cizici::Ui& ui, const HostTransfer& transfer, const brand::Brand& b);
// Every running host-side transfer as a tinted card, by ascending id.
void entry_cards(const MainApp& app, qor_cizici::Ui& ui);

// "Kurumsal giriş": opens the sign-in dialog afresh.
void org_sign_in_button(qor_cizici::Ui& ui, const brand::Brand& b, std::optional<SignInDialog>& org_login);
// Its width: 200 pt, or as wide as its text needs.
float org_sign_in_width(qor_cizici::Ui& ui, const brand::Brand& b);
// A row as wide as the space holding the team book's sync status.
void sync_status_row(qor_cizici::Ui& ui, const std::function<void(qor_cizici::Ui&)>& status);

}  // namespace main_ui
