// The steps of the main window's frame, each a plain function over the
// window's record: what came in (host events, task results, menu commands,
// permission checks) folded into the record, and each dialog's outcome
// carried out. The frame (MainApp::ui) runs them in order; tests run them
// alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ana_pencere/ana_pencere.hpp"

namespace main_ui {

// Takes every relayed host event in arrival order, then drops the transfers
// that had no event for 10 s. Window commands go to `ctx`.
void take_host_events(MainApp& app, qor_cizici::Context& ctx);
// Applies every task result that came in.
void take_task_results(MainApp& app);
// Applies every menu-bar command that came in.
void take_tray_commands(MainApp& app, qor_cizici::Context& ctx);
// Copies in a finished access check; starts the next one when the last was
// more than 3 s ago.
void poll_permissions(MainApp& app);
// After a check the user asked for ends: one notice of what it found.
void take_update_result(MainApp& app);
// Starts the presence query when a server is set and 20 s have passed.
void query_presence(MainApp& app);
// The nine-digit IDs of the saved devices and the visible team book, in
// byte order, each once.
std::vector<std::string> presence_ids(const MainApp& app);
// Before a sign-out clears the team book: aborts every sync this window
// started and waits, 2 s at most in all, until each has ended (one writing
// the book under the store lock finishes that write first); what they
// reported and the window has not taken in yet is dropped.
void stop_team_book_syncs(MainApp& app);
// Notices are shown one at a time, oldest first, each for 5 s: drops the
// first once it has been shown that long, and the next one's time starts.
void prune_notices(MainApp& app);

// The signed-in user may connect as the organisation's support.
bool support_allowed(const MainApp& app);
// Seconds left of a request's 60: 60 − whole seconds since it arrived, not
// below 0; 60 when the clock reads earlier than the arrival.
int approval_remaining(Clock::time_point arrived, Clock::time_point now);

// The dialogs' outcomes, carried out.
void carry_out_connect(MainApp& app, const ConnectDialogOutcome& outcome);
void carry_out_device(MainApp& app, const DeviceDialogOutcome& outcome);
void carry_out_device_delete(MainApp& app, ConfirmAnswer answer);
void carry_out_sign_in(MainApp& app, const SignInOutcome& outcome);
void carry_out_team_book_delete(MainApp& app, ConfirmAnswer answer);
// The head request R was shown with `working` as its switches.
void carry_out_approval(MainApp& app, std::uint64_t id, proto::SessionPerms working, const ApprovalAnswer& answer);

// The two deletions' confirmations: the question with the name, the detail
// and the two buttons.
void delete_device_dialog(qor_cizici::Ui& ui, std::string_view name, const brand::Brand& b, ConfirmAnswer& answer);
void team_book_delete_dialog(qor_cizici::Ui& ui, std::string_view name, const brand::Brand& b, ConfirmAnswer& answer);
// The sign-out's question: how many changes would be lost, "Vazgeç" and "Çıkış yap".
void sign_out_dialog(qor_cizici::Ui& ui, std::size_t unsent, const brand::Brand& b, ConfirmAnswer& answer);
// The three framed dialogs: a band in the device's (or the request's) tones
// with the platform glyph over a halo, then the body within its margins.
void device_edit_frame(qor_cizici::Ui& ui, DeviceDialog& d, const brand::Brand& b, const std::vector<std::string>& teams,
                       bool team_entry, DeviceDialogOutcome& out);
void connect_frame(qor_cizici::Ui& ui, ConnectDialog& d, const brand::Brand& b, bool support_ok,
                   ConnectDialogOutcome& out);
void incoming_request_frame(qor_cizici::Ui& ui, const PendingApproval& r, proto::SessionPerms& perms,
                            const brand::Brand& b, int remaining, ApprovalAnswer& answer);

// The seven dialogs in their order, each followed by its outcome.
void show_dialogs(MainApp& app, qor_cizici::Ui& ui);

}  // namespace main_ui
