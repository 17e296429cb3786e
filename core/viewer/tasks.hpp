// The small tasks that run beside a viewer session's loop: the control
// writer, the acceptor of the host's one-way streams, the transfer-queue
// pump, the statistics, the audio datagrams and bit-rate timer, file sending,
// the deferred paste and the microphone switch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/media/audio.hpp"
#include "core/media/audio_net.hpp"
#include "core/files/akis.hpp"
#include "core/stores/gunluk.hpp"
#include "core/files/kuyruk.hpp"
#include "core/net/quic.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/viewer/decode.hpp"
#include "core/viewer/events.hpp"
#include "core/viewer/file_service.hpp"
#include "proto/keys.hpp"
#include "proto/session.hpp"

namespace viewer {

// The size of the current video stream, as the host last announced it.
struct StreamSizeCell {
    std::mutex mu;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Writes queued messages to the control stream in queue order until the queue
// is closed and empty or a write fails, then finishes the stream.
asio::awaitable<void> msg_writer(core::Receiver<proto::ViewerMsg> queue, net::SendStream control);

struct AcceptorContext {
    net::Connection connection;
    FrameSender frames;
    std::shared_ptr<SessionCounters> counters;
    kuyruk::Yonlendirici router;
    // The clipboard-files receiver's share of the session.
    ClipboardReceiveContext clipboard;
    // The session's group, which each stream's reader joins.
    core::TaskSpawner tasks;
};

// Video streams read at once: the current one and the one it replaced.
inline constexpr std::size_t kVideoReaders = 2;

// Accepts the host's one-way streams until the connection ends; each one's
// kind byte is read before the next is accepted, so they are classified in
// the order they were accepted. A video stream beyond kVideoReaders stops
// the oldest reader (and its stream).
asio::awaitable<void> stream_acceptor(AcceptorContext ctx);

// Turns transfer-queue events into window events until the queue closes.
asio::awaitable<void> queue_event_pump(core::Receiver<kuyruk::Olay> olaylar, std::shared_ptr<gunluk::Kullanim> usage,
                                       core::Sender<ViewerEvent> events, Repaint repaint);

struct StatsContext {
    net::Connection connection;
    core::Sender<proto::ViewerMsg> outgoing;
    std::shared_ptr<SessionCounters> counters;
    std::shared_ptr<StreamSizeCell> stream_size;
    core::Sender<ViewerEvent> events;
    Repaint repaint;
    std::chrono::milliseconds interval{1000};
};

// Every interval: a ping for the round trip, then the statistics event; ends
// at the first tick after the connection closed.
asio::awaitable<void> stats_task(StatsContext ctx);

// Hands every datagram to the session audio until receiving fails. The
// host's system sound counts as used once it arrives while receiving is on:
// asking for it is not having it, the host may refuse or have none.
asio::awaitable<void> datagram_receiver(net::Connection connection, std::shared_ptr<audio::OturumSesi> ses,
                                        std::shared_ptr<gunluk::Kullanim> usage);

struct AudioRate {
    std::shared_ptr<audio::QuicBaglanti> baglanti;
    std::shared_ptr<audio::OturumSesi> ses;
    std::chrono::milliseconds interval{400};
};

// Adapts the audio senders' bit rate every interval until the connection
// closes; the first step comes one interval after the start.
asio::awaitable<void> audio_rate_timer(AudioRate a);

enum class SendMode : std::uint8_t {
    Paste = 0,     // the local clipboard's files, pasted into the remote screen
    Explicit = 1,  // the window's "Dosya gönder"
};

// Starts the file send as a task of the session's group and returns at once.
// Only a failed paste send sets `paste_failed`.
void send_local_files(const core::TaskSpawner& tasks, std::shared_ptr<std::atomic<bool>> paste_failed,
                      files::ConnPtr connection,
                      core::Sender<ViewerEvent> events, Repaint repaint, std::vector<std::filesystem::path> paths,
                      SendMode mode);

// The paste shortcut to type on the host once a file paste is done.
struct PasteKeys {
    core::Sender<proto::ViewerMsg> outgoing;
    proto::keys::KeyCode modifier = proto::keys::KeyCode::MetaLeft;
    // Whether the user still holds a paste modifier.
    bool modifier_held = false;
    std::chrono::milliseconds delay{400};
};

// After the delay, types the paste shortcut on the host: V alone while the
// user still holds the modifier, else the modifier around it.
asio::awaitable<void> deferred_paste(PasteKeys keys);

struct MicAction {
    Repaint repaint;
    std::shared_ptr<audio::OturumSesi> ses;
    core::Sender<ViewerEvent> events;
    bool on = false;
    // The system-audio state, reported as given.
    bool system_audio = false;
};

// Switches the microphone on the blocking pool, then reports the audio state
// (the microphone as the audio reports it).
asio::awaitable<void> mic_action(MicAction a);

}  // namespace viewer
