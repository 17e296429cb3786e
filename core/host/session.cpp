// The start of one host session: control stream, handshake, opening
// messages, and its entry in the session table; then its workers.
#include <chrono>
#include <utility>

#include "core/base/deadline.hpp"
#include "core/host/handshake.hpp"
#include "core/host/internal.hpp"
#include "core/host/workers.hpp"
#include "core/base/log.hpp"
#include "core/net/addr.hpp"
#include "core/platform/services.hpp"
#include "proto/frame.hpp"

namespace host {

namespace {

// Seconds since 1970. A clock set before that gives 0, as a cast of -5 would wrap to
// 18446744073709551611.
std::uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

// Failures come back through the Result, while control_opened tells the caller whether the control
// stream was reached. admission and control_opened are references held across suspensions, so both
// must outlive the awaited coroutine.
asio::awaitable<core::Result<void>> session_inner(net::Connection conn, std::shared_ptr<Shared> shared,
                                                  Admission& admission, bool& control_opened,
                                                  std::uint64_t id, std::string route,
                                                  std::shared_ptr<gunluk::Kullanim> usage,
                                                  std::shared_ptr<KayitSlot> slot) {
    // 1. The control stream.
    auto accept_op = conn.accept_bi();
    auto accepted = co_await core::with_deadline(std::move(accept_op), shared->timing.control_accept);
    // Two layers: the outer is empty when the deadline passed, the inner carries the accept's own
    // error.
    if (!accepted) co_return core::fail(core::Error("deadline has elapsed", "timeout"));
    auto& streams = *accepted;
    if (!streams) co_return core::fail(std::move(streams.error()));
    control_opened = true;
    net::SendStream send = std::move(streams->first);
    net::RecvStream recv = std::move(streams->second);
    send.set_priority(20);

    // 2. The handshake. A refusal must reach the viewer before the
    // connection closes, but a viewer that never reads costs a bounded wait.
    auto admitted = co_await handshake(conn, send, recv, shared, &admission);
    // Given back whether the handshake passed or failed; a running session is counted by its
    // SessionPlace instead.
    admission.release();
    // The session's place among those running, held to its end. Others may
    // have taken the last one while this handshake ran.
    SessionPlace place(*shared);
    if (admitted && !place.take()) {
        log()->info("oturum reddedildi: açık oturum sınırı ({}) dolu viewer_name={}", shared->timing.session_limit,
                    admitted->viewer_name);
        auto written = co_await proto::write_msg(send, refusal(std::string(kSessionLimitText)));
        // Turning admitted into an error sends a full host down the same path as a failed
        // handshake: finish, bounded wait, return. viewer_name has to be logged before this
        // overwrites it.
        admitted = written ? core::fail(core::Error("oturum sınırı dolu", "host.refused"))
                           : core::fail(std::move(written.error()));
    }
    if (!admitted) {
        (void)send.finish();
        auto stopped_op = send.stopped();
        (void)co_await core::with_deadline(std::move(stopped_op), shared->timing.refusal_drain);
        co_return core::fail(std::move(admitted.error()));
    }
    HandshakeResult hs = std::move(*admitted);

    // 3-7. The opening messages, written before any other task may write.
    std::vector<platform::Display> displays = platform::mac::displays();
    const auto services = platform::services();
    const bool screen_access = services->screen_access(false);
    const bool input_access = services->input_access(false);
    // One copy serves the whole start, so the allow_resize told to the viewer and the one handed
    // to the workers agree even if the settings change in between.
    const config::Config settings = shared->settings();

    proto::HostMsg::Accepted accepted_msg{hs.confirm_tag, settings.display_name, proto::Platform::Linux, {}, ""};
    for (const auto& d : displays)
        accepted_msg.displays.push_back(proto::DisplayInfo{d.index, d.name, d.pixel_width, d.pixel_height, d.primary});
    proto::HostMsg::Accepted accepted_copy = accepted_msg;
    std::vector<proto::HostMsg> opening;
    opening.push_back(proto::HostMsg{std::move(accepted_msg)});
    if (!screen_access)
        opening.push_back(
            proto::HostMsg{proto::HostMsg::Info{"Uyarı: Host'ta X ekranı yakalanamıyor (X sunucusu ya da MIT-SHM yok)"}});
    if (!input_access)
        opening.push_back(
            proto::HostMsg{proto::HostMsg::Info{"Uyarı: Host'ta XTest kullanılamıyor; fare/klavye çalışmaz"}});
    // The handshake's version decides what is sent: version 2 gets neither message, 3 gets
    // HostInfo alone, 4 gets HostInfo and then Perms.
    if (hs.version >= 3) opening.push_back(proto::HostMsg{proto::HostMsg::HostInfo{kProtocolVersion, settings.allow_resize}});
    if (hs.version >= 4) opening.push_back(proto::HostMsg{proto::HostMsg::Perms{hs.perms}});
    // Accepted goes first. A failed write returns before the session is in the table, the counters
    // or the record, so nothing there needs undoing.
    for (const auto& msg : opening) {
        auto written = co_await proto::write_msg(send, msg);
        if (!written) co_return core::fail(std::move(written.error()));
    }
    co_await remember_viewer(hs);
    // One cell shared by the table entry and the workers, so both sides look at the same
    // permissions.
    auto perms = std::make_shared<PermCell>(hs.perms);

    // 8-9. The session table and the display-sleep assertion: the step from
    // no session to one takes it, run_session's step back releases it.
    auto [cmd_tx, cmd_rx] = core::channel<OturumCmd>();
    {
        // The entry keeps its own conn and the command sender; the receiver goes to the workers.
        // From here to run_workers there is no early return that could leave the entry or the
        // count behind.
        std::lock_guard lock(shared->sessions_mu);
        shared->sessions.insert_or_assign(id, Oturum{conn, std::move(cmd_tx), perms});
    }
    shared->sessions_begun.fetch_add(1);
    // fetch_add returns the count before the step: the first session sees 0 and takes the
    // assertion, a second one alongside sees 1 and doesn't.
    if (shared->active_sessions.fetch_add(1) == 0) shared->prevent_sleep(1);

    // 10-12. Tell the window, the log and the session record.
    shared->send(HostEvent{HostEvent::SessionStarted{hs.viewer_name, route, hs.fingerprint, hs.device_name,
                                                     hs.support_text, hs.perms, id, hs.platform}});
    log()->info("oturum başladı viewer_name={} via={} fp={}", hs.viewer_name, route, hs.fingerprint);
    {
        gunluk::Kayit kayit;
        kayit.id = id;
        kayit.rol = "host";
        kayit.baslangic = unix_now();
        kayit.sure = 0;
        kayit.cihaz = hs.device_name.empty() ? hs.viewer_name : hs.device_name;
        kayit.fp = hs.fingerprint;
        kayit.hedef = net::addr_text(conn.remote_address());
        kayit.yol = route;
        kayit.destek = hs.support_text;
        // Locked just for the hand-over, with the record already filled.
        std::lock_guard lock(slot->mu);
        slot->kayit = std::move(kayit);
    }

    // From here conn, route and hs are moved from, so the event, log and record above must read
    // them first.
    SessionStart start;
    start.conn = std::move(conn);
    start.shared = std::move(shared);
    start.id = id;
    start.route = std::move(route);
    start.usage = std::move(usage);
    start.kayit = std::move(slot);
    start.control_send = std::move(send);
    start.control_recv = std::move(recv);
    start.handshake = std::move(hs);
    start.displays = std::move(displays);
    start.accepted = std::move(accepted_copy);
    start.allow_resize = settings.allow_resize;
    start.screen_access = screen_access;
    start.input_access = input_access;
    start.perms = std::move(perms);
    start.commands = std::move(cmd_rx);
    // Awaited here and not detached: place lives in this coroutine's frame, so the session keeps
    // its place until the workers return.
    co_return co_await run_workers(std::move(start));
}

}  // namespace host
