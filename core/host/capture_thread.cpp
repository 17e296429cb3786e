#include "core/host/capture_thread.hpp"

#include <algorithm>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/host/internal.hpp"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CaptureEnv native_capture_env() {
    CaptureEnv env;
    env.start_capture = [](const platform::Display& d, const platform::CaptureConfig& c) {
        return platform::mac::start_capture(d, c);
    };
    env.displays = [] { return platform::mac::displays(); };
    return env;
}

std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t pixel_width, std::uint32_t pixel_height,
                                                     std::uint32_t max_width) {
    std::uint64_t w = pixel_width;
    std::uint64_t h = pixel_height;
    const std::uint64_t limit = (max_width >= 1 && max_width <= 4095) ? max_width : 4096;
    if (w > limit) {
        h = h * limit / w;
        w = limit;
    }
    if (h > 2304) {
        w = w * 2304 / h;
        h = 2304;
    }
    // The encoder wants even sides and no picture smaller than a few macroblocks.
    if (w < 65) w = 64;
    w &= ~std::uint64_t{1};
    if (h < 65) h = 64;
    h &= ~std::uint64_t{1};
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

namespace {

// The entry of `list` that is `current`: the same id, or the same position
// where one of the two has no id. A display with an id of its own is never
// taken for another that now stands where it stood.
const platform::Display* same_display(const platform::Display& current, const std::vector<platform::Display>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) {
        if (current.id != 0 && d.id != 0) return d.id == current.id;
        return d.x == current.x && d.y == current.y;
    });
    return it != list.end() ? &*it : nullptr;
}

}  // namespace

std::optional<platform::Display> refind_display(const platform::Display& current,
                                                const std::vector<platform::Display>& list) {
    const platform::Display* found = same_display(current, list);
    if (!found) return std::nullopt;
    platform::Display out = *found;
    out.index = current.index;  // the viewer's choice stays as it asked
    return out;
}

std::optional<platform::Display> shown_display(const platform::Display& current,
                                               const std::vector<platform::Display>& list,
                                               const std::vector<platform::Display>& offered) {
    if (auto found = refind_display(current, list)) return found;
    if (list.empty()) return std::nullopt;
    if (offered.empty()) return list.front();
    // The host's list is numbered afresh when a display goes; the viewer
    // knows each display by the number it was offered under, and must never
    // see one display under another's.
    for (const auto& d : list)
        if (const platform::Display* known = same_display(d, offered)) {
            platform::Display out = d;
            out.index = known->index;
            return out;
        }
    std::uint32_t past = 0;
    for (const auto& o : offered) past = std::max(past, o.index + 1);
    platform::Display out = list.front();
    out.index = past;
    return out;
}

bool display_changed(const platform::Display& a, const platform::Display& b) {
    return a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height ||
           a.pixel_width != b.pixel_width || a.pixel_height != b.pixel_height;
}

core::Result<std::unique_ptr<platform::Capturer>> clamp_capture_size(std::uint32_t max_width,
                                                                     const core::Sender<proto::HostMsg>& outgoing,
                                                                     const platform::Display& display,
                                                                     platform::CaptureConfig& config,
                                                                     std::uint32_t applied_bitrate,
                                                                     const CaptureEnv& env) {
    std::tie(config.width, config.height) = capture_size(display.pixel_width, display.pixel_height, max_width);
    config.bitrate = applied_bitrate;
    auto capturer = env.start_capture(display, config);
    if (!capturer) return core::fail(std::move(capturer.error()));
    // A new size needs a key frame before the viewer's decoder can follow.
    (*capturer)->request_keyframe();
    const auto [w, h] = (*capturer)->size();
    outgoing.send(proto::HostMsg{proto::HostMsg::StreamSize{w, h, display.index}});
    return std::move(*capturer);
}

namespace {

void rebuild_failed(const core::Sender<HostEvent>& events, const core::Error& e) {
    events.send(HostEvent{HostEvent::Info{dil::bicimle(dil::t("Ekran yakalama başarısız: {}"), {e.to_string()})}});
}

}  // namespace

