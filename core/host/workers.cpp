#include "core/host/workers.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "core/base/deadline.hpp"
#include "core/media/audio_net.hpp"
#include "core/host/commands.hpp"
#include "core/host/control.hpp"
#include "core/host/input_thread.hpp"
#include "core/host/resize_thread.hpp"
#include "core/host/video_send.hpp"
#include "core/platform/services.hpp"

namespace host {

namespace {

// System audio is the default PulseAudio output's monitor: without a default
// output (or without PulseAudio) there is nothing to share.
constexpr const char* kNoSystemAudio =
    "Uzak bilgisayarda sistem sesi paylaşılamaz (PulseAudio'da varsayılan ses çıkışı bulunamadı).";

// What input lands on when the host has no display at all.
platform::Display placeholder_display() {
    platform::Display d;
    d.width = 1.0;
    d.height = 1.0;
    d.pixel_width = 1;
    d.pixel_height = 1;
    d.primary = true;
    return d;
}

// Looks at the displays every `period`, so that one added or taken away
// reaches the viewer's picker while nothing is streamed from it.
asio::awaitable<void> watch_displays(std::shared_ptr<SessionDisplays> book,
                                     std::function<std::vector<platform::Display>()> list,
                                     std::chrono::milliseconds period) {
    auto& rt = **core::runtime();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        auto look = [&book, &list] { book->update(list()); };
        co_await rt.blocking(std::move(look));
    }
}

}  // namespace

asio::awaitable<core::Result<void>> run_workers(SessionStart start) {
    auto& rt = **core::runtime();
    auto shared = start.shared;

    // The session's tasks belong to the control context's group; the writer
    // has a group of its own, since it drains what the others queued last.
    ControlCtx ctx;
    core::TaskGroup writer_group;

    auto [outgoing, queue] = core::bounded_channel<proto::HostMsg>(kWriterQueueLimit);
    auto writer = writer_group.spawn(msg_writer(std::move(queue), std::move(start.control_send), ctx.pong));

    auto link = std::make_shared<audio::QuicBaglanti>(start.conn);
    auto ses = audio::OturumSesi::yeni(link);
    ses->alma_izni(start.perms->get().audio_in);

    const bool system_audio = platform::services()->system_audio_available();
    std::optional<std::string> system_audio_warning;
    if (!system_audio) system_audio_warning = kNoSystemAudio;

    ctx.tasks.spawn(datagram_receiver(start.conn, ses));

    // The input thread comes first so that the command task can release what
    // the viewer holds when input is withdrawn.
    auto target = std::make_shared<SharedDisplay>(start.displays.empty() ? placeholder_display()
                                                                         : start.displays.front());
    auto input = spawn_input_thread(target, outgoing);
    if (!input) co_return core::fail(std::move(input.error()));
    auto resize = spawn_resize_thread(target, outgoing);
    if (!resize) {
        input->commands.send(InputCmd{InputCmd::ReleaseAll{}});
        co_return core::fail(std::move(resize.error()));
    }

    ctx.tasks.spawn(command_handler(start.id, std::move(start.commands), start.perms, ses, link, outgoing,
                                    shared->events, input->commands));

    auto [clip_tx, clip_rx] = core::channel<clipboard::ClipEvent>();
    std::shared_ptr<const clipboard::ClipboardSync> clipboard;
    if (shared->settings().clipboard_sync)
        clipboard = std::make_shared<const clipboard::ClipboardSync>(clipboard::ClipboardSync::start(clip_tx));
    clip_tx = core::Sender<clipboard::ClipEvent>();  // with sync off the watcher ends at once
    auto clipboard_files = std::make_shared<ClipboardFileSlot>();

    ctx.tasks.spawn(clipboard_files_watch(std::move(clip_rx), start.perms, clipboard_files, outgoing,
                                          start.handshake.version));
    ctx.tasks.spawn(extra_streams(start.conn, clipboard, outgoing, shared->events, start.perms, shared, start.usage,
                                  ctx.tasks.spawner()));

    ctx.control = &start.control_recv;
    ctx.conn = start.conn;
    ctx.shared = shared;
    ctx.id = start.id;
    ctx.perms = start.perms;
    ctx.outgoing = outgoing;
    ctx.audio = ses;
    ctx.input = input->commands;
    ctx.resize = resize->sizes;
    ctx.displays = std::make_shared<SessionDisplays>(start.displays, outgoing, start.accepted);
    if (ctx.capture_env.displays)
        ctx.tasks.spawn(watch_displays(ctx.displays, ctx.capture_env.displays, ctx.display_watch));
    ctx.target = target;
    ctx.clipboard = clipboard;
    ctx.clipboard_files = clipboard_files;
    ctx.usage = start.usage;
    ctx.allow_resize = start.allow_resize;
    ctx.system_audio = system_audio;
    ctx.system_audio_warning = system_audio_warning;
    auto result = co_await control_loop(ctx);

    // The end, in a fixed order: the stream, then every task, then the
    // threads and the owners of threads (audio, clipboard), then the writer
    // once nothing can queue a message any more.
    stop_stream(ctx.stream);
    // Released before the thread goes, so nothing the viewer held stays down.
    input->commands.send(InputCmd{InputCmd::ReleaseAll{}});
    co_await ctx.tasks.close();
    ctx.input = core::Sender<InputCmd>();
    ctx.resize = core::Sender<WindowSize>();
    ctx.outgoing = core::Sender<proto::HostMsg>();
    ctx.audio.reset();
    ctx.clipboard.reset();
    // Joining threads may wait on the X and sound servers: not on the
    // runtime's threads.
    auto release = [&input, &resize, ses = std::move(ses), clipboard = std::move(clipboard)]() mutable {
        input->thread.stop();
        resize->thread.stop();
        ses.reset();
        clipboard.reset();
    };
    co_await rt.blocking(std::move(release));
    outgoing = core::Sender<proto::HostMsg>();
    (void)co_await core::with_deadline(writer.join(), shared->timing.writer_drain);
    co_await writer_group.close();
    co_return result;
}

}  // namespace host
