// The local displays, and fitting one display's mode to a viewer's window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <span>

#include "core/base_error/error.hpp"
#include "core/native/qrz.h"

namespace platform {

// One local display. On X: a RandR monitor, id = its name atom, bounds in root
// pixels (X has no points, so a point is a pixel).
struct Display {
    std::string name;
    std::uint32_t id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::uint32_t index = 0;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    bool primary = false;
};

namespace mac {

// The displays, primary first, numbered and labelled "Ekran 1 (1920x1080) • ana"
// in the source language whatever the process's (the viewer translates it).
std::vector<Display> displays();

// The same from the shim's records: primary first (the others keep their
// order), numbered from 0, labelled.
std::vector<Display> displays_from(std::span<const qrz_display_record> records);

// The label of the display numbered `index` from 0, as displays() words it.
std::string display_label(std::uint32_t index, std::uint32_t pixel_width, std::uint32_t pixel_height, bool primary);

// Fits `display`'s mode to width x height, bounded by `bound`'s size. Nothing
// when no change was made (or only tried, with ZELTRIX_RESIZE_DRYRUN set),
// else the new pixel size.
core::Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> set_display_size(const Display& display,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     const Display& bound);

// Puts back every mode set_display_size changed; also done at normal exit.
void restore_display_sizes();

}  // namespace mac
}  // namespace platform
