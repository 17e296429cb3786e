// The preferred language from the locale variables, in the order gettext
// consults them for messages.
#include "core/native/qrz.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool is_no_language(std::string_view tag) {
    for (std::string_view none : {std::string_view("C"), std::string_view("POSIX")}) {
        if (tag == none) return true;
        if (tag.size() > none.size() && tag.substr(0, none.size()) == none && tag[none.size()] == '.')
            return true;
    }
    return false;
}

std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

std::string_view preferred_tag() {
    std::string_view language = env("LANGUAGE");
    std::string_view first = language.substr(0, language.find(':'));
    if (!first.empty()) return first;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view v = env(name);
        if (!v.empty()) return v;
    }
    return {};
}

}  // namespace

extern "C" void qrz_system_language(char* buf, int32_t len) noexcept {
    if (buf == nullptr || len <= 0) return;
    std::string_view tag = preferred_tag();
    if (is_no_language(tag)) tag = {};
    std::size_t n = tag.size() < static_cast<std::size_t>(len) - 1 ? tag.size()
                                                                    : static_cast<std::size_t>(len) - 1;
    if (n > 0) std::memcpy(buf, tag.data(), n);
    buf[n] = '\0';
}
