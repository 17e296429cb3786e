// The announcement banner under the pages: the pictures the "reklam" thread
// published, one at a time on a timer, with its tag, position dots, title
// tooltip and a click that opens the link.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/ads/feed.hpp"
#include "app/ortak/brand.hpp"
#include "qor-cizici/arayuz.hpp"

namespace ads {

struct BannerEntry {
    qor_cizici::TextureHandle texture;
    std::shared_ptr<const Ad> ad;
};

// What the window keeps of the feed: textures per published list, which
// picture shows and since when.
struct BannerState {
    std::vector<BannerEntry> entries;
    std::chrono::steady_clock::duration period = std::chrono::seconds(8);
    std::chrono::steady_clock::time_point last_rotation;
    std::size_t index = 0;
    std::shared_ptr<AdState> feed;  // the thread's slot
    std::uint64_t generation = 0;   // of the list last taken
};

// How long each picture stays for a feed's rotation seconds: at least 3 s.
std::chrono::seconds banner_period(std::uint64_t rotation_secs);
// Takes a newly published list from the slot: one texture per announcement
// ("reklam-{id}"), back to the first picture.
void take_feed(BannerState& state, qor_cizici::Context& ctx, std::chrono::steady_clock::time_point now);
// Moves to the next picture once a period has passed (an instant in the
// future counts as none), then keeps the index within the list.
void rotate(BannerState& state, std::chrono::steady_clock::time_point now);
// The banner's height for a width and the first picture's size:
// min(120, max(64, width / max(w / max(h, 1), 1))).
float banner_height(float width, std::uint32_t w0, std::uint32_t h0);

// Texture coordinates that crop a picture to cover a rectangle, centred.
struct CoverUv {
    float u0, v0, u1, v1;
    bool operator==(const CoverUv&) const = default;
};
CoverUv cover_uvs(float picture_w, float picture_h, float rect_w, float rect_h);

// The banner across the available width; nothing while the list is empty.
void banner(qor_cizici::Ui& ui, BannerState& state, const brand::Brand& b, std::chrono::steady_clock::time_point now);

}  // namespace ads
