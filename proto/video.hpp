// The one-way streams of a session: their kind byte, and the record format of
// the video stream (header length, header, data length, data).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base_error/error.hpp"
#include "proto/frame.hpp"
#include "proto/wire.hpp"

namespace proto {

// First byte of every one-way stream of a session.
enum class StreamKind : std::uint8_t {
    Video = 1,           // host to viewer
    FileSet = 2,         // either way: manifest, then file bytes
    DeviceIdentity = 3,  // viewer to host
    Upload = 4,          // viewer to host: upload header, then file bytes
    Download = 5,        // host to viewer: download header, then file bytes
    SupportCertificate = 6,  // viewer to host
};

enum class VideoCodec : std::uint8_t { H264 = 0 };
constexpr std::uint32_t enum_size(VideoCodec) { return 1; }

struct VideoFrameHeader {
    std::uint64_t seq = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool keyframe = false;
    std::uint64_t timestamp_us = 0;
    std::uint32_t encode_us = 0;
    VideoCodec codec = VideoCodec::H264;
    ZX_FIELDS(seq, width, height, keyframe, timestamp_us, encode_us, codec)
};

struct VideoFrame {
    VideoFrameHeader header;
    std::vector<std::uint8_t> data;
};

inline constexpr std::string_view kVideoHeaderText = "geçersiz video başlığı";
inline constexpr std::string_view kVideoDataText = "video karesi çok büyük";

// The whole record in one buffer: 4 + H + 4 + D bytes.
core::Result<std::vector<std::uint8_t>> video_record(const VideoFrameHeader& header,
                                                     std::span<const std::uint8_t> data);

template <ByteStream S>
typename S::template awaitable<core::Result<void>> write_video_frame(S& stream, const VideoFrameHeader& header,
                                                                     std::span<const std::uint8_t> data) {
    auto buf = video_record(header, data);
    if (!buf) co_return tl::unexpected(std::move(buf.error()));
    co_return co_await stream.write_all(std::span<const std::uint8_t>(*buf));
}

// Each length is checked before the bytes it announces are read.
template <ByteStream S>
typename S::template awaitable<core::Result<VideoFrame>> read_video_frame(S& stream) {
    std::array<std::uint8_t, 4> len{};
    auto got = co_await stream.read_exact(std::span<std::uint8_t>(len));
    if (!got) co_return tl::unexpected(std::move(got.error()));
    const std::uint32_t h = load_be32(len.data());
    if (h > kMaxVideoHeader) co_return core::fail(std::string(kVideoHeaderText));
    std::vector<std::uint8_t> head(h, 0);
    if (h > 0) {
        got = co_await stream.read_exact(std::span<std::uint8_t>(head));
        if (!got) co_return tl::unexpected(std::move(got.error()));
    }
    auto header = decode<VideoFrameHeader>(head);
    if (!header) co_return tl::unexpected(std::move(header.error()));
    got = co_await stream.read_exact(std::span<std::uint8_t>(len));
    if (!got) co_return tl::unexpected(std::move(got.error()));
    const std::uint32_t d = load_be32(len.data());
    if (d > kMaxFrame) co_return core::fail(std::string(kVideoDataText));
    // The data grows with the bytes that arrive: a length alone must not make
    // the reader hold 64 MiB.
    VideoFrame frame{*header, {}};
    got = co_await read_growing(stream, frame.data, d);
    if (!got) co_return tl::unexpected(std::move(got.error()));
    co_return frame;
}

}  // namespace proto
