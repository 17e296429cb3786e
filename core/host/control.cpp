#include "core/host/control.hpp"

#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/dil.hpp"
#include "core/files/quic.hpp"
#include "core/host/video_send.hpp"
#include "core/host/file_service.hpp"
#include "core/platform/services.hpp"
#include "proto/frame.hpp"
#include "proto/video.hpp"

namespace host {

namespace {

constexpr std::string_view kInputFeature = "fare ve klavye denetimi";
constexpr std::string_view kClipboardFeature = "pano";
constexpr std::string_view kRestartFeature = "yeniden başlatma";
constexpr std::string_view kBrowseFeature = "uzak dosyalara göz atma";
constexpr std::string_view kDeniedPrefix = "Uzak bilgisayar izin vermiyor: ";
constexpr int kVideoPriority = 10;

// The feature a message needs and whether the permissions grant it; nothing
// for messages that pass ungated.
struct Gate {
    std::string_view feature;
    bool granted;
};

std::optional<Gate> gate_for(const proto::ViewerMsg& msg, const proto::SessionPerms& p) {
    switch (msg.v.index()) {
        case 4:
            return Gate{kInputFeature, p.input};
        case 7:
        case 12:
            return Gate{kClipboardFeature, p.clipboard};
        case 8:
            if (std::get<proto::ViewerMsg::Action>(msg.v).action == proto::SpecialAction::Restart)
                return Gate{kRestartFeature, p.restart};
            return Gate{kInputFeature, p.input};
        case 15:
        case 16:
        case 17:
            return Gate{kBrowseFeature, p.file_browse};
        default:
            return std::nullopt;
    }
}

core::Runtime& rt() { return **core::runtime(); }

void deny(ControlCtx& ctx, std::string_view feature) {
    if (ctx.denied_features.insert(std::string(feature)).second)
        ctx.outgoing.send(notice(std::string(kDeniedPrefix) + std::string(feature)));
}

// The start of a new stream; its failure is the viewer's notice. `fatal` is
// set when no capture thread could be made at all.
asio::awaitable<core::Result<void>> start_stream(ControlCtx& ctx, proto::StreamSettings s,
                                                 std::optional<core::Error>& fatal) {
    stop_stream(ctx.stream);
    // A button held on the old display must not stay down on the new one.
    ctx.input.send(InputCmd{InputCmd::ReleaseAll{}});

    // The list as it is now: a display chosen from the picker may have gone
    // since, and the stream's first report must name the one it shows.
    auto list_now = [book = ctx.displays, list = ctx.capture_env.displays] {
        return book->update(list ? list() : std::vector<platform::Display>{});
    };
    auto listed = co_await rt().blocking(std::move(list_now));
    const auto to_start = display_to_start(listed, s.display);
    if (!to_start) co_return core::fail("paylaşılacak ekran yok");
    const platform::Display chosen = *to_start;
    ctx.target->set(chosen);

    const auto rates = quality_rates(s.quality);
    auto ctl = std::make_shared<StreamCtl>();
    ctl->target_bitrate.store(rates.start);
    auto [frames_tx, frames_rx] = frame_channel();
    auto [report_tx, report_rx] = core::reply<core::Result<CaptureStarted>>();
    CaptureEnv env = ctx.capture_env;
    // The capture follows the session's numbering, and what it finds changed
    // reaches the picker too.
    env.displays = [book = ctx.displays, list = ctx.capture_env.displays] {
        return book->update(list ? list() : std::vector<platform::Display>{});
    };
    env.offered = {};
    auto capture = spawn_capture_thread(chosen, ctx.target, ctx.outgoing, s, ctl, std::move(frames_tx),
                                        ctx.shared->events, std::move(report_tx), std::move(env));
    if (!capture) {
        fatal = capture.error();
        co_return core::Result<void>{};
    }

    auto report = co_await report_rx.wait();
    if (!report) co_return core::fail("yakalama başlatılamadı");
    if (!*report) co_return core::fail(std::move(report->error()));
    const CaptureStarted started = std::move(**report);
    ctx.outgoing.send(proto::HostMsg{proto::HostMsg::StreamSize{started.width, started.height, chosen.index}});
    ctx.outgoing.send(notice("Kodlayıcı: " + started.encoder));

    auto opened = co_await ctx.conn.open_uni();
    if (!opened) co_return core::fail(std::move(opened.error()));
    net::SendStream video = std::move(*opened);
    video.set_priority(kVideoPriority);
    const std::uint8_t kind = static_cast<std::uint8_t>(proto::StreamKind::Video);
    const std::span<const std::uint8_t> kind_byte(&kind, 1);
    auto written = co_await video.write_all(kind_byte);
    if (!written) co_return core::fail(std::move(written.error()));

    auto sender = ctx.tasks.spawn(video_sender(std::move(video), ctl, ctx.conn, std::move(frames_rx),
                                               clamp_fps(s.max_fps), rates.min, rates.max));
    ctx.stream = RunningStream{std::move(ctl), std::move(sender), std::move(*capture)};
    co_return core::Result<void>{};
}

void audio_requested(ControlCtx& ctx, const proto::ViewerMsg::Audio& a) {
    const bool audio_out = ctx.perms->get().audio_out;
    const bool system_ok = a.system && audio_out && ctx.system_audio;
    if (a.system && !system_ok) {
        if (!audio_out)
            ctx.outgoing.send(notice(std::string(kDeniedPrefix) + "sistem sesini dinleme"));
        else if (ctx.system_audio_warning)
            ctx.outgoing.send(notice(*ctx.system_audio_warning));
    }
    const bool audio_in = ctx.perms->get().audio_in;
    if (a.mic && audio_in) ctx.usage->mikrofon.store(true);
    const bool receive_ok = a.mic && audio_in;
    // Refusing also drops a running receiver, so playback stops at once.
    ctx.audio->alma_izni(receive_ok);
    if (a.mic && !audio_in) ctx.outgoing.send(notice(std::string(kDeniedPrefix) + "mikrofonla konuşma"));
    ctx.tasks.spawn(audio_request(ctx.id, ctx.audio, ctx.outgoing, ctx.shared->events, system_ok, ctx.usage));
}

// Restart and lock run a system command that may take seconds: each is a
// session task of its own, so the loop goes on reading input and frame
// acknowledgements meanwhile, and the command itself runs on the blocking
// pool, off the runtime's threads.
asio::awaitable<void> restart(core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                              std::chrono::milliseconds delay) {
    outgoing.send(notice("Bu bilgisayar yeniden başlatılıyor"));
    events.send(HostEvent{HostEvent::Info{std::string(dil::t("Uzaktaki kişi bu bilgisayarı yeniden başlatıyor"))}});
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    auto job = [] { return platform::services()->restart(); };
    const bool accepted = co_await rt().blocking(std::move(job));
    if (!accepted)
        outgoing.send(notice("Yeniden başlatılamadı: " + std::string(dil::t("Yeniden başlatma isteği reddedildi"))));
}

asio::awaitable<void> lock_screen(core::Sender<proto::HostMsg> outgoing) {
    auto job = [] { return platform::services()->lock_screen(); };
    const bool accepted = co_await rt().blocking(std::move(job));
    if (!accepted)
        outgoing.send(notice("Ekran kilitlenemedi: " + std::string(dil::t("Ekran kilitleme isteği reddedildi"))));
}

}  // namespace

proto::HostMsg notice(std::string text) { return proto::HostMsg{proto::HostMsg::Info{std::move(text)}}; }

void stop_stream(std::optional<RunningStream>& current) {
    if (!current) return;
    current->ctl->stop.store(true);
    current->sender.abort();
    current.reset();
}

asio::awaitable<core::Result<void>> control_loop(ControlCtx& ctx) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        auto next_msg = proto::read_msg<proto::ViewerMsg>(*ctx.control);
        auto conn_closed = ctx.conn.closed();
        auto first = co_await (std::move(next_msg) || std::move(conn_closed));
        // The connection's own close reason ends the session, not this loop.
        if (first.index() == 1) co_return core::Result<void>{};
        auto& read = std::get<0>(first);
        if (!read) {
            // A read that failed because the connection went is its close, not a fault.
            if (ctx.conn.close_reason()) co_return core::Result<void>{};
            co_return core::fail(std::move(read.error()));
        }
        proto::ViewerMsg msg = std::move(*read);
        // A viewer that keeps asking but never reads the answers has filled
        // the writer's queue: end the session rather than hold more.
        if (ctx.outgoing.overflowed())
            co_return core::fail("izleyici gönderilenleri okumuyor", std::string(kViewerNotReading));

