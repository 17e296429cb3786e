/*
 * Turns native screen capture into a pull-style source of H.264 frames. start_capture wires a
 * native callback, on_frame, to two channels: one carries encoded frames and errors, the other
 * holds a single raw frame for the software encoder. next_frame drains them, encoding raw frames
 * on the caller's thread. The shared CaptureContext also carries a flag that stops needless
 * conversions and one spare frame buffer that travels back from the encoder to the callback. The
 * native capture must be stopped before that context is deleted.
 */
#include "core/platform/capture.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/base/log.hpp"
#include "core/native/qrz.h"
#include "core/platform/clock.hpp"
#include "core/platform/text.hpp"

namespace platform::mac {

namespace {

constexpr const char* kChannelClosed = "yakalama kanalı kapandı";

// Caps values an int cannot hold, so 3000000000 becomes 2147483647 instead of turning negative.
int as_int(std::uint32_t v) { return int(std::min<std::uint32_t>(v, std::numeric_limits<int>::max())); }

}  // namespace

// The meaning of the arguments depends on kind: 0 is an encoded frame of alen bytes in a, 1 is a
// raw NV12 picture with its two planes in a and b, and anything else is an error text in a. The
// native timestamp is ignored; frames are stamped with process_clock_us instead.
void on_frame(void* ctx, int kind, const std::uint8_t* a, std::size_t alen, const std::uint8_t* b, std::size_t blen,
              int width, int height, int key, std::uint64_t) noexcept {
    try {
        auto* context = static_cast<CaptureContext*>(ctx);
        if (context == nullptr) return;
        if (kind == 0) {
            video::EncodedFrame f;
            if (a != nullptr) f.data.assign(a, a + alen);
            f.timestamp_us = process_clock_us();
            // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
            f.width = std::uint32_t(std::max(width, 0));
            f.height = std::uint32_t(std::max(height, 0));
            f.encode_us = 0;
            f.keyframe = key != 0;
            context->frames.send(CaptureMsg{CaptureMsg::Encoded{std::move(f)}});
        } else if (kind == 1) {
            if (a == nullptr || b == nullptr || width <= 0 || height <= 0) return;
            // One raw frame waits at most: while the encoder has not taken it,
            // newer ones are dropped.
            if (context->raw_waiting.load()) return;
            const auto w = std::size_t(width), h = std::size_t(height);
            yuv::I420 frame = context->take_spare(w, h);
            // For raw frames alen and blen are bytes per row, not total sizes. The chroma plane
            // has half the rows: with h = 1080 and blen = 1920 its span covers 540 rows, 1036800
            // bytes.
            yuv::nv12_to_i420(std::span(a, alen * h), alen, std::span(b, blen * (h / 2)), blen, w, h, frame);
            core::stages::Times stages{};
            if (core::stages::enabled()) {
                // Takes the times gathered on this thread and leaves an empty set, so the next
                // frame does not inherit them.
                stages = std::exchange(core::stages::on_this_thread(), core::stages::Times{});
                stages[core::stages::kConverted] = core::stages::now_us();
            }
            // Set before the send: the receiver may take the frame and clear the flag at once, and
            // a later store here would leave it true with the channel empty, dropping every
            // following frame. A failed send clears it for the same reason.
            context->raw_waiting.store(true);
            if (!context->raw.try_send(CaptureMsg{CaptureMsg::Raw{std::move(frame), process_clock_us(), stages}}))
                context->raw_waiting.store(false);
        } else {
            const std::string text =
                a != nullptr ? lossy_utf8(std::string_view(reinterpret_cast<const char*>(a), alen)) : std::string();
            context->frames.send(CaptureMsg{CaptureMsg::Error{text}});
        }
    } catch (...) {
        // Nothing may unwind into the native layer; the frame is lost.
    }
}

yuv::I420 CaptureContext::take_spare(std::size_t w, std::size_t h) {
    {
        std::lock_guard lock(spare_mu);
        // The low bit is masked off to compare even sizes: a request for 1367 x 769 matches a
        // spare of 1366 x 768. A spare of another size stays put until give_back replaces it.
        if (spare && spare->width == (w & ~std::size_t{1}) && spare->height == (h & ~std::size_t{1})) {
            yuv::I420 frame = std::move(*spare);
            spare.reset();
            return frame;
        }
    }
    return yuv::I420(w, h);
}

// Replaces whatever spare was held; nullopt just releases it.
void CaptureContext::give_back(std::optional<yuv::I420> frame) {
    std::lock_guard lock(spare_mu);
    spare = std::move(frame);
}

MacCapturer::MacCapturer(core::Receiver<CaptureMsg> frames, core::Receiver<CaptureMsg> raw,
                         std::optional<video::SoftEncoder> encoder, void* handle, CaptureContext* context,
                         std::uint32_t width, std::uint32_t height, bool hardware)
    : frames_(std::move(frames)),
      raw_(std::move(raw)),
      encoder_(std::move(encoder)),
      handle_(handle),
      context_(context),
      width_(width),
      height_(height),
      hardware_(hardware) {}

MacCapturer::~MacCapturer() {
    // After the stop no callback runs, so the context can go.
    qrz_cap_stop(handle_);
    delete context_;
}

core::Result<std::optional<video::EncodedFrame>> MacCapturer::next_frame(std::chrono::microseconds timeout) {
    using Frame = std::optional<video::EncodedFrame>;
    if (hardware_) {
        auto r = frames_.recv_timeout(timeout);
        if (r.status == core::RecvStatus::Timeout) return Frame();
        if (r.status == core::RecvStatus::Closed) return core::fail(kChannelClosed);
        if (auto* e = std::get_if<CaptureMsg::Encoded>(&r.value->v)) return Frame(std::move(e->frame));
        if (auto* err = std::get_if<CaptureMsg::Error>(&r.value->v)) return core::fail(err->text);
        return Frame();
    }
    // An error is reported first, even with raw frames waiting.
    if (auto m = frames_.try_recv()) {
        if (auto* err = std::get_if<CaptureMsg::Error>(&m->v)) return core::fail(err->text);
    }
    auto r = raw_.recv_timeout(timeout);
    if (r.status == core::RecvStatus::Timeout) {
        // A still screen: its frame buffer is not worth keeping.
        context_->give_back(std::nullopt);
        return Frame();
    }
    if (r.status == core::RecvStatus::Closed) return core::fail(kChannelClosed);
    // Cleared before encoding, so the callback can prepare the next frame meanwhile. The spare is
    // normally still out at that point, which is why a second buffer comes into use.
    context_->raw_waiting.store(false);
    auto* raw = std::get_if<CaptureMsg::Raw>(&r.value->v);
    if (raw == nullptr) return Frame();
    const auto t0 = std::chrono::steady_clock::now();
    auto au = encoder_->encode(raw->frame);
    const auto t1 = std::chrono::steady_clock::now();
    // Read before the frame is moved away; the timestamp and stages in raw stay usable afterwards.
    const auto frame_w = std::uint32_t(raw->frame.width), frame_h = std::uint32_t(raw->frame.height);
    // Returned before the result is checked, so the buffer is reused even when encoding fails.
    context_->give_back(std::move(raw->frame));
    if (!au) return tl::unexpected(std::move(au.error()));
    // The encoder may succeed without output; the caller sees that as no frame yet.
    if (!au->has_value()) return Frame();
    const auto spent = t1 - t0;
    video::EncodedFrame f;
    if (core::stages::enabled()) {
        using std::chrono::duration_cast, std::chrono::microseconds;
        f.stages = raw->stages;
        f.stages[core::stages::kEncodeStart] = std::uint64_t(duration_cast<microseconds>(t0.time_since_epoch()).count());
        f.stages[core::stages::kEncodeEnd] = std::uint64_t(duration_cast<microseconds>(t1.time_since_epoch()).count());
    }
    f.data = std::move((*au)->data);
    f.timestamp_us = raw->timestamp_us;
    f.width = frame_w;
    f.height = frame_h;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
    f.encode_us = std::uint32_t(std::clamp<long long>(us, 0, std::numeric_limits<std::uint32_t>::max()));
    f.keyframe = (*au)->keyframe;
    return Frame(std::move(f));
}

void MacCapturer::request_keyframe() {
    if (encoder_) encoder_->force_key_frame();
    // On the raw path this re-sends the last frame, so a key frame follows even on a still screen.
    qrz_cap_request_keyframe(handle_);
}

// Exactly one encoder is active, so only that one is told. The native call takes an int, hence the
// cap.
void MacCapturer::set_bitrate(std::uint32_t bitrate) {
    if (hardware_)
        qrz_cap_set_bitrate(handle_, as_int(bitrate));
    else
        encoder_->set_bitrate(bitrate);
}

void MacCapturer::set_paused(bool paused) { qrz_cap_set_paused(handle_, paused ? 1 : 0); }

std::string MacCapturer::encoder_name() const {
    // Untranslated: the host sends it to the viewer, which shows it in the
    // viewer's own language.
    return hardware_ ? "VideoToolbox H.264 (donanım)" : "OpenH264 (yazılım)";
}

std::pair<std::uint32_t, std::uint32_t> MacCapturer::size() const { return {width_, height_}; }

core::Result<std::unique_ptr<Capturer>> start_capture(const Display& display, const CaptureConfig& config) {
    auto [frames_tx, frames_rx] = core::channel<CaptureMsg>();
    // Capacity 1 goes with raw_waiting: one frame waits while another is encoded.
    auto [raw_tx, raw_rx] = core::bounded_channel<CaptureMsg>(1);
    auto* context = new CaptureContext(std::move(frames_tx), std::move(raw_tx));
    std::array<char, 512> err{};
    int hw = 0;
    void* handle = qrz_cap_start(display.id, as_int(config.width), as_int(config.height), as_int(config.fps),
                                 config.show_cursor ? 1 : 0, config.hardware ? 1 : 0, as_int(config.bitrate),
                                 &on_frame, context, err.data(), int(err.size()), &hw);
    // Without a handle there is nothing to stop, and the context still belongs to this function.
    if (handle == nullptr) {
        delete context;
        return core::fail(hata_metni(err));
    }
    std::optional<video::SoftEncoder> encoder;
    // hw, filled in by the native start, decides here rather than config.hardware, so a hardware
    // request can still end up with the software encoder.
    if (hw == 0) {
        auto e = video::SoftEncoder::create(config.width, config.height, config.fps, config.bitrate);
        if (!e) {
            // Stop first: the running capture still holds the context pointer.
            qrz_cap_stop(handle);
            delete context;
            return tl::unexpected(std::move(e.error()));
        }
        encoder.emplace(std::move(*e));
    }
    core::log::get("platform")->info("X11 yakalama başladı hw={} w={} h={}", hw != 0, config.width, config.height);
    // From here the capturer owns both handle and context, and its destructor releases them.
    return std::unique_ptr<Capturer>(std::make_unique<MacCapturer>(std::move(frames_rx), std::move(raw_rx),
                                                                   std::move(encoder), handle, context, config.width,
                                                                   config.height, hw != 0));
}

}  // namespace platform::mac
