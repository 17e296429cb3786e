// The listener supervisor and the two accept paths (the direct-listen port
// and the endpoints the server link prepares), and the wrapper that does one
// session's bookkeeping.
#include <chrono>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <sodium.h>

#include "core/stores/config_util.hpp"
#include "core/base/deadline.hpp"
#include "core/base/dil.hpp"
#include "core/base/memory.hpp"
#include "core/host/internal.hpp"
#include "core/base/log.hpp"
#include "core/net/addr.hpp"
#include "core/net/udp.hpp"
#include "core/rendezvous/rendezvous.hpp"

namespace host {

using namespace asio::experimental::awaitable_operators;

namespace {

core::Runtime& rt() {
    // The host side only runs after the runtime exists: its endpoints need it.
    return *core::current_runtime();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// After the last session: the allocator's free pages go back once the host
// has stayed without a session for the idle period; a session begun in the
// meantime leaves them for its own end to decide. The wait does not keep
// the host's record alive.
asio::awaitable<void> release_when_idle(std::weak_ptr<Shared> host, std::chrono::milliseconds idle,
                                        std::uint64_t begun) {
    co_await sleep_for(idle);
    std::function<void()> release;
    {
        const auto shared = host.lock();
        if (!shared || shared->active_sessions.load() != 0 || shared->sessions_begun.load() != begun) co_return;
        release = shared->timing.release_memory;
    }
    if (!release) release = core::memory::release_free_pages;
    // It walks every heap: not on the runtime's threads.
    co_await rt().blocking(std::move(release));
}

std::uint64_t random_id() {
    std::uint64_t id = 0;
    randombytes_buf(&id, sizeof id);
    return id;
}

// One connection of a prepared endpoint; reports its end to accept_on.
asio::awaitable<void> handle_incoming(net::Connection conn, std::shared_ptr<std::atomic<bool>> served,
                                      std::shared_ptr<Shared> shared, core::Sender<int> ended) {
    struct Report {
        core::Sender<int>& to;
        ~Report() { to.send(0); }
    } report{ended};
    // Once one connection was served to its end, the endpoint has done its job.
    if (served->load()) co_return;
    const auto remote = conn.remote_address();
    std::string route = remote.port() == 0 ? std::string("?") : net::addr_text(remote);
    // The viewer races its paths (direct and relayed) to this one endpoint and
    // drops the losers unused; such a connection may be taken first here, and
    // counting it as served would drop the winner queued behind it.
    if (co_await run_session(std::move(route), std::move(conn), shared)) served->store(true);
}

}  // namespace

core::Result<std::pair<std::uint16_t, net::Endpoint>> bind_direct(std::uint16_t port,
                                                                  const tls::ServerConfig& server) {
    auto socket = net::bind_udp(port);
    if (!socket) return tl::unexpected(std::move(socket.error()));
    auto endpoint = net::endpoint(std::move(*socket), server);
    if (!endpoint) return tl::unexpected(std::move(endpoint.error()));
    const auto local = endpoint->local_addr();
    const std::uint16_t bound = local.port() != 0 ? local.port() : port;
    return std::pair{bound, std::move(*endpoint)};
}

asio::awaitable<core::Result<std::pair<std::uint16_t, net::Endpoint>>> bind_with_fallback(std::uint16_t port,
                                                                                         const Shared& shared) {
    const auto deadline = std::chrono::steady_clock::now() + shared.timing.bind_retry_for;
    core::Error last;
    for (;;) {
        auto bound = bind_direct(port, shared.server_config);
        if (bound) co_return bound;
        if (bound.error().kind() != net::kAddressInUse) co_return bound;
        last = std::move(bound.error());
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await sleep_for(shared.timing.bind_retry_every);
    }
    // Someone else holds the port for good: the next four ports, never past
    // the last one (which is then tried once more instead).
    std::vector<std::uint16_t> others;
    for (std::uint32_t k = 1; k <= 4; ++k)
        if (port + k <= 65535) others.push_back(static_cast<std::uint16_t>(port + k));
    if (others.empty()) others.push_back(port);
    for (auto p : others) {
        auto bound = bind_direct(p, shared.server_config);
        if (bound) co_return bound;
    }
    co_return core::fail(std::move(last));
}

asio::awaitable<void> supervisor(std::shared_ptr<Shared> shared) {
    auto watcher = shared->settings_changed.subscribe();
    std::optional<net::Endpoint> direct;
    std::uint16_t direct_configured = 0;
    // The sessions outlive a round of settings (an unchanged endpoint keeps
    // its sessions), not the supervisor.
    core::TaskGroup sessions;

    const auto close_direct = [&]() -> asio::awaitable<void> {
        direct->close(0, "ayarlar degisti");
        auto idle_op = direct->wait_idle();
        (void)co_await core::with_deadline(std::move(idle_op), shared->timing.endpoint_idle);
        shared->listen_port.store(0);
        direct.reset();
    };

    for (;;) {
        const config::Config settings = shared->settings();
        core::TaskGroup round;
        // Asks this round's registration to end in order (see below).
        auto [stop_link, link_stop] = core::watch<bool>(false);
        core::TaskHandle registration;
        const bool quitting = shared->quitting.load();

        if (quitting) {
            // A host that quits registers no more and takes no new viewers;
            // the sessions it has end on their own.
        } else if (!settings.accept_incoming) {
            shared->send(HostEvent{HostEvent::Status{std::string(dil::t("Gelen bağlantılar kapalı")), false}});
        } else if (core::trim(settings.server).empty()) {
            shared->send(HostEvent{
                HostEvent::Status{std::string(dil::t("Sunucu ayarlanmadı (yalnızca doğrudan IP)")), false}});
        } else {
            auto [tx, rx] = core::channel<rendezvous::HostRvEvent>();
            registration = round.spawn(
                rendezvous::host_loop(settings, shared->server_config, std::move(tx), {}, std::move(link_stop)));
            round.spawn(rendezvous_events(std::move(rx), shared, sessions.spawner()));
        }

        const bool want_direct = !quitting && settings.accept_incoming && settings.direct_listen;
        // An unchanged configured port keeps its endpoint, fallback port and
        // sessions included.
        // A host that quits keeps its endpoint: its sessions run on it until they end.
        if (direct && !quitting && (!want_direct || direct_configured != settings.direct_port)) co_await close_direct();
        if (want_direct && !direct) {
            auto bound = co_await bind_with_fallback(settings.direct_port, *shared);
            if (bound) {
                log()->info("doğrudan bağlantılar dinleniyor port={}", bound->first);
                if (settings.direct_port != 0 && bound->first != settings.direct_port)
                    shared->send(HostEvent{HostEvent::Info{
                        dil::bicimle(dil::t("Seçilen port {} kullanımda; yedek port {} kullanılıyor."),
                                     {std::to_string(settings.direct_port), std::to_string(bound->first)})}});
                shared->listen_port.store(bound->first);
                direct = std::move(bound->second);
                direct_configured = settings.direct_port;
            } else {
                log()->warn("doğrudan bağlantı portu açılamadı: {} port={}", bound.error().to_string(),
                            settings.direct_port);
                shared->send(HostEvent{HostEvent::Info{std::string(
                    dil::t("Aynı ağdan doğrudan bağlantı açılamadı; başka bir uygulama açık olabilir."))}});
            }
        }
        if (direct && !quitting) round.spawn(direct_accept_loop(*direct, shared, sessions.spawner()));
        if (quitting) shared->server_link_closed.store(true);

        const bool alive = co_await watcher.changed();
        if (alive && shared->quitting.load()) {
            // The link closes with "bye" and the loop ends once that close
            // has left: the server takes the ID offline at once, and viewers
            // asking for it hear so instead of waiting on a dead link.
            stop_link.set(true);
            (void)co_await core::with_deadline(registration.join(), kEndSessionsBound);
        }
        co_await round.close();
        if (!alive) {
            // Only an abort (or a lost counter) gets here: leave nothing listening.
            if (direct) {
                direct->close(0, "ayarlar degisti");
                shared->listen_port.store(0);
            }
            co_return;
        }
        (void)watcher.get();
    }
}

asio::awaitable<void> direct_accept_loop(net::Endpoint endpoint, std::shared_ptr<Shared> shared,
                                         core::TaskSpawner sessions) {
    for (;;) {
        auto conn = co_await endpoint.accept();
        if (!conn) co_return;
        sessions.spawn(direct_connection(std::move(*conn), shared));
    }
}

asio::awaitable<void> direct_connection(net::Connection conn, std::shared_ptr<Shared> shared) {
    std::string route = dil::bicimle(dil::t("doğrudan IP ({})"), {net::addr_text(conn.remote_address())});
    co_await run_session(std::move(route), std::move(conn), std::move(shared));
}

asio::awaitable<void> rendezvous_events(core::Receiver<rendezvous::HostRvEvent> events,
                                        std::shared_ptr<Shared> shared, core::TaskSpawner sessions) {
    for (;;) {
        auto ev = co_await events.recv();
        if (!ev) co_return;
        if (auto* status = std::get_if<rendezvous::HostRvEvent::Status>(&ev->v)) {
            shared->send(HostEvent{HostEvent::Status{status->text, status->connected, status->settings_fault,
                                                     status->waits_for_settings}});
        } else if (auto* ready = std::get_if<rendezvous::HostRvEvent::Ready>(&ev->v)) {
            sessions.spawn(accept_on(std::move(ready->viewer_name), std::move(ready->endpoint), shared));
        }
    }
}

asio::awaitable<void> accept_on(std::string viewer_name, net::Endpoint endpoint, std::shared_ptr<Shared> shared) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer window(ex, shared->timing.prepared_window);
    auto served = std::make_shared<std::atomic<bool>>(false);
    auto [ended_tx, ended_rx] = core::channel<int>();
    std::size_t running = 0;
    core::TaskGroup connections;

