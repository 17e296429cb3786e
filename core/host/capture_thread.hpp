// The capture thread of one video stream: pulls encoded frames from the
// screen capturer into the bounded frame channel, applies the stream's
// controls and rebuilds the capturer when the display changes or fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base_error/error.hpp"
#include "core/base/thread.hpp"
#include "core/host/stream.hpp"
#include "core/host/events.hpp"
#include "core/platform/capture.hpp"
#include "core/platform/display.hpp"
#include "core/base/sync.hpp"
#include "proto/session.hpp"

namespace host {

// Where the thread gets its capturers and display lists, and how long it
// waits between display checks and after a capture error. The native ones
// unless a test needs a capturer that fails on cue.
struct CaptureEnv {
    std::function<core::Result<std::unique_ptr<platform::Capturer>>(const platform::Display&,
                                                                    const platform::CaptureConfig&)>
        start_capture;
    std::function<std::vector<platform::Display>()> displays;
    // The displays the viewer was offered, numbered as it knows them: the
    // stream reports a display under that number, also once the list has
    // been renumbered by a display going away.
    std::vector<platform::Display> offered;
    std::chrono::milliseconds display_check{1000};
    std::chrono::milliseconds error_pause{500};
};
CaptureEnv native_capture_env();

// The encoded size for a display of w x h pixels: width at most the stream's
// maximum (0 or 4096 and above: 4096), height at most 2304, both kept in
// proportion, at least 64 and even.
std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t pixel_width, std::uint32_t pixel_height,
                                                     std::uint32_t max_width);

// The first capturer's outcome, as the control loop waits for it.
struct CaptureStarted {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string encoder;
};
using StartReport = core::ReplySender<core::Result<CaptureStarted>>;

// The entry of `list` that is `current` again: the same id, or the same
// position where one of the two has no id (another display that now stands
// where a gone one stood is not it); it keeps `current`'s index.
std::optional<platform::Display> refind_display(const platform::Display& current,
                                                const std::vector<platform::Display>& list);

// The display a stream on `current` shows now: `current` again as
// refind_display finds it, else (it is gone) what the capture falls back to:
// the first of `list` that is one of `offered` (found as refind_display
// finds), under its number there; when none of them is left, the first of
// `list` under a number past every one of `offered`. Without `offered` the
// fallback keeps its own index. Nothing when the list is empty.
std::optional<platform::Display> shown_display(const platform::Display& current,
                                               const std::vector<platform::Display>& list,
                                               const std::vector<platform::Display>& offered = {});

// True when the two differ in position or size.
bool display_changed(const platform::Display& a, const platform::Display& b);

// A new capturer for `display` at the size rule's size and the applied bit
// rate, asked for a key frame, announced to the viewer with its size.
core::Result<std::unique_ptr<platform::Capturer>> clamp_capture_size(std::uint32_t max_width,
                                                                     const core::Sender<proto::HostMsg>& outgoing,
                                                                     const platform::Display& display,
                                                                     platform::CaptureConfig& config,
                                                                     std::uint32_t applied_bitrate,
                                                                     const CaptureEnv& env);

// The thread's body; runs until the stream stops (its `stop` flag or the
// thread's stop token), the frame channel closes or a capturer cannot be
// rebuilt.
void capture_thread(platform::Display display, std::shared_ptr<SharedDisplay> target,
                    core::Sender<proto::HostMsg> outgoing, proto::StreamSettings settings,
                    std::shared_ptr<StreamCtl> ctl, FrameSender frames, core::Sender<HostEvent> events,
                    StartReport report, CaptureEnv env, std::stop_token stop = {});

// Starts "zeltrix-capture"; the first capturer's outcome arrives on `report`.
// The caller owns the thread: dropping it stops and joins it. Fails only when
// the system refuses a thread.
core::Result<core::Thread> spawn_capture_thread(platform::Display display, std::shared_ptr<SharedDisplay> target,
                                                core::Sender<proto::HostMsg> outgoing,
                                                const proto::StreamSettings& settings, std::shared_ptr<StreamCtl> ctl,
                                                FrameSender frames, core::Sender<HostEvent> events, StartReport report,
                                                CaptureEnv env = native_capture_env());

}  // namespace host
