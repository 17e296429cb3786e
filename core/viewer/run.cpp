// The session after the handshake: its workers, the loop over the window's
// commands, the local clipboard and the host's control messages, and the end
// with goodbye, close and session record.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/media/audio_net.hpp"
#include "core/media/clipboard.hpp"
#include "core/base/deadline.hpp"
#include "core/base/dil.hpp"
#include "core/files/quic.hpp"
#include "core/stores/gunluk.hpp"
#include "core/files/kuyruk.hpp"
#include "core/base/log.hpp"
#include "core/platform/clock.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/viewer/decode.hpp"
#include "core/viewer/session.hpp"
#include "core/base/time.hpp"
#include "core/viewer/tasks.hpp"
#include "proto/host_read.hpp"

namespace viewer {

namespace {

using proto::keys::KeyCode;

// A text the host wrote for the person, translated when it is one of ours,
// as one bounded line.
std::string host_notice(const std::string& text) {
    // No table holds a text this long: it is not looked up in full.
    if (text.size() > 4 * kNoticeChars) return core::one_line(text, kNoticeChars);
    return core::one_line(dil::t_tel(text), kNoticeChars);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// What the control-stream reader hands to the loop: a message, or the error
// that ended reading.
struct HostItem {
    std::variant<proto::HostMsg, core::Error> v;
};

// The only reader of the control stream. Reading runs in its own task so that
// the loop's race never abandons a message half read. A host's notice, a
// clipboard offer's names or a folder listing of megabytes is bounded while it
// is read: only a piece of its frame is held at a time.
asio::awaitable<void> control_reader(net::RecvStream control, core::Sender<HostItem> out,
                                     std::shared_ptr<core::Event> wake) {
    for (;;) {
        auto msg = co_await proto::read_host_msg(control);
        if (!msg) {
            out.send(HostItem{std::move(msg.error())});
            wake->notify_all();
            co_return;
        }
        // A notice is cut here already: the channel to the loop has no bound,
        // and a host's megabytes must not wait in it.
        std::visit(
            [](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, proto::HostMsg::Info>) {
                    if (m.text.size() > 4 * kNoticeChars) m.text = core::one_line(m.text, kNoticeChars);
                } else if constexpr (std::is_same_v<M, proto::HostMsg::FilesResult>) {
                    if (m.message.size() > 4 * kNoticeChars) m.message = core::one_line(m.message, kNoticeChars);
                }
            },
            msg->v);
        if (!out.send(HostItem{std::move(*msg)})) co_return;
        wake->notify_all();
    }
}

asio::awaitable<void> clipboard_forwarder(core::Receiver<clipboard::ClipEvent> in,
                                          core::Sender<clipboard::ClipEvent> out,
                                          std::shared_ptr<core::Event> wake) {
    for (;;) {
        auto e = co_await in.recv();
        if (!e) co_return;
        if (!out.send(std::move(*e))) co_return;
        wake->notify_all();
    }
}

// Moves the session's events to the window. Every task of the session sends
// through this one channel, so that the end can cut them all off at once: no
// event of a late task follows the session's last.
asio::awaitable<void> forward_events(std::shared_ptr<core::Receiver<ViewerEvent>> in, core::Sender<ViewerEvent> window,
                                     Repaint repaint) {
    for (;;) {
        auto e = co_await in->recv();
        if (!e) co_return;
        window.send(std::move(*e));
        for (auto& more : in->drain()) window.send(std::move(more));
        if (repaint) repaint();
    }
}

class SessionLoop {
public:
    explicit SessionLoop(SessionStart& s) : s_(s) {}

    asio::awaitable<core::Result<std::string>> run();

private:
    void event(ViewerEvent e) const {
        events_.send(std::move(e));
        if (s_.repaint) s_.repaint();
    }
    void queue(proto::ViewerMsg m) const { out_.send(std::move(m)); }
    bool browse_allowed() const { return host_protocol_ >= 5 && perms_.file_browse; }

    // What the session said so far reaches the window; anything later from a
    // task still winding down is dropped.
    asio::awaitable<void> cut_off_events() {
        co_await forwarder_.close();
        for (auto& e : ev_in_->drain()) s_.events.send(std::move(e));
        ev_in_.reset();
        events_ = {};
    }

