// The main window's modal dialogs as state and per-frame outcomes: a dialog
// is open while its state is held by the window; its body edits the state
// and records what the user chose in an outcome that lives one frame, and
// the window carries that outcome out right after drawing the dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "proto/perms.hpp"

namespace main_ui {

// Opened for one target; the password goes to the viewer child only.
struct ConnectDialog {
    std::string target;
    std::string title;
    std::string os;
    std::string password;
    bool focus_password = false;
    bool save_password = false;
    bool from_keychain = false;
    std::uint8_t tint = 0;
};

struct ConnectDialogOutcome {
    bool connect = false;
    bool cancel = false;
    bool support = false;
};

// A library device (`team` empty) or a team-book entry being added or edited.
struct DeviceDialog {
    std::optional<std::string> key;
    std::string name;
    std::string target;
    std::string os;
    std::string group;
    std::string tags;
    std::string note;
    std::string password;
    bool has_saved_password = false;
    bool forget_password = false;
    std::string team;
    std::uint8_t tint = 0;
    bool favorite = false;
    std::optional<std::string> error;
};

struct DeviceDialogOutcome {
    bool save = false;
    bool cancel = false;
    std::optional<std::string> delete_key;
};

// The browser sign-in the server started: where to go and the code to type.
struct BrowserSignInDetails {
    std::string address;
    std::string code;
};

// The organisation sign-in form.
struct SignInDialog {
    std::string user;
    std::string password;
    bool busy = false;
    std::optional<std::string> error;
    std::optional<BrowserSignInDetails> browser;
    bool focus = true;  // the user-name field takes the keyboard once
};

struct SignInOutcome {
    std::optional<std::pair<std::string, std::string>> credentials;  // user name, password
    bool browser = false;
    bool cancel = false;
};

enum class ConfirmAnswer : std::uint8_t { None, Cancel, Confirm };

// None, refuse (no permissions) or accept with these permissions.
struct ApprovalAnswer {
    struct None {};
    struct Refuse {};
    struct Accept {
        proto::SessionPerms perms;
    };
    std::variant<None, Refuse, Accept> v;
    bool answered() const { return !std::holds_alternative<None>(v); }
};

}  // namespace main_ui
