// The host side as its users see it: the call that starts it, the handle the
// user interface drives it with, and the waits a test may shrink. Events travel
// the other way as host::HostEvent (core/host/events.hpp); everything inside
// the host is in core/host/internal.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base_error/error.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/host/events.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_owner.hpp"
#include "proto/perms.hpp"

namespace host {

struct Shared;

// Every wait of the host side, so tests can shrink them and move time. The
// defaults are the product's values.
struct Timing {
    using Clock = std::chrono::steady_clock;
    // The monotonic clock the failure lockout reads.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Held while at least one session runs; a test counts the calls.
    std::function<void(int)> prevent_sleep;  // empty: the display-sleep assertion of the platform
    // Connections from one address group (IPv4 /24, IPv6 /64) that may be
    // in the session handshake at once before the group's oldest is shed;
    // a test of parallel attempts from one address widens it.
    std::size_t prelogin_per_address = 8;
    // Sessions that finished the handshake and run at once (kSessionLimit in
    // core/host/internal.hpp); a test of the limit narrows it.
    std::size_t session_limit = 32;

    std::chrono::milliseconds greeting{10'000};
    std::chrono::milliseconds auth_confirm{5'000};
    std::chrono::milliseconds identity_accept{5'000};
    std::chrono::milliseconds identity_frame{5'000};
    std::chrono::milliseconds support_accept{1'500};
    std::chrono::milliseconds support_frame{5'000};
    std::chrono::milliseconds wrong_password_delay{800};
    std::chrono::milliseconds approval{60'000};
    std::chrono::seconds lockout_window{300};
    std::chrono::milliseconds control_accept{10'000};
    std::chrono::milliseconds refusal_drain{2'000};
    std::chrono::milliseconds writer_drain{300};
    std::chrono::milliseconds bind_retry_for{3'000};
    std::chrono::milliseconds bind_retry_every{200};
    std::chrono::milliseconds endpoint_idle{2'000};
    std::chrono::milliseconds prepared_window{20'000};
    // A host that has had no session this long after its last one ended
    // gives its allocator's free pages back (core/base/memory.hpp); sooner
    // would make a quick reconnect set its encoder up on fresh pages again.
    std::chrono::milliseconds idle_release{10'000};
    // What gives them back; empty: core::memory::release_free_pages. A test
    // counts the calls.
    std::function<void()> release_memory;
};

// How long a host that quits waits for its sessions to end.
inline constexpr std::chrono::milliseconds kEndSessionsBound{2000};

// What the user interface drives the host with. Clones share the state; every
// operation is synchronous, never fails and never waits on the network.
class HostHandle {
public:
    explicit HostHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void disconnect(std::uint64_t session_id) const;
    void disconnect_all() const;
    // How a host that quits tells its viewers: disconnect_all, then waits
    // until every session has finished its end (close sent, record written)
    // or `bound` has passed. True when none runs any more. Blocks the caller:
    // never on the runtime's own threads.
    bool end_sessions(std::chrono::milliseconds bound = kEndSessionsBound) const;
    // How a host that quits ends, whichever way it quits: its sessions as
    // end_sessions ends them and, meanwhile, its server link, closed in order
    // so the server takes its ID offline at once; nothing new is accepted.
    // Waits until both are done or `bound` has passed; true when they are.
    // Blocks the caller like end_sessions; the host stays stopped.
    bool quit(std::chrono::milliseconds bound = kEndSessionsBound) const;
    void approve_with(std::uint64_t request_id, std::optional<proto::SessionPerms> answer) const;
    void set_perms(std::uint64_t session_id, proto::SessionPerms perms) const;
    void set_mic(std::uint64_t session_id, bool on) const;
    std::string temp_password() const;
    std::string regenerate_password() const;
    config::Config config() const;
    // Replaces the running settings even when saving them fails; the save's result.
    core::Result<void> update_config(config::Config settings) const;
    // Applies `change` to the settings in force (never to an older copy),
    // saves them and lets the host run on them; the save's result.
    core::Result<void> change_config(const std::function<void(config::Config&)>& change) const;
    // The owner of the settings the host runs on; changes made through it
    // directly are read by the sessions but start no new round of listening.
    const std::shared_ptr<config::SettingsOwner>& settings_owner() const;
    std::uint32_t listen_port() const;
    // Incoming sessions running now.
    std::uint32_t running_sessions() const;

    // The state behind the handle, for the host's own code and its tests
    // (core/host/internal.hpp has the type).
    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// Starts the host side for the life of the process, on settings of its own
// or on the process's owner of them.
core::Result<std::pair<HostHandle, core::Receiver<HostEvent>>> start(core::Runtime& rt, config::Config settings,
                                                                   Timing timing = {});
core::Result<std::pair<HostHandle, core::Receiver<HostEvent>>> start(core::Runtime& rt,
                                                                   std::shared_ptr<config::SettingsOwner> settings,
                                                                   Timing timing = {});

}  // namespace host
