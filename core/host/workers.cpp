#include "core/host/workers.hpp"

#include <optional>
#include <string>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/media/audio_net.hpp"
#include "core/host/commands.hpp"
#include "core/host/control.hpp"
#include "core/host/input_thread.hpp"
#include "core/host/resize_thread.hpp"
#include "core/host/video_send.hpp"
#include "core/native/qrz.h"

namespace host {

namespace {

// System audio is the default PulseAudio output's monitor: without a default
// output (or without PulseAudio) there is nothing to share.
constexpr const char* kNoSystemAudio =
    "Bu bilgisayarda sistem sesi paylaşılamaz (PulseAudio'da varsayılan ses çıkışı bulunamadı).";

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

asio::awaitable<void> wait_at_most(const core::TaskHandle& task, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto joined = task.join();
    auto expired = timer.async_wait(asio::use_awaitable);
    co_await (std::move(joined) || std::move(expired));
}

}  // namespace

asio::awaitable<core::Result<void>> run_workers(SessionStart start) {
    auto& rt = **core::runtime();
    auto shared = start.shared;

    auto [outgoing, queue] = core::channel<proto::HostMsg>();
    auto writer = rt.spawn(msg_writer(std::move(queue), std::move(start.control_send)));

    auto link = std::make_shared<audio::QuicBaglanti>(start.conn);
    auto ses = audio::OturumSesi::yeni(link);
    ses->alma_izni(start.perms->get().audio_in);

    const bool system_audio = qrz_system_audio_available() != 0;
    std::optional<std::string> system_audio_warning;
    if (!system_audio) system_audio_warning = kNoSystemAudio;

    rt.spawn(datagram_receiver(start.conn, ses));

    // The input thread comes first so that the command task can release what
    // the viewer holds when input is withdrawn.
    auto target = std::make_shared<SharedDisplay>(start.displays.empty() ? placeholder_display()
                                                                         : start.displays.front());
    auto input = spawn_input_thread(target, outgoing);
    if (!input) co_return core::fail(std::move(input.error()));
    auto resize = spawn_resize_thread(target, outgoing);
    if (!resize) {
        input->send(InputCmd{InputCmd::ReleaseAll{}});
        co_return core::fail(std::move(resize.error()));
    }

    rt.spawn(command_handler(start.id, std::move(start.commands), start.perms, ses, link, outgoing, shared->events,
                             *input));

    auto [clip_tx, clip_rx] = core::channel<clipboard::ClipEvent>();
    std::shared_ptr<const clipboard::ClipboardSync> clipboard;
    if (shared->settings().clipboard_sync)
        clipboard = std::make_shared<const clipboard::ClipboardSync>(clipboard::ClipboardSync::start(clip_tx));
    clip_tx = core::Sender<clipboard::ClipEvent>();  // with sync off the watcher ends at once
    auto clipboard_files = std::make_shared<ClipboardFileSlot>();

    rt.spawn(clipboard_files_watch(std::move(clip_rx), start.perms, clipboard_files, outgoing,
                                   start.handshake.version));
    rt.spawn(extra_streams(start.conn, clipboard, outgoing, shared->events, start.perms, shared, start.usage));

    ControlCtx ctx;
    ctx.control = &start.control_recv;
    ctx.conn = start.conn;
    ctx.shared = shared;
    ctx.id = start.id;
    ctx.perms = start.perms;
    ctx.outgoing = outgoing;
    ctx.audio = ses;
    ctx.input = *input;
    ctx.resize = *resize;
    ctx.displays = start.displays;
    ctx.target = target;
    ctx.clipboard = clipboard;
    ctx.clipboard_files = clipboard_files;
    ctx.usage = start.usage;
    ctx.allow_resize = start.allow_resize;
    ctx.system_audio = system_audio;
    ctx.system_audio_warning = system_audio_warning;
    auto result = co_await control_loop(ctx);

    stop_stream(ctx.stream);
    // Released before the sender goes, so nothing the viewer held stays down.
    input->send(InputCmd{InputCmd::ReleaseAll{}});
    *input = core::Sender<InputCmd>();
    ctx.input = core::Sender<InputCmd>();
    *resize = core::Sender<WindowSize>();
    ctx.resize = core::Sender<WindowSize>();
    outgoing = core::Sender<proto::HostMsg>();
    ctx.outgoing = core::Sender<proto::HostMsg>();
    co_await wait_at_most(writer, shared->timing.writer_drain);
    co_return result;
}

}  // namespace host
