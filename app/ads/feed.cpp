#include "app/ads/feed.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>

#include "app/ortak/resim.hpp"
#include "app/ortak/web.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"

namespace ads {

namespace {

constexpr std::size_t kFeedCap = 262144;
constexpr std::size_t kPictureCap = 3145728;
constexpr std::size_t kMaxEntries = 10;
constexpr std::uint32_t kMaxWidth = 1600;

bool web_address(std::string_view s) { return s.starts_with("https://") || s.starts_with("http://"); }

bool same(const std::vector<std::shared_ptr<const Ad>>& a, const std::vector<std::shared_ptr<const Ad>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i]->id != b[i]->id || a[i]->picture.width != b[i]->picture.width ||
            a[i]->picture.height != b[i]->picture.height || a[i]->link != b[i]->link)
            return false;
    return true;
}

}  // namespace

const RefusedPictures::Entry* RefusedPictures::find(const std::array<std::uint8_t, 32>& digest) const {
    for (const Entry& e : entries)
        if (e.digest == digest) return &e;
    return nullptr;
}

core::Result<void> read_json(const proto::json::Value& v, FeedAd& a) {
    proto::json::Fields f(v);
    f.req("id", a.id).opt("baslik", a.baslik).req("resim", a.resim).req("link", a.link);
    return f.finish();
}

core::Result<Feed> parse_feed(std::string_view body) {
    auto v = proto::json::parse(body);
    if (!v) return core::fail(v.error());
    Feed feed;
    proto::json::Fields f(*v);
    f.req("aktif", feed.aktif).opt("donus_saniye", feed.donus_saniye).opt("reklamlar", feed.reklamlar);
    if (auto done = f.finish(); !done) return core::fail(done.error());
    return feed;
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h) {
    if (w <= kMaxWidth) return {w, h};
    const std::uint32_t box_h = std::uint32_t(std::uint64_t(h) * kMaxWidth / w);
    const double factor = std::min(double(kMaxWidth) / double(w), double(box_h) / double(h));
    const auto side = [&](std::uint32_t s) { return std::max<std::uint32_t>(1, std::uint32_t(std::llround(s * factor))); };
    return {side(w), side(h)};
}

std::uint32_t shown_rows(std::uint32_t w, std::uint32_t h) {
    const std::uint64_t band = (std::uint64_t(w) * kBannerMaxHeight + kBannerMinWidth - 1) / kBannerMinWidth;
    return std::uint32_t(std::clamp<std::uint64_t>(band, 1, h));
}

core::Result<brand::Picture> prepare_picture(std::span<const std::uint8_t> bytes, std::stop_token stop) {
    // Only the band the banner can show is kept, its middle rows as the
    // banner would crop them, scaled to fit; the decoder is told so, and
    // decodes into just that.
    return resim::coz(bytes, [](std::uint32_t w, std::uint32_t h) {
        const std::uint32_t rows = shown_rows(w, h);
        const auto [nw, nh] = fitted_size(w, rows);
        return resim::Kesit{(h - rows) / 2, rows, nw, nh};
    }, std::move(stop));
}

bool feed_cycle(const std::string& url, AdState& state, const std::function<void()>& repaint,
                const FeedOptions& options, std::stop_token stop, RefusedPictures* refused) {
    web::Options o;
    o.timeout = options.timeout;
    o.stop = stop;
    auto feed = [&]() -> core::Result<Feed> {
        auto body = web::get_capped(url, o, kFeedCap);
        if (!body) return core::fail(body.error());
        return parse_feed(*body);
    }();
    if (!feed) {
        core::log::get("zeltrix::ads")->debug("reklam listesi alınamadı: {}", feed.error().to_string());
        return false;
    }

    std::vector<std::shared_ptr<const Ad>> list;
    std::uint64_t rotation = 0;
    RefusedPictures still;
    if (feed->aktif) {
        rotation = std::clamp<std::uint64_t>(feed->donus_saniye, 3, 120);
        const std::size_t n = std::min(feed->reklamlar.size(), kMaxEntries);
        std::size_t decoded = 0;
        for (std::size_t i = 0; i < n && !stop.stop_requested(); ++i) {
            const FeedAd& e = feed->reklamlar[i];
            if (!web_address(e.link) || !web_address(e.resim)) continue;
            auto bytes = web::get_capped(e.resim, o, kPictureCap);
            if (!bytes) continue;
            const std::span picture(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
            std::array<std::uint8_t, 32> digest{};
            crypto_hash_sha256(digest.data(), picture.data(), picture.size());
            // What was refused for its bytes is refused again at no cost,
            // in this cycle or a later one.
            const RefusedPictures::Entry* before = still.find(digest);
            if (!before && refused) {
                if (const auto* was = refused->find(digest)) {
                    still.entries.push_back(*was);
                    before = &still.entries.back();
                }
            }
            if (before) {
                core::log::get("zeltrix::ads")->debug("reklam resmi {} alınmadı: {}", e.id, before->why.to_string());
                continue;
            }
            // A stop ends the decode in progress too, not only the loop.
            auto pic = prepare_picture(picture, stop);
            if (!pic) {
                core::log::get("zeltrix::ads")->debug("reklam resmi {} alınmadı: {}", e.id, pic.error().to_string());
                if (pic.error().kind() == resim::kReddedildi) still.entries.push_back({digest, pic.error()});
                continue;
            }
            // The feed's pictures together stay within their budget.
            if (pic->rgba.size() > kDecodedCap - decoded) continue;
            decoded += pic->rgba.size();
            list.push_back(std::make_shared<const Ad>(
                Ad{e.id, core::one_line(e.baslik, kTitleChars), e.link, std::move(*pic)}));
        }
    }
    if (refused) *refused = std::move(still);

    std::lock_guard lock(state.mu);
    if (rotation == state.rotation_secs && same(list, state.list)) return true;
    state.list = std::move(list);
    state.rotation_secs = rotation;
    ++state.generation;
    if (repaint) repaint();
    return true;
}

void feed_loop(std::string url, std::shared_ptr<AdState> state, std::function<void()> repaint, FeedOptions options,
               std::stop_token stop) {
    RefusedPictures refused;
    while (!stop.stop_requested()) {
        feed_cycle(url, *state, repaint, options, stop, &refused);
        if (!core::sleep_for(stop, options.period)) break;
    }
}

std::optional<core::Thread> start_feed_thread(std::string url, std::shared_ptr<AdState> state,
                                              std::function<void()> repaint, FeedOptions options) {
    if (core::trim(url).empty()) return std::nullopt;
    auto t = core::Thread::start("reklam", [url = std::move(url), state = std::move(state), repaint = std::move(repaint),
                                            options](std::stop_token stop) mutable {
        feed_loop(std::move(url), std::move(state), std::move(repaint), options, std::move(stop));
    });
    if (!t) return std::nullopt;
    return std::move(*t);
}

}  // namespace ads
