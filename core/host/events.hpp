// What the host reports to its user interface, on one unbounded channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "proto/perms.hpp"
#include "proto/session.hpp"

namespace host {

// A viewer without a password asks to be let in.
struct ApprovalRequest {
    std::string viewer_name;
    std::string fingerprint;  // empty without a device identity
    std::string device_name;
    proto::SessionPerms perms;  // the suggested permissions
    std::uint64_t id = 0;
    bool known = false;
    proto::Platform platform = proto::Platform::MacOS;
};

// Every text in an event is already translated by its sender.
struct HostEvent {
    struct Status {
        std::string text;
        bool online;
        // The text names a fault of this computer's settings (its ID in use
        // on another computer, a malformed server fingerprint) and is shown
        // as it is, not as a server that cannot be reached.
        bool settings_fault = false;
        // The server link stays down until the settings change, instead of
        // trying again after its back-off.
        bool waits_for_settings = false;
    };
    struct ApprovalRequest {
        std::shared_ptr<const host::ApprovalRequest> request;
    };
    struct ApprovalClosed {
        std::uint64_t id;
    };
    struct SessionStarted {
        std::string viewer;
        std::string route;
        std::string fingerprint;
        std::string device;
        std::string support;
        proto::SessionPerms perms;
        std::uint64_t id;
        proto::Platform platform;
    };
    struct SessionEnded {
        std::uint64_t id;
        std::string reason;
    };
    struct PermsChanged {
        std::uint64_t id;
        proto::SessionPerms perms;
    };
    struct Audio {
        std::uint64_t id;
        bool system;
        bool mic;
    };
    // A transfer is known by its id; `done` reaching `total` with an empty
    // `current` means it ended: it finished, or with `failed` it failed, was
    // refused or was cut off with its session, and nothing of it is to be
    // reported as copied.
    struct FileProgress {
        std::uint64_t id;
        std::string name;
        std::string current;
        std::uint64_t done;
        std::uint64_t total;
        bool outgoing;
        bool failed = false;

        // The ending of a transfer that did not finish.
        static FileProgress ended_failed(std::uint64_t id, bool outgoing) { return {id, {}, {}, 0, 0, outgoing, true}; }
    };
    struct Info {
        std::string text;
    };

    std::variant<Status, ApprovalRequest, ApprovalClosed, SessionStarted, SessionEnded, PermsChanged, Audio,
                 FileProgress, Info>
        v;
};

}  // namespace host
