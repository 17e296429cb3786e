// The update server's answers: the check's reply (update::parse_feed), the
// manifest (update::parse_manifest) and the version comparison that decides
// whether an offered version is newer. The first byte picks which; the rest
// is the body, or two versions separated by a line feed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/update/check.hpp"
#include "app/update/install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            (void)update::parse_feed(body);
            break;
        case 1: {
            auto m = update::parse_manifest(body);
            if (m && m->dosyalar.size() > body.size()) std::abort();
            break;
        }
        default: {
            const auto nl = body.find('\n');
            const std::string_view a = body.substr(0, nl);
            const std::string_view b = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
            if (update::parse_version(a).size() > 3) std::abort();
            // Newer is a strict order: never both ways, never against itself.
            if (update::is_newer(a, b) && update::is_newer(b, a)) std::abort();
            if (update::is_newer(a, a)) std::abort();
            break;
        }
    }
    return 0;
}
