// The host side's entry point, its shared state and the handle the user
// interface drives it with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/stores/config.hpp"
#include "core/base/error.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/events.hpp"
#include "core/net/quic.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/net/tls.hpp"
#include "proto/perms.hpp"
#include "proto/session.hpp"

namespace host {

// The session protocol's ALPN (17 bytes).
inline constexpr std::string_view kSessionAlpn = "qoruzak-session/1";

// One session's permissions. The command task is its only writer once the
// session runs; every permission check reads it.
class PermCell {
public:
    explicit PermCell(proto::SessionPerms p) : perms_(p) {}
    proto::SessionPerms get() const {
        std::shared_lock lock(mu_);
        return perms_;
    }
    void set(proto::SessionPerms p) {
        std::unique_lock lock(mu_);
        perms_ = p;
    }

private:
    mutable std::shared_mutex mu_;
    proto::SessionPerms perms_;
};

// A command to one running session.
struct OturumCmd {
    struct Perms {
        proto::SessionPerms perms;
    };
    struct Mic {
        bool on;
    };
    std::variant<Perms, Mic> v;
};

// One entry of the session table.
struct Oturum {
    net::Connection conn;
    core::Sender<OturumCmd> cmd;
    std::shared_ptr<PermCell> perms;
};

// Every wait of the host side, so tests can shrink them and move time. The
// defaults are the product's values.
struct Timing {
    using Clock = std::chrono::steady_clock;
    // The monotonic clock the failure lockout reads.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Held while at least one session runs; a test counts the calls.
    std::function<void(int)> prevent_sleep;  // empty: the display-sleep assertion of the platform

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
};

// The host side's one shared record. The locks are independent: nothing
// holds two at once, and none is held across a network wait.
struct Shared {
    mutable std::shared_mutex config_mu;
    config::Config config;

    mutable std::shared_mutex temp_password_mu;
    std::string temp_password;  // secret: never logged

    std::mutex approvals_mu;
    std::map<std::uint64_t, core::ReplySender<std::optional<proto::SessionPerms>>> approvals;

    std::mutex sessions_mu;
    std::map<std::uint64_t, Oturum> sessions;

    // Recent wrong passwords, plus the password attempts under way, for the
    // lockout; one mutex guards both.
    std::mutex failures_mu;
    std::vector<Timing::Clock::time_point> failures;
    std::uint32_t attempts_in_progress = 0;

    core::Sender<HostEvent> events;
    tls::ServerConfig server_config;
    core::WatchSender<std::uint64_t> settings_changed;
    std::atomic<std::uint32_t> active_sessions{0};
    std::atomic<std::uint32_t> listen_port{0};

    Timing timing;

    // The host's own task, the supervisor. It holds this record, so the host
    // runs for the life of the process; its sessions belong to it.
    core::TaskGroup tasks;

    config::Config settings() const {
        std::shared_lock lock(config_mu);
        return config;
    }
    void send(HostEvent ev) const { events.send(std::move(ev)); }
    void prevent_sleep(int on) const;
};

// What the user interface drives the host with. Clones share the state; every
// operation is synchronous, never fails and never waits on the network.
class HostHandle {
public:
    explicit HostHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void disconnect(std::uint64_t session_id) const;
    void disconnect_all() const;
    void approve_with(std::uint64_t request_id, std::optional<proto::SessionPerms> answer) const;
    void set_perms(std::uint64_t session_id, proto::SessionPerms perms) const;
    void set_mic(std::uint64_t session_id, bool on) const;
    std::string temp_password() const;
    std::string regenerate_password() const;
    config::Config config() const;
    void update_config(config::Config settings) const;
    std::uint32_t listen_port() const { return shared_->listen_port.load(); }

    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// Starts the host side for the life of the process.
core::Result<std::pair<HostHandle, core::Receiver<HostEvent>>> start(core::Runtime& rt, config::Config settings,
                                                                   Timing timing = {});

// Steps 1-6 of start: the shared record and the event receiver, nothing
// running yet (start spawns the supervisor on it).
core::Result<std::pair<std::shared_ptr<Shared>, core::Receiver<HostEvent>>> new_shared(config::Config settings,
                                                                                     Timing timing = {});

// The password key in force for the shared state (reads settings, then the
// temporary password inside the settings lock). Secret.
std::string effective_password_key(const Shared& shared);

// --- listener side --------------------------------------------------------

// The session-log slot a session fills when it starts.
struct KayitSlot {
    std::mutex mu;
    std::optional<gunluk::Kayit> kayit;
};

asio::awaitable<void> supervisor(std::shared_ptr<Shared> shared);
// Opens the direct-listen endpoint on one port: the port bound and the endpoint.
core::Result<std::pair<std::uint16_t, net::Endpoint>> bind_direct(std::uint16_t port, const tls::ServerConfig& server);
// The bind procedure: the configured port for a while, then the next four.
asio::awaitable<core::Result<std::pair<std::uint16_t, net::Endpoint>>> bind_with_fallback(std::uint16_t port,
                                                                                         const Shared& shared);
// Both hand each session they start to `sessions`, the supervisor's group.
asio::awaitable<void> direct_accept_loop(net::Endpoint endpoint, std::shared_ptr<Shared> shared,
                                         core::TaskSpawner sessions);
asio::awaitable<void> direct_connection(net::Connection conn, std::shared_ptr<Shared> shared);
asio::awaitable<void> rendezvous_events(core::Receiver<rendezvous::HostRvEvent> events,
                                        std::shared_ptr<Shared> shared, core::TaskSpawner sessions);
asio::awaitable<void> accept_on(std::string viewer_name, net::Endpoint endpoint, std::shared_ptr<Shared> shared);
asio::awaitable<void> run_session(std::string route, net::Connection conn, std::shared_ptr<Shared> shared);
proto::HostMsg refusal(const std::string& text);

// The body of one session, from the accepted connection to the end of its
// workers; the error's text is the session's end reason.
asio::awaitable<core::Result<void>> session_inner(net::Connection conn, std::shared_ptr<Shared> shared,
                                                  std::uint64_t id, std::string route,
                                                  std::shared_ptr<gunluk::Kullanim> usage,
                                                  std::shared_ptr<KayitSlot> slot);

}  // namespace host