    void on_host(proto::HostMsg msg);
    void on_command(ViewerCmd cmd);
    void on_clipboard(clipboard::ClipEvent e);
    void on_input(proto::InputEvent ev);
    // True when the key event must not reach the host.
    bool paste_key(bool pressed);
    void paste_done(bool ok, const std::string& text);
    void audio_apply(bool system, bool mic);
    void audio_reevaluate();
    bool modifier_held() const;

    SessionStart& s_;
    core::Sender<proto::ViewerMsg> out_;
    core::Sender<ViewerEvent> events_;
    std::shared_ptr<core::Receiver<ViewerEvent>> ev_in_;
    core::TaskGroup forwarder_;
    std::shared_ptr<gunluk::Kullanim> usage_ = std::make_shared<gunluk::Kullanim>();
    std::optional<kuyruk::Baslatilan> kuyruk_;
    std::shared_ptr<SessionCounters> counters_ = std::make_shared<SessionCounters>();
    std::shared_ptr<StreamSizeCell> stream_size_ = std::make_shared<StreamSizeCell>();
    std::shared_ptr<std::atomic<bool>> paste_failed_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint32_t>> clipboard_requests_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<clipboard::ClipboardSync> clip_;
    std::shared_ptr<audio::OturumSesi> ses_;
    files::ConnPtr files_conn_;
    core::Thread decode_;
    // Every task of the session but the event forwarder and the writer,
    // which outlive it to carry its last words.
    core::TaskGroup tasks_;

