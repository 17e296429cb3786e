// How far the self-update has come: one record for the whole process, its
// phases and the text each phase shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace update {

struct UpdateState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Downloading {
        std::string version;
        std::uint64_t done = 0;
        std::uint64_t total = 0;  // 0 until the download reports progress
        bool operator==(const Downloading&) const = default;
    };
    struct Installing {
        std::string version;
        bool operator==(const Installing&) const = default;
    };
    struct Installed {
        std::string version;  // opens after a restart
        bool operator==(const Installed&) const = default;
    };
    struct ManualNeeded {
        std::string reason;
        bool operator==(const ManualNeeded&) const = default;
    };
    struct Failed {
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Downloading, Installing, Installed, ManualNeeded, Failed> v;
    bool operator==(const UpdateState&) const = default;
};

// A copy of the process's state, taken under its lock.
UpdateState current_state();

// Replaces the process's state, then calls `notify` once the lock is
// released (so it may take other locks).
void set_state(UpdateState state, const std::function<void()>& notify);

// The check's decision, made under the state's lock so that at most one job
// runs: unless a job for some version is running, or `version` is already
// installed, sets Downloading{version, 0, 0} and returns true.
bool begin_download(const std::string& version);

// The phase's text in the interface language; none for Idle.
std::optional<std::string> status_text(const UpdateState& state);

// The menu-bar menu's update item: its text and what choosing it does
// (0 ask for a check, 1 open the download page, 2 restart into the
// installed version), from the phase and the newer version the checks know.
struct MenuItem {
    std::string text;
    std::uint8_t action = 0;
    bool operator==(const MenuItem&) const = default;
};
MenuItem menu_item(const UpdateState& state, const std::optional<std::string>& newer_version);

}  // namespace update
