// The configuration folder, the one way JSON stores are written, and the
// settings record kept in "config.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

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
// extension is replaced by "tmp", is synced, and is renamed over the target,
// all under the store lock so no two writers share the temporary file. On
// failure the error carries the system's text only; a failed rename leaves the
// temporary file, the old target intact.
core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value);

// The whole content of `name` in the configuration folder; nothing when the
// file does not exist, an error (the system's text) when it cannot be read.
core::Result<std::optional<std::string>> store_read(std::string_view name);

// Moves an unreadable store aside to "<name>.bad" with a warning, so that the
// rewrite that follows does not lose what it held. Call with the lock held.
void keep_bad(std::string_view name);

}  // namespace config