    proto::SessionPerms perms_{true, true, true, true, true, true, true, true};
    std::uint32_t host_protocol_ = 0;
    bool host_allows_resize_ = false;
    bool system_audio_on_ = false;
    bool mic_on_ = false;
    bool audio_touched_ = false;
    std::set<KeyCode> held_keys_;
    std::array<KeyCode, 2> paste_mods_{KeyCode::MetaLeft, KeyCode::MetaRight};
    std::optional<std::vector<std::filesystem::path>> pending_files_;
    std::optional<std::vector<std::filesystem::path>> inflight_files_;
    bool paste_pending_ = false;
    bool swallow_v_release_ = false;
    std::optional<std::string> end_reason_;
    bool close_requested_ = false;
};

asio::awaitable<core::Result<std::string>> SessionLoop::run() {
    auto rt_r = core::runtime();
    if (!rt_r) co_return tl::unexpected(rt_r.error());
    core::Runtime& rt = **rt_r;
    net::Connection conn = s_.connection;
    const Timing& timing = s_.timing;

    auto [ev_tx, ev_rx] = core::channel<ViewerEvent>();
    events_ = std::move(ev_tx);
    ev_in_ = std::make_shared<core::Receiver<ViewerEvent>>(std::move(ev_rx));
    forwarder_.spawn(forward_events(ev_in_, s_.events, s_.repaint));

    // 1. From here on only the writer writes the control stream.
    auto [out_tx, out_rx] = core::channel<proto::ViewerMsg>();
    out_ = out_tx;
    core::TaskGroup writer_group;
    core::TaskHandle writer = writer_group.spawn(msg_writer(std::move(out_rx), std::move(s_.control_send)));
    out_tx = {};

    // 3. The transfer queue and its pump.
    files_conn_ = files::quic_conn(conn);
    auto [olay_tx, olay_rx] = core::channel<kuyruk::Olay>();
    auto started = kuyruk::baslat(files_conn_, out_, olay_tx);
    if (!started) {
        co_await cut_off_events();
        co_return tl::unexpected(started.error());
    }
    kuyruk_ = std::move(*started);
    olay_tx = {};
    tasks_.spawn(queue_event_pump(std::move(olay_rx), usage_, events_, s_.repaint));

    // 4-5. Frames to the decode thread.
    auto [frame_tx, frame_rx] = core::channel<VideoFrameIn>();
    auto slot = s_.slot;
    auto repaint = s_.repaint;
    Publish publish = [slot, repaint](std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                      std::uint64_t seq) {
        if (!slot) return;
        FrameSlot::Picture p{std::move(rgba), w, h, seq};
        slot->publish(p);
        rgba = std::move(p.rgba);
        if (repaint) repaint();
    };
    DecodeContext decode_ctx{out_, counters_, std::move(publish)};
    decode_ctx.picture_bytes = expected_picture_bytes(s_.info.displays, s_.options.stream.display);
    if (auto d = start_decode_thread(std::move(frame_rx), std::move(decode_ctx)); !d) {
        co_await cut_off_events();
        co_return tl::unexpected(d.error());
    } else {
        decode_ = std::move(*d);
    }

    // 6. Clipboard sync, when asked for.
    auto wake = std::make_shared<core::Event>();
    std::optional<core::Receiver<clipboard::ClipEvent>> clip_rx;
    core::TaskHandle clip_task;
    if (s_.options.clipboard_sync) {
        auto [raw_tx, raw_rx] = core::channel<clipboard::ClipEvent>();
        clip_ = std::make_shared<clipboard::ClipboardSync>(clipboard::ClipboardSync::start(std::move(raw_tx)));
        auto [fwd_tx, fwd_rx] = core::channel<clipboard::ClipEvent>();
        clip_rx = std::move(fwd_rx);
        clip_task = tasks_.spawn(clipboard_forwarder(std::move(raw_rx), std::move(fwd_tx), wake));
    }

    // 7. The host's one-way streams.
    ClipboardReceiveContext clip_ctx;
    clip_ctx.events = events_;
    clip_ctx.usage = usage_;
    if (clip_) {
        auto clip = clip_;
        clip_ctx.clipboard_files = [clip](std::vector<std::filesystem::path> paths) {
            clip->set_files(std::move(paths));
        };
    }
    clip_ctx.outgoing = out_;
    clip_ctx.repaint = s_.repaint;
    clip_ctx.pending_requests = clipboard_requests_;
    tasks_.spawn(stream_acceptor(AcceptorContext{conn, std::move(frame_tx), counters_, kuyruk_->kuyruk.yonlendirici,
                                                 std::move(clip_ctx), tasks_.spawner()}));

    // 8. Statistics.
    tasks_.spawn(stats_task(
        StatsContext{conn, out_, counters_, stream_size_, events_, s_.repaint, timing.stats_interval}));

    // 9. The host's shortcut modifier decides the paste keys.
    if (s_.info.platform != proto::Platform::MacOS) paste_mods_ = {KeyCode::ControlLeft, KeyCode::ControlRight};

    // 10-11. Session audio.
    auto baglanti = std::make_shared<audio::QuicBaglanti>(conn);
    ses_ = audio::OturumSesi::yeni(baglanti);
    ses_->duzey_ayarla(s_.options.volume);
    tasks_.spawn(datagram_receiver(conn, ses_, usage_));
    tasks_.spawn(audio_rate_timer(AudioRate{baglanti, ses_, timing.audio_rate_interval}));

    // 12.
    const std::uint64_t start_time = core::unix_now();
    const std::uint64_t session_id = core::random_u64();

    auto [host_tx, host_rx] = core::channel<HostItem>();
    tasks_.spawn(control_reader(std::move(s_.control_recv), std::move(host_tx), wake));

    std::mt19937 rng(std::random_device{}());
    std::array<int, 3> order{0, 1, 2};
    core::Receiver<ViewerCmd>& commands = *s_.commands;
    bool commands_ended = false;
    auto take_command = [&](std::optional<ViewerCmd> c) {
        if (c)
            on_command(std::move(*c));
        else
            commands_ended = true;
    };
    while (!end_reason_) {
        if (commands_ended) close_requested_ = true;
        if (close_requested_) {
            // The goodbye gets a head start before the connection closes.
            queue(proto::ViewerMsg{proto::ViewerMsg::Bye{}});
            co_await sleep_for(timing.bye_wait);
            end_reason_ = std::string("Bağlantı kapatıldı");
            break;
        }
        // A fresh order every round: a flood from one source cannot starve
        // the others.
        std::shuffle(order.begin(), order.end(), rng);
        const std::uint64_t seen = wake->epoch();
        bool handled = false;
        for (int src : order) {
            if (src == 0) {
                if (auto c = commands.try_recv()) {
                    take_command(std::move(c));
                    handled = true;
                } else if (commands.senders_gone()) {
                    take_command(std::nullopt);
                    handled = true;
                }
            } else if (src == 1) {
                if (!clip_rx) continue;
                if (auto e = clip_rx->try_recv()) {
                    on_clipboard(std::move(*e));
                    handled = true;
                } else if (clip_rx->senders_gone()) {
                    clip_rx.reset();  // the watcher has gone: stop listening
                }
            } else if (auto h = host_rx.try_recv()) {
                if (auto* m = std::get_if<proto::HostMsg>(&h->v)) {
                    on_host(std::move(*m));
                    if (s_.repaint) s_.repaint();
                } else {
                    const auto& err = std::get<core::Error>(h->v);
                    if (auto cr = conn.close_reason())
                        end_reason_ = cr->error.to_string();
                    else
                        end_reason_ = dil::bicimle("Bağlantı koptu: {}", {err.to_string()});
                }
                handled = true;
            }
            if (handled) break;
        }
        if (handled) continue;
        // Nothing ready: wait for a command, or a notice that a message or a
        // clipboard change came in. Only the command wait takes a value, so
        // losing the race loses nothing.
        using namespace asio::experimental::awaitable_operators;
        auto cmd_wait = commands.recv();
        auto notice = wake->wait(seen);
        auto got = co_await (std::move(cmd_wait) || std::move(notice));
        if (got.index() == 0) take_command(std::move(std::get<0>(got)));
    }

    // The end: the writer gets a moment for what is queued (the goodbye),
    // then the connection closes whatever is still in flight.
    out_ = {};
    {
        auto join = writer.join();
        (void)co_await core::with_deadline(std::move(join), timing.writer_wait);
    }
    conn.close(0, "bye");
    clip_task.abort();
    clip_rx.reset();
    // Then everything the session started, in a fixed order: its tasks, the
    // transfer queue's, the writer's, and the threads (the decoder's, the
    // clipboard's, the audio's), joined off the runtime's threads.
    co_await tasks_.close();
    if (kuyruk_) co_await kuyruk_->gorevler.close();
    co_await writer_group.close();
    auto join_threads = [this] {
        decode_.stop();
        clip_.reset();
        ses_.reset();
    };
    co_await rt.blocking(std::move(join_threads));

    gunluk::Kayit kayit;
    kayit.id = session_id;
    kayit.rol = "izleyici";
    kayit.baslangic = start_time;
    const std::uint64_t now = core::unix_now();
    kayit.sure = now >= start_time ? now - start_time : 0;
    kayit.cihaz = s_.info.name;
    kayit.fp = s_.fingerprint;
    kayit.hedef = s_.target.label();
    kayit.yol = s_.route;
    kayit.ozellikler = usage_->ozellikler();
    kayit.dosyalar = usage_->dosya_listesi();
    kayit.sonuc = *end_reason_;
    kayit.destek = s_.support;
    auto write_log = [cfg = s_.config, kayit = std::move(kayit)]() { gunluk::ekle(cfg, kayit); };
    co_await rt.blocking(std::move(write_log));

    co_await cut_off_events();
    co_return *end_reason_;
}

void SessionLoop::on_host(proto::HostMsg msg) {
    using H = proto::HostMsg;
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, H::StreamSize>) {
                {
                    std::lock_guard lock(stream_size_->mu);
                    stream_size_->width = m.width;
                    stream_size_->height = m.height;
                }
                event(ViewerEvent{ViewerEvent::StreamSize{m.width, m.height, m.display}});
            } else if constexpr (std::is_same_v<T, H::ClipboardText>) {
                if (clip_) clip_->set_text(std::move(m.text));
                event(ViewerEvent{ViewerEvent::RemoteClipboardFiles{std::nullopt}});
            } else if constexpr (std::is_same_v<T, H::FilesResult>) {
                if (paste_pending_)
                    paste_done(m.ok, m.message);
                else
                    event(ViewerEvent{ViewerEvent::Info{host_notice(m.message)}});
            } else if constexpr (std::is_same_v<T, H::Pong>) {
                const std::uint64_t now = platform::process_clock_us();
                counters_->rtt_us.store(now >= m.stamp ? now - m.stamp : 0);
            } else if constexpr (std::is_same_v<T, H::Info>) {
                event(ViewerEvent{ViewerEvent::Info{host_notice(m.text)}});
            } else if constexpr (std::is_same_v<T, H::Closing>) {
                // Kept as the host wrote it, bounded: the record holds it and
                // the window translates it when it shows it.
                end_reason_ = core::one_line(m.reason, kNoticeChars);
            } else if constexpr (std::is_same_v<T, H::ClipboardFiles>) {
                if (clip_)
                    event(ViewerEvent{ViewerEvent::RemoteClipboardFiles{
                        ViewerEvent::ClipboardOffer{std::move(m.names), m.count}}});
            } else if constexpr (std::is_same_v<T, H::HostInfo>) {
                host_protocol_ = m.version;
                host_allows_resize_ = m.fit;
                event(ViewerEvent{ViewerEvent::HostInfo{m.fit, m.version}});
                event(ViewerEvent{ViewerEvent::BrowseAvailable{browse_allowed()}});
            } else if constexpr (std::is_same_v<T, H::Perms>) {
                perms_ = m.perms;
                event(ViewerEvent{ViewerEvent::Perms{perms_}});
                event(ViewerEvent{ViewerEvent::BrowseAvailable{browse_allowed()}});
                audio_reevaluate();
            } else if constexpr (std::is_same_v<T, H::HostMic>) {
                event(ViewerEvent{ViewerEvent::HostMic{m.on}});
            } else if constexpr (std::is_same_v<T, H::DirListing>) {
                const std::uint64_t id = m.listing.id;
                proto::DirListing copy = m.listing;
                if (!kuyruk_->kuyruk.yonlendirici.dizin(id, std::move(m.listing)))
                    event(ViewerEvent{ViewerEvent::Listing{std::move(copy)}});
            } else if constexpr (std::is_same_v<T, H::OpResult>) {
                if (!kuyruk_->kuyruk.yonlendirici.sonuc(m.id, m.ok, m.message))
                    event(ViewerEvent{ViewerEvent::BrowseResult{m.ok, dil::t_tel(m.message)}});
            } else if constexpr (std::is_same_v<T, H::Accepted>) {
                // Repeated while the session runs, it carries the host's
                // displays as they now are.
                event(ViewerEvent{ViewerEvent::Displays{std::move(m.displays)}});
            }
            // The other handshake messages (pairing, approval, refusal) mean
            // nothing once the session runs.
        },
        msg.v);
}

