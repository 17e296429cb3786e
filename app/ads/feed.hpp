// The announcement feed: the "reklam" thread fetches the organisation's feed
// over https, downloads and decodes the pictures of up to ten announcements,
// scales wide ones down, and publishes the prepared list for the main
// window's banner. Once at start, then every 900 seconds.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/ortak/brand.hpp"
#include "core/base_error/error.hpp"
#include "core/base/thread.hpp"
#include "proto/json.hpp"

namespace ads {

struct FeedAd {
    std::uint64_t id = 0;
    std::string baslik;
    std::string resim;
    std::string link;
};

struct Feed {
    bool aktif = false;
    std::uint64_t donus_saniye = 0;
    std::vector<FeedAd> reklamlar;
};

// The feed: `aktif` required, `donus_saniye` 0 and `reklamlar` empty when
// absent; an entry needs `id`, `resim` and `link`. One bad entry makes the
// whole feed invalid.
core::Result<Feed> parse_feed(std::string_view body);

// A prepared announcement; the picture is straight-alpha RGBA8.
struct Ad {
    std::uint64_t id = 0;
    std::string baslik;
    std::string link;
    brand::Picture picture;
};

// What the banner reads. Lock `mu` before the GUI context's lock, never
// the other way round.
struct AdState {
    std::mutex mu;
    std::vector<std::shared_ptr<const Ad>> list;
    std::uint64_t generation = 0;  // one more for every replaced list
    std::uint64_t rotation_secs = 0;
};

// The size a picture is scaled down to: wider than 1600 it fits a box 1600
// wide and ⌊h·1600/w⌋ high, proportions kept, sides rounded, at least 1.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h);

// The banner is at most 120 points tall and, in the narrowest window, 320
// wide: of a picture `w` wide it shows at most the middle ⌈w·120/320⌉ rows
// (all of them when fewer), whatever the window's width.
inline constexpr std::uint32_t kBannerMaxHeight = 120;
inline constexpr std::uint32_t kBannerMinWidth = 320;
std::uint32_t shown_rows(std::uint32_t w, std::uint32_t h);

// The decoded pictures of one feed together: an entry whose picture would
// pass it is left out.
inline constexpr std::size_t kDecodedCap = 32u << 20;
// A title is kept as one line of at most this many characters.
inline constexpr std::size_t kTitleChars = 200;

// Decodes a picture by its content, keeps the rows the banner can show
// (shown_rows) and scales it down when wider than 1600. A request on `stop`
// ends the decode in progress.
core::Result<brand::Picture> prepare_picture(std::span<const std::uint8_t> bytes, std::stop_token stop = {});

// The pictures the decoder refused for their bytes (resim::kReddedildi),
// each by its SHA-256 digest, with why: one that comes again is left out
// without being decoded again, however many entries or refreshes name it.
// A cycle keeps only those of the entries it looked at, so at most one for
// each; a cycle whose feed could not be read keeps them all.
struct RefusedPictures {
    struct Entry {
        std::array<std::uint8_t, 32> digest{};
        core::Error why;
    };
    std::vector<Entry> entries;
    const Entry* find(const std::array<std::uint8_t, 32>& digest) const;
};

struct FeedOptions {
    std::chrono::milliseconds timeout{20000};  // each whole request
    std::chrono::milliseconds period{900000};
};

// One cycle: fetch, prepare, and replace the shared list when it changed
// (then `repaint` is called with the state's lock held). False when the
// feed could not be read (the state untouched). With `refused`, the
// pictures refused before are not decoded again, and it is brought up to
// date.
bool feed_cycle(const std::string& url, AdState& state, const std::function<void()>& repaint,
                const FeedOptions& options = {}, std::stop_token stop = {}, RefusedPictures* refused = nullptr);

// The body of the "reklam" thread: a cycle, then a wait of one period (a
// stop ends it), until stopped; the refused pictures are remembered from
// one cycle to the next.
void feed_loop(std::string url, std::shared_ptr<AdState> state, std::function<void()> repaint,
               FeedOptions options = {}, std::stop_token stop = {});

// The "reklam" thread; none when the trimmed address is empty.
std::optional<core::Thread> start_feed_thread(std::string url, std::shared_ptr<AdState> state,
                                              std::function<void()> repaint, FeedOptions options = {});

}  // namespace ads
