// The host's view of the screen: a source of encoded H.264 access units with
// bit-rate, key-frame and pause controls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base_error/error.hpp"
#include "core/base/stages.hpp"
#include "core/platform/display.hpp"
#include "core/base/sync.hpp"
#include "core/video/video.hpp"
#include "core/video/yuv.hpp"

namespace platform {

// Fixed for the life of one capturer.
struct CaptureConfig {
    std::uint32_t width = 0;  // the stream delivers frames of this size
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;  // bits per second
    bool show_cursor = false;
    bool hardware = false;  // try the hardware encoder (there is none on X)
};

// Owned through a box by one thread at a time; dropping it stops the capture.
class Capturer {
public:
    virtual ~Capturer() = default;
    // Waits at most `timeout` for the next frame; none yet is not an error.
    virtual core::Result<std::optional<video::EncodedFrame>> next_frame(std::chrono::microseconds timeout) = 0;
    // The next frame produced is a key frame.
    virtual void request_keyframe() = 0;
    virtual void set_bitrate(std::uint32_t bitrate) = 0;
    // While paused no new frames are produced.
    virtual void set_paused(bool paused) = 0;
    // The name of the active encoder, untranslated: the viewer it is sent
    // to shows it in its own language.
    virtual std::string encoder_name() const = 0;
    // The configured width and height.
    virtual std::pair<std::uint32_t, std::uint32_t> size() const = 0;
};

namespace mac {

// From the native frame callback to the capturer.
struct CaptureMsg {
    struct Encoded {
        video::EncodedFrame frame;
    };
    struct Raw {
        yuv::I420 frame;
        std::uint64_t timestamp_us = 0;
        core::stages::Times stages{};  // filled only while stage timing is on
    };
    struct Error {
        std::string text;
    };
    std::variant<Encoded, Raw, Error> v;
};

// The callback context: the sending ends of both channels. Freed by the
// capturer only after the native capture has stopped.
struct CaptureContext {
    CaptureContext(core::Sender<CaptureMsg> encoded, core::Sender<CaptureMsg> raw_frames)
        : frames(std::move(encoded)), raw(std::move(raw_frames)) {}

    core::Sender<CaptureMsg> frames;  // unbounded: Encoded and Error
    core::Sender<CaptureMsg> raw;     // holds one Raw; newer ones are dropped while it is full
    // True from just before a Raw is put into `raw` until the encoder has
    // taken it out: a newer frame would be dropped, so it is not converted
    // either, and no third frame buffer is ever filled.
    std::atomic<bool> raw_waiting{false};
    // A raw frame the encoder is done with, filled again by the next callback:
    // a new frame-sized buffer each time would be mapped and faulted in anew.
    std::mutex spare_mu;
    std::optional<yuv::I420> spare;

    // The spare frame, or a new one, of w x h.
    yuv::I420 take_spare(std::size_t w, std::size_t h);
    // Keeps `frame` as the spare; nothing frees the spare.
    void give_back(std::optional<yuv::I420> frame);
};

// The shim's frame callback (a qrz_frame_callback). Never blocks or unwinds.
void on_frame(void* ctx, int kind, const std::uint8_t* a, std::size_t alen, const std::uint8_t* b, std::size_t blen,
              int width, int height, int key, std::uint64_t timestamp_us) noexcept;

class MacCapturer final : public Capturer {
public:
    MacCapturer(core::Receiver<CaptureMsg> frames, core::Receiver<CaptureMsg> raw,
                std::optional<video::SoftEncoder> encoder, void* handle, CaptureContext* context,
                std::uint32_t width, std::uint32_t height, bool hardware);
    ~MacCapturer() override;
    MacCapturer(const MacCapturer&) = delete;
    MacCapturer& operator=(const MacCapturer&) = delete;

    core::Result<std::optional<video::EncodedFrame>> next_frame(std::chrono::microseconds timeout) override;
    void request_keyframe() override;
    void set_bitrate(std::uint32_t bitrate) override;
    void set_paused(bool paused) override;
    std::string encoder_name() const override;
    std::pair<std::uint32_t, std::uint32_t> size() const override;

private:
    core::Receiver<CaptureMsg> frames_;
    core::Receiver<CaptureMsg> raw_;
    std::optional<video::SoftEncoder> encoder_;  // present exactly without a hardware encoder
    void* handle_;
    CaptureContext* context_;
    std::uint32_t width_, height_;
    bool hardware_;
};

// Starts capturing `display` (only its id is used).
core::Result<std::unique_ptr<Capturer>> start_capture(const Display& display, const CaptureConfig& config);

}  // namespace mac
}  // namespace platform