void SessionLoop::on_command(ViewerCmd cmd) {
    using C = ViewerCmd;
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::Input>) {
                on_input(std::move(c.event));
            } else if constexpr (std::is_same_v<T, C::Settings>) {
                queue(proto::ViewerMsg{proto::ViewerMsg::Settings{c.settings}});
            } else if constexpr (std::is_same_v<T, C::Action>) {
                queue(proto::ViewerMsg{proto::ViewerMsg::Action{c.action}});
            } else if constexpr (std::is_same_v<T, C::SendFiles>) {
                usage_->dosya_gonderme = true;
                send_local_files(tasks_.spawner(), paste_failed_, files_conn_, events_, s_.repaint,
                                 std::move(c.paths), SendMode::Explicit);
            } else if constexpr (std::is_same_v<T, C::FetchRemoteClipboardFiles>) {
                clipboard_requests_->fetch_add(1);
                queue(proto::ViewerMsg{proto::ViewerMsg::PasteFiles{}});
                event(ViewerEvent{ViewerEvent::RemoteClipboardFiles{std::nullopt}});
            } else if constexpr (std::is_same_v<T, C::Resize>) {
                if (host_allows_resize_) queue(proto::ViewerMsg{proto::ViewerMsg::Resize{c.width, c.height}});
            } else if constexpr (std::is_same_v<T, C::Refresh>) {
                queue(proto::ViewerMsg{proto::ViewerMsg::RequestKeyframe{}});
            } else if constexpr (std::is_same_v<T, C::Audio>) {
                audio_touched_ = true;
                audio_apply(c.system, c.mic);
            } else if constexpr (std::is_same_v<T, C::Volume>) {
                const float v = std::clamp(c.volume, 0.0f, 1.5f);
                ses_->duzey_ayarla(v);
            } else if constexpr (std::is_same_v<T, C::Queue>) {
                if (browse_allowed()) {
                    usage_->dosya_tarayici = true;
                    kuyruk_->komutlar.send(std::move(c.komut));
                } else {
                    event(ViewerEvent{ViewerEvent::BrowseResult{
                        false, std::string(dil::t("Uzak bilgisayar dosyalara göz atmaya izin vermiyor"))}});
                }
            } else if constexpr (std::is_same_v<T, C::Close>) {
                close_requested_ = true;
            }
        },
        cmd.v);
}

