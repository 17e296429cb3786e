// Inside the host side: its shared state with the locks that guard it, the
// session table, and the listener and session tasks. Only the host's own
// files and its tests include this; everyone else uses core/host/host.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/host/events.hpp"
#include "core/host/host.hpp"
#include "core/net/quic.hpp"
#include "core/net/tls.hpp"
#include "core/net/unheard_links.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/stores/config_owner.hpp"
#include "core/stores/config.hpp"
#include "core/stores/gunluk.hpp"
#include "proto/perms.hpp"
#include "proto/session.hpp"

namespace host {

// The host side's log.
inline auto log() { return core::log::get("host"); }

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

// The host side's one shared record. The locks are independent: nothing
// holds two at once, and none is held across a network wait.
struct Shared {
    // The process's settings: the window side changes them through the same
    // owner, so both always see one record.
    std::shared_ptr<config::SettingsOwner> settings_owner =
        std::make_shared<config::SettingsOwner>(config::Config{});

    mutable std::shared_mutex temp_password_mu;
    std::string temp_password;  // secret: never logged

    std::mutex approvals_mu;
    std::map<std::uint64_t, core::ReplySender<std::optional<proto::SessionPerms>>> approvals;
    // Pending approval requests per source address, and when a refusal for
    // too many was last logged per address (both under approvals_mu).
    std::map<std::string, std::size_t> approvals_by_address;
    std::map<std::string, Timing::Clock::time_point> approval_refusal_logged;

    std::mutex sessions_mu;
    std::map<std::uint64_t, Oturum> sessions;
    // Places taken by sessions past the handshake (see SessionPlace), under
    // sessions_mu.
    std::size_t session_places = 0;

    // Recent wrong passwords, plus the password attempts under way, for the
    // lockout; one mutex guards both.
    std::mutex failures_mu;
    std::vector<Timing::Clock::time_point> failures;
    std::uint32_t attempts_in_progress = 0;

    // Connections that have not finished the session handshake, overall and
    // per address group, and how to close each should it be shed (see
    // Admission).
    std::mutex admission_mu;
    net::UnheardLinks prelogin{{}};
    std::map<net::UnheardLinks::Id, net::Connection> prelogin_conns;
    // Newcomers holding back for a place of their own address's (see
    // Admission::take_in_turn); a place given back wakes them.
    std::size_t prelogin_waiting = 0;
    core::Event prelogin_freed;

    core::Sender<HostEvent> events;
    tls::ServerConfig server_config;
    core::WatchSender<std::uint64_t> settings_changed;
    std::atomic<std::uint32_t> active_sessions{0};
    // Sessions begun since the start; an idle release checks that none began
    // while it waited.
    std::atomic<std::uint64_t> sessions_begun{0};
    std::atomic<std::uint32_t> listen_port{0};
    // Set by HostHandle::quit; the supervisor then closes the server link in
    // order and sets server_link_closed once no registration is left.
    std::atomic<bool> quitting{false};
    std::atomic<bool> server_link_closed{false};

    Timing timing;

    // The host's own task, the supervisor. It holds this record, so the host
    // runs for the life of the process; its sessions belong to it.
    core::TaskGroup tasks;

