// The configuration folder, the one way JSON stores are written, and the
// settings record kept in "config.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/own_files.hpp"
#include "core/base_error/error.hpp"
#include "proto/json.hpp"
#include "proto/perms.hpp"

namespace proto::json {
class Value;
}

namespace config {

// The per-user folder every store lives in. Resolved again at every call, so a
// changed environment takes effect at the next file access: ZELTRIX_HOME, then
// QORUZAK_HOME (each used unchanged when set and valid UTF-8, the empty text
// included), then $XDG_CONFIG_HOME/zeltrix (when absolute) or
// <home>/.config/zeltrix, else ".zeltrix". For the XDG folder without a
// "config.json", the older product's folder is copied in first. Never fails.
std::filesystem::path config_dir();

class StoreLock;
core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value);

// Holds every store of one configuration folder for a load-change-save: other
// threads and other processes (flock on the folder) wait until it is dropped.
// Re-entrant within a thread, so store_write may be called while holding it.
class StoreLock {
public:
    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&&) = delete;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

    struct Slot;

private:
    friend core::Result<StoreLock> lock_stores_in(const std::filesystem::path& dir);
    friend core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value);
    explicit StoreLock(Slot* slot) : slot_(slot) {}
    Slot* slot_;
};

// Locks the stores of the current configuration folder, creating the folder
// (0700) when it is missing; the error carries the system's text.
core::Result<StoreLock> lock_stores();
core::Result<StoreLock> lock_stores_in(const std::filesystem::path& dir);

// Writes `value` as pretty JSON to `name` in the configuration folder: the
// folder is created (0700), the text goes to a fresh 0600 sibling whose
// extension is replaced by "tmp" (a folder found at that name is set aside
// first), is synced, and is renamed over the target,
// all under the store lock so no two writers share the temporary file. On
// failure the error carries the system's text only; a failed rename leaves the
// temporary file, the old target intact.
core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value);

// The whole content of `name` in the configuration folder; nothing when the
// file does not exist, an error (the system's text) when it cannot be read.
// Only the user's own plain file is read: anything else at the name is set
// aside (core::open_own_for_reading) and reads as a missing file.
core::Result<std::optional<std::string>> store_read(std::string_view name,
                                                    core::SetAsideNotice notice = core::SetAsideNotice::Log);

// A store's parsed JSON document: no value when the file does not exist;
// `bozuk` when a file is there that cannot be read, is not UTF-8 or does not
// parse (the caller keeps it aside before it writes a new one).
struct StoreDocument {
    std::optional<proto::json::Value> value;
    bool bozuk = false;
};
StoreDocument store_read_json(std::string_view name);

// Moves an unreadable store aside to "<name>.bad" with a warning, so that the
// rewrite that follows does not lose what it held. A file kept there earlier
// stays: the store goes to the first free name of "<name>.bad-2" … "-100".
// Whether the name is free for the rewrite; false when nothing could take it
// (it is then left where it is, unread, with a warning), and the caller does
// not write over it. Call with the lock held.
bool keep_bad(std::string_view name);

// Kind of the error of a save that would write over a settings file that
// could be neither read nor kept aside.
inline constexpr const char* kUnreadSettingsKind = "config.unread_kept";

// The settings file that could be neither read nor kept aside, when the
// settings Config::load gave this process stand in for it unsaved: they, and
// an ID drawn for them, last only as long as the process. Nothing while they
// are saved.
std::optional<std::filesystem::path> unsaved_settings();

// One saved device of the address book; every key may be missing from the file.
struct SavedDevice {
    std::string key;
    std::string name;
    std::string target;
    std::uint8_t tint = 0;
    bool favorite = false;
    std::uint64_t last_connected = 0;
    std::string os;
    std::string not_;  // JSON key "not" (a reserved word here)
    std::vector<std::string> etiketler;
    std::string grup;
    bool parola_kayitli = false;
};

// One entry of the older list of recent connections; all three keys required.
struct RecentEntry {
    std::string target;
    std::string name;
    std::string os;
};

// JSON forms of the two entries, for the strict JSON layer.
core::Result<void> read_json(const proto::json::Value& v, SavedDevice& d);
core::Result<void> read_json(const proto::json::Value& v, RecentEntry& e);

// The settings record, stored as "config.json". Fields in file order; the
// member initialisers are the defaults, except `display_name`, which
// defaults() fills with the computer's name.
struct Config {
    std::string id;
    std::string secret;
    std::string server;
    std::string server_key;
    std::string server_fingerprint;
    std::string permanent_password_key;
    bool allow_approval = true;
    bool accept_incoming = true;
    bool direct_listen = true;
    std::uint16_t direct_port = 21118;
    bool clipboard_sync = true;
    std::string display_name;
    std::vector<RecentEntry> recent;
    std::vector<SavedDevice> devices;
    bool brand_defaults_applied = false;
    std::string language;
    std::string viewer_quality = "balanced";
    std::uint32_t viewer_max_fps = 60;
    std::uint32_t viewer_max_width = 1920;
    bool swap_cmd_ctrl = true;
    bool viewer_fit_resolution = true;
    bool allow_resize = true;
    proto::SessionPerms perms_approval{true, true, true, true, false, true, true, false};
    proto::SessionPerms perms_unattended{true, true, true, true, false, true, true, true};
    bool only_known_devices = false;
    bool viewer_audio = true;
    float viewer_audio_level = 1.0f;
    std::vector<std::string> browse_roots;
    bool browse_system = false;
    bool session_log = true;
    std::uint32_t session_log_days = 90;
    bool allow_org_support = false;
    bool sync_team_book = true;
    bool service_installed = false;
    std::string deployment_hash;

    // The default record; runs the computer's name lookup.
    static Config defaults();
    // "config.json" in the configuration folder, resolved now.
    static std::filesystem::path path();
    // The record from disk, with an ID and a secret drawn (and saved) when it
    // has none; fails only when a save it needs fails.
    static core::Result<Config> load();
    // Writes the whole record through the store write. A settings file that
    // load could neither read nor keep aside is never written over: it is
    // kept aside first, and while that cannot be done the save fails with
    // kUnreadSettingsKind.
    core::Result<void> save() const;

    // Reads a settings text; any error makes the whole text unreadable.
    static core::Result<Config> parse(std::string_view text);
    nlohmann::ordered_json to_json() const;

    // The first saved device whose normalised target equals the normalised
    // `target`, or null.
    const SavedDevice* device_by_target(std::string_view target) const;
    SavedDevice* device_by_target(std::string_view target);
};

}  // namespace config
