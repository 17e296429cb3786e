#include "proto/frame.hpp"

#include "proto/video.hpp"

namespace proto {

core::Error frame_too_large(std::uint64_t length) {
    return core::Error("çerçeve çok büyük: " + std::to_string(length), std::string(kFrameTooLargeKind));
}

core::Result<std::vector<std::uint8_t>> video_record(const VideoFrameHeader& header,
                                                     std::span<const std::uint8_t> data) {
    if (data.size() > kMaxFrame) return core::fail(std::string(kVideoDataText));
    std::vector<std::uint8_t> buf;
    // A header takes at most 42 bytes, so the whole record needs one allocation.
    buf.reserve(4 + 64 + 4 + data.size());
    buf.resize(4);
    encode_into(buf, header);
    const std::size_t h = buf.size() - 4;
    store_be32(buf.data(), static_cast<std::uint32_t>(h));
    buf.resize(buf.size() + 4 + data.size());
    store_be32(buf.data() + 4 + h, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), buf.begin() + 8 + static_cast<std::ptrdiff_t>(h));
    return buf;
}

}  // namespace proto