void SessionLoop::on_clipboard(clipboard::ClipEvent e) {
    if (auto* t = std::get_if<clipboard::ClipEvent::Text>(&e.v)) {
        pending_files_.reset();
        usage_->pano = true;
        queue(proto::ViewerMsg{proto::ViewerMsg::ClipboardText{std::move(t->text)}});
    } else if (auto* f = std::get_if<clipboard::ClipEvent::Files>(&e.v)) {
        // Local files reach the host only through a paste or an explicit send.
        pending_files_ = std::move(f->paths);
    }
}

bool SessionLoop::modifier_held() const {
    return held_keys_.contains(paste_mods_[0]) || held_keys_.contains(paste_mods_[1]);
}

void SessionLoop::on_input(proto::InputEvent ev) {
    bool swallowed = false;
    if (auto* k = std::get_if<proto::InputEvent::Key>(&ev.v)) {
        if (k->code == KeyCode::KeyV) {
            swallowed = paste_key(k->pressed);
        } else if (k->pressed) {
            held_keys_.insert(k->code);
        } else {
            held_keys_.erase(k->code);
        }
    } else if (std::holds_alternative<proto::InputEvent::ReleaseAll>(ev.v)) {
        held_keys_.clear();
    }
    if (swallowed) return;
    usage_->denetim = true;
    queue(proto::ViewerMsg{proto::ViewerMsg::Input{std::move(ev)}});
}

