// The pickers' answers as text: zenity's output and the portal's URIs. Apart
// from the pickers themselves, which need the session bus and a window.
#include <string_view>

#include "app/dosya_secici/dosya_secici.hpp"

namespace dosya_secici {

// Goes line by line, drops one trailing '\r' and keeps a line only when it begins with '/'. Empty
// input gives an empty list, and a last line without a line break still counts.
std::vector<std::filesystem::path> cevabi_coz(const std::string& cikti) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    while (start < cikti.size()) {
        std::size_t end = cikti.find('\n', start);
        if (end == std::string::npos) end = cikti.size();
        std::string line = cikti.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '/') out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

std::optional<std::filesystem::path> uri_yolu(const std::string& uri) {
    // A bus string holds no NUL; a URI that does is not one.
    if (uri.find('\0') != std::string::npos) return std::nullopt;
    constexpr std::string_view kSema = "file://";
    if (uri.compare(0, kSema.size(), kSema) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(uri).substr(kSema.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    const std::string_view yol = rest.substr(slash);
    // Tested before decoding, so an escaped %3F or %23 still passes as part of a file name.
    if (yol.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < yol.size(); ++i) {
        if (yol[i] != '%') {
            out.push_back(yol[i]);
            continue;
        }
        // Two digits must follow the '%': in "/a%4" i is 2 and the size is 4, so it is refused.
        if (i + 2 >= yol.size()) return std::nullopt;
        const int hi = hex(yol[i + 1]), lo = hex(yol[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = char(hi * 16 + lo);
        // A NUL inside the path would cut it short in any C call that takes it.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return std::filesystem::path(out);
}

}  // namespace dosya_secici
