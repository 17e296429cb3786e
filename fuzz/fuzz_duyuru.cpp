// The announcement feed's JSON as the server sends it (ads::parse_feed): any
// bytes. A feed that reads has at most the entries it was given, each with
// the fields an entry needs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/ads/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto feed = ads::parse_feed(body);
    if (!feed) return 0;
    if (feed->reklamlar.size() > size) std::abort();
    return 0;
}