bool SessionLoop::paste_key(bool pressed) {
    if (!pressed) {
        if (swallow_v_release_) {
            swallow_v_release_ = false;
            return true;
        }
        held_keys_.erase(KeyCode::KeyV);
        return false;
    }
    if (modifier_held()) {
        // A failed copy sends no result: the paste is over and its files
        // are offered again.
        if (paste_pending_ && paste_failed_->exchange(false)) {
            paste_pending_ = false;
            if (!pending_files_) pending_files_ = std::move(inflight_files_);
            inflight_files_.reset();
        }
        if (paste_pending_) {
            swallow_v_release_ = true;
            return true;
        }
        if (pending_files_) {
            std::vector<std::filesystem::path> files = std::move(*pending_files_);
            pending_files_.reset();
            inflight_files_ = files;
            paste_pending_ = true;
            swallow_v_release_ = true;
            event(ViewerEvent{ViewerEvent::Info{std::string(dil::t("Dosyalar karşı tarafa kopyalanıyor; bitince yapıştırılacak"))}});
            send_local_files(tasks_.spawner(), paste_failed_, files_conn_, events_, s_.repaint, std::move(files),
                             SendMode::Paste);
            return true;
        }
    }
    held_keys_.insert(KeyCode::KeyV);
    return false;
}

void SessionLoop::paste_done(bool ok, const std::string& text) {
    paste_pending_ = false;
    inflight_files_.reset();
    if (!ok) {
        event(ViewerEvent{ViewerEvent::Info{host_notice(text)}});
        return;
    }
    KeyCode mod = paste_mods_[0];
    const bool held = modifier_held();
    if (!held_keys_.contains(paste_mods_[0]) && held_keys_.contains(paste_mods_[1])) mod = paste_mods_[1];
    tasks_.spawn(deferred_paste(PasteKeys{out_, mod, held, s_.timing.paste_delay}));
    event(ViewerEvent{ViewerEvent::Info{std::string(dil::t("Dosyalar kopyalandı ve yapıştırıldı"))}});
}

void SessionLoop::audio_apply(bool system, bool mic) {
    const bool s = system && perms_.audio_out;
    const bool m = mic && perms_.audio_in;
    // Sound counts once it arrives (datagram_receiver); the microphone once
    // the host lets it in, which its permission says.
    if (m) usage_->mikrofon = true;
    ses_->alma_izni(s);
    system_audio_on_ = s;
    mic_on_ = m;
    if (host_protocol_ >= 4) queue(proto::ViewerMsg{proto::ViewerMsg::Audio{s, m}});
    tasks_.spawn(mic_action(MicAction{s_.repaint, ses_, events_, m, s}));
}

void SessionLoop::audio_reevaluate() {
    if ((system_audio_on_ && !perms_.audio_out) || (mic_on_ && !perms_.audio_in)) {
        audio_apply(system_audio_on_, mic_on_);
        return;
    }
    if (s_.options.audio && !system_audio_on_ && perms_.audio_out && !audio_touched_) {
        // Remote audio starts by itself once; after the user has chosen,
        // permission changes never restart it.
        audio_touched_ = true;
        ses_->alma_izni(true);
        system_audio_on_ = true;
        mic_on_ = false;
        if (host_protocol_ >= 4) queue(proto::ViewerMsg{proto::ViewerMsg::Audio{true, false}});
        tasks_.spawn(mic_action(MicAction{s_.repaint, ses_, events_, false, true}));
    }
}

}  // namespace

asio::awaitable<core::Result<std::string>> run(SessionStart start) {
    SessionLoop session(start);
    co_return co_await session.run();
}

}  // namespace viewer
