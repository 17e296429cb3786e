// Announcement pictures from a feed: resim::coz on any bytes, which are told
// apart by content as PNG, JPEG, WebP or TIFF. A picture that decodes has a
// known format, sides within the limits and exactly width × height × 4 bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/ortak/resim.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto bicim = resim::bicim(bytes);
    (void)resim::boyut(bytes);
    auto p = resim::coz(bytes);
    if (!p) return 0;
    if (!bicim) std::abort();
    if (p->width == 0 || p->height == 0 || p->width > resim::kMaxSide || p->height > resim::kMaxSide) std::abort();
    if (std::uint64_t(p->width) * p->height > resim::kMaxPixels) std::abort();
    if (p->rgba.size() != std::size_t(p->width) * p->height * 4) std::abort();
    return 0;
}