    for (bool accepting = true; accepting;) {
        auto window_op = window.async_wait(asio::use_awaitable);
        auto accept_op = endpoint.accept();
        auto ended_op = ended_rx.recv();
        auto next = co_await (std::move(window_op) || std::move(accept_op) || std::move(ended_op));
        switch (next.index()) {
            case 0:
                accepting = false;
                break;
            case 1: {
                auto& conn = std::get<1>(next);
                if (!conn) {
                    accepting = false;
                    break;
                }
                ++running;
                connections.spawn(handle_incoming(std::move(*conn), served, shared, ended_tx));
                break;
            }
            case 2:
                --running;
                if (served->load()) accepting = false;
                break;
        }
    }
    while (running > 0) {
        auto done = co_await ended_rx.recv();
        if (!done) break;
        --running;
    }
    co_await connections.close();
    log()->debug("oturum uç noktası kapandı viewer_name={}", viewer_name);
}

bool Admission::take() {
    if (held_) return true;
    std::optional<net::Connection> shed;
    {
        std::lock_guard lock(shared_.admission_mu);
        auto admitted = shared_.prelogin.admit(conn_.remote_address().address(), shared_.timing.now());
        if (!admitted) return false;
        if (admitted->shed) {
            if (auto it = shared_.prelogin_conns.find(*admitted->shed); it != shared_.prelogin_conns.end()) {
                shed = std::move(it->second);
                shared_.prelogin_conns.erase(it);
            }
        }
        shared_.prelogin_conns.emplace(admitted->id, conn_);
        held_ = admitted->id;
    }
    if (shed) {
        log()->debug("el sıkışmasındaki bağlantı yer açmak için kapatıldı adres={}",
                     net::addr_text(shed->remote_address()));
        shed->shed(proto::kCloseBusy, kBusyReason);
    }
    return true;
}

asio::awaitable<bool> Admission::take_in_turn() {
    const auto address = conn_.remote_address().address();
    const auto until = std::chrono::steady_clock::now() + kPreLoginGrace;
    bool waiting = false;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(shared_.admission_mu);
            if (!shared_.prelogin.at_share(address)) break;
            if (!waiting) {
                if (shared_.prelogin_waiting >= kPreLoginLimit) break;
                ++shared_.prelogin_waiting;
                waiting = true;
            }
            seen = shared_.prelogin_freed.epoch();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        (void)co_await core::with_deadline(shared_.prelogin_freed.wait(seen), left);
    }
    if (waiting) {
        std::lock_guard lock(shared_.admission_mu);
        --shared_.prelogin_waiting;
    }
    co_return take();
}

