// The viewer window of one outgoing session: its whole state, the start that
// prepares it, the frame that applies the session's events and draws the
// panels, and the pieces of those panels that have rules of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/kit/modal.hpp"
#include "app/ortak/brand.hpp"
#include "app/viewer/dosyalar.hpp"
#include "core/base_error/error.hpp"
#include "core/base/runtime.hpp"
#include "core/main_ui/transfer_line.hpp"
#include "core/stores/config.hpp"
#include "core/viewer/viewer.hpp"
#include "proto/perms.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"
#include "qor-cizici/uygulama.hpp"

namespace viewer_ui {

using Clock = std::chrono::steady_clock;

// What the start hands to the creator.
struct ViewerStart {
    core::Runtime* runtime = nullptr;
    viewer::Target target;
    config::Config config;
    std::optional<proto::ErisimBelgesi> support_certificate;
    std::optional<std::string> password;
    proto::StreamSettings settings;
    bool support_failed = false;
};

// The first stream settings, from the stored ones: fps clamped to 15..120,
// quality by its exact stored word, width as stored, no drawn cursor.
proto::StreamSettings initial_settings(const config::Config& cfg);
// A display's name as the host sent it, in the window's language: the
// host's own label "Ekran 2 (1280x1024)" (" • ana" after the main one) is
// worded anew; any other name stays as it came. One line either way.
std::string display_label(std::string_view host_name);

// "{product} — {label}".
std::string start_title(const viewer::Target& target);
// "{product} — {host} (macOS|Windows|Linux|Diğer)".
std::string connected_title(const std::string& host, proto::Platform os);

struct ConnState {
    struct Status {
        std::string text;
    };
    struct AwaitingApproval {};
    struct Connected {};
    struct Ended {
        std::string reason;
    };
    std::variant<Status, AwaitingApproval, Connected, Ended> v;

    bool connected() const { return std::holds_alternative<Connected>(v); }
};

struct KeyChange {
    std::string received_fingerprint;
    std::string stored_fingerprint;
    std::string stored_name;
};

// The clipboard file copy shown in the copy strip.
using CopyProgress = main_ui::TransferProgress;

struct ClipboardOffer {
    std::vector<std::string> names;
    std::uint32_t count = 0;
};

struct Peer {
    std::string name;
    std::vector<proto::DisplayInfo> displays;
    std::string detail;
    std::uint8_t os = 0;  // 0 macOS, 1 Windows, 2 Linux, 3 other
};

struct Stats {
    std::uint64_t lost = 0;
    float fps = 0, mbps = 0, rtt_ms = 0, decode_ms = 0;
    std::uint32_t width = 0, height = 0;
};

// A host's name is shown as one line of at most this many characters, so
// no name pushes the toolbar's buttons off the window.
inline constexpr std::size_t kPeerNameChars = 48;
// The notices kept at once: the strip shows the newest (one line of at most
// viewer::kNoticeChars characters), the older ones wait their six seconds.
inline constexpr std::size_t kNoticesKept = 4;
// Stream starts asked for and not yet reported that the window keeps.
inline constexpr std::size_t kDisplaysAskedKept = 8;
// Names of displays the host no longer lists are kept up to this many: a
// host that keeps renumbering must not grow the window's memory.
inline constexpr std::size_t kDisplayNamesKept = 128;

struct Notice {
    Clock::time_point at;
    std::string text;
};

// A running session as the window holds it.
struct SessionPair {
    viewer::ViewerHandle handle;
    std::shared_ptr<viewer::FrameSlot> slot;
    core::TaskGroup task;
};

// What a window takes from outside that tests replace.
struct Seams {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Starts a session; the default is viewer::connect on the runtime.
    std::function<viewer::Session(const config::Config&, const viewer::Target&, viewer::ConnectOptions,
                                  viewer::Repaint)>
        connect;
    // How long closing the window waits for the session's end (its goodbye
    // said and its history record written).
    std::chrono::milliseconds exit_wait{2000};
    // The clipboard's text (X CLIPBOARD), none when it holds none.
    std::function<std::optional<std::string>()> clipboard_text;
    // Where the settings live for the exit path's reload and save.
    std::function<core::Result<config::Config>()> load_config = [] { return config::Config::load(); };
    std::function<core::Result<void>(const config::Config&)> save_config = [](const config::Config& c) {
        return c.save();
    };
    // The known-devices store write of the trust button.
    std::function<void(const std::string& target, const std::string& fp, const std::string& name)> remember;
    // The multi-file picker: chosen paths, empty when cancelled.
    std::function<std::vector<std::filesystem::path>(const std::string& title)> pick_files;
};

class ViewerApp : public qor_cizici::Uygulama {
public:
    ViewerApp(ViewerStart start, Seams seams = {});
    ~ViewerApp() override;

