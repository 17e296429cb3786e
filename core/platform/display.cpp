/*
 * Turns the shim's display records into a sorted, numbered and labelled list, and asks the shim to
 * change or restore display modes. displays() only gathers raw records; displays_from does the
 * rest. set_display_size sends a bounded size and reads the shim's integer result: negative is a
 * failure, 0 no change, anything above a change. No modes are remembered here, so restoring relies
 * wholly on the shim.
 */
#include "core/platform/display.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"

namespace platform::mac {

namespace {

constexpr const char* kModeFailed = "ekran kipi değiştirilemedi";

// A size from f64: clamped to the u32 range, fraction dropped, NaN 0.
std::uint32_t to_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

// A plain cast would turn values above 2147483647 negative; 3000000000 becomes 2147483647 instead.
int to_int(std::uint32_t v) { return int(std::min<std::uint32_t>(v, std::numeric_limits<int>::max())); }

}  // namespace

std::vector<Display> displays_from(std::span<const qrz_display_record> records) {
    std::vector<Display> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        Display d;
        d.id = r.id;
        d.x = r.x;
        d.y = r.y;
        d.width = r.width;
        d.height = r.height;
        // Casting a negative size directly would wrap: -1 would become 4294967295 instead of 0.
        d.pixel_width = std::uint32_t(std::max(r.pixel_width, 0));
        d.pixel_height = std::uint32_t(std::max(r.pixel_height, 0));
        d.primary = r.main != 0;
        out.push_back(std::move(d));
    }
    // Only a primary against a non-primary compares as less, so records A, B (main), C come out as
    // B, A, C.
    if (out.size() >= 2)
        std::stable_sort(out.begin(), out.end(), [](const Display& a, const Display& b) { return a.primary && !b.primary; });
    // Numbers and labels come after the sort, as the label holds the final position.
    for (std::size_t i = 0; i < out.size(); ++i) {
        Display& d = out[i];
        d.index = std::uint32_t(i);
        d.name = display_label(d.index, d.pixel_width, d.pixel_height, d.primary);
    }
    return out;
}

std::string display_label(std::uint32_t index, std::uint32_t pixel_width, std::uint32_t pixel_height, bool primary) {
    // Widened before adding, so index 4294967295 gives 4294967296 rather than wrapping to 0.
    const std::string number = std::to_string(std::uint64_t(index) + 1), w = std::to_string(pixel_width),
                      h = std::to_string(pixel_height);
    // Worded in the source language: the viewer shows it in its own.
    return primary ? dil::bicimle("Ekran {} ({}x{}) • ana", {number, w, h})
                   : dil::bicimle("Ekran {} ({}x{})", {number, w, h});
}

std::vector<Display> displays() {
    std::array<qrz_display_record, 16> records{};
    const int n = std::max(qrz_list_displays(records.data(), int(records.size())), 0);
    return displays_from(std::span(records.data(), std::size_t(n)));
}

core::Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> set_display_size(const Display& display,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     const Display& bound) {
    // Each side is bounded on its own, so the proportions can change: 2560x1000 within 1920x1080
    // becomes 1920x1000.
    const std::uint32_t want_w = std::min(width, to_u32(bound.width));
    const std::uint32_t want_h = std::min(height, to_u32(bound.height));
    // Present with any value, an empty one included.
    const bool dry_run = std::getenv("ZELTRIX_RESIZE_DRYRUN") != nullptr;
    qrz_display_mode mode{};
    // A dry run makes the same call with 0 for the apply argument, so the mode it logs is the
    // shim's own choice.
    const int result = qrz_set_display_size(display.id, to_int(want_w), to_int(want_h), dry_run ? 0 : 1, &mode);
    if (result < 0) return core::fail(kModeFailed);
    auto log = core::log::get("platform");
    if (dry_run) {
        log->info("çözünürlük (deneme, uygulanmadı) istek={}x{} secilen={}x{} ({}x{} piksel) changed={}", want_w,
                  want_h, mode.width, mode.height, mode.pixel_width, mode.pixel_height, result == 1);
        return std::optional<std::pair<std::uint32_t, std::uint32_t>>();
    }
    if (result == 0) return std::optional<std::pair<std::uint32_t, std::uint32_t>>();
    log->info("uzak çözünürlük pencereye uyduruldu w={} h={}", mode.width, mode.height);
    // The caller gets pixels, while the log line above shows the mode's width and height.
    return std::optional(std::pair(std::uint32_t(std::max(mode.pixel_width, 0)),
                                   std::uint32_t(std::max(mode.pixel_height, 0))));
}

void restore_display_sizes() { qrz_restore_display_sizes(); }

}  // namespace platform::mac
