// The overlay process: one small click-through window at the top centre of
// the screen showing the status lines its parent writes to its standard
// input; it closes when that input ends.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "app/ortak/overlay_feed.hpp"
#include "core/base_error/error.hpp"
#include "qor-cizici/uygulama.hpp"

namespace overlay {

inline constexpr float kWidth = 470;

// Shared by the reader thread and the window's frames.
struct SharedStatus {
    std::mutex mu;
    Durum status;
    bool ended = false;
};

// A status line longer than this is skipped; the names in it are kept as one
// line of at most kNameChars characters.
inline constexpr std::size_t kMaxLine = 256 * 1024;
inline constexpr std::size_t kNameChars = 36;

// 96 a listed transfer (at most kShownItems) + 44, or 58 without transfers;
// 26 more for the "+N" row when some are not listed, 26 more with the sound
// row.
float window_height(std::size_t items, bool audio_row);

// Reads status lines from `fd` until its end, a read error or text that is
// not UTF-8; every valid line replaces the status, a line over kMaxLine is
// dropped as it arrives. Then sets ended. `repaint`
// is called after each change. When `stop_fd` becomes readable the loop
// returns at once, leaving ended as it is (its owner is going away).
void read_feed_loop(int fd, SharedStatus& shared, const std::function<void()>& repaint, int stop_fd = -1);

std::unique_ptr<qor_cizici::Uygulama> create_overlay_app(std::shared_ptr<SharedStatus> shared,
                                                         qor_cizici::Context& ctx);

// The role: opens the window and runs until the input ends.
core::Result<void> run_overlay_window();

}  // namespace overlay
