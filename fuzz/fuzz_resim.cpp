// Announcement pictures from a feed as the decoder program decodes them:
// resim::coz_burada on any bytes, which are told apart by content as PNG,
// JPEG, WebP or TIFF, whole and as a band scaled down (as the feed keeps them: rows dropped as they come, JPEG and WebP
// decoded smaller), each the way up its file states (TIFF's Orientation, EXIF
// in JPEG, PNG and WebP). A picture that decodes has a known format, the
// sides its header gave, within the limits, and exactly width × height × 4
// bytes; a band, the size asked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/ortak/resim.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto bicim = resim::bicim(bytes);
    const auto sides = resim::boyut(bytes);
    auto p = resim::coz_burada(bytes);
    if (!p) return 0;
    if (!bicim || !sides || sides->first != p->width || sides->second != p->height) std::abort();
    if (p->width == 0 || p->height == 0 || p->width > resim::kMaxSide || p->height > resim::kMaxSide) std::abort();
    if (std::uint64_t(p->width) * p->height > resim::kMaxPixels) std::abort();
    if (p->rgba.size() != std::size_t(p->width) * p->height * 4) std::abort();
    resim::Kesit asked;
    auto band = resim::coz_burada(bytes, [&](std::uint32_t w, std::uint32_t h) {
        const std::uint32_t rows = std::max<std::uint32_t>(1, h / 3);
        asked = {(h - rows) / 2, rows, std::max<std::uint32_t>(1, w / 2), std::max<std::uint32_t>(1, rows / 2)};
        return asked;
    });
    if (band && (band->width != asked.width || band->height != asked.height ||
                 band->rgba.size() != std::size_t(asked.width) * asked.height * 4))
        std::abort();
    return 0;
}