void Admission::release() {
    if (!held_) return;
    {
        std::lock_guard lock(shared_.admission_mu);
        shared_.prelogin.leave(*held_);
        shared_.prelogin_conns.erase(*held_);
        held_.reset();
    }
    shared_.prelogin_freed.notify_all();
}

bool SessionPlace::take() {
    std::lock_guard lock(shared_.sessions_mu);
    if (held_) return true;
    if (shared_.session_places >= shared_.timing.session_limit) return false;
    ++shared_.session_places;
    held_ = true;
    return true;
}

SessionPlace::~SessionPlace() {
    if (!held_) return;
    std::lock_guard lock(shared_.sessions_mu);
    --shared_.session_places;
}

bool sessions_full(Shared& shared) {
    std::lock_guard lock(shared.sessions_mu);
    return shared.session_places >= shared.timing.session_limit;
}

asio::awaitable<bool> run_session(std::string route, net::Connection conn, std::shared_ptr<Shared> shared) {
    Admission admission(*shared, conn);
    if (!co_await admission.take_in_turn()) {
        // Nothing of the session starts: the connection goes at once.
        log()->debug("bağlantı reddedildi: oturum el sıkışması kapalı adres={}", net::addr_text(conn.remote_address()));
        conn.close(proto::kCloseBusy, kBusyReason);
        co_return false;
    }
    const std::uint64_t id = random_id();
    auto usage = std::make_shared<gunluk::Kullanim>();
    auto slot = std::make_shared<KayitSlot>();

    bool control_opened = false;
    auto body = co_await session_inner(conn, shared, admission, control_opened, id, route, usage, slot);
    std::string reason;
    if (!body)
        reason = body.error().to_string();
    else if (auto closed = conn.close_reason())
        reason = closed->error.to_string();
    else
        reason = std::string(dil::t("bağlantı kapandı"));
    conn.close(0, "");

    std::optional<gunluk::Kayit> kayit;
    {
        std::lock_guard lock(slot->mu);
        kayit = std::move(slot->kayit);
        slot->kayit.reset();
    }
    if (kayit) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        kayit->sure = now > 0 && static_cast<std::uint64_t>(now) >= kayit->baslangic
                          ? static_cast<std::uint64_t>(now) - kayit->baslangic
                          : 0;
        kayit->ozellikler = usage->ozellikler();
        kayit->dosyalar = usage->dosya_listesi();
        kayit->sonuc = reason;
        auto settings = shared->settings();
        auto store = [settings = std::move(settings), k = std::move(*kayit)]() mutable {
            gunluk::ekle(std::move(settings), std::move(k));
        };
        // The log is written before the window hears of the end.
        co_await rt().blocking(std::move(store));
    }

    bool was_running = false;
    {
        std::lock_guard lock(shared->sessions_mu);
        was_running = shared->sessions.erase(id) > 0;
    }
    if (!was_running) {
        log()->debug("oturum kurulmadan bitti: {}", reason);
        co_return control_opened;
    }
    if (shared->active_sessions.fetch_sub(1) == 1) {
        shared->prevent_sleep(0);
        shared->tasks.spawn(release_when_idle(shared, shared->timing.idle_release, shared->sessions_begun.load()));
    }
    shared->send(HostEvent{HostEvent::SessionEnded{id, reason}});
    co_return control_opened;
}

}  // namespace host
