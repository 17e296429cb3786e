// The settings page's cards and what the page does with what they record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/update/state.hpp"

namespace main_ui {

// What the organisation account card recorded in one frame.
struct AccountIntents {
    bool sign_in = false;
    bool sign_out = false;
    bool sync_changed = false;
    bool sync_value = false;
};

struct RootIntents {
    std::optional<std::size_t> remove_index;
    bool add = false;
};

struct KnownDeviceIntents {
    std::optional<std::string> forget;
    std::optional<std::pair<std::string, std::string>> rename;  // fingerprint, name
};

// The update check's record as the page copied it under its lock.
struct UpdateCopies {
    std::optional<std::string> newer;
    std::optional<std::string> error;
    std::uint64_t checks = 0;
};

// The updates row's title and description: a newer version, else a failed
// check, else a completed one, else "Denetleniyor…".
std::pair<std::string, std::string> update_row_texts(const UpdateCopies& copies, const brand::Brand& b,
                                                    const update::UpdateState& state);

// "Yönetici", "Destek personeli", else "Kullanıcı": by the exact role text.
std::string_view role_label(std::string_view rol);
bool role_allows_support(std::string_view rol);
// "{role} · ekipler: {teams}" ("yok" without teams).
std::string account_description(const kurum::Oturum& s);
// The language combo's face for a stored value; "Sistem dili (…)" when empty.
std::string system_language_label(std::string_view stored);
std::string quality_face(std::string_view quality);
std::string width_face(std::uint32_t width);
std::string retention_face(std::uint32_t days);
std::string known_device_description(const cihazlar::BilinenCihaz& c);
// "{product} {version} · {organisation} · Yapılandırma: {config.json}".
std::string about_line(const brand::Brand& b);

void settings_org_account(qor_cizici::Ui& ui, const brand::Brand& b, const std::optional<kurum::Oturum>& session,
                          AccountIntents& in);
// The language box's width: 190 points, or what its longest choice needs to
// show whole on the closed face, in the current language and font.
float language_combo_width();
void settings_language(qor_cizici::Ui& ui, const brand::Brand& b, std::string& language);
void settings_display(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& draft);
void settings_default_perms(qor_cizici::Ui& ui, const brand::Brand& b, proto::SessionPerms& approval,
                            proto::SessionPerms& unattended);
void settings_browse_roots(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& draft, std::string& input,
                           RootIntents& in);
void settings_session_log(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& draft);
// The switch is applied at once; the list actions are recorded.
void settings_known_devices(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app, KnownDeviceIntents& in);
void settings_updates(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app, const UpdateCopies& copies);
void settings_about(qor_cizici::Ui& ui, const brand::Brand& b);

// "Kaydet": the page's keys and the language into the live settings, the
// host updated, the draft renewed, the history pruned when the retention
// changed; fonts reinstalled through `ctx` when the script changed.
void apply_settings_draft(MainApp& app);
// Takes the session; tells the server off the frame; empties the team book.
void sign_out(MainApp& app);
// The account card's "Çıkış yap": with nothing unsent the sign-out at once;
// otherwise the unsent changes are sent first and the sign-out waits for
// that sync (`MainApp::sign_out_hold`), asking before anything is dropped.
void request_sign_out(MainApp& app);
// Changes of the team book not yet sent: pending entries and deleted keys.
std::size_t unsent_changes(const defter::OrtakDefter& book);
// After the sync a held sign-out waited for: nothing left unsent signs out,
// anything else turns the hold into the question.
void settle_sign_out(MainApp& app, bool synced);
// The question's answer: Confirm signs out and drops the changes, Cancel
// keeps the session and the book as they are.
void carry_out_sign_out(MainApp& app, ConfirmAnswer answer);
// Removal first, then the add (trimmed, exact duplicates dropped, field emptied).
void carry_out_roots(MainApp& app, const RootIntents& in);
void carry_out_known_devices(MainApp& app, const KnownDeviceIntents& in);

}  // namespace main_ui