        if (auto gate = gate_for(msg, ctx.perms->get()); gate && !gate->granted) {
            deny(ctx, gate->feature);
            continue;
        }

        switch (msg.v.index()) {
            case 2:
            case 3: {
                const proto::StreamSettings s = msg.v.index() == 2
                                                    ? std::get<proto::ViewerMsg::StartStream>(msg.v).settings
                                                    : std::get<proto::ViewerMsg::Settings>(msg.v).settings;
                std::optional<core::Error> fatal;
                auto started = co_await start_stream(ctx, s, fatal);
                if (fatal) co_return core::fail(std::move(*fatal));
                if (!started) ctx.outgoing.send(notice("Ekran paylaşılamıyor: " + started.error().to_string()));
                break;
            }
            case 4:
                ctx.usage->denetim.store(true);
                ctx.input.send(InputCmd{std::get<proto::ViewerMsg::Input>(msg.v).event});
                break;
            case 5:
                if (ctx.stream) ctx.stream->ctl->ack(std::get<proto::ViewerMsg::FrameAck>(msg.v).seq);
                break;
            case 6:
                if (ctx.stream) ctx.stream->ctl->want_keyframe.store(true);
                break;
            case 7:
                ctx.usage->pano.store(true);
                if (ctx.clipboard) ctx.clipboard->set_text(std::get<proto::ViewerMsg::ClipboardText>(msg.v).text);
                break;
            case 8: {
                const auto action = std::get<proto::ViewerMsg::Action>(msg.v).action;
                if (action == proto::SpecialAction::Restart)
                    ctx.tasks.spawn(restart(ctx.outgoing, ctx.shared->events, ctx.restart_delay));
                else if (action == proto::SpecialAction::LockScreen)
                    ctx.tasks.spawn(lock_screen(ctx.outgoing));
                else
                    ctx.input.send(InputCmd{InputCmd::Action{static_cast<std::uint8_t>(action)}});
                break;
            }
            case 9:
                ctx.shared->events.send(HostEvent{HostEvent::Info{std::get<proto::ViewerMsg::FilesResult>(msg.v).message}});
                break;
            case 10: {
                const auto stamp = std::get<proto::ViewerMsg::Ping>(msg.v).stamp;
                std::lock_guard lock(ctx.pong->mu);
                if (ctx.pong->queued) {
                    ctx.pong->next = stamp;
                } else if (ctx.outgoing.send(proto::HostMsg{proto::HostMsg::Pong{stamp}})) {
                    ctx.pong->queued = true;
                }
                break;
            }
            case 11:
                co_return core::Result<void>{};
            case 12: {
                std::optional<std::vector<std::filesystem::path>> paths;
                {
                    std::lock_guard lock(ctx.clipboard_files->mu);
                    paths = ctx.clipboard_files->paths;
                }
                if (!paths) {
                    ctx.outgoing.send(notice("Uzak panoda dosya yok"));
                    break;
                }
                ctx.tasks.spawn(send_clipboard_files(std::move(*paths), files::quic_conn(ctx.conn),
                                                     ctx.shared->events, ctx.outgoing));
                break;
            }
            case 13:
                if (ctx.allow_resize) {
                    const auto& r = std::get<proto::ViewerMsg::Resize>(msg.v);
                    ctx.resize.send(WindowSize{r.width, r.height});
                }
                break;
            case 14:
                audio_requested(ctx, std::get<proto::ViewerMsg::Audio>(msg.v));
                break;
            case 15: {
                ctx.usage->dosya_tarayici.store(true);
                auto& m = std::get<proto::ViewerMsg::ListDir>(msg.v);
                ctx.tasks.spawn(list_directory(ctx.shared->settings(), std::move(m.path), m.id, ctx.outgoing));
                break;
            }
            case 16: {
                ctx.usage->dosya_tarayici.store(true);
                auto& m = std::get<proto::ViewerMsg::FileOp>(msg.v);
                ctx.tasks.spawn(file_operation(std::move(m.op), ctx.shared->settings(), m.id, ctx.outgoing,
                                               ctx.shared->events));
                break;
            }
            case 17: {
                ctx.usage->dosya_tarayici.store(true);
                auto& m = std::get<proto::ViewerMsg::Download>(msg.v);
                ctx.tasks.spawn(serve_download(ctx.shared->settings(), std::move(m.path), m.id, m.offset,
                                               files::quic_conn(ctx.conn), ctx.usage, ctx.outgoing));
                break;
            }
            default:  // the handshake's messages mean nothing any more
                break;
        }
    }
}

