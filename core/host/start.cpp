// host::start, the shared record's helpers and the handle's operations.
#include <chrono>
#include <thread>
#include <utility>

#include "core/stores/config_util.hpp"
#include "core/host/internal.hpp"
#include "core/host/password_key.hpp"
#include "core/base/log.hpp"
#include "core/base/memory.hpp"
#include "core/platform/services.hpp"

namespace host {

namespace {
// Sent as the close reason by disconnect and disconnect_all, and so by end_sessions and quit as
// well: the peer cannot tell these four apart.
constexpr std::uint64_t kCloseByHost = 1;
constexpr const char* kCloseByHostText = "Host bağlantıyı sonlandırdı";
}  // namespace

// A function set in timing takes the place of the platform service. It gets the number as given,
// while the service is only told whether it was nonzero.
void Shared::prevent_sleep(int on) const {
    if (timing.prevent_sleep)
        timing.prevent_sleep(on);
    else
        platform::services()->prevent_sleep(on != 0);
}

// Takes its own copy of the settings first, then holds the password lock in shared mode until the
// key is worked out, so regenerate_password cannot swap the string during the read.
std::string effective_password_key(const Shared& shared) {
    const config::Config settings = shared.settings();
    std::shared_lock pw(shared.temp_password_mu);
    return effective_password_key(settings, shared.temp_password);
}

// The lookup and the close share one hold of sessions_mu, so the entry found is still there when
// it is closed. An id that is not in the map is ignored.
void HostHandle::disconnect(std::uint64_t session_id) const {
    std::lock_guard lock(shared_->sessions_mu);
    auto it = shared_->sessions.find(session_id);
    if (it != shared_->sessions.end()) it->second.conn.close(kCloseByHost, kCloseByHostText);
}

// Only asks for the closes and removes no entry. Callers that need the sessions finished wait on
// running_sessions afterwards, as end_sessions and quit do.
void HostHandle::disconnect_all() const {
    std::lock_guard lock(shared_->sessions_mu);
    for (auto& [id, s] : shared_->sessions) s.conn.close(kCloseByHost, kCloseByHostText);
}

// Blocks the calling thread, polling until the session count is zero or the bound has passed.
bool HostHandle::end_sessions(std::chrono::milliseconds bound) const {
    disconnect_all();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (running_sessions() > 0) {
        // The clock is read only while a session still runs, so a bound of 0 gives true when none
        // is left. With 12 ms the count is read at about 0, 5, 10 and 15 ms, and the last reading
        // decides.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits for the server link as well as the sessions. The deadline is set before the closes, so the
// time they take counts against the bound. The exchange on the flag lets only the first call bump
// the counter; a later call just closes and waits again.
bool HostHandle::quit(std::chrono::milliseconds bound) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    disconnect_all();
    // Any new round of the supervisor sees the flag: it stops the link it has
    // and starts nothing again.
    if (!shared_->quitting.exchange(true)) shared_->settings_changed.set(shared_->settings_changed.get() + 1);
    while (running_sessions() > 0 || !shared_->server_link_closed.load()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A request can be answered once: its slot is moved out and erased under one lock, so a second
// call with the same id finds nothing and returns.
void HostHandle::approve_with(std::uint64_t request_id, std::optional<proto::SessionPerms> answer) const {
    std::optional<core::ReplySender<std::optional<proto::SessionPerms>>> slot;
    {
        std::lock_guard lock(shared_->approvals_mu);
        auto it = shared_->approvals.find(request_id);
        if (it == shared_->approvals.end()) return;
        slot.emplace(std::move(it->second));
        shared_->approvals.erase(it);
    }
    // Sent after approvals_mu is released, so whoever wakes on the answer does not run into a lock
    // this thread still holds.
    std::move(*slot).send(std::move(answer));
}

// The change travels as a command on the session's channel; the map entry itself stays as it is.
// An unknown id drops the request.
void HostHandle::set_perms(std::uint64_t session_id, proto::SessionPerms perms) const {
    std::lock_guard lock(shared_->sessions_mu);
    auto it = shared_->sessions.find(session_id);
    if (it != shared_->sessions.end()) it->second.cmd.send(OturumCmd{OturumCmd::Perms{perms}});
}

// Uses the same channel as set_perms, so both kinds of command from one thread are queued in the
// order of the calls.
void HostHandle::set_mic(std::uint64_t session_id, bool on) const {
    std::lock_guard lock(shared_->sessions_mu);
    auto it = shared_->sessions.find(session_id);
    if (it != shared_->sessions.end()) it->second.cmd.send(OturumCmd{OturumCmd::Mic{on}});
}

std::string HostHandle::temp_password() const {
    std::shared_lock lock(shared_->temp_password_mu);
    return shared_->temp_password;
}

// The password is made before the lock is taken, so readers wait for the assignment alone.
std::string HostHandle::regenerate_password() const {
    auto fresh = config::random_password();
    std::unique_lock lock(shared_->temp_password_mu);
    shared_->temp_password = fresh;
    return fresh;
}

config::Config HostHandle::config() const { return shared_->settings(); }

std::uint32_t HostHandle::listen_port() const { return shared_->listen_port.load(); }
// Reads a counter of its own rather than the size of the map, so polling it needs no lock.
std::uint32_t HostHandle::running_sessions() const { return shared_->active_sessions.load(); }

// Moves the settings into place, so the function handed on is good for a single run.
core::Result<void> HostHandle::update_config(config::Config settings) const {
    return change_config([&settings](config::Config& c) { c = std::move(settings); });
}

// The settings are updated before the counter is raised, so a watcher woken by the new count finds
// the new values. An error returned here means not saved, not refused.
core::Result<void> HostHandle::change_config(const std::function<void(config::Config&)>& change) const {
    // A failed save still changes what runs: the user asked for it now.
    auto saved = shared_->settings_owner->update(change);
    if (!saved) core::log::get("host")->warn("ayarlar kaydedilemedi: {}", saved.error().to_string());
    // Equal settings still bump the counter: the supervisor rebuilds on any call.
    shared_->settings_changed.set(shared_->settings_changed.get() + 1);
    return saved;
}

const std::shared_ptr<config::SettingsOwner>& HostHandle::settings_owner() const { return shared_->settings_owner; }

// The steps that can fail come first, so an error returns before any Shared exists.
core::Result<std::pair<std::shared_ptr<Shared>, core::Receiver<HostEvent>>> new_shared(
    std::shared_ptr<config::SettingsOwner> settings, Timing timing) {
    core::init_crypto();
    auto identity = tls::load_identity(config::config_dir());
    if (!identity) return tl::unexpected(std::move(identity.error()));
    auto server = tls::server_config(*identity, kSessionAlpn);
    if (!server) return tl::unexpected(std::move(server.error()));

    auto [events, events_rx] = core::channel<HostEvent>();
    auto [changed, initial_rx] = core::watch<std::uint64_t>(0);
    (void)initial_rx;

    auto shared = std::make_shared<Shared>();
    shared->settings_owner = std::move(settings);
    shared->temp_password = config::random_password();
    shared->events = std::move(events);
    shared->server_config = std::move(*server);
    shared->settings_changed = std::move(changed);
    shared->timing = std::move(timing);
    // Reads the limit from shared->timing because the parameter has been moved from by now.
    shared->prelogin = net::UnheardLinks({kPreLoginLimit, shared->timing.prelogin_per_address, kPreLoginGrace});
    return std::pair{std::move(shared), std::move(events_rx)};
}

core::Result<std::pair<HostHandle, core::Receiver<HostEvent>>> start(core::Runtime& rt, config::Config settings,
                                                                   Timing timing) {
    return start(rt, std::make_shared<config::SettingsOwner>(std::move(settings)), std::move(timing));
}

core::Result<std::pair<HostHandle, core::Receiver<HostEvent>>> start(core::Runtime& rt,
                                                                   std::shared_ptr<config::SettingsOwner> settings,
                                                                   Timing timing) {
    (void)rt;  // built by the caller: the host's endpoints need it
    // Each session sets its encoder and frame buffers up anew: on kept pages
    // that costs no page faults (see Timing::idle_release for their return).
    core::memory::keep_freed_pages();
    auto made = new_shared(std::move(settings), std::move(timing));
    if (!made) return tl::unexpected(std::move(made.error()));
    // The supervisor gets its own reference to the record. This must come before the next line,
    // which moves the pointer into the handle.
    made->first->tasks.spawn(supervisor(made->first));
    return std::pair{HostHandle(std::move(made->first)), std::move(made->second)};
}

}  // namespace host
