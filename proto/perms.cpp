#include "proto/perms.hpp"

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

}  // namespace proto
