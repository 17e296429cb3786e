// H.264 through OpenH264: the software encoder of the host's capture and the
// decoder of the viewer's picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base_error/error.hpp"
#include "core/base/stages.hpp"
#include "core/video/yuv.hpp"

namespace video {

// One encoded picture, moved from the capturer to the session.
struct EncodedFrame {
    std::vector<std::uint8_t> data;  // one Annex-B access unit
    std::uint64_t timestamp_us = 0;  // process clock when the frame reached the capturer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t encode_us = 0;  // software encoding time
    bool keyframe = false;
    core::stages::Times stages{};  // the moments of its way so far, only while stage timing is on
};

// What one frame encodes to.
struct AccessUnit {
    std::vector<std::uint8_t> data;  // every NAL of every layer, with start codes
    bool keyframe = false;           // IDR or I
};

// Screen-content H.264, single slice, no periodic key frames. Initialised by
// the first frame and re-initialised in place (with a key frame) whenever the
// frame size changes. One thread at a time.
class SoftEncoder {
public:
    // The library's error when no encoder instance can be made; width and
    // height are only recorded, each frame's size decides.
    static core::Result<SoftEncoder> create(std::size_t width, std::size_t height, std::uint32_t fps,
                                            std::uint32_t bitrate);
    SoftEncoder(SoftEncoder&&) noexcept;
    SoftEncoder& operator=(SoftEncoder&&) noexcept;
    ~SoftEncoder();

    // An error, nothing (a skipped frame), or the access unit.
    core::Result<std::optional<AccessUnit>> encode(const yuv::I420& frame);
    // The next encoded frame is a key frame.
    void force_key_frame();
    std::uint32_t bitrate() const;
    // A new target: the maximum becomes 1.5 times it, then the target is set,
    // both for all spatial layers. The same value again changes nothing.
    void set_bitrate(std::uint32_t bitrate);

private:
    struct Impl;
    explicit SoftEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A decoded picture, borrowed from the decoder until its next call.
struct Picture {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::size_t y_stride = 0;
    std::size_t uv_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::span<const std::uint8_t> y_plane() const { return {y, y_stride * height}; }
    std::span<const std::uint8_t> u_plane() const { return {u, uv_stride * ((height + 1) / 2)}; }
    std::span<const std::uint8_t> v_plane() const { return {v, uv_stride * ((height + 1) / 2)}; }
};

class Decoder {
public:
    static core::Result<Decoder> create();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    // An error (the decoder's non-zero state, its number in the text), nothing
    // (it needs more data), or a picture.
    core::Result<std::optional<Picture>> decode(std::span<const std::uint8_t> access_unit);

private:
    struct Impl;
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace video
