/*
 * Chooses the tag as a view into the environment's own strings and copies it into an owned string
 * only at the end, once it is known to name a language.
 */
#include "core/base/locale.hpp"

#include <cstdlib>
#include <string_view>

namespace {

bool is_no_language(std::string_view tag) {
    for (std::string_view none : {std::string_view("C"), std::string_view("POSIX")}) {
        if (tag == none) return true;
        // "C.UTF-8" counts as no language, while "CS" does not.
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
    // "de:en" gives "de"; ":en" gives an empty view and falls through to LC_ALL.
    std::string_view first = language.substr(0, language.find(':'));
    if (!first.empty()) return first;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view v = env(name);
        if (!v.empty()) return v;
    }
    return {};
}

}  // namespace

std::string core::system_language() {
    std::string_view tag = preferred_tag();
    if (is_no_language(tag)) return {};
    return std::string(tag);
}