void capture_thread(platform::Display display, std::shared_ptr<SharedDisplay> target,
                    core::Sender<proto::HostMsg> outgoing, proto::StreamSettings settings,
                    std::shared_ptr<StreamCtl> ctl, FrameSender frames, core::Sender<HostEvent> events,
                    StartReport report, CaptureEnv env, std::stop_token stop) {
    const auto stopping = [&] { return ctl->stop.load() || stop.stop_requested(); };
    platform::CaptureConfig config;
    std::tie(config.width, config.height) = capture_size(display.pixel_width, display.pixel_height, settings.max_width);
    config.fps = clamp_fps(settings.max_fps);
    config.bitrate = ctl->target_bitrate.load();
    config.show_cursor = settings.show_cursor;
    // Asked for always; the layer falls back to the software encoder itself.
    config.hardware = true;

    auto started = env.start_capture(display, config);
    if (!started) {
        std::move(report).send(core::fail(std::move(started.error())));
        return;
    }
    std::unique_ptr<platform::Capturer> capturer = std::move(*started);
    {
        const auto [w, h] = capturer->size();
        std::move(report).send(CaptureStarted{w, h, capturer->encoder_name()});
    }
    std::uint32_t applied = config.bitrate;
    bool paused = false;
    auto last_check = Clock::now();
    if (stopping()) return;

    // A new capturer for the display as it now stands; false when none can
    // be made, which has been reported.
    const auto rebuild = [&] {
        auto rebuilt = clamp_capture_size(settings.max_width, outgoing, display, config, applied, env);
        if (!rebuilt) {
            rebuild_failed(events, rebuilt.error());
            return false;
        }
        capturer = std::move(*rebuilt);
        paused = false;
        return true;
    };

    // Input, the stream's size and the viewer's picker all follow the
    // display the picture shows, also when the watched one went away and the
    // capture fell back to the first.
    const auto moved = [&](const platform::Display& found) {
        return found.id != display.id || found.index != display.index || display_changed(found, display);
    };

    // A display the viewer was never offered keeps the number it was given
    // when the stream fell back to it, so the next one is told apart.
    const auto numbered = [&](const platform::Display& d) {
        if (env.offered.empty()) return;
        if (std::none_of(env.offered.begin(), env.offered.end(), [&](const auto& o) { return o.index == d.index; }))
            env.offered.push_back(d);
    };

    for (;;) {
        if (Clock::now() - last_check >= env.display_check) {
            last_check = Clock::now();
            auto found = shown_display(display, env.displays(), env.offered);
            if (found && moved(*found)) {
                log()->info("gösterilen ekran değişti; yakalama yeniden kuruluyor id={} w={} h={}", found->id,
                            found->pixel_width, found->pixel_height);
                target->set(*found);
                display = *found;
                numbered(display);
                capturer.reset();
                if (!rebuild()) return;
                if (stopping()) return;
            }
        }

        if (ctl->want_keyframe.exchange(false)) capturer->request_keyframe();

        const std::uint32_t rate = ctl->target_bitrate.load();
        if (rate != applied) {
            capturer->set_bitrate(rate);
            applied = rate;
        }

        const bool should_pause = ctl->in_flight() >= ctl->window.load();
        if (should_pause != paused) {
            capturer->set_paused(should_pause);
            if (should_pause) ctl->congestion.fetch_add(1);
            paused = should_pause;
        }

        auto next = capturer->next_frame(paused ? std::chrono::milliseconds(5) : std::chrono::milliseconds(30));
        if (!next) {
            log()->warn("yakalama hatası: {}; yeniden başlatılıyor", next.error().to_string());
            capturer.reset();
            if (!core::sleep_for(stop, env.error_pause) || stopping()) return;
            if (auto found = shown_display(display, env.displays(), env.offered)) {
                if (moved(*found)) target->set(*found);
                display = *found;
                numbered(display);
            }
            last_check = Clock::now();
            if (!rebuild()) return;
        } else if (*next) {
            if (!frames.send(std::move(**next), stop)) return;
        }

        if (stopping()) return;
    }
}

core::Result<core::Thread> spawn_capture_thread(platform::Display display, std::shared_ptr<SharedDisplay> target,
                                                core::Sender<proto::HostMsg> outgoing,
                                                const proto::StreamSettings& settings, std::shared_ptr<StreamCtl> ctl,
                                                FrameSender frames, core::Sender<HostEvent> events, StartReport report,
                                                CaptureEnv env) {
    auto thread = core::Thread::start(
        "zeltrix-capture", [display = std::move(display), target = std::move(target), outgoing = std::move(outgoing),
                            settings, ctl = std::move(ctl), frames = std::move(frames), events = std::move(events),
                            report = std::move(report), env = std::move(env)](std::stop_token stop) mutable {
            capture_thread(std::move(display), std::move(target), std::move(outgoing), settings, std::move(ctl),
                           std::move(frames), std::move(events), std::move(report), std::move(env), std::move(stop));
        });
    if (!thread) return core::fail("yakalama iş parçacığı");
    return std::move(*thread);
}

}  // namespace host
