#include "proto/perms.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "proto/json.hpp"

namespace proto {

namespace {
template <class P>
auto* flag(P& p, std::string_view name) {
    if (name == "view") return &p.view;
    if (name == "input") return &p.input;
    if (name == "clipboard") return &p.clipboard;
    if (name == "file_send") return &p.file_send;
    if (name == "file_browse") return &p.file_browse;
    if (name == "audio_out") return &p.audio_out;
    if (name == "audio_in") return &p.audio_in;
    if (name == "restart") return &p.restart;
    return static_cast<decltype(&p.view)>(nullptr);
}
}  // namespace

bool SessionPerms::get(std::string_view name) const {
    const bool* f = flag(*this, name);
    return f != nullptr && *f;
}

void SessionPerms::set(std::string_view name, bool on) {
    if (name == "view") return;
    if (bool* f = flag(*this, name)) *f = on;
}

namespace {
// The JSON keys, in the order both forms use.
constexpr std::array<std::pair<std::string_view, bool SessionPerms::*>, 8> kJsonFlags = {{
    {"view", &SessionPerms::view},
    {"input", &SessionPerms::input},
    {"clipboard", &SessionPerms::clipboard},
    {"file_send", &SessionPerms::file_send},
    {"file_browse", &SessionPerms::file_browse},
    {"audio_out", &SessionPerms::audio_out},
    {"audio_in", &SessionPerms::audio_in},
    {"restart", &SessionPerms::restart},
}};
}  // namespace

core::Result<void> read_json(const json::Value& v, SessionPerms& out) {
    json::Fields f(v, {.array_form = true});
    for (const auto& [name, flag] : kJsonFlags) f.req(name, out.*flag);
    return f.finish();
}

void to_json(nlohmann::ordered_json& j, const SessionPerms& p) {
    j = nlohmann::ordered_json::object();
    for (const auto& [name, flag] : kJsonFlags) j[std::string(name)] = p.*flag;
}

}  // namespace proto
