// Choosing a display mode for a wished size: a pure function over a mode table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qrz::modes {

struct Mode {
    std::int32_t width = 0;  // points
    std::int32_t height = 0;
    std::int32_t pixel_width = 0;
    std::int32_t pixel_height = 0;
    double refresh = 0;   // Hz
    bool usable = true;   // false for interlaced and double-scan modes
};

// The eligible mode with the largest area within want_w x want_h, else the
// smallest eligible one; ties in area go to the refresh strictly closer to the
// current one, then to the first listed. Eligible: usable, at least 640 x 480,
// and HiDPI (pixel width > point width) exactly when the current mode is.
std::optional<std::size_t> choose(const Mode& current, std::span<const Mode> modes, std::int32_t want_w,
                                  std::int32_t want_h);

}  // namespace qrz::modes