    void ui(qor_cizici::Ui& ui) override;
    void raw_input_hook(qor_cizici::Context& ctx, qor_cizici::RawInput& input) override;
    void on_exit() override;

    // (Re)starts the session and resets what belongs to one session.
    void connect(qor_cizici::Context& ctx);
    // Each in order through the session; all dropped without one.
    void send_commands(std::vector<viewer::ViewerCmd> cmds);
    void send(viewer::ViewerCmd cmd);
    void input(proto::InputEvent e);
    void notice(std::string text);
    // The host reported display `now` where the window expected `gone`: the
    // host no longer has `gone`, so it leaves the picker, with a notice.
    void display_gone(std::uint32_t gone, std::uint32_t now);
    // One session event, as the frame applies it.
    void apply_event(viewer::ViewerEvent ev, qor_cizici::Context& ctx);
    // The frame steps apart from drawing, for tests.
    void collect_events(qor_cizici::Context& ctx);
    void take_frame(qor_cizici::Context& ctx);
    void fit_resolution(qor_cizici::Context& ctx, qor_cizici::Vec2 content);
    // The input step of a frame (after the panels).
    void forward_input(qor_cizici::Context& ctx);

    // ---- state -------------------------------------------------------------
    core::Runtime* runtime = nullptr;
    viewer::Target target;
    dosyalar::Tarayici browser;
    std::optional<qor_cizici::TextureHandle> frame_texture;
    std::optional<qor_cizici::TextureHandle> logo_texture;
    ConnState state;
    config::Config config;
    std::string password;
    std::string route;
    std::vector<std::uint8_t> pressed_buttons;
    std::vector<qor_cizici::Event> held_events;
    std::vector<Notice> notices;
    std::string identity;
    std::optional<proto::ErisimBelgesi> support_certificate;
    std::optional<Peer> peer;
    std::optional<CopyProgress> copy_progress;
    std::optional<ClipboardOffer> clipboard_offer;
    std::optional<std::string> mic_error;
    std::optional<KeyChange> key_change;
    std::optional<std::tuple<std::uint32_t, std::uint32_t, Clock::time_point>> fit_candidate;
    proto::SessionPerms perms;
    proto::StreamSettings settings;
    std::set<proto::keys::KeyCode> pressed_keys;
    std::optional<SessionPair> session;
    std::optional<core::Receiver<viewer::ViewerEvent>> events;
    Stats stats;
    std::uint64_t last_frame_seq = 0;
    std::uint64_t frame_w = 0, frame_h = 0;
    std::optional<qor_cizici::Rect> picture_rect;
    std::optional<std::pair<float, float>> last_pointer;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_last_sent;
    float volume = 1;
    bool toolbar_visible = true;
    bool fullscreen = false;
    bool swap_cmd_ctrl = false;
    bool show_stats = true;
    bool focus_password = false;
    bool fit_supported = false;
    bool fit_to_window = false;
    bool listen_audio = false;
    bool microphone = false;
    bool remote_talking = false;
    bool identity_known = false;
    // The displays of the stream starts the window asked for and has not yet
    // seen reported, oldest first (each start reports its display once), and
    // the one the host last said it shows: the display box names that one,
    // never a choice the host has not yet started. The host names its
    // displays when it accepts and again whenever they change; a display it
    // leaves on its own is one it lost.
    std::deque<std::uint32_t> displays_asked;
    std::optional<std::uint32_t> display_shown;
    // Every display the host named in this session, by number: a notice
    // names a gone display also once the host's list has dropped it.
    std::map<std::uint32_t, std::string> display_names;
    bool perms_received = false;
    bool accept_changed_key = false;
    bool restart_confirm_open = false;
    // The window's own dialogs (the restart confirmation).
    kit::ModalLayer modals;

