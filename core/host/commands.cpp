/*
 * Runs three coroutines beside a session, each looping until its source closes: one over a command
 * channel and a timer, one over clipboard events, one over incoming one-way streams. They share
 * the permission cell, which the command loop writes and the other two read at the moment of use,
 * so a change takes effect without restarting them. Messages for the viewer leave through the
 * outgoing channel and notices for the local side through the event channel. The clipboard loop
 * also fills a mutex-guarded slot with file paths.
 */
#include "core/host/commands.hpp"

#include <utility>
#include <variant>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/files/quic.hpp"
#include "core/host/file_service.hpp"
#include "core/base/runtime.hpp"

namespace host {

namespace {

void report_audio(std::uint64_t id, audio::OturumSesi& ses, const core::Sender<HostEvent>& events) {
    const auto [system, mic] = ses.durum();
    events.send(HostEvent{HostEvent::Audio{id, system, mic}});
}

}  // namespace

asio::awaitable<void> command_handler(std::uint64_t session_id, core::Receiver<OturumCmd> commands,
                                      std::shared_ptr<PermCell> perms, std::shared_ptr<audio::OturumSesi> ses,
                                      std::shared_ptr<audio::QuicBaglanti> link,
                                      core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                      core::Sender<InputCmd> input) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Due at once; a late tick is made up at the next wait rather than skipped.
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(due);
        auto next_cmd = commands.recv();
        auto tick = timer.async_wait(asio::use_awaitable);
        auto got = co_await (std::move(next_cmd) || std::move(tick));
        if (got.index() == 1) {
            // Stepping from the old due time keeps the 400 ms grid. If a command holds the loop
            // from 0 to 1000 ms, the ticks due at 400 and 800 fire back to back and the next waits
            // until 1200. A command that wins the race leaves the due time alone, so a run of
            // commands does not push the tick back.
            due += kAudioAdaptInterval;
            if (link) co_await link->yenile();
            ses->uyarla();
            continue;
        }
        auto cmd = std::move(std::get<0>(got));
        if (!cmd) co_return;

        if (auto* p = std::get_if<OturumCmd::Perms>(&cmd->v)) {
            proto::SessionPerms next = p->perms;
            next.view = true;  // seeing the screen is what a session is
            // Stored before the viewer is told, so the other tasks already go by the new
            // permissions when the message leaves.
            perms->set(next);
            ses->alma_izni(next.audio_in);
            // Withdrawal stops the system sound, but granting it here does not start it.
            if (!next.audio_out) (void)ses->sistem(false);
            // Keys and buttons held under the old permission must not stay down.
            if (!next.input) input.send(InputCmd{InputCmd::ReleaseAll{}});
            outgoing.send(proto::HostMsg{proto::HostMsg::Perms{next}});
            events.send(HostEvent{HostEvent::PermsChanged{session_id, next}});
            report_audio(session_id, *ses, events);
        } else if (auto* m = std::get_if<OturumCmd::Mic>(&cmd->v)) {
            // Opening a microphone may take seconds: not on the runtime's threads.
            auto job = [ses, on = m->on]() -> std::optional<core::Result<void>> {
                try {
                    return ses->mikrofon(on);
                } catch (...) {
                    // An exception becomes an empty optional, apart from an ordinary error: it
                    // ends neither the session's command loop nor shows a message.
                    return std::nullopt;
                }
            };
            // The loop waits here, so further commands and audio ticks are held until the
            // microphone call returns. The job shares ownership of the audio object for that time.
            auto result = co_await (**core::runtime()).blocking(std::move(job));
            if (result && !*result)
                events.send(HostEvent{HostEvent::Info{
                    dil::bicimle(dil::t("Mikrofon açılamadı: {}"), {result->error().to_string()})}});
            // Read back after the attempt, so both sides learn the actual state even when opening
            // failed.
            const auto [system, mic] = ses->durum();
            outgoing.send(proto::HostMsg{proto::HostMsg::HostMic{mic}});
            events.send(HostEvent{HostEvent::Audio{session_id, system, mic}});
        }
    }
}

std::vector<std::string> clipboard_names(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) {
        // The last component that is a name: "a/b/" names b, "/" and ".." name nothing.
        std::filesystem::path last;
        for (const auto& part : p.relative_path())
            if (!part.empty()) last = part;
        if (last.empty() || last == "." || last == "..") continue;
        names.push_back(core::utf8_lossy(last.native()));
    }
    return names;
}

asio::awaitable<void> clipboard_files_watch(core::Receiver<clipboard::ClipEvent> events,
                                            std::shared_ptr<PermCell> perms,
                                            std::shared_ptr<ClipboardFileSlot> slot,
                                            core::Sender<proto::HostMsg> outgoing, std::uint32_t version) {
    while (auto ev = co_await events.recv()) {
        // Nothing is remembered: a change made while withdrawn is never sent.
        if (!perms->get().clipboard) continue;
        if (auto* t = std::get_if<clipboard::ClipEvent::Text>(&ev->v)) {
            {
                std::lock_guard lock(slot->mu);
                // Cleared before the text goes out, so files from the replaced clipboard are no
                // longer on offer.
                slot->paths.reset();
            }
            outgoing.send(proto::HostMsg{proto::HostMsg::ClipboardText{std::move(t->text)}});
        } else if (auto* f = std::get_if<clipboard::ClipEvent::Files>(&ev->v)) {
            if (version < 2) continue;
            auto names = clipboard_names(f->paths);
            // Counted before the move empties the list, and from the paths, not the names: "/" and
            // "/tmp/a.txt" give one name but a count of 2.
            const auto count = static_cast<std::uint32_t>(f->paths.size());
            {
                std::lock_guard lock(slot->mu);
                // Filled before the announcement, so a request answering it finds the paths. The
                // lock is released before sending.
                slot->paths = std::move(f->paths);
            }
            outgoing.send(proto::HostMsg{proto::HostMsg::ClipboardFiles{std::move(names), count}});
        }
    }
}

asio::awaitable<void> extra_streams(net::Connection conn, std::shared_ptr<const clipboard::ClipboardSync> clipboard,
                                    core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                    std::shared_ptr<PermCell> perms, std::shared_ptr<Shared> shared,
                                    std::shared_ptr<gunluk::Kullanim> usage, core::TaskSpawner tasks) {
    for (;;) {
        auto stream = co_await conn.accept_uni();
        if (!stream) co_return;
        FileContext ctx;
        ctx.perms = [perms] { return perms->get(); };
        ctx.outgoing = outgoing;
        ctx.usage = usage;
        ctx.settings = [shared] { return shared->settings(); };
        ctx.events = events;
        ctx.last_heard = [conn] { return conn.last_heard(); };
        if (clipboard)
            ctx.clipboard_files = [clipboard](std::vector<std::filesystem::path> paths) {
                clipboard->set_files(std::move(paths));
            };
        // Spawned rather than awaited, so a long transfer does not hold up accepting the next
        // stream.
        tasks.spawn(receive_files(files::quic_recv(std::move(*stream)), std::move(ctx)));
    }
}

}  // namespace host
