// The file-copy strip's status line as it arrives on the strip's standard
// input (overlay::read_status_line): any bytes. A line that reads is written
// again by the main window's writer and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ortak/overlay_feed.hpp"
#include "proto/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto d = overlay::read_status_line(line);
    if (!d) return 0;
    std::string again = overlay::write_status_line(*d);
    if (again.empty() || again.back() != '\n') std::abort();
    again.pop_back();
    auto back = overlay::read_status_line(again);
    if (!back) std::abort();
    // Texts that were UTF-8 come back unchanged.
    bool utf8 = true;
    for (const auto& i : d->items) utf8 = utf8 && proto::valid_utf8(i.name) && proto::valid_utf8(i.current);
    if (utf8 && !(*back == *d)) std::abort();
    return 0;
}
