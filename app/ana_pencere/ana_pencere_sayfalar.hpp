// The main window's central area: the update notice, the transfer cards and
// the open page, each page drawing its cards and carrying out what they
// recorded in the same frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"
#include "core/base_error/error.hpp"

namespace main_ui {

// The central column: scrolls when the page is taller than the window.
void central_scroll(qor_cizici::Ui& ui, MainApp& app);
// The update notice when due, the transfer cards, then the open page.
void central_panel(qor_cizici::Ui& ui, MainApp& app);

// The newer version, what the updater does and its one action.
void update_notice(qor_cizici::Ui& ui, MainApp& app, const std::string& version);

// ---- this device -----------------------------------------------------------

// Sharing on, a server set, not online, and more than 8 s since the start.
bool server_warning_due(const MainApp& app);
// What that warning says: the host's status as an unreachable server, or on
// its own when it names a fault of this computer's settings (the server was
// reached).
std::string server_warning_text(const MainApp& app);
// The port warning from the live settings and the port the host listens on;
// empty when there is none.
std::string port_warning(const config::Config& live, std::uint32_t listening);
// What `copy` (made from the window's settings) changed goes to the host's
// settings and is saved; the draft becomes the window's copy anew. The
// save's result.
core::Result<void> apply_through_host(MainApp& app, config::Config copy);

// The description line of an incoming session's row.
std::string session_description(const IncomingSession& s, Clock::time_point now);
std::string session_title(const IncomingSession& s);

// What the sessions card recorded in one frame.
struct SessionIntents {
    std::optional<std::uint64_t> disconnect;
    std::optional<std::pair<std::uint64_t, proto::SessionPerms>> perms;
    std::optional<std::pair<std::uint64_t, bool>> mic;
};

// The same-network line: on the default port 21118 the bare addresses, on
// any other "address:port" each, joined by ", ", with the port after them.
// Nothing when the host does not listen (port 0) or there is no address.
std::optional<std::string> local_network_line(std::uint32_t port, const std::vector<std::string>& addresses);

void this_device_page(qor_cizici::Ui& ui, MainApp& app);
// The top card: sharing state, ID and password, the local-network line.
void this_device_card(qor_cizici::Ui& ui, MainApp& app);
void sharing_state_row(qor_cizici::Ui& ui, const MainApp& app);
void id_password_card(qor_cizici::Ui& ui, MainApp& app);
void incoming_sessions_card(qor_cizici::Ui& ui, const MainApp& app, SessionIntents& intents);
void permissions_card(qor_cizici::Ui& ui, MainApp& app);
// "İzin ver": the three access checks with their prompts, off the frame.
void ask_permissions(MainApp& app);
// The four access sections, each applied right after its card.
void access_settings(qor_cizici::Ui& ui, MainApp& app);

// The number of code points: what the permanent password's minimum counts.
std::size_t code_points(std::string_view text);
// "Durum: …" of the service as last asked; refreshes it off the frame when
// it is older than 2 s (at once when `now_too`).
std::optional<hizmet::HizmetDurumu> service_status(MainApp& app, bool now_too = false);

// ---- settings ----------------------------------------------------------------

void settings_page(qor_cizici::Ui& ui, MainApp& app);
// "Kaydet": the page's keys of the draft into the live settings, the language
// when it changed, the host updated, the draft renewed, the history pruned
// when the retention changed.
void save_settings(MainApp& app);

}  // namespace main_ui
