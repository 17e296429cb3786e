/*
 * Answers questions about saved addresses by linear scans over the caller's lists. Both duplicate
 * checks go through one template, which compares normalised addresses and takes the field
 * accessors as lambdas, so devices and book entries follow the same rule.
 */
#include "core/main_ui/adresler.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/stores/config_util.hpp"
#include "proto/text.hpp"

namespace main_ui {

namespace {

template <class T, class Address, class Key>
bool has_address(const std::vector<T>& items, std::string_view address, const std::optional<std::string>& editing,
                 Address addr, Key key) {
    const std::string wanted = config::norm_target(address);
    for (const auto& item : items) {
        if (config::norm_target(addr(item)) != wanted) continue;
        // The item being edited may keep its own address, but the scan goes on, since a later item
        // may hold it too.
        if (!editing || key(item) != *editing) return true;
    }
    return false;
}

}  // namespace

bool library_has_address(const std::vector<config::SavedDevice>& devices, std::string_view address,
                         const std::optional<std::string>& editing) {
    return has_address(
        devices, address, editing, [](const auto& d) -> const std::string& { return d.target; },
        [](const auto& d) -> const std::string& { return d.key; });
}

bool book_has_address(const std::vector<proto::DefterKaydi>& entries, std::string_view address,
                      const std::optional<std::string>& editing) {
    return has_address(
        entries, address, editing, [](const auto& e) -> const std::string& { return e.hedef; },
        [](const auto& e) -> const std::string& { return e.anahtar; });
}

std::string target_text(std::string_view target) {
    const std::string norm = config::norm_target(target);
    // Tested on the normalised form, while the fallback below trims the original text, so other
    // targets keep their spelling.
    if (norm.size() == 9 && std::all_of(norm.begin(), norm.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return proto::format_id(norm);
    return std::string(core::trim(target));
}

const config::SavedDevice* device_by_key(const std::vector<config::SavedDevice>& devices, std::string key) {
    // The result points into the caller's vector and is valid only until that vector changes.
    for (const auto& d : devices)
        if (d.key == key) return &d;
    return nullptr;
}

}  // namespace main_ui