asio::awaitable<void> msg_writer(core::Receiver<proto::HostMsg> queue, net::SendStream send,
                                 std::shared_ptr<PongSlot> pong) {
    for (;;) {
        std::optional<proto::HostMsg> msg = queue.try_recv();
        if (!msg && pong) {
            // Caught up with the queue: everything sent before the latest
            // Ping that came while a Pong waited is written, so its Pong may
            // go now without overtaking anything.
            std::optional<std::uint64_t> next;
            {
                std::lock_guard lock(pong->mu);
                next = std::exchange(pong->next, std::nullopt);
            }
            if (next) {
                if (!co_await proto::write_msg(send, proto::HostMsg{proto::HostMsg::Pong{*next}})) break;
                std::lock_guard lock(pong->mu);
                if (!pong->next) pong->queued = false;
                continue;
            }
        }
        if (!msg) {
            msg = co_await queue.recv();
            if (!msg) break;
        }
        if (!co_await proto::write_msg(send, *msg)) break;
        if (pong && std::holds_alternative<proto::HostMsg::Pong>(msg->v)) {
            // A Ping that came meanwhile keeps the slot taken until its Pong
            // is written.
            std::lock_guard lock(pong->mu);
            if (!pong->next) pong->queued = false;
        }
    }
    (void)send.finish();
}

}  // namespace host
