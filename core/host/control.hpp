// The session's control loop: reads the viewer's messages one at a time,
// checks each against the live permissions and turns it into work; and the
// writer task that alone writes the host's side of the control stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/media/audio.hpp"
#include "core/media/clipboard.hpp"
#include "core/base_error/error.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/capture_thread.hpp"
#include "core/host/internal.hpp"
#include "core/host/resize_thread.hpp"
#include "core/host/session_displays.hpp"
#include "core/host/stream.hpp"
#include "core/net/quic.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/base/thread.hpp"
#include "proto/session.hpp"

namespace host {

// The files the local clipboard last held, for the viewer to fetch.
struct ClipboardFileSlot {
    std::mutex mu;
    std::optional<std::vector<std::filesystem::path>> paths;
};

// The running video stream of a session.
// Messages waiting for the session's control-stream writer. Far more than a
// viewer that reads ever leaves queued; one that stops reading while it keeps
// asking fills it, and the session ends instead of the queue growing.
inline constexpr std::size_t kWriterQueueLimit = 1024;
inline constexpr std::string_view kViewerNotReading = "host.viewer_not_reading";

struct RunningStream {
    std::shared_ptr<StreamCtl> ctl;
    core::TaskHandle sender;
    core::Thread capture;
};

// Sets `stop`, aborts the sender and stops and joins the capture thread.
void stop_stream(std::optional<RunningStream>& current);

// Everything the loop works with; owned by the session, borrowed here.
// At most one Pong waits in the writer's queue: a Ping that comes meanwhile
// leaves only its stamp here, and the writer answers the latest one once it
// has written everything queued before it (a Pong never overtakes a message
// sent before its Ping). A viewer that pings without reading cannot grow the queue,
// and the last Ping is always answered.
struct PongSlot {
    std::mutex mu;
    bool queued = false;
    std::optional<std::uint64_t> next;
};

struct ControlCtx {
    net::RecvStream* control = nullptr;
    net::Connection conn;
    std::shared_ptr<Shared> shared;
    std::uint64_t id = 0;
    std::shared_ptr<PermCell> perms;
    core::Sender<proto::HostMsg> outgoing;
    std::shared_ptr<audio::OturumSesi> audio;
    core::Sender<InputCmd> input;
    core::Sender<WindowSize> resize;
    std::shared_ptr<SessionDisplays> displays;
    std::shared_ptr<SharedDisplay> target;
    std::shared_ptr<const clipboard::ClipboardSync> clipboard;  // null when sync is off
    std::shared_ptr<ClipboardFileSlot> clipboard_files;
    std::shared_ptr<gunluk::Kullanim> usage;
    bool allow_resize = false;
    bool system_audio = false;
    std::optional<std::string> system_audio_warning;  // present exactly without system audio
    std::optional<RunningStream> stream;
    std::set<std::string> denied_features;
    std::shared_ptr<PongSlot> pong = std::make_shared<PongSlot>();
    // The session's tasks: the loop's handlers and the workers beside it.
    core::TaskGroup tasks;

    CaptureEnv capture_env = native_capture_env();
    std::chrono::milliseconds restart_delay{400};
    // How often the session looks for displays that came or went.
    std::chrono::milliseconds display_watch{1000};
};

// Runs until the viewer leaves or the connection closes (success) or a
// message cannot be read (its error). A handler's failure is a notice, never
// the end of the session.
asio::awaitable<core::Result<void>> control_loop(ControlCtx& ctx);

// Writes every queued message, in queue order, until the queue closes or a
// write fails; the send half is closed with it. With a Pong slot it answers
// the stamp left there after each Pong it writes.
asio::awaitable<void> msg_writer(core::Receiver<proto::HostMsg> queue, net::SendStream send,
                                 std::shared_ptr<PongSlot> pong = nullptr);

// A notice shown to the viewer.
proto::HostMsg notice(std::string text);

}  // namespace host
