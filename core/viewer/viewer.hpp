// The face of a viewer session towards its window: where to connect, the call
// that starts a session, the handle that drives it, the commands the window
// sends and the slot in which the newest decoded picture waits. Events travel
// the other way as viewer::ViewerEvent (core/viewer/events.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/stores/config.hpp"
#include "core/files/kuyruk.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "core/viewer/events.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"

namespace net {
class Connection;
}

namespace viewer {

// The port a direct address without one is dialled on.
inline constexpr std::uint16_t kDefaultPort = 21118;

struct Target {
    // Exactly nine ASCII digits, reached through the organisation server.
    struct Id {
        std::string digits;
        bool operator==(const Id&) const = default;
    };
    // A host name or IP address, optionally with a port, dialled directly.
    struct Addr {
        std::string address;
        bool operator==(const Addr&) const = default;
    };
    std::variant<Id, Addr> v;

    // What a person typed, trimmed of white space: digits, spaces and '-'
    // making exactly nine digits are an ID; other such texts are refused (an
    // ID mistyped must never be dialled as a number form of an address). Any
    // other text is an address checked by check_address. A refusal carries
    // the text to show.
    static core::Result<Target> parse(std::string_view text);
    // The ID in display form, or the address as stored.
    std::string label() const;
    // The key of the known-devices list: the nine digits, or the address.
    const std::string& text() const;

    bool operator==(const Target&) const = default;
};

// A direct address as a person may give it: a dotted-quad IPv4 address or a
// host name, each with an optional port of 1..65535. IPv6 is refused (the
// session sockets are IPv4), and so are the number forms the resolver would
// also read as IPv4 ("12345", "127.1", "0x7f.1", leading zeros).
core::Result<void> check_address(std::string_view address);

struct ConnectOptions {
    std::optional<std::string> password;
    std::optional<proto::ErisimBelgesi> support_certificate;
    proto::StreamSettings stream;
    float volume = 1.0f;
    bool clipboard_sync = true;
    bool audio = true;
    // Set only after the user chose to trust a host whose key changed.
    bool trust_new_key = false;
};

struct ViewerCmd {
    struct Input {
        proto::InputEvent event;
    };
    struct Settings {
        proto::StreamSettings settings;
    };
    struct Action {
        proto::SpecialAction action;
    };
    struct SendFiles {
        std::vector<std::filesystem::path> paths;
    };
    struct FetchRemoteClipboardFiles {};
    struct Resize {
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Refresh {};
    struct Audio {
        bool system;
        bool mic;
    };
    struct Volume {
        float volume;
    };
    struct Queue {
        kuyruk::Komut komut;
    };
    struct Close {};

    std::variant<Input, Settings, Action, SendFiles, FetchRemoteClipboardFiles, Resize, Refresh, Audio, Volume, Queue,
                 Close>
        v;
};

// The newest decoded picture, shared by the decode thread and the window.
struct FrameSlot {
    struct Picture {
        // 4 bytes a pixel (blue, green, red, alpha 255: the decode thread
        // writes them in the order the window's textures take as they are),
        // rows top to bottom, each exactly 4 × width bytes.
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t host_seq = 0;
    };

    std::mutex mu;
    std::optional<Picture> frame;
    // One more for every picture stored; read without the lock.
    std::atomic<std::uint64_t> seq{0};

    // Swaps `picture` in; `picture` gets the previous buffer back for reuse
    // (empty before the first). The caller calls the repaint notifier after.
    void publish(Picture& picture);
    // A copy of the newest picture, if any.
    std::optional<Picture> copy();
    // The newest picture copied into `out`, whose buffer serves again when it
    // is large enough; false (and `out` untouched) before the first.
    bool copy_into(Picture& out);
};

// The window's side of the command channel; copies share it. A command sent
// after the session has ended is dropped; nothing here blocks or fails.
class ViewerHandle {
public:
    ViewerHandle() = default;
    explicit ViewerHandle(core::Sender<ViewerCmd> commands) : commands_(std::move(commands)) {}

    void send(ViewerCmd cmd) const { commands_.send(std::move(cmd)); }
    void input(proto::InputEvent event) const { send(ViewerCmd{ViewerCmd::Input{std::move(event)}}); }

private:
    core::Sender<ViewerCmd> commands_;
};

// Every wait of a session and the seams tests replace. Defaults are the
// product's.
struct Timing {
    // The server link, candidate exchange, relay delay and race; its sleep
    // also makes the pauses before another try at a busy host.
    rendezvous::Timing rendezvous;
    // Transport settings of the session connection; empty: the usual ones.
    std::optional<tls::TransportSettings> transport;
    // The goodbye's head start before the session ends.
    std::chrono::milliseconds bye_wait{100};
    // How long the writer may take to flush at the end.
    std::chrono::milliseconds writer_wait{200};
    // Files copied for a paste: the delay before the paste keys.
    std::chrono::milliseconds paste_delay{400};
    // The statistics interval.
    std::chrono::milliseconds stats_interval{1000};
    // The audio rate timer's interval.
    std::chrono::milliseconds audio_rate_interval{400};
    // The certificate chain the host presented; empty: the connection's.
    // Lets a test present a host without a certificate, which TLS cannot.
    std::function<std::vector<std::vector<std::uint8_t>>(const net::Connection&)> peer_certificates;
};

// What viewer::connect hands to the window.
struct Session {
    ViewerHandle handle;
    std::shared_ptr<FrameSlot> slot;
    core::Receiver<ViewerEvent> events;
    // The session task. Dropping it aborts the session at once; a session
    // closed through its handle first says goodbye and writes its record.
    core::TaskGroup task;
};

// Starts one viewer session on the runtime and returns at once; never fails:
// every failure arrives later as ViewerEvent::Closed, the last event.
Session connect(core::Runtime& runtime, config::Config config, Target target, ConnectOptions options,
                Repaint repaint, Timing timing = {});

// Sends ViewerEvent::Status with the text, then repaints. A gone window is
// ignored.
rendezvous::StatusCallback status_callback(core::Sender<ViewerEvent> events, Repaint repaint);

// The session task: one attempt at version 6 and, when the host refuses that
// version, exactly one more at version 2; ends with ViewerEvent::Closed.
asio::awaitable<void> run_with_retry(Target target, config::Config config, ConnectOptions options,
                                     core::Receiver<ViewerCmd> commands, core::Sender<ViewerEvent> events,
                                     std::shared_ptr<FrameSlot> slot, Repaint repaint, Timing timing = {});

}  // namespace viewer