    // ---- what the frame keeps beside the record ---------------------------
    Seams seams;
    // Uploads: how many times the texture was made or replaced whole, and
    // updated in place (tests read them).
    std::uint32_t texture_replacements = 0;
    std::uint32_t texture_updates = 0;
    // The raw input of the coming frame, as the hook left it.
    std::vector<qor_cizici::Event> frame_events;
    std::vector<std::filesystem::path> frame_drops;
    bool window_focused = true;
    std::optional<qor_cizici::Pos2> pointer;
    // The picture may take a press: the pointer is over it and nothing
    // (a window, menu, popup or modal) lies above it.
    bool picture_takes_press = false;
    // A dialog or an open list stood above the picture at the end of the
    // last frame, and stands above it in this one (kit::layer_holds_keyboard):
    // a key that came while either did was typed at that layer, and so was
    // the key that closed it.
    bool layer_was_above = false;
    bool layer_above = false;
    bool text_field_active = false;
    float toolbar_height = 0;
    float notice_anim = 0;

private:
    viewer::FrameSlot::Picture picture_buf_;
    bool warned_texture_ = false;
    std::optional<Clock::time_point> slider_changed_;
};

// The panels, each given the window state.
void remote_screen_panel(ViewerApp& app, qor_cizici::Ui& ui, qor_cizici::Rect area);
// Prunes notices 6 whole seconds old or older (future ones stay) and shows
// the newest.
void notice_strip(std::vector<Notice>& notices, Clock::time_point now, qor_cizici::Ui& ui);
void prune_notices(std::vector<Notice>& notices, Clock::time_point now);
// Requests of the connection card for this frame.
struct CardRequests {
    bool retry = false;
    bool close = false;
};
void connection_card(ViewerApp& app, qor_cizici::Ui& ui, CardRequests& req);
// The copy strip's lines, at most 420 points wide and no wider than `room`:
// each line from the start side, cut with "…" where it is too long.
void clipboard_copy_progress(bool outgoing, std::uint64_t done, std::uint64_t total, const std::string& name,
                             const std::string& path, const brand::Brand& b, qor_cizici::Ui& ui, float room);
void toolbar(ViewerApp& app, qor_cizici::Ui& ui);
void remote_actions_menu(ViewerApp& app);
void restart_dialog(ViewerApp& app, qor_cizici::Ui& ui, bool& confirmed, bool& cancelled);

// The picture's place in `area`: scaled by the smaller ratio (the one that
// is a number), not bounded, centred, not rounded.
qor_cizici::Rect letterbox(qor_cizici::Rect area, double w, double h);
std::string badge_text(const Stats& s, const std::string& route);
// "%{p}  ·  {done} / {total}", the amounts as every size is shown
// (core::boyut_yazisi), a total of 0 counted as 1 for the percentage.
std::string copy_amount_text(std::uint64_t done, std::uint64_t total);
// W or H of the fit logic: rounded half away from zero, at least 1, saturated.
std::uint32_t fit_dimension(float points);

std::unique_ptr<qor_cizici::Uygulama> create_viewer_app(ViewerStart start, qor_cizici::Context& ctx,
                                                        Seams seams = {});

// The support certificate of a --destek start: the stored sign-in must be
// there with role "destek" or "yonetici"; the request goes to the server
// with the ID's digits or, for an address, an empty target. The request
// runs on `rt` while this thread waits for it.
core::Result<proto::ErisimBelgesi> support_certificate(core::Runtime& rt, const config::Config& cfg,
                                                       const viewer::Target& target);
core::Error kurumsal_oturum_yok_hatasi();

// The whole role: prepares the start and runs the window to its end.
core::Result<void> run_viewer_window(core::Runtime& rt, config::Config cfg, std::string target,
                                     std::optional<std::string> password, bool destek);

}  // namespace viewer_ui