    config::Config settings() const { return settings_owner->snapshot(); }
    void send(HostEvent ev) const { events.send(std::move(ev)); }
    void prevent_sleep(int on) const;
};

// Steps 1-6 of start: the shared record and the event receiver, nothing
// running yet (start spawns the supervisor on it).
core::Result<std::pair<std::shared_ptr<Shared>, core::Receiver<HostEvent>>> new_shared(
    std::shared_ptr<config::SettingsOwner> settings, Timing timing = {});

// The password key in force for the shared state (the settings, then the
// temporary password). Secret.
std::string effective_password_key(const Shared& shared);

// --- listener side --------------------------------------------------------

// Strangers may hold at most this many connections in the session handshake
// at once, and one address group (IPv4 /24, IPv6 /64) at most
// Timing::prelogin_per_address of them: a viewer needs one, a few behind one
// NAT address a handful, and each costs the host a connection's buffers
// until its timers end it. A newcomer is never turned away for want of a
// place: an older connection still in the handshake is shed instead, the
// rule of core/net/unheard_links.hpp, so an outsider's idle connections
// never keep a viewer that speaks at once away.
inline constexpr std::size_t kPreLoginLimit = 64;
inline constexpr std::size_t kPreLoginPerAddress = 8;  // Timing::prelogin_per_address by default
// A viewer sends its greeting, and answers the pairing, within a round trip:
// a connection in the handshake this long is shed before younger ones.
inline constexpr std::chrono::milliseconds kPreLoginGrace{1000};
// Why a shed connection is closed, for logs and older viewers; the code
// (proto::kCloseBusy) is what a viewer reads.
inline constexpr const char* kBusyReason = "mesgul";

// One connection's place among those not yet through the handshake; the
// place is given back when the handshake ends either way, when the local
// user is asked (the approvals have their own bound, and a person's answer
// takes longer than any stranger should hold a place), or with the owner.
class Admission {
public:
    Admission(Shared& shared, net::Connection conn) : shared_(shared), conn_(std::move(conn)) {}
    ~Admission() { release(); }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // Takes a place, closing the connection shed for it; false only when
    // the limits are zero.
    bool take();
    // As take(), but a newcomer whose place could only come from its own
    // address or from one holding no more than its share (its group at its
    // share: a burst of viewers behind one NAT, a script) first waits up to
    // the grace time for one of them to finish, instead of shedding a
    // sibling as honest as itself. At most kPreLoginLimit wait at once;
    // beyond, or once the grace has passed, the usual rule sheds.
    asio::awaitable<bool> take_in_turn();
    void release();

private:
    Shared& shared_;
    net::Connection conn_;
    std::optional<net::UnheardLinks::Id> held_;
};

// Sessions past the handshake that may run at once. One viewer holds one
// session, and a few people of a support team watching one screen a few
// more; every session costs the host its own encoder, send queues and
// workers, so the count is bounded well above any real use instead of by
// the memory left. Timing::session_limit holds it (tests narrow it).
inline constexpr std::size_t kSessionLimit = 32;

// The text a viewer gets when the host runs its limit of sessions.
inline constexpr std::string_view kSessionLimitText =
    "Bu cihazdaki açık oturum sayısı sınıra ulaştı; daha sonra tekrar deneyin";

// One session's place among those past the handshake; given back with its
// owner, at the session's end.
class SessionPlace {
public:
    explicit SessionPlace(Shared& shared) : shared_(shared) {}
    ~SessionPlace();
    SessionPlace(const SessionPlace&) = delete;
    SessionPlace& operator=(const SessionPlace&) = delete;

    // False when the limit is reached.
    bool take();

private:
    Shared& shared_;
    bool held_ = false;
};

// Whether the host runs its limit of sessions now (a look ahead; the place
// itself is taken once the handshake has succeeded).
bool sessions_full(Shared& shared);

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
// Serves one connection to its end; true when the viewer opened its control
// stream on it, so the connection was more than a losing path of the
// viewer's connection race.
asio::awaitable<bool> run_session(std::string route, net::Connection conn, std::shared_ptr<Shared> shared);
proto::HostMsg refusal(const std::string& text);

// The body of one session, from the accepted connection to the end of its
// workers; the error's text is the session's end reason. The admission place
// is given back once the handshake has ended; `control_opened` is set once
// the viewer's control stream was accepted.
asio::awaitable<core::Result<void>> session_inner(net::Connection conn, std::shared_ptr<Shared> shared,
                                                  Admission& admission, bool& control_opened,
                                                  std::uint64_t id, std::string route,
                                                  std::shared_ptr<gunluk::Kullanim> usage,
                                                  std::shared_ptr<KayitSlot> slot);

}  // namespace host
